// The dialog class and data exchange, and the message maps of the window classes, in the
// build's text form (the test program is built narrow and wide).
#include "ui/mfc/Wnd.h"

#include "testing/ScopedManualClock.h"
#include "ui/tests/UiTest.h"

#include <optional>

namespace DialogTest_test {

using platform::ui::DialogResource;
using platform::ui::ScriptedUser;

// WS_GROUP is left out of both styles; the controls that begin a group add it in the template.
constexpr DWORD edit = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD radio = BS_AUTORADIOBUTTON | WS_TABSTOP;

// The order of the items matters as well as their ids. A radio group runs from a button with
// WS_GROUP to the next control that has it, so edit 1032 ends the group 1042 to 1043 and edit 1039
// ends 1036 to 1037. Without those marks DDX_Radio would go on past its own buttons.
const DialogResource serverPage{
    154,
    {.caption = u"IP Server",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 300,
     .cy = 200,
     .items = {
         {.id = 1042,
          .className = u"Button",
          .text = u"IP only",
          .style = radio | WS_GROUP,
          .x = 5,
          .y = 5,
          .cx = 80,
          .cy = 10},
         {.id = 1043,
          .className = u"Button",
          .text = u"IP and port",
          .style = radio,
          .x = 5,
          .y = 17,
          .cx = 80,
          .cy = 10},
         {.id = 1032, .className = u"Edit", .style = edit | WS_GROUP, .x = 100, .y = 5, .cx = 80, .cy = 12},
         {.id = 1035, .className = u"Edit", .style = edit, .x = 100, .y = 20, .cx = 80, .cy = 12},
         {.id = 1034, .className = u"Edit", .style = edit, .x = 100, .y = 35, .cx = 80, .cy = 12},
         {.id = 1031,
          .className = u"Button",
          .text = u"Accept",
          .style = BS_AUTOCHECKBOX | WS_TABSTOP,
          .x = 5,
          .y = 50,
          .cx = 80,
          .cy = 10},
         {.id = 1036,
          .className = u"Button",
          .text = u"First",
          .style = radio | WS_GROUP,
          .x = 5,
          .y = 65,
          .cx = 80,
          .cy = 10},
         {.id = 1037, .className = u"Button", .text = u"Second", .style = radio, .x = 5, .y = 77, .cx = 80, .cy = 10},
         {.id = 1039, .className = u"Edit", .style = edit | WS_GROUP, .x = 100, .y = 65, .cx = 80, .cy = 12},
         {.id = 1050, .className = u"Edit", .style = edit, .x = 100, .y = 80, .cx = 80, .cy = 12},
         {.id = IDOK,
          .className = u"Button",
          .text = u"OK",
          .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
          .x = 180,
          .y = 180,
          .cx = 50,
          .cy = 14},
         {.id = IDCANCEL,
          .className = u"Button",
          .text = u"Cancel",
          .style = BS_PUSHBUTTON | WS_TABSTOP,
          .x = 240,
          .y = 180,
          .cx = 50,
          .cy = 14},
     }}};

// The default comparison covers the fields together, so the tests can check in one step that
// nothing else changed. Some tests fill it by position, so reordering fields changes their values.
struct Values {
    CString name;
    int count = 0;
    UINT number = 0;
    int accept = 0;
    int mode = 0;
    UINT port = 0;
    int naming = 0;
    CString shortText;
    bool operator==(const Values&) const = default;
};

class ServerDialog : public CDialog {
public:
    ServerDialog() : CDialog(154) {}
    Values v;
    CWnd useIp;
    std::vector<int> order; // the controls as exchanged

    // One list of calls serves both directions: dx tells whether the variables go to the controls
    // or come back. The order decides which fields a failing check finds already exchanged.
    void DoDataExchange(CDataExchange* dx) override
    {
        // 1042 is used twice, here as a window bound to useIp and below as the first button of a
        // radio group.
        DDX_Control(dx, 1042, useIp);
        DDX_Text(dx, 1032, v.name);
        DDX_Text(dx, 1035, v.count);
        DDX_Text(dx, 1034, v.number);
        DDX_Check(dx, 1031, v.accept);
        // Takes the first button of the group and exchanges a position counted from zero: 0 is
        // button 1036 and 1 is 1037.
        DDX_Radio(dx, 1036, v.mode);
        DDX_Text(dx, 1039, v.port);
        // A check applies to the control exchanged just before it, so it has to follow its own DDX
        // call directly; otherwise the focus would go to another control.
        DDV_MinMaxUInt(dx, v.port, 0, 65535);
        DDX_Radio(dx, 1042, v.naming);
        DDX_Text(dx, 1050, v.shortText);
        DDV_MaxChars(dx, v.shortText, 5);
    }
};

std::u16string text(HWND dialog, int id)
{
    // Reads the control itself and not the variable bound to it, so a test can tell what is on the
    // screen from what has been saved.
    return platform::ui::windowText(GetDlgItem(dialog, id));
}

TEST(MfcDataExchange, LoadsAndSavesEachKindInOrder)
{
    struct Case {
        const char* what;
        Values start;
        std::vector<std::pair<int, std::u16string>> typed; // edits set by the user
        std::vector<int> clicked;                          // buttons clicked
        Values saved;
    };
    // By position: name, count, number, accept, mode, port, naming and shortText.
    const Values base{_T("server"), -3, 42u, 1, 1, 8080u, 0, _T("abc")};
    Values renamed = base;
    renamed.name = _T("other");
    renamed.count = 17;
    // Above 2147483647, so it survives only if the field is handled as unsigned throughout.
    renamed.number = 4000000000u;
    Values flipped = base;
    // The clicks that lead here: 1031 takes away the check mark, 1036 moves mode from 1 to 0, and
    // 1043 moves naming from 0 to 1.
    flipped.accept = 0;
    flipped.mode = 0;
    flipped.naming = 1;
    Values portEdge = base;
    portEdge.port = 65535;
    const Case cases[] = {
        {"unchanged", base, {}, {}, base},
        {"texts and numbers", base, {{1032, u"other"}, {1035, u" 17 "}, {1034, u"4000000000"}}, {}, renamed},
        {"check and both radio groups", base, {}, {1031, 1036, 1043}, flipped},
        {"the range's upper limit", base, {{1039, u"65535"}}, {}, portEdge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerDialog dialog;
        dialog.v = c.start;
        ASSERT_TRUE(dialog.Create(154));
        HWND window = dialog.m_hWnd;
        dialog.ShowWindow(SW_SHOW);
        // OnInitDialog loaded the variables.
        EXPECT_EQ(text(window, 1032), afx::toWide(c.start.name.str()));
        // The literals hold for the whole table, because the cases share base as their start.
        EXPECT_EQ(text(window, 1035), u"-3");
        EXPECT_EQ(text(window, 1034), u"42");
        EXPECT_EQ(IsDlgButtonChecked(window, 1031), BST_CHECKED);
        // mode is 1, so the second button of its group is the one checked.
        EXPECT_EQ(IsDlgButtonChecked(window, 1037), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(window, 1042), BST_CHECKED); // bound as a control and as a group
        EXPECT_EQ(dialog.useIp.m_hWnd, GetDlgItem(window, 1042));
        // The bound member is in the permanent map, so looking up the handle yields the dialog's
        // own object.
        EXPECT_EQ(CWnd::FromHandlePermanent(GetDlgItem(window, 1042)), &dialog.useIp);
        for (auto& [id, typed] : c.typed) {
            SetDlgItemTextW(window, id, typed.c_str());
        }
        {
            // The user lives in a block of its own, so its clicks are delivered by pump and it is
            // gone before UpdateData.
            auto user = uitest::strictUser();
            for (int id : c.clicked) {
                user->click(GetDlgItem(window, id));
            }
            uitest::pump();
        }
        EXPECT_TRUE(dialog.UpdateData(TRUE));
        EXPECT_EQ(dialog.v, c.saved);
        dialog.DestroyWindow();
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        // The member lets go of its window along with the dialog and could be bound anew.
        EXPECT_EQ(dialog.useIp.m_hWnd, nullptr);
    }
}

TEST(MfcDataExchange, AFailedCheckNamesTheLimitsFocusesTheControlAndChangesNothing)
{
    // typed goes into the control id and must raise a box containing message. "abcdef" is one
    // character over the limit of 5.
    struct Case {
        const char* what;
        int id;
        std::u16string typed;
        std::u16string message;
    };
    const Case cases[] = {
        {"port above the range", 1039, u"70000", u"from 0 to 65535"},
        {"text too long", 1050, u"abcdef", u"no more than 5 characters"},
        {"not a number", 1034, u"12x", u"positive whole number"},
        {"negative unsigned", 1034, u"-1", u"positive whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerDialog dialog;
        dialog.v = {_T("server"), 5, 6u, 0, 0, 80u, 0, _T("ab")};
        // A copy taken before the exchange, since a failing one may write to the variables before
        // it is undone.
        const Values before = dialog.v;
        ASSERT_TRUE(dialog.Create(154));
        HWND window = dialog.m_hWnd;
        // Exchanged before the failing control: changed in the dialog, restored afterwards.
        SetDlgItemTextW(window, 1032, u"changed");
        // The port and short text are exchanged after name and accept, so at their failure both
        // variables had been overwritten. For 1034 the exchange stops before it reaches this check
        // box.
        CheckDlgButton(window, 1031, BST_CHECKED);
        SetDlgItemTextW(window, c.id, c.typed.c_str());
        auto user = uitest::strictUser();
        user->expectMessageBox(IDOK, c.message);
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        // The box was really shown; a failure reported by the return value alone would leave the
        // expectation open.
        EXPECT_EQ(user->expectationsLeft(), 0u);
        EXPECT_EQ(GetFocus(), GetDlgItem(window, c.id));
        EXPECT_EQ(dialog.v, before);
        dialog.DestroyWindow();
    }
}

TEST(MfcDialog, DoModalLoadsAtInitAndOkSavesAndEnds)
{
    ServerDialog dialog;
    // accept and naming start at 0, so the two clicks below have something to change.
    dialog.v = {_T("server"), 1, 2u, 0, 0, 80u, 0, _T("")};
    auto user = uitest::strictUser();
    // The steps run inside DoModal. The first one sees the dialog after OnInitDialog, with the
    // port already loaded as "80".
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            EXPECT_EQ(window, dialog.m_hWnd);
                            EXPECT_EQ(text(window, 1039), u"80");
                        }),
                        ScriptedUser::click(1031), ScriptedUser::click(1043), ScriptedUser::pressEnter()},
                       u"IP Server");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.v.accept, 1);
    EXPECT_EQ(dialog.v.naming, 1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);

    // A failing check keeps the dialog open; Escape then cancels without saving.
    ServerDialog second;
    second.v.port = 1;
    // The sequence is: a port out of range, a click on the check box, Enter with its message box,
    // then Escape.
    user->expectDialog({ScriptedUser::look([](HWND window) { SetDlgItemTextW(window, 1039, u"99999"); }),
                        ScriptedUser::click(1031), ScriptedUser::pressEnter(), ScriptedUser::pressEscape()});
    user->expectMessageBox(IDOK, u"from 0 to 65535");
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    // accept is exchanged before the port, so the failed OK had set it to 1 for a moment. The 0
    // shows that it was put back and that Escape saved nothing.
    EXPECT_EQ(second.v.accept, 0);
    EXPECT_EQ(second.v.port, 1u);
}

// A modal dialog ends through its own DestroyWindow, which still finds its controls and
// their texts; Escape and the close box end it the same way.
class ClosingDialog : public ServerDialog {
public:
    BOOL DestroyWindow() override
    {
        // The controls must be read before the base call, which destroys them. The counter shows
        // whether closing passes through here once or more often.
        ++destroyCalls;
        seenName = text(m_hWnd, 1032);
        seenCheck = IsDlgButtonChecked(1031);
        return ServerDialog::DestroyWindow();
    }
    int destroyCalls = 0;
    std::u16string seenName;
    UINT seenCheck = 0;
};

TEST(MfcDialog, DoModalEndsThroughTheVirtualDestroyWindowWithTheControlsAlive)
{
    struct Case {
        const char* what;
        ScriptedUser::Step end;
        INT_PTR result;
    };
    const Case cases[] = {
        {"Enter", ScriptedUser::pressEnter(), IDOK},
        {"Escape", ScriptedUser::pressEscape(), IDCANCEL},
        {"close box", ScriptedUser::closeBox(), IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClosingDialog dialog;
        auto user = uitest::strictUser();
        // The same edits precede the three ways to end, so the cases differ just in the last step
        // and its result.
        user->expectDialog({ScriptedUser::typeInto(1032, u"typed"), ScriptedUser::click(1031), c.end});
        EXPECT_EQ(dialog.DoModal(), c.result);
        // Neither a missing call nor a second one, from the end of DoModal for instance, is
        // allowed.
        EXPECT_EQ(dialog.destroyCalls, 1);
        // True for the cancelled cases as well, because the text is read from the control and does
        // not depend on saving.
        EXPECT_EQ(dialog.seenName, u"typed");
        EXPECT_EQ(dialog.seenCheck, UINT(BST_CHECKED));
        EXPECT_EQ(dialog.m_hWnd, nullptr);
    }
}

// ---- Message maps ----

class MappedDialog : public CDialog {
    // Uses the template of the server page but exchanges no data. The handlers write what they
    // received into calls, so the arguments are checked along with the routing.
    DECLARE_MESSAGE_MAP()
public:
    MappedDialog() : CDialog(154) {}
    std::vector<std::string> calls;
    bool throwOnCommand = false;

protected:
    void OnAccept() { calls.push_back("clicked 1031"); }
    void OnTool(UINT id) { calls.push_back("tool " + std::to_string(id)); }
    void OnStart()
    {
        // Throws before the entry is added, so calls stays empty when the handler was cut short.
        if (throwOnCommand) {
            AfxThrowOleDispatchException(0, _T("The server refused the call."));
        }
        calls.push_back("start");
    }
    LRESULT OnRefresh(WPARAM wParam, LPARAM lParam)
    {
        calls.push_back("refresh " + std::to_string(wParam) + " " + std::to_string(lParam));
        // Becomes the result of SendMessage, unlike in the handlers of commands, which return
        // nothing.
        return 99;
    }
    // A notification hands its answer over through result; the 5 stored there is what the sender
    // gets back.
    void OnListClick(NMHDR* header, LRESULT* result)
    {
        calls.push_back("notify " + std::to_string(header->idFrom));
        *result = 5;
    }
    void OnTimer(UINT_PTR id)
    {
        calls.push_back("timer " + std::to_string(id));
        // Stops the timer at its first tick, so the manual clock produces one entry and later
        // cases stay undisturbed.
        KillTimer(id);
    }
    BOOL OnDeviceChange(UINT event, DWORD_PTR data)
    {
        calls.push_back("device " + std::to_string(event) + " " + std::to_string(data));
        return TRUE;
    }
    void OnDropFiles(HDROP drop)
    {
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        calls.push_back("drop " + std::to_string(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0)));
        // The handler owns the drop handle and has to free it once the files are counted.
        DragFinish(drop);
    }
};

// Entries are tried in the order written. 32801 also lies in the range 32800 to 32900, and it
// reaches OnStart because its own entry comes first; with the two swapped, OnTool would get it.
BEGIN_MESSAGE_MAP(MappedDialog, CDialog)
ON_BN_CLICKED(1031, OnAccept)
ON_COMMAND(32801, OnStart)
ON_COMMAND_RANGE(32800, 32900, OnTool)
ON_MESSAGE(WM_APP + 3, OnRefresh)
ON_NOTIFY(NM_CLICK, 1022, OnListClick)
ON_WM_TIMER()
ON_WM_DEVICECHANGE()
ON_WM_DROPFILES()
END_MESSAGE_MAP()

TEST(MfcMessageMaps, EntriesReachTheirHandlersAndTheRestTheDefault)
{
    // Set up before the dialog so that its timer runs on this clock and the test need not wait.
    ZelkTest::ScopedManualClock clock;
    MappedDialog dialog;
    ASSERT_TRUE(dialog.Create(154));
    HWND window = dialog.m_hWnd;
    // Both headers carry the same window and code and differ in the id alone, so it must be the id
    // that decides whether OnListClick is called.
    NMHDR click{GetDlgItem(window, 1031), 1022, NM_CLICK};
    NMHDR other{GetDlgItem(window, 1031), 1023, NM_CLICK};
    // An empty result means that the returned value is not checked; the calls are compared in
    // every case.
    struct Case {
        const char* what;
        std::function<LRESULT()> send;
        std::vector<std::string> calls;
        std::optional<LRESULT> result;
    };
    const Case cases[] = {
        {"command", [&] { return SendMessageW(window, WM_COMMAND, 32801, 0); }, {"start"}, 0},
        {"range, first entry wins over later",
         [&] { return SendMessageW(window, WM_COMMAND, 32850, 0); },
         {"tool 32850"},
         0},
        {"button click",
         [&] { return SendMessageW(window, WM_COMMAND, MAKEWPARAM(1031, BN_CLICKED), 0); },
         {"clicked 1031"},
         0},
        {"other code of the same id",
         [&] { return SendMessageW(window, WM_COMMAND, MAKEWPARAM(1031, 5), 0); },
         {},
         std::nullopt},
        {"message", [&] { return SendMessageW(window, WM_APP + 3, 7, 8); }, {"refresh 7 8"}, 99},
        {"notify",
         [&] { return SendMessageW(window, WM_NOTIFY, 1022, reinterpret_cast<LPARAM>(&click)); },
         {"notify 1022"},
         5},
        {"notify of another id",
         [&] { return SendMessageW(window, WM_NOTIFY, 1023, reinterpret_cast<LPARAM>(&other)); },
         {},
         0},
        {"device change", [&] { return SendMessageW(window, WM_DEVICECHANGE, 0x8000, 0); }, {"device 32768 0"}, 1},
        {"files dropped",
         [&] {
             // The window has to accept files before any can be dropped on it.
             dialog.DragAcceptFiles();
             dialog.ShowWindow(SW_SHOW);
             auto user = uitest::strictUser();
             user->dropFiles(window, {"/tmp/a.hex", "/tmp/b.hex"});
             uitest::pump();
             dialog.ShowWindow(SW_HIDE);
             // A drop is not a sent message with an answer, so the lambda supplies the 0 that the
             // table expects. The timer case does the same.
             return LRESULT{0};
         },
         {"drop 2"},
         0},
        {"timer on the manual clock",
         [&] {
             dialog.SetTimer(1, 5000);
             uitest::pump();
             // Exactly the interval set above, which is enough for the timer to be due once; the
             // pump after it delivers the message.
             clock.advance(5000);
             uitest::pump();
             return LRESULT{0};
         },
         {"timer 1"},
         0},
        {"unhandled: the default sets the text",
         [&] {
             // The map has no entry for the message behind this, so the window's default handling
             // must do the work. The comparison yields 1 if the text arrived.
             dialog.SetWindowText(_T("By default"));
             return LRESULT{platform::ui::windowText(window) == u"By default"};
         },
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog is shared by the cases, so entries from the one before must go first.
        dialog.calls.clear();
        LRESULT result = c.send();
        EXPECT_EQ(dialog.calls, c.calls);
        if (c.result) {
            EXPECT_EQ(result, *c.result);
        }
    }
    dialog.DestroyWindow();
}

TEST(MfcMessageMaps, AFrameworkExceptionFromAHandlerIsReportedAndTheLoopGoesOn)
{
    MappedDialog dialog;
    dialog.throwOnCommand = true;
    auto user = uitest::strictUser();
    // Posting lets the command run from the dialog's loop. The empty step only gives the loop
    // another turn, and the Escape after it shows that input is still handled.
    user->expectDialog({ScriptedUser::look([](HWND window) { PostMessageW(window, WM_COMMAND, 32801, 0); }),
                        ScriptedUser::look([](HWND) {}), ScriptedUser::pressEscape()});
    user->expectMessageBox(IDOK, u"The server refused the call.");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.calls.empty());
    auto boxes = platform::ui::messageBoxLog();
    ASSERT_FALSE(boxes.empty());
    // The type also holds the bits for the buttons, so the icon has to be masked out before
    // comparing.
    EXPECT_EQ(boxes.back().type & MB_ICONMASK, MB_ICONEXCLAMATION);
}

// ---- Run-time classes ----

class CCreatable : public CCmdTarget {
    // This declaration and the IMPLEMENT line below belong together: they give the class its
    // run-time record and the means to create an object without naming the type.
    DECLARE_DYNCREATE(CCreatable)
};
IMPLEMENT_DYNCREATE(CCreatable, CCmdTarget)

TEST(MfcObjects, RunTimeClassesKnowTheirBasesAndCreateObjects)
{
    // CreateObject returns a new object through the base pointer, and the caller owns it.
    std::unique_ptr<CObject> made(RUNTIME_CLASS(CCreatable)->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), RUNTIME_CLASS(CCreatable));
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CObject)));
    // CWnd also derives from CCmdTarget, but a shared base does not make the one a kind of the
    // other.
    EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_EQ(RUNTIME_CLASS(CWnd)->CreateObject(), nullptr); // not dynamically creatable
    EXPECT_STREQ(RUNTIME_CLASS(CDialog)->m_lpszClassName, "CDialog");
}

} // namespace DialogTest_test
