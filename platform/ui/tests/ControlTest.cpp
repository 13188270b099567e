// The controls (ui/Controls.h) driven by the scripted user's real input: clicks, typing and
// list selection, with the notifications their parent gets.
#include "UiTest.h"

#include <functional>

#include "ui/MessageBox.h"

namespace ControlTest_test {

using namespace platform::ui;

// Drives buttons, edits and list views with scripted input and plain messages, then checks both
// their state and what their parent was told. The tests make their controls with child(), act on
// them, empty the queue with pump() and compare the codes that the recording parent collected.
// That record keeps growing, so it is cleared before a step whose notifications are counted.
// child() adds WS_CHILD and WS_VISIBLE to the given style, so a control that should be hidden has
// to be hidden afterwards. The last tests cover focus, window lookup, keys, screen metrics and
// icons.
HWND child(HWND parent, const char16_t* className, const char16_t* text, DWORD style, int id, int x = 10, int y = 10,
           int cx = 80, int cy = 20)
{
    // For a child window the menu parameter carries the control id; the cast through intptr_t
    // widens the int to pointer size first.
    return CreateWindowExW(0, className, text, style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// GoogleTest builds a new fixture for each test, so no control, recorded message or user carries
// over. The user is declared after the parent and is therefore destroyed before it.
class Controls : public ::testing::Test {
protected:
    uitest::RecordingWindow parent;
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

TEST_F(Controls, ClicksGiveBnClickedAndAutoButtonsToggleAndRadiosClearTheirGroup)
{
    HWND push = child(parent.window, WC_BUTTONW, u"Push", BS_PUSHBUTTON, 10);
    HWND check = child(parent.window, WC_BUTTONW, u"Check", BS_AUTOCHECKBOX, 11);
    HWND manual = child(parent.window, WC_BUTTONW, u"Manual", BS_CHECKBOX, 12);
    // WS_GROUP opens a group here, and B and C belong to it because they follow without that
    // style. D opens the next group.
    HWND radioA = child(parent.window, WC_BUTTONW, u"A", BS_AUTORADIOBUTTON | WS_GROUP, 20);
    HWND radioB = child(parent.window, WC_BUTTONW, u"B", BS_AUTORADIOBUTTON, 21);
    HWND radioC = child(parent.window, WC_BUTTONW, u"C", BS_AUTORADIOBUTTON, 22);
    HWND radioD = child(parent.window, WC_BUTTONW, u"D", BS_AUTORADIOBUTTON | WS_GROUP, 30); // next group
    HWND group = child(parent.window, WC_BUTTONW, u"Group", BS_GROUPBOX, 40);

    // The rows run in order on the same buttons, so each starts from the state the one before
    // left. The check box is clicked twice to see it go on and off, and D is clicked before A so
    // that a click in the first group can be seen to leave D checked.
    struct Case {
        HWND target;
        std::vector<std::pair<HWND, UINT>> checks; // after the click
    } cases[] = {
        {push, {}},
        {check, {{check, BST_CHECKED}}},
        {check, {{check, BST_UNCHECKED}}},
        {manual, {{manual, BST_UNCHECKED}}}, // not automatic: the parent decides
        {radioD, {{radioD, BST_CHECKED}}},
        {radioA, {{radioA, BST_CHECKED}, {radioB, BST_UNCHECKED}, {radioD, BST_CHECKED}}},
        {radioC, {{radioA, BST_UNCHECKED}, {radioB, BST_UNCHECKED}, {radioC, BST_CHECKED}, {radioD, BST_CHECKED}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toAnsi(windowText(c.target)));
        parent.seen.clear();
        user->click(c.target);
        uitest::pump();
        // The whole list is compared, so a second notification or one from another button fails
        // the row as well.
        EXPECT_EQ(parent.commandCodes(),
                  (std::vector<std::pair<WORD, WORD>>{{static_cast<WORD>(GetDlgCtrlID(c.target)), BN_CLICKED}}));
        for (auto [button, state] : c.checks) {
            EXPECT_EQ(SendMessageW(button, BM_GETCHECK, 0, 0), LRESULT(state)) << platform::toAnsi(windowText(button));
        }
    }
    // A group box gives nothing.
    parent.seen.clear();
    // The record was cleared just before, so an empty list means this click alone gave no command.
    user->click(group);
    uitest::pump();
    EXPECT_TRUE(parent.commands().empty());
    // BM_CLICK is a click from code.
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(parent.commands(), std::vector<WORD>{11});
    // The second row of the table left the box unchecked, so this one click checks it.
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
}

TEST_F(Controls, DisabledHiddenAndBlockedControlsCannotBeClicked)
{
    HWND disabled = child(parent.window, WC_BUTTONW, u"Off", BS_PUSHBUTTON | WS_DISABLED, 10);
    HWND hidden = child(parent.window, WC_BUTTONW, u"Away", BS_PUSHBUTTON, 11);
    ShowWindow(hidden, SW_HIDE);
    // The scripted user reports a refused click as a test failure. The macro catches that failure
    // and passes if its message contains the given words.
    EXPECT_NONFATAL_FAILURE(user->click(disabled), "is disabled");
    EXPECT_NONFATAL_FAILURE(user->click(hidden), "is hidden");
    // The button made next is itself enabled; the refusal must come from the state of its parent.
    EnableWindow(parent.window, FALSE);
    HWND inside = child(parent.window, WC_BUTTONW, u"Inside", BS_PUSHBUTTON, 12);
    EXPECT_NONFATAL_FAILURE(user->click(inside), "is in a disabled window");
    // Enabled again so that the message box is the reason for the next refusal.
    EnableWindow(parent.window, TRUE);
    uitest::pump();
    EXPECT_TRUE(parent.commands().empty()); // nothing reached the parent
    // Behind a message box of its thread.
    user->expectMessageBox(IDOK);
    bool triedBehind = false;
    PostMessageW(inside, WM_NULL, 0, 0);
    // MessageBoxW below blocks this thread in its own message loop, and that loop runs the posted
    // task while the box is open. Posting has to come first, since no code after the call runs
    // until the box has closed.
    platform::postTask(GetCurrentThreadId(), [&] {
        EXPECT_NONFATAL_FAILURE(user->click(inside), "is behind the message box");
        triedBehind = true;
    });
    EXPECT_EQ(MessageBoxW(parent.window, u"Wait", u"Box", MB_OK), IDOK);
    // Without this flag the test would pass even if the task had never run.
    EXPECT_TRUE(triedBehind);
}

TEST_F(Controls, TypingIntoEdits)
{
    HWND edit = child(parent.window, WC_EDITW, u"", ES_AUTOHSCROLL, 10);
    HWND limited = child(parent.window, WC_EDITW, u"", 0, 11);
    // The limit counts characters: of the six typed into this edit below, four are taken and the
    // rest are dropped without a change notification.
    SendMessageW(limited, EM_LIMITTEXT, 4, 0);
    HWND readOnly = child(parent.window, WC_EDITW, u"fixed", ES_READONLY, 12);
    HWND number = child(parent.window, WC_EDITW, u"", ES_NUMBER, 13);
    HWND lines = child(parent.window, WC_EDITW, u"", ES_MULTILINE | ES_WANTRETURN, 14);

    // Text typed in one row stays for the next row on the same edit, so the backspace turns abc
    // into ab. One key gives at most one change: 4a2 gives two because the letter is refused, and
    // one, Return, two gives 3 + 1 + 3 = 7 although Return inserts two characters.
    struct Case {
        HWND edit;
        std::u16string typed;
        std::u16string text;
        int changes; // EN_CHANGE notifications
    } cases[] = {
        {edit, u"abc", u"abc", 3},      {edit, u"\b", u"ab", 1},    {limited, u"123456", u"1234", 4},
        {readOnly, u"xy", u"fixed", 0}, {number, u"4a2", u"42", 2}, {lines, u"one\rtwo", u"one\r\ntwo", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toAnsi(c.typed));
        parent.seen.clear();
        user->typeText(c.edit, c.typed);
        uitest::pump();
        EXPECT_EQ(windowText(c.edit), c.text);
        // Typing also moves the focus to the edit, which adds other codes to the record.
        EXPECT_EQ(GetFocus(), c.edit);
        int changes = 0;
        for (auto [id, code] : parent.commandCodes()) {
            // The comparison adds 1 for an EN_CHANGE of this edit and 0 for anything else, such as
            // the focus codes.
            changes += id == GetDlgCtrlID(c.edit) && code == EN_CHANGE;
        }
        EXPECT_EQ(changes, c.changes);
    }
    EXPECT_EQ(SendMessageW(lines, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(lines, EM_LINEINDEX, 1, 0), 5);
    // This message takes a character index, not a line number: index 6 lies in the second line,
    // whose length is 3 without the line end.
    EXPECT_EQ(SendMessageW(lines, EM_LINELENGTH, 6, 0), 3);
    // Replacing the selection, as a log appends.
    SendMessageW(lines, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    // The text has 8 characters, so 100 is pulled back to the end and the replacement is appended
    // there.
    SendMessageW(lines, EM_SETSEL, 100, 100);
    SendMessageW(lines, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"\r\nthree"));
    EXPECT_EQ(windowText(lines), u"one\r\ntwo\r\nthree");
    // Characters 0 to 3 are the word one; the lines after it must stay as they were.
    SendMessageA(lines, EM_SETSEL, 0, 3);
    SendMessageA(lines, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\xC9t\xE9"));
    EXPECT_EQ(windowText(lines), u"\u00C9t\u00E9\r\ntwo\r\nthree"); // the A form converts
    EXPECT_EQ(SendMessageW(lines, EM_GETLINECOUNT, 0, 0), 3);
    // EM_GETLINE reads the buffer's capacity from its first element, so 7 has to be there before
    // the call. The message writes no terminator, which is why the string below is built with an
    // explicit length.
    char16_t line[8] = {7};
    EXPECT_EQ(SendMessageW(lines, EM_GETLINE, 2, reinterpret_cast<LPARAM>(line)), 5);
    EXPECT_EQ(std::u16string(line, 5), u"three");
}

TEST_F(Controls, ListViewColumnsItemsAndSelection)
{
    HWND list = child(parent.window, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL, 50, 0, 0, 300, 200);
    // A mask of 0 in wParam means that the whole style value is replaced.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LRESULT(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES));
    // The cast is needed because one structure serves for setting and for reading, so its text
    // pointer is not const. One column goes in through the A message and the next through the W
    // message.
    LVCOLUMNA column{LVCF_TEXT | LVCF_WIDTH, 0, 200, const_cast<char*>("Client Name"), 0, 0, 0, 0};
    EXPECT_EQ(SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)), 0);
    LVCOLUMNW second{LVCF_TEXT | LVCF_WIDTH, 0, 100, const_cast<char16_t*>(u"Machine Name"), 0, 0, 0, 0};
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&second)), 1);
    const char16_t* rows[][2] = {{u"Tamsel", u"HOST1"}, {u"Almire", u"HOST2"}, {u"Kessory", u"HOST3"}};
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        item.pszText = const_cast<char16_t*>(rows[i][0]);
        item.lParam = 100 + i;
        // The requested index equals the current count, so each row is appended and the answer is
        // its index.
        EXPECT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
        LVITEMA sub{};
        // For this message the row is passed in wParam and just the column comes from the
        // structure, so no mask or item index is set.
        sub.iSubItem = 1;
        std::string machine = platform::toAnsi(rows[i][1]);
        sub.pszText = machine.data();
        EXPECT_TRUE(SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub)));
    }
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(listColumnCount(list), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(user->cell(list, i, 0), rows[i][0]);
        EXPECT_EQ(user->cell(list, i, 1), rows[i][1]);
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // The lParam values 100 to 102 show that each row kept its own data.
        EXPECT_EQ(item.lParam, 100 + i);
    }
    char name[8];
    LVITEMA read{};
    read.iSubItem = 0;
    read.pszText = name;
    // The limit includes the terminator, so of Kessory three letters fit and the message answers
    // 3, though the buffer itself is larger.
    read.cchTextMax = 4;
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMTEXTA, 2, reinterpret_cast<LPARAM>(&read)), 3);
    EXPECT_STREQ(name, "Kes");
    char16_t header[32];
    LVCOLUMNW readColumn{LVCF_TEXT | LVCF_WIDTH, 0, 0, header, 32, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, 1, reinterpret_cast<LPARAM>(&readColumn)));
    EXPECT_EQ(std::u16string(header), u"Machine Name");
    EXPECT_EQ(readColumn.cx, 100);

    // A click selects a row: LVN_ITEMCHANGING/CHANGED for it, then NM_CLICK.
    parent.seen.clear();
    user->clickListItem(list, 1);
    uitest::pump();
    // No row was selected before, so there is one pair for the gain and none for a loss.
    EXPECT_EQ(parent.notifyCodes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
    // Starting at -1 makes the search begin with the first row.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    // Another row: the first loses its state, the second gains it.
    parent.seen.clear();
    user->clickListItem(list, 2);
    uitest::pump();
    EXPECT_EQ(parent.notifyCodes(),
              (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED), 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 2, LVIS_SELECTED), LRESULT(LVIS_SELECTED));
    EXPECT_NONFATAL_FAILURE(user->clickListItem(list, 3), "has no item 3");
    // A double-click on the selected row: its click, then NM_DBLCLK (the row's activation).
    parent.seen.clear();
    // The helper answers an empty string on success and otherwise the reason as text. Row 2 is
    // already selected, so no item change is reported.
    EXPECT_EQ(platform::ui::doubleClickListItem(list, 2), "");
    uitest::pump();
    EXPECT_EQ(parent.notifyCodes(), (std::vector<UINT>{NM_CLICK, NM_DBLCLK}));
    EXPECT_EQ(platform::ui::doubleClickListItem(list, 3), "the list has no item 3 (it has 3)");
    // The selection mark follows the clicks and can be set; setting answers the previous one.
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 2);
    EXPECT_EQ(SendMessageW(list, LVM_SETSELECTIONMARK, 0, 0), 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 0);
    // Deleting.
    EXPECT_TRUE(SendMessageW(list, LVM_DELETEITEM, 0, 0));
    // The rows move up: once row 0 is deleted, the former row 1 is read at index 0.
    EXPECT_EQ(user->cell(list, 0, 0), u"Almire");
    EXPECT_TRUE(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    // An empty list has no item to mark.
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), -1);
}

// The selection mark names an item, not a place: it follows its item when items are inserted or
// deleted before it, and names none once its item is deleted. An owner-data list does not know
// which rows went when its count drops: a mark at or past the new count names none.
TEST_F(Controls, ListViewSelectionMarkFollowsItsItem)
{
    HWND list = child(parent.window, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL, 51, 0, 0, 300, 200);
    // An index of -1 appends, which is how the loop below gets A, B, C, D in that order.
    auto insert = [list](int at, const char16_t* text) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = at;
        item.pszText = const_cast<char16_t*>(text);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    };
    auto erase = [list](int at) { SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(at), 0); };
    for (const char16_t* text : {u"A", u"B", u"C", u"D"}) {
        insert(-1, text);
    }
    // The index goes in lParam; 2 marks C.
    SendMessageW(list, LVM_SETSELECTIONMARK, 0, 2);
    // The steps build on each other's list, so their order cannot be changed alone.
    struct Step {
        const char* what;
        std::function<void()> act;
        LRESULT mark;
        const char16_t* item; // at the mark
    };
    // The list goes from ABCD to ABC, BC, XBC, XBYC and XBYCZ while the mark stays on C, at 2, 1,
    // 2, 3 and 3. Deleting C leaves XBYZ with no mark, and the last insertion must not bring one
    // back.
    const Step steps[] = {
        {"an item after it deleted", [&] { erase(3); }, 2, u"C"},
        {"an item before it deleted", [&] { erase(0); }, 1, u"C"},
        {"an item inserted before it", [&] { insert(0, u"X"); }, 2, u"C"},
        {"an item inserted in its place", [&] { insert(2, u"Y"); }, 3, u"C"},
        {"an item appended", [&] { insert(-1, u"Z"); }, 3, u"C"},
        {"its own item deleted", [&] { erase(3); }, -1, nullptr},
        {"an item inserted while none is marked", [&] { insert(0, u"W"); }, -1, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const LRESULT mark = SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0);
        EXPECT_EQ(mark, step.mark);
        // Steps that leave no mark have no item text, and there is no cell to read at -1.
        if (step.item) {
            EXPECT_EQ(user->cell(list, static_cast<int>(mark), 0), step.item);
        }
    }

    HWND owner =
        child(parent.window, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDATA, 52, 0, 0, 300, 200);
    // An owner-data list holds no rows of its own; its count alone makes the indexes 0 to 4 valid.
    SendMessageW(owner, LVM_SETITEMCOUNT, 5, 0);
    LVITEMW selected{};
    selected.state = LVIS_SELECTED;
    // The mask names the state bits to change, so without it the message would change nothing.
    selected.stateMask = LVIS_SELECTED;
    SendMessageW(owner, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&selected));
    SendMessageW(owner, LVM_SETSELECTIONMARK, 0, 3);
    // With 4 rows the last index is 3, so the mark stays. With 3 rows index 3 is gone, and growing
    // to 6 does not restore it.
    const std::pair<WPARAM, LRESULT> counts[] = {{4, 3}, {3, -1}, {6, -1}}; // (count, mark after it)
    for (const auto& [count, mark] : counts) {
        SCOPED_TRACE(count);
        SendMessageW(owner, LVM_SETITEMCOUNT, count, 0);
        EXPECT_EQ(SendMessageW(owner, LVM_GETSELECTIONMARK, 0, 0), mark);
        // The selection of row 3 must go together with the mark, and must not come back when the
        // count grows.
        EXPECT_EQ(SendMessageW(owner, LVM_GETSELECTEDCOUNT, 0, 0), mark < 0 ? 0 : 1);
    }
}

TEST_F(Controls, FocusMessagesAndTheWindowTree)
{
    HWND a = child(parent.window, WC_EDITW, u"", 0, 1, 0, 0, 100, 20);
    HWND b = child(parent.window, WC_EDITW, u"", 0, 2, 0, 30, 100, 20);
    HWND c = child(parent.window, WC_STATICW, u"", 0, 3, 200, 0, 100, 100);
    // Lies inside c, so its place in the parent is 200 + 10 across and 0 + 10 down.
    HWND inner = child(c, WC_BUTTONW, u"Inner", BS_PUSHBUTTON, 4, 10, 10, 20, 20);
    parent.seen.clear();
    // SetFocus answers the window that had the focus before, which is none at first.
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    // No pump is needed here, because focus notifications are sent to the parent directly. The
    // window losing the focus reports before the one gaining it.
    EXPECT_EQ(parent.commandCodes(),
              (std::vector<std::pair<WORD, WORD>>{{1, EN_SETFOCUS}, {1, EN_KILLFOCUS}, {2, EN_SETFOCUS}}));

    EXPECT_EQ(GetWindow(parent.window, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(c, GW_HWNDPREV), b);
    // The inner button is a child of c and not its sibling, so c ends the chain.
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetAncestor(inner, GA_ROOT), parent.window);
    EXPECT_TRUE(IsChild(parent.window, inner));
    std::vector<HWND> all;
    EnumChildWindows(
        parent.window,
        [](HWND w, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            // TRUE keeps the enumeration going; FALSE would stop it after the first window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    // Grandchildren are visited too, here after their own parent.
    EXPECT_EQ(all, (std::vector<HWND>{a, b, c, inner}));

    MoveWindow(parent.window, 100, 50, 600, 400, FALSE);
    // This function takes screen coordinates, so the parent's new origin is added, and it goes
    // down to the innermost window.
    EXPECT_EQ(WindowFromPoint(POINT{100 + 215, 50 + 15}), inner);
    EXPECT_EQ(WindowFromPoint(POINT{100 + 250, 50 + 80}), c);
    // This one takes client coordinates and looks at direct children alone, so the same spot gives
    // c and not the button inside it.
    EXPECT_EQ(ChildWindowFromPoint(parent.window, POINT{215, 15}), c);
    EXPECT_EQ(ChildWindowFromPoint(parent.window, POINT{500, 300}), parent.window);
    // The parent is 600 wide, so 700 lies outside it and there is no answer; the point before lay
    // inside but on no child, which gives the parent itself.
    EXPECT_EQ(ChildWindowFromPoint(parent.window, POINT{700, 300}), nullptr);
    user->click(inner);
    POINT cursor{};
    GetCursorPos(&cursor);
    // A click lands in the middle of its target: the origins of the parent, c and the button add
    // up to 310, and half of its width of 20 makes 320.
    EXPECT_EQ(cursor.x, 100 + 200 + 10 + 10);
    EXPECT_EQ(cursor.y, 50 + 0 + 10 + 10);
    uitest::pump();
}

TEST_F(Controls, KeysMetricsAndColours)
{
    // The high bit tells whether the key is down now.
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    user->holdKey(VK_SHIFT);
    EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
    user->releaseKey(VK_SHIFT);
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    // An index without a metric answers 0.
    EXPECT_EQ(GetSystemMetrics(12345), 0);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFFu);
    setScreenMetrics({{SM_CXSCREEN, 800}});
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    // An empty set takes the override away, so the width of 800 does not reach later tests.
    setScreenMetrics({});
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST(Icons, SetIconAndActiveWindow)
{
    uitest::RecordingWindow window;
    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(nullptr, IDI_APPLICATION), icon); // shared
    // WM_SETICON answers the icon it replaces, which is none here.
    EXPECT_EQ(SendMessageW(window.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window.window, WM_GETICON, ICON_SMALL, 0)), icon);
    // The small and big icons are kept apart, so setting one leaves the other empty.
    EXPECT_EQ(SendMessageW(window.window, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCE(4242)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    SetActiveWindow(window.window);
    EXPECT_EQ(GetActiveWindow(), window.window);
    // Destroyed by hand, ahead of the end of its owner object, to see that no window stays active.
    DestroyWindow(window.window);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

} // namespace ControlTest_test
