// The ATL window classes (ui/atl/Window.h): dialogs whose message maps handle WM_INITDIALOG
// and their commands, and whose unhandled messages reach the default procedure.
#include "UiTest.h"

#include "ui/atl/Window.h"

namespace AtlWindowTest_test {

using namespace platform::ui;
using platform::ui::ScriptedUser;

// Runs two dialog classes over this one template, and a plain window class, through their ATL
// message maps. A scripted user's steps are queued before DoModal, because DoModal returns only
// after a handler has called EndDialog, whose code becomes its result. Modeless windows are
// created, sent messages directly and destroyed by the test. The handlers leave counters and flags
// in the objects, which outlive their windows and are checked afterwards.
const DialogResource confirmDialog{
    214,
    {.caption = u"",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 294,
     .cy = 83,
     .items = {
         {.id = IDOK,
          .className = u"Button",
          .text = u"Yes",
          .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
          .x = 184,
          .y = 62,
          .cx = 50,
          .cy = 14},
         {.id = IDCANCEL,
          .className = u"Button",
          .text = u"No",
          .style = BS_PUSHBUTTON | WS_TABSTOP,
          .x = 237,
          .y = 62,
          .cx = 50,
          .cy = 14},
         {.id = 205, .className = u"Static", .style = SS_CENTER | SS_SUNKEN, .x = 7, .y = 7, .cx = 280, .cy = 50},
         {.id = 215,
          .className = u"Button",
          .text = u"Don't ask me this question again",
          .style = BS_AUTOCHECKBOX | WS_TABSTOP,
          .x = 7,
          .y = 62,
          .cx = 119,
          .cy = 10},
         {.id = 207,
          .className = u"SysListView32",
          .style = LVS_REPORT | WS_BORDER,
          .x = 7,
          .y = 20,
          .cx = 100,
          .cy = 30},
     }}};

// An ax dialog as the confirmation: caption and text set at WM_INITDIALOG, Yes reads the box.
class ConfirmDialog : public ATL::CAxDialogImpl<ConfirmDialog> {
public:
    // The ATL base reads IDD from the derived class to find the template, so it must equal the
    // number given to confirmDialog.
    enum { IDD = 214 };
    bool dontAsk = false;
    int controlsCreated = 0;
    std::vector<UINT> unhandledSeen;

    BEGIN_MSG_MAP(ConfirmDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnYes)
    COMMAND_ID_HANDLER(IDCANCEL, OnNo)
    NOTIFY_HANDLER(207, NM_CLICK, OnListClick)
    MESSAGE_HANDLER(WM_APP, OnPassedOn)
    END_MSG_MAP()

    HRESULT CreateActiveXControls(UINT id) override
    {
        EXPECT_EQ(id, 214u);
        // Counted to show that one DoModal asks for the controls once.
        ++controlsCreated;
        return S_OK;
    }

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        SetWindowText(u"Force ZELK Server Shutdown");
        SetDlgItemText(205, "Are you sure?");
        CheckDlgButton(215, BST_UNCHECKED);
        SetIcon(LoadIconW(nullptr, IDI_APPLICATION), FALSE);
        // TRUE leaves the initial focus to the system; a handler that sets the focus itself would
        // return FALSE.
        return TRUE;
    }
    LRESULT OnYes(WORD, WORD, HWND, BOOL&)
    {
        // Read before EndDialog, while the check box still exists; after DoModal the caller has
        // only this copied flag.
        dontAsk = IsDlgButtonChecked(215) == BST_CHECKED;
        EndDialog(1);
        return 0;
    }
    // Reached by the No button and also by the close box, because the default dialog handling
    // turns WM_CLOSE into the IDCANCEL command. Both therefore give the result 2.
    LRESULT OnNo(WORD, WORD, HWND, BOOL&)
    {
        EndDialog(2);
        return 0;
    }
    LRESULT OnListClick(int, LPNMHDR, BOOL&)
    {
        ++listClicks;
        return 0;
    }
    LRESULT OnPassedOn(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        // The map sets handled to TRUE before the call, so a handler that leaves it alone keeps
        // the message from going further.
        handled = FALSE; // on to the default procedure
        return 0;
    }
    int listClicks = 0;
};

class PlainDialog : public ATL::CDialogImpl<PlainDialog> {
public:
    enum { IDD = 214 };
    // The entry for the box matches both the id and BN_CLICKED, the one for IDOK the id alone.
    // There is no WM_INITDIALOG entry, so the texts of the template stay as they are.
    BEGIN_MSG_MAP(PlainDialog)
    COMMAND_HANDLER(215, BN_CLICKED, OnBox)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    END_MSG_MAP()

    LRESULT OnBox(WORD, WORD, HWND, BOOL&)
    {
        ++boxClicks;
        return 0;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&)
    {
        EndDialog(77);
        return 0;
    }
    int boxClicks = 0;
};

TEST(AtlDialogs, AxDialogHandlesInitAndCommandsAndEndsWithEndDialogsCode)
{
    uitest::RecordingWindow owner;
    // DoModal without an argument takes the active window as owner, which the look step checks
    // through GetParent.
    SetActiveWindow(owner.window);
    auto user = uitest::strictUser();
    ConfirmDialog dialog;
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            EXPECT_EQ(window, dialog.m_hWnd);
                            EXPECT_EQ(windowText(window), u"Force ZELK Server Shutdown");
                            EXPECT_EQ(windowText(GetDlgItem(window, 205)), u"Are you sure?");
                            EXPECT_EQ(dialog.GetIcon(FALSE), LoadIconW(nullptr, IDI_APPLICATION));
                            EXPECT_EQ(GetParent(window), owner.window); // the active window
                        }),
                        ScriptedUser::click(215), ScriptedUser::clickListItem(207, 0), ScriptedUser::pressEnter()},
                       u"Force ZELK");
    // The list is empty: the click is refused, which the inner test shows.
    auto run = [&] { EXPECT_EQ(dialog.DoModal(), 2); };
    // The macro wants exactly one nonfatal failure containing this text, so the checks in the look
    // step and the comparison with 2 must all have passed. The 2 is OnNo's code: after the refused
    // click the dialog ends as cancelled, and the Enter step, which would give 1, has no effect.
    EXPECT_NONFATAL_FAILURE(run(), "the list has no item 0");
    EXPECT_EQ(dialog.controlsCreated, 1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);

    ConfirmDialog second;
    user->expectDialog({ScriptedUser::click(215), ScriptedUser::pressEnter()});
    // OnInitDialog clears the box, one click sets it, and Enter presses the default button Yes, so
    // OnYes finds BST_CHECKED and ends with 1.
    EXPECT_EQ(second.DoModal(owner.window), 1);
    EXPECT_TRUE(second.dontAsk);
    ConfirmDialog third;
    user->expectDialog({ScriptedUser::closeBox()}); // WM_CLOSE is left to the default: IDCANCEL
    EXPECT_EQ(third.DoModal(owner.window), 2);
}

TEST(AtlDialogs, UnhandledMessagesReachTheDefaultProcedure)
{
    PlainDialog dialog;
    HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dialog.m_hWnd, window);
    // WM_SETTEXT is not in the map: the default procedure sets the text.
    dialog.SetWindowText(u"Set by default");
    EXPECT_EQ(windowText(window), u"Set by default");
    // IDOK comes from the BS_DEFPUSHBUTTON style in the template; DC_HASDEFID in the high word
    // says that a default button exists.
    EXPECT_EQ(dialog.SendMessage(DM_GETDEFID), MAKELONG(IDOK, DC_HASDEFID));
    dialog.ShowWindow(SW_SHOW);
    {
        auto user = uitest::strictUser();
        user->click(GetDlgItem(window, 215));
        // Pending messages are dispatched here, so the click has taken effect before the checks
        // below.
        uitest::pump();
    }
    EXPECT_EQ(dialog.boxClicks, 1);
    // OnBox only counts; the button changes its own state through BS_AUTOCHECKBOX.
    EXPECT_EQ(dialog.IsDlgButtonChecked(215), BST_CHECKED);
    dialog.DestroyWindow();
    EXPECT_FALSE(IsWindow(window));

    // A modal without a user: the default button's command ends it through the map.
    PlainDialog modal;
    EXPECT_EQ(modal.DoModal(nullptr), 77);

    ConfirmDialog passing;
    HWND other = passing.Create(nullptr);
    EXPECT_EQ(passing.SendMessage(WM_APP, 1, 2), 0);
    SendMessageW(other, WM_CLOSE, 0, 0); // IDCANCEL through the default procedure, to OnNo
    EXPECT_TRUE(IsWindow(other));        // a modeless dialog's EndDialog does not destroy it
    DestroyWindow(other);
}

class Painted : public ATL::CWindowImpl<Painted> {
public:
    DECLARE_WND_CLASS(u"AtlTestWindow")
    BEGIN_MSG_MAP(Painted)
    MESSAGE_HANDLER(WM_USER, OnUser)
    END_MSG_MAP()
    LRESULT OnUser(UINT, WPARAM wParam, LPARAM, BOOL&) { return static_cast<LRESULT>(wParam) * 2; }
    // ATL calls this after the window's last message, so the flag shows that destruction ran to
    // its end.
    void OnFinalMessage(HWND) override { finished = true; }
    bool finished = false;
};

TEST(AtlWindows, WindowImplRoutesItsMessages)
{
    Painted window;
    RECT rect{10, 20, 110, 220};
    HWND handle = window.Create(nullptr, rect, u"Own class", WS_OVERLAPPEDWINDOW);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(window.SendMessage(WM_USER, 21), 42);
    EXPECT_EQ(windowText(handle), u"Own class"); // creation went to the default procedure
    window.CenterWindow();
    RECT placed{};
    window.GetWindowRect(&placed);
    // The window is 110 - 10 = 100 wide and 220 - 20 = 200 high; centred in 1920 by 1080 it gets
    // left 910 and top 440.
    EXPECT_EQ(placed.left, (1920 - 100) / 2);
    EXPECT_EQ(placed.top, (1080 - 200) / 2);
    DestroyWindow(handle);
    EXPECT_TRUE(window.finished);
    // The object outlives its window and must no longer hold the dead handle.
    EXPECT_EQ(window.m_hWnd, nullptr);
}

} // namespace AtlWindowTest_test
