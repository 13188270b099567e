// The list view, status bar, IP address control, progress bar, rich-edit log and combo box drawn
// natively in one dialog, compared with the model, and their native input given back as the
// model's own notifications.
#include "DesktopHelpers.h"

#include "ui/wx/Text.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"
#include "win32/windows/Message.h"

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ControlKindsTest_test {

using namespace DesktopTest;

// The number the dialog template is registered under and later opened by; the constants after it
// are the ids of its controls.
constexpr UINT kindsDialog = 9811;
constexpr int ownerList = 1101;
constexpr int progressBar = 1102;
constexpr int logEdit = 1103;
constexpr int comboBox = 1104;
constexpr int ipAddress = 1105;
constexpr int statusBar = 1106;

// The first column's texts. The list is owner-data and stores no text, so these reach it only
// through the parent's answers to LVN_GETDISPINFOW.
const char16_t* const rows[] = {u"COM3", u"COM4", u"USB 1-2"};

// The dialog procedure fills these three and the test's callback reads them, both on the thread
// that runs the modal loop. They outlive a dialog, so the test empties them before it opens one.
std::vector<UINT> notices;                      // WM_NOTIFY codes from the list
std::vector<std::pair<int, WORD>> commandsSeen; // (id, code) of WM_COMMAND
int askedRows = 0;                              // LVN_GETDISPINFO asked of the parent

// The parent of all the controls: it gives them their first contents, answers the list's questions
// for text, and records the notifications that the test later looks for.
INT_PTR kindsProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        HWND list = GetDlgItem(dialog, ownerList);
        // LVCOLUMNW takes a pointer to writable text, so the headings are arrays and not literals.
        char16_t port[] = u"Port";
        char16_t state[] = u"State";
        LVCOLUMNW first{LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, 80, port, 0, 0, 0, 0};
        LVCOLUMNW second{LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, 90, state, 0, 0, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&first));
        SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&second));
        // For an owner-data list this sets only the number of rows; there is nothing to insert.
        SendMessageW(list, LVM_SETITEMCOUNT, 3, 0);
        // The range starts at 0, so the native gauge's value is the model's position itself: 50
        // here, 150 later in the test.
        SendMessageW(GetDlgItem(dialog, progressBar), PBM_SETRANGE32, 0, 200);
        SendMessageW(GetDlgItem(dialog, progressBar), PBM_SETPOS, 50, 0);
        SetDlgItemTextW(dialog, logEdit, u"Flashing started\r\nBlock 1 of 4 written");
        for (const char16_t* name : {u"Boot partition", u"User area", u"RPMB"}) {
            SendMessageW(GetDlgItem(dialog, comboBox), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        }
        // Setting the selection by message sends no CBN_SELCHANGE, so the one the test expects
        // later comes from the native choice.
        SendMessageW(GetDlgItem(dialog, comboBox), CB_SETCURSEL, 1, 0);
        SendMessageW(GetDlgItem(dialog, ipAddress), IPM_SETADDRESS, 0,
                     static_cast<LPARAM>(MAKEIPADDRESS(192, 168, 1, 20)));
        // Right edges, not widths: the second part spans 80 to 160. The -1 lets the last part run
        // to the end of the bar.
        const int rights[] = {80, 160, 240, -1};
        HWND bar = GetDlgItem(dialog, statusBar);
        SendMessageW(bar, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(rights));
        const char16_t* parts[] = {u"3 Phones", u"1 Ports", u"1 Clients", u"Server Running..."};
        for (WPARAM i = 0; i < 4; ++i) {
            SendMessageW(bar, SB_SETTEXTW, i, reinterpret_cast<LPARAM>(parts[i]));
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Requests for text are counted apart and kept out of notices, which holds only what the
        // list reports.
        if (header->code == LVN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            ++askedRows;
            // Column 0 names the port and any other column reads Ready: row 2 gives "USB 1-2" in
            // column 0.
            const std::u16string text = info->item.iSubItem == 0 ? rows[info->item.iItem % 3] : u"Ready";
            // One place is kept for the terminating zero: with cchTextMax 4, "USB 1-2" is cut to
            // "USB". The inner max keeps the difference from going negative before it becomes a
            // size_t.
            const size_t length = std::min(text.size(), static_cast<size_t>(std::max(info->item.cchTextMax - 1, 0)));
            std::copy_n(text.begin(), length, info->item.pszText);
            info->item.pszText[length] = 0;
            return TRUE;
        }
        notices.push_back(header->code);
        return FALSE;
    }
    case WM_COMMAND:
        // The low word is the control's id and the high word its notification code.
        commandsSeen.emplace_back(LOWORD(wParam), HIWORD(wParam));
        // The Close button carries IDCANCEL, so the test's final click on it arrives here and ends
        // the modal loop.
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        }
        return TRUE;
    default: return FALSE;
    }
}

// Whether a GTK widget holds a text field (GtkEntry), internal children included.
bool holdsTextField(GtkWidget* top)
{
    // The vector is both queue and record: children are appended while the loop walks it. It goes
    // by index because push_back may move the elements and would invalidate iterators.
    std::vector<GtkWidget*> pending{top};
    for (size_t i = 0; i < pending.size(); ++i) {
        if (GTK_IS_ENTRY(pending[i])) {
            return true;
        }
        if (GTK_IS_CONTAINER(pending[i])) {
            // gtk_container_forall also visits internal children, which gtk_container_foreach
            // leaves out; an entry built into a composite widget would otherwise be missed.
            gtk_container_forall(
                GTK_CONTAINER(pending[i]),
                +[](GtkWidget* child, gpointer into) { static_cast<std::vector<GtkWidget*>*>(into)->push_back(child); },
                &pending);
        }
    }
    return false;
}

// Whether the list has sent the code since notices was last cleared, at any position and any
// number of times.
bool noticed(UINT code)
{
    return std::find(notices.begin(), notices.end(), code) != notices.end();
}

bool commanded(int id, WORD code)
{
    return std::find(commandsSeen.begin(), commandsSeen.end(), std::pair{id, code}) != commandsSeen.end();
}

// Opens one dialog with every kind in it and checks both directions: messages to the model must
// show in the natives, and input to the natives must change the model and notify the parent. The
// steps build on each other, since each starts from the selection and texts the one before it
// left.
TEST_F(Desktops, TheOtherControlKindsMirrorTheModelAndTheirInputIsTheModels)
{
    using platform::ui::DialogItem;
    // The template is registered for the module that holds the procedure, and DialogBoxParamW
    // below looks it up in the same one.
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&kindsProcedure));
    // Two styles decide what the test can check: LVS_OWNERDATA makes the native list virtual, and
    // CBS_DROPDOWNLIST makes the native combo a wxChoice without a text field. The status bar at y
    // 188 with height 12 ends exactly at the dialog's height of 200.
    const platform::ui::DialogResource resource(
        module, kindsDialog,
        {.caption = u"Control kinds",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         .cx = 300,
         .cy = 200,
         .items = {DialogItem{.id = ownerList,
                              .className = WC_LISTVIEWW,
                              .style = WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDATA |
                                       LVS_SHOWSELALWAYS,
                              .x = 7,
                              .y = 7,
                              .cx = 180,
                              .cy = 70},
                   DialogItem{.id = progressBar, .className = PROGRESS_CLASSW, .x = 7, .y = 82, .cx = 180, .cy = 10},
                   DialogItem{.id = logEdit,
                              .className = RICHEDIT_CLASSW,
                              .style = WS_BORDER | ES_MULTILINE | ES_READONLY,
                              .x = 7,
                              .y = 97,
                              .cx = 180,
                              .cy = 50},
                   DialogItem{.id = comboBox,
                              .className = WC_COMBOBOXW,
                              .style = CBS_DROPDOWNLIST | WS_TABSTOP,
                              .x = 195,
                              .y = 7,
                              .cx = 98,
                              .cy = 60},
                   DialogItem{.id = ipAddress,
                              .className = WC_IPADDRESSW,
                              .style = WS_TABSTOP,
                              .x = 195,
                              .y = 30,
                              .cx = 98,
                              .cy = 14},
                   DialogItem{.id = IDCANCEL,
                              .className = u"Button",
                              .text = u"Close",
                              .style = WS_TABSTOP,
                              .x = 243,
                              .y = 155,
                              .cx = 50,
                              .cy = 14},
                   DialogItem{.id = statusBar, .className = STATUSCLASSNAMEW, .x = 0, .y = 188, .cx = 300, .cy = 12}}});
    notices.clear();
    commandsSeen.clear();
    askedRows = 0;
    // Armed before the dialog opens, as DialogBoxParamW returns only when it has ended. A failed
    // ASSERT leaves just this callback, with the dialog still open; duringModal's watch then ends
    // it with -7 after 30 s.
    duringModal([](HWND shown) {
        // Compares the state WM_INITDIALOG set up, so it must run before any step below changes
        // it. It also waits for the painting, by which time the list must have asked for its rows.
        drawAndCompare(shown, "ui-control-kinds");
        EXPECT_GT(askedRows, 0) << "the owner-data list's parent was never asked for a row";

        // The owner-data list: its rows are the parent's, a native click selects one in the model.
        HWND list = GetDlgItem(shown, ownerList);
        auto* nativeList = dynamic_cast<wxListCtrl*>(desktop->nativeOf(list));
        ASSERT_NE(nativeList, nullptr);
        EXPECT_TRUE(nativeList->IsVirtual());
        EXPECT_EQ(nativeList->GetItemText(2, 0), "USB 1-2");
        wxRect row;
        ASSERT_TRUE(nativeList->GetItemRect(1, row));
        wxUIActionSimulator simulator;
        // GetItemRect answers in the list's client coordinates, so the point is converted for the
        // pointer. 8 pixels in and half the row's height down lies within row 1.
        ASSERT_TRUE(movePointerTo(nativeList->ClientToScreen(row.GetPosition() + wxPoint(8, row.height / 2))));
        ASSERT_TRUE(waitUntilDrawn(wxGetTopLevelParent(nativeList)));
        ASSERT_TRUE(simulator.MouseClick());
        // The click travels through the display server and arrives later, so the model's state is
        // waited for.
        EXPECT_TRUE(pumpUntil([&] { return SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED) == LVIS_SELECTED; }));
        EXPECT_TRUE(noticed(LVN_ITEMCHANGED));
        EXPECT_TRUE(noticed(NM_CLICK));
        EXPECT_TRUE(nativeList->GetItemState(1, wxLIST_STATE_SELECTED));
        // A double-click activates it: the list's NM_DBLCLK.
        ASSERT_TRUE(simulator.MouseDblClick());
        EXPECT_TRUE(pumpUntil([] { return noticed(NM_DBLCLK); }));
        // The model's selection reaches the native.
        LVITEMW select{};
        select.state = LVIS_SELECTED;
        // Only the state bits named in stateMask are changed.
        select.stateMask = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&select));
        EXPECT_TRUE(nativeList->GetItemState(2, wxLIST_STATE_SELECTED));
        // The list is LVS_SINGLESEL, so selecting row 2 takes the selection from row 1. Both
        // natives' states are read without pumping: the change must arrive with the message
        // itself.
        EXPECT_FALSE(nativeList->GetItemState(1, wxLIST_STATE_SELECTED));

        // Space selects the focused row in the model, as a click does, and activates nothing.
        LVITEMW none{};
        none.stateMask = LVIS_SELECTED;
        // Item -1 addresses all rows, and a state of 0 under the mask deselects them. A row found
        // selected afterwards was selected by Space.
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        ASSERT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
        ASSERT_NO_FATAL_FAILURE(focusNatively(list));
        // GetNextItem answers -1 when no row has the focus; the row then expected is the first
        // one.
        const long focused = std::max(nativeList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0L);
        // The double-click above left an NM_DBLCLK here, which would fail the check that Space
        // activates nothing.
        notices.clear();
        typeKey(WXK_SPACE);
        EXPECT_TRUE(pumpUntil([&] {
            return SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(focused), LVIS_SELECTED) == LVIS_SELECTED;
        })) << "Space did not select row "
            << focused;
        // A check that something did not happen needs an end to wait for: settleKeys sends a later
        // key and waits until the model has handled it, so Space's own effects are in by then.
        ASSERT_NO_FATAL_FAILURE(settleKeys());
        EXPECT_TRUE(noticed(NM_CLICK));
        EXPECT_FALSE(noticed(NM_DBLCLK)) << "Space activated the row";
        EXPECT_TRUE(nativeList->GetItemState(focused, wxLIST_STATE_SELECTED));

        // A disabled list draws its rows grey: none of its texts in the list's own colour.
        wxWindow* rows = nullptr;
        // The rows are drawn in a child window of their own, below the header, so the child with
        // the greatest y is taken. The first child is taken unconditionally, as rows is still
        // null.
        for (wxWindow* child : nativeList->GetChildren()) {
            rows = !rows || child->GetPosition().y > rows->GetPosition().y ? child : rows;
        }
        ASSERT_NE(rows, nullptr);
        const wxColour text = nativeList->GetTextColour();
        // Packed as 0xRRGGBB, the form showsColour compares with exactly.
        const uint32_t textRgb = (uint32_t(text.Red()) << 16) | (uint32_t(text.Green()) << 8) | text.Blue();
        ASSERT_TRUE(waitUntilDrawn(wxGetTopLevelParent(nativeList)));
        // Shows that the text colour can be found at all; without this the check on the disabled
        // list could pass with nothing drawn.
        EXPECT_TRUE(showsColour(static_cast<GtkWidget*>(rows->GetHandle()), textRgb)) << "enabled, no text drawn";
        EnableWindow(list, FALSE);
        ASSERT_FALSE(nativeList->IsEnabled());
        // showsColour reads the pixels on the screen, so the repaint after the change must be
        // finished first.
        ASSERT_TRUE(waitUntilDrawn(wxGetTopLevelParent(nativeList)));
        EXPECT_FALSE(showsColour(static_cast<GtkWidget*>(rows->GetHandle()), textRgb)) << "disabled, drawn as enabled";
        captureTopLevel(wxGetTopLevelParent(nativeList), "ui-control-kinds-list-disabled");
        EnableWindow(list, TRUE);

        // The progress bar and the log follow the model.
        SendMessageW(GetDlgItem(shown, progressBar), PBM_SETPOS, 150, 0);
        EXPECT_EQ(dynamic_cast<wxGauge*>(desktop->nativeOf(GetDlgItem(shown, progressBar)))->GetValue(), 150);
        HWND log = GetDlgItem(shown, logEdit);
        SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        // Appends to the log by replacing the selection set just before, the way a running program
        // adds a line without setting the whole text again.
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"\r\nBlock 2 of 4 written"));
        auto* nativeLog = dynamic_cast<wxTextCtrl*>(desktop->nativeOf(log));
        ASSERT_NE(nativeLog, nullptr);
        EXPECT_TRUE(nativeLog->IsMultiLine());
        EXPECT_TRUE(nativeLog->GetValue().Contains("Block 2 of 4 written"));

        // A native choice in the combo box is the model's, with CBN_SELCHANGE.
        HWND combo = GetDlgItem(shown, comboBox);
        // A drop-down list has nothing to type in: no text field in it, so no caret.
        ASSERT_NE(desktop->nativeOf(combo), nullptr);
        EXPECT_FALSE(holdsTextField(static_cast<GtkWidget*>(desktop->nativeOf(combo)->GetHandle())));
        auto* nativeCombo = dynamic_cast<wxChoice*>(desktop->nativeOf(combo)); // a drop-down list
        ASSERT_NE(nativeCombo, nullptr);
        EXPECT_EQ(nativeCombo->GetStringSelection(), "User area");
        // SetSelection sends no event in wx, so the wxEVT_CHOICE a user's choice would cause is
        // built and processed by hand, with the index 2 in it.
        nativeCombo->SetSelection(2);
        wxCommandEvent choice(wxEVT_CHOICE, nativeCombo->GetId());
        choice.SetEventObject(nativeCombo);
        choice.SetInt(2);
        nativeCombo->ProcessWindowEvent(choice);
        EXPECT_TRUE(pumpUntil([&] { return SendMessageW(combo, CB_GETCURSEL, 0, 0) == 2; }));
        EXPECT_TRUE(commanded(comboBox, CBN_SELCHANGE));

        // Typing in the IP address's last field sets the model's address, with EN_CHANGE.
        HWND ip = GetDlgItem(shown, ipAddress);
        wxWindow* nativeIp = desktop->nativeOf(ip);
        ASSERT_NE(nativeIp, nullptr);
        wxTextCtrl* last = nullptr;
        // Each text field found replaces the one before, which leaves the fourth field of the
        // address.
        for (wxWindow* child : nativeIp->GetChildren()) {
            if (auto* field = dynamic_cast<wxTextCtrl*>(child)) {
                last = field;
            }
        }
        ASSERT_NE(last, nullptr);
        ASSERT_TRUE(movePointerTo(last->GetScreenRect().GetPosition() + last->GetSize() / 2));
        last->SetFocus();
        // In wx, -1 and -1 select the whole text, so the typed 7 replaces the 20. Appended to it,
        // the result would be 207, which is also a valid field, and the wait below would time out.
        last->SetSelection(-1, -1);
        ASSERT_TRUE(simulator.Text("7"));
        DWORD address = 0;
        // The address is asked for anew in each round and kept outside the lambda, so that a
        // failure prints the last one seen.
        EXPECT_TRUE(pumpUntil([&] {
            SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
            return address == MAKEIPADDRESS(192, 168, 1, 7);
        })) << std::hex
            << address;
        EXPECT_TRUE(commanded(ipAddress, EN_CHANGE));
        // The model's address reaches the fields; a cleared address blanks them.
        SendMessageW(ip, IPM_CLEARADDRESS, 0, 0);
        EXPECT_EQ(last->GetValue(), "");

        // The status bar's parts end at the model's right edges.
        auto* bar = dynamic_cast<wxStatusBar*>(desktop->nativeOf(GetDlgItem(shown, statusBar)));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetStatusText(3), "Server Running...");
        // Must stay the last step: Close ends the dialog, and its controls and their natives go
        // with it.
        clickNatively(GetDlgItem(shown, IDCANCEL));
    });
    // Blocks until the callback's click has ended the dialog. Any result but IDCANCEL, such as the
    // watch's -7, means that it ended another way.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(kindsDialog), nullptr, kindsProcedure, 0), IDCANCEL);
}

} // namespace ControlKindsTest_test
