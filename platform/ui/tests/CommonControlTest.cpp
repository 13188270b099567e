// The status bar, the progress bar and the IP address control: their messages as a table, and
// the user's typing into the address.
#include "UiTest.h"

#include <functional>

#include "win32/text/TextForms.h"

namespace CommonControlTest_test {

using namespace platform::ui;

// Creates controls as visible children of a parent window and checks them mainly through messages,
// in narrow and UTF-16 form. This helper passes the id in the menu parameter, where Windows
// expects a child's id; the same id later names the control in WM_COMMAND. Typing and choosing go
// through a scripted user followed by a pump, and the recording parent shows which notifications
// came out. The owner-data list gets its texts from two parent procedures that log the requests in
// one shared vector, emptied for each parent.
HWND make(HWND parent, const char16_t* className, int id, int cx = 400, int cy = 20)
{
    return CreateWindowExW(0, className, u"", WS_CHILD | WS_VISIBLE, 0, 0, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

TEST(StatusBar, PartsWithTheirTextsAndTheLastReachingTheEdge)
{
    uitest::RecordingWindow parent;
    HWND bar = make(parent.window, STATUSCLASSNAMEW, 59393, 500);
    ASSERT_NE(bar, nullptr);
    // These are right edges, not widths: a part starts where the one before it ends, and -1
    // extends the last one to the edge of the bar, here 500.
    const int rights[] = {80, 160, 240, -1};
    ASSERT_TRUE(SendMessageW(bar, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(rights)));
    EXPECT_TRUE(SendMessageA(bar, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Connected")));
    // The low byte of wParam is the index of the part and the drawing type is or-ed in above it,
    // so this writes part 1 without borders.
    EXPECT_TRUE(SendMessageW(bar, SB_SETTEXTW, 1 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(u"3 phones")));
    EXPECT_TRUE(SendMessageW(bar, SB_SETTEXTW, 3, reinterpret_cast<LPARAM>(u"Ready")));
    // Four parts have the indices 0 to 3, so 4 is refused.
    EXPECT_FALSE(SendMessageW(bar, SB_SETTEXTW, 4, reinterpret_cast<LPARAM>(u"none")));

    struct Part {
        const char16_t* text;
        UINT type;
        RECT rect;
    };
    // Part 2 was given no text and must answer with an empty one and type 0.
    const Part parts[] = {{u"Connected", 0, {0, 0, 80, 20}},
                          {u"3 phones", SBT_NOBORDERS, {80, 0, 160, 20}},
                          {u"", 0, {160, 0, 240, 20}},
                          {u"Ready", 0, {240, 0, 500, 20}}};
    for (WPARAM i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        char16_t text[64]{};
        LRESULT got = SendMessageW(bar, SB_GETTEXTW, i, reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(std::u16string(text), parts[i].text);
        // The result packs two values: for part 1 the low word is 8, the length of "3 phones", and
        // the high word is SBT_NOBORDERS.
        EXPECT_EQ(LOWORD(static_cast<uintptr_t>(got)), std::char_traits<char16_t>::length(parts[i].text));
        EXPECT_EQ(HIWORD(static_cast<uintptr_t>(got)), parts[i].type);
        RECT rect{};
        ASSERT_TRUE(SendMessageW(bar, SB_GETRECT, i, reinterpret_cast<LPARAM>(&rect)));
        EXPECT_EQ(rect.left, parts[i].rect.left);
        EXPECT_EQ(rect.right, parts[i].rect.right);
    }
    char narrow[16]{};
    // Part 0 was set by a narrow message and read as UTF-16 in the loop; this reads it back in the
    // narrow form.
    SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(narrow));
    EXPECT_STREQ(narrow, "Connected");
    int back[4]{};
    EXPECT_EQ(SendMessageW(bar, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(back)), 4);
    // The -1 comes back as it was set, not as the computed edge 500.
    EXPECT_EQ(back[3], -1);
}

TEST(ProgressBar, RangePositionAndSteps)
{
    uitest::RecordingWindow parent;
    HWND bar = make(parent.window, PROGRESS_CLASSW, 1001);
    struct Step {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        int position;
    };
    // The rows build on one another, so their order matters. The answer is the value before the
    // message, the position what PBM_GETPOS gives after it. With the range 0 to 50 and the step
    // 25, 20 goes to 45; the next step reaches 70, passes the end by 20 and lands on 20. The last
    // row lifts that 20 to the new lower limit 100.
    const Step steps[] = {
        {"the default range", PBM_SETRANGE, 0, MAKELPARAM(0, 50), MAKELONG(0, 100), 0},
        {"a position", PBM_SETPOS, 20, 0, 0, 20},
        {"beyond the range: clamped", PBM_SETPOS, 80, 0, 20, 50},
        {"a delta", PBM_DELTAPOS, static_cast<WPARAM>(-30), 0, 50, 20},
        {"the step", PBM_SETSTEP, 25, 0, 10, 20},
        {"a step", PBM_STEPIT, 0, 0, 20, 45},
        {"past the end starts over", PBM_STEPIT, 0, 0, 45, 20},
        {"a 32-bit range clamps the position", PBM_SETRANGE32, 100, 1000, MAKELONG(0, 50), 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(SendMessageW(bar, s.message, s.wParam, s.lParam), s.answer);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), s.position);
    }
    PBRANGE range{};
    // TRUE asks for the lower limit as the result, while the structure receives both limits.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 100);
    EXPECT_EQ(range.iHigh, 1000);
}

TEST(IpAddress, SetGetBlankClearAndTyping)
{
    uitest::RecordingWindow parent;
    HWND ip = make(parent.window, WC_IPADDRESSW, 1038, 120);
    // Starts at 1 so that the 0 expected below must have been written by the control.
    DWORD address = 1;
    EXPECT_TRUE(SendMessageW(ip, IPM_ISBLANK, 0, 0));
    // The result is the number of filled fields, here none; the address itself comes back through
    // lParam.
    EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 0);
    EXPECT_EQ(address, 0u);

    SendMessageW(ip, IPM_SETADDRESS, 0, static_cast<LPARAM>(MAKEIPADDRESS(192, 168, 1, 20)));
    EXPECT_FALSE(SendMessageW(ip, IPM_ISBLANK, 0, 0));
    EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
    EXPECT_EQ(address, MAKEIPADDRESS(192, 168, 1, 20));
    SendMessageW(ip, IPM_CLEARADDRESS, 0, 0);
    EXPECT_TRUE(SendMessageW(ip, IPM_ISBLANK, 0, 0));

    struct Typing {
        const char16_t* keys;
        int filled;
        DWORD address;
    };
    // Blank fields are 0 in the address but do not count as filled. In the last row the first
    // Backspace removes the 5, the second goes back and turns 12 into 1, and the 3 then makes 13.
    const Typing cases[] = {
        {u"10.0.0.7", 4, MAKEIPADDRESS(10, 0, 0, 7)},
        {u"1721", 2, MAKEIPADDRESS(172, 1, 0, 0)},     // three digits move on by themselves
        {u"300", 1, MAKEIPADDRESS(255, 0, 0, 0)},      // out of range: the largest value
        {u"12.5\b\b3", 1, MAKEIPADDRESS(13, 0, 0, 0)}, // Backspace in an empty field goes back and deletes there
    };
    for (const Typing& c : cases) {
        SCOPED_TRACE(std::string(c.keys, c.keys + std::char_traits<char16_t>::length(c.keys)));
        SendMessageW(ip, IPM_CLEARADDRESS, 0, 0);
        // Emptied after the address is cleared, so that only notifications caused by the typing
        // are left to check.
        parent.seen.clear();
        {
            auto user = uitest::strictUser();
            user->typeText(ip, c.keys);
            uitest::pump();
        }
        EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), c.filled);
        EXPECT_EQ(address, c.address);
        auto codes = parent.commandCodes();
        // Stops the test here, because back() must not be called on an empty vector.
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), (std::pair<WORD, WORD>{1038, EN_CHANGE}));
    }
}

TEST(ComboBox, ItemsSelectionAndTheUsersChoice)
{
    uitest::RecordingWindow parent;
    HWND combo =
        CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_SORT, 0, 0, 150, 20,
                        parent.window, reinterpret_cast<HMENU>(static_cast<intptr_t>(1050)), nullptr, nullptr);
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM3")), 0);
    // The new string takes index 0 and moves COM3 to 1, which the item data and the searches below
    // rely on.
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"com1")), 0); // sorted, any case
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"USB")), 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
    EXPECT_TRUE(SendMessageW(combo, CB_SETITEMDATA, 1, 33));
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 33);
    // Adding strings selects nothing.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // A start of -1 searches from the first item; the whole text has to match, but its case does
    // not matter.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"com3")), 1);
    // The search begins after item 1, finds no match in USB and goes on at item 0, where com1
    // begins with "co".
    EXPECT_EQ(SendMessageA(combo, CB_FINDSTRING, 1, reinterpret_cast<LPARAM>("co")), 0); // wraps after the start
    // Selects the item as well as finding it, so the choices further down start from selection 2.
    EXPECT_EQ(SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("us")), 2);
    EXPECT_EQ(windowText(combo), u"USB");
    char16_t text[16]{};
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 4);
    EXPECT_EQ(std::u16string(text), u"COM3");
    EXPECT_TRUE(parent.commandCodes().empty()); // messages notify nobody

    struct Choice {
        int item;
        std::vector<std::pair<WORD, WORD>> codes;
        LRESULT selected;
    };
    using C = std::pair<WORD, WORD>;
    // USB is selected at first, so choosing item 0 is a change and ends with CBN_SELCHANGE. The
    // second row depends on the first having run.
    const Choice choices[] = {
        {0, {C{1050, CBN_DROPDOWN}, C{1050, CBN_SELENDOK}, C{1050, CBN_CLOSEUP}, C{1050, CBN_SELCHANGE}}, 0},
        {0, {C{1050, CBN_DROPDOWN}, C{1050, CBN_SELENDOK}, C{1050, CBN_CLOSEUP}}, 0}, // the same item: no change
    };
    for (const Choice& c : choices) {
        parent.seen.clear();
        {
            auto user = uitest::strictUser();
            EXPECT_EQ(chooseComboItem(combo, c.item), "");
            uitest::pump();
        }
        EXPECT_EQ(parent.commandCodes(), c.codes);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), c.selected);
        EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    }
    EXPECT_EQ(windowText(combo), u"com1");
    // An empty answer means success. Three items have the indices 0 to 2, so 3 is refused with a
    // reason.
    EXPECT_EQ(chooseComboItem(combo, 3), "the combo box has no item 3 (it has 3)");
}

// The parent of an owner-data list: it records each cell asked for and answers "r<item>c<sub>".
std::vector<std::pair<int, int>> asked;

// Answers a UTF-16 request by writing into the buffer that came with it, limited by cchTextMax.
// Other messages go to the wide default procedure, matching the way the class is registered.
LRESULT ownerParentW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
        asked.emplace_back(info->item.iItem, info->item.iSubItem);
        std::string text = "r" + std::to_string(info->item.iItem) + "c" + std::to_string(info->item.iSubItem);
        platform::copyText(platform::fromAnsi(text), info->item.pszText, info->item.cchTextMax);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Answers a narrow request by pointing pszText at its own string instead of filling the buffer
// that came with it. The string is static because the list reads it after this procedure has
// returned; the next request overwrites it.
LRESULT ownerParentA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOA) {
        auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
        asked.emplace_back(info->item.iItem, info->item.iSubItem);
        static std::string text; // the parent's own text, pointed at
        text = "a" + std::to_string(info->item.iItem) + "c" + std::to_string(info->item.iSubItem);
        info->item.pszText = text.data();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(ListViewOwnerData, AsksForExactlyTheCellsReadAndKeepsOneSelection)
{
    // The list view class has to be registered before a list can be created.
    InitCommonControls();
    WNDCLASSEXW wide{};
    wide.cbSize = sizeof wide;
    wide.lpfnWndProc = ownerParentW;
    wide.lpszClassName = u"OwnerParentW";
    RegisterClassExW(&wide);
    WNDCLASSEXA narrow{};
    narrow.cbSize = sizeof narrow;
    narrow.lpfnWndProc = ownerParentA;
    narrow.lpszClassName = "OwnerParentA";
    // Registering through the A function makes the windows of this class narrow, which decides the
    // form of the requests they receive.
    RegisterClassExA(&narrow);

    struct Parent {
        HWND window;
        char first;
    };
    // The letter begins the answers of that parent's procedure, so a cell's text shows which
    // procedure was asked.
    const Parent parents[] = {
        {CreateWindowExW(0, u"OwnerParentW", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                         nullptr, nullptr),
         'r'},
        {CreateWindowExA(0, "OwnerParentA", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                         nullptr, nullptr),
         'a'},
    };
    for (const Parent& parent : parents) {
        SCOPED_TRACE(parent.first);
        // The list is created as UTF-16 under both parents, so only the form of the parent differs
        // between the passes.
        HWND list = CreateWindowExW(
            0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL, 0, 0, 300, 200,
            parent.window, reinterpret_cast<HMENU>(static_cast<intptr_t>(1022)), nullptr, nullptr);
        // The first value is the mask of styles to change, the second their new state.
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        EXPECT_TRUE(SendMessageW(list, LVM_SETITEMCOUNT, 1000, 0));
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1000);
        // Drops requests made during the setup and those of the previous pass.
        asked.clear();
        auto prefix = std::u16string(1, static_cast<char16_t>(parent.first));

        // Each read asks, even of a cell read before.
        EXPECT_EQ(listCell(list, 5, 1), prefix + u"5c1");
        char16_t text[16]{};
        LVITEMW item{};
        item.iSubItem = 2;
        item.pszText = text;
        item.cchTextMax = 16;
        // The result is the length of the text: r999c2 and a999c2 both have 6 characters.
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 999, reinterpret_cast<LPARAM>(&item)), 6);
        EXPECT_EQ(std::u16string(text), prefix + u"999c2");
        EXPECT_EQ(listCell(list, 5, 1), prefix + u"5c1");
        EXPECT_EQ(listCell(list, 1000, 0), u""); // beyond the count: nobody is asked
        // Comparing the whole vector also rules out extra requests, such as for neighbouring
        // cells.
        EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{5, 1}, {999, 2}, {5, 1}}));

        // One selected item at most, kept by the list.
        LVITEMW state{};
        state.state = LVIS_SELECTED;
        // The mask limits the change to the selection bit.
        state.stateMask = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_SETITEMSTATE, 7, reinterpret_cast<LPARAM>(&state));
        EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
        // The search from -1 begins at the first item, so it would find 3 if that were still
        // selected.
        EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 7);
        // Destroys the child list as well, before the next parent gets its own.
        DestroyWindow(parent.window);
    }
}

} // namespace CommonControlTest_test
