// Menus (ui/Menu.h): building by command and by position, their states, and popup menus as a
// modal the user answers.
#include "UiTest.h"

#include "ui/Menu.h"

namespace MenuTest_test {

using namespace platform::ui;

// Lets the expected menus be written as nested braces inside EXPECT_EQ. The call's parentheses
// keep the macro from splitting its arguments at the commas, and the parameter gives the braces a
// type.
std::vector<MenuItemView> items(std::initializer_list<MenuItemView> list)
{
    return list;
}

TEST(Menus, BuiltByCommandAndByPositionReadBack)
{
    HMENU menu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 100, u"Ostrel"));
    ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 101, "ZELK Configuration"));
    ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_CHECKED, 10010, u"Auto Server Shutdown"));
    // Position 0 puts the item before all the others, which each move down by one.
    ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 99, u"First"));
    // By command, the second argument names an existing item and the new one goes directly before
    // it. So 102 lands between the separator and 10010.
    ASSERT_TRUE(InsertMenuW(menu, 10010, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 102, u"Before shutdown"));
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 200, u"Inner");
    // With MF_POPUP the id argument carries the sub-menu's handle. From here on the sub-menu
    // belongs to this menu and is destroyed with it.
    ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"More"));

    EXPECT_EQ(menuView(menu), items({{99, u"First", 0, {}},
                                     {100, u"Ostrel", 0, {}},
                                     {101, u"ZELK Configuration", 0, {}},
                                     {0, u"", MF_SEPARATOR, {}},
                                     {102, u"Before shutdown", MF_GRAYED, {}},
                                     {10010, u"Auto Server Shutdown", MF_CHECKED, {}},
                                     {0, u"More", MF_POPUP, {{200, u"Inner", 0, {}}}}}));
    // Only direct items are counted; the one inside the pop-up is not.
    EXPECT_EQ(GetMenuItemCount(menu), 7);
    EXPECT_EQ(GetMenuItemID(menu, 1), 100u);
    EXPECT_EQ(GetMenuItemID(menu, 6), static_cast<UINT>(-1)); // a pop-up
    EXPECT_EQ(GetSubMenu(menu, 6), sub);
    char text[8];
    // The size of 8 includes the NUL, so seven characters are copied and the text is cut to "ZELK
    // Co".
    EXPECT_EQ(GetMenuStringA(menu, 101, text, 8, MF_BYCOMMAND), 7);
    EXPECT_STREQ(text, "ZELK Co");
    char16_t wide[32];
    EXPECT_EQ(GetMenuStringW(menu, 200, wide, 32, MF_BYCOMMAND), 5); // found in the sub-menu
    EXPECT_EQ(GetMenuState(menu, 10010, MF_BYCOMMAND), MF_CHECKED);
    // For a pop-up the state holds the number of its items in the high byte and the flags in the
    // low byte. One inner item gives 1 << 8, combined with MF_POPUP.
    EXPECT_EQ(GetMenuState(menu, 6, MF_BYPOSITION), (1u << 8) | MF_POPUP);
    EXPECT_EQ(GetMenuState(menu, 4242, MF_BYCOMMAND), static_cast<UINT>(-1));

    // CheckMenuItem and EnableMenuItem return the state before the change, so each expected value
    // is the opposite of the flag passed. An unknown item answers -1.
    EXPECT_EQ(CheckMenuItem(menu, 10010, MF_BYCOMMAND | MF_UNCHECKED), DWORD(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 1, MF_BYPOSITION | MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 4242, MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(menu, 102, MF_BYCOMMAND | MF_ENABLED), BOOL(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(menu, 99, MF_BYCOMMAND | MF_GRAYED), BOOL(MF_ENABLED));
    // Both the id and the text are replaced while the item keeps its place; from now on 101 no
    // longer names it.
    ASSERT_TRUE(ModifyMenuW(menu, 101, MF_BYCOMMAND | MF_STRING, 111, u"Changed"));
    // The order of these two removals matters. The separator is at position 3 only while item 99
    // is still first; with 99 gone, position 3 would be item 102.
    ASSERT_TRUE(DeleteMenu(menu, 3, MF_BYPOSITION)); // the separator
    ASSERT_TRUE(RemoveMenu(menu, 0, MF_BYPOSITION));
    EXPECT_FALSE(DeleteMenu(menu, 4242, MF_BYCOMMAND));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
    EXPECT_EQ(menuView(menu), items({{100, u"Ostrel", MF_CHECKED, {}},
                                     {111, u"Changed", 0, {}},
                                     {102, u"Before shutdown", 0, {}},
                                     {10010, u"Auto Server Shutdown", 0, {}},
                                     {0, u"More", MF_POPUP, {{200, u"Inner", 0, {}}}}}));
    ASSERT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(IsMenu(menu));
    EXPECT_FALSE(IsMenu(sub)); // destroyed with its owner
    EXPECT_EQ(GetMenuItemCount(menu), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
}

TEST(Menus, TemplatesLoad)
{
    // No separate call registers the template: once this object is constructed, LoadMenuW finds it
    // by its number. Items without an id or flags read back with 0 for them, apart from the
    // MF_POPUP that a nested list brings.
    static const MenuResource menu128{
        128,
        {{.text = u"&File",
          .items = {{.id = 1, .text = u"&Open"}, {.flags = MF_SEPARATOR}, {.id = 2, .text = u"E&xit"}}}}};
    HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCE(128));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(
        menuView(menu),
        items({{0, u"&File", MF_POPUP, {{1, u"&Open", 0, {}}, {0, u"", MF_SEPARATOR, {}}, {2, u"E&xit", 0, {}}}}}));
    DestroyMenu(menu);
    // A number with no template gives a null menu.
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCE(129)), nullptr);
}

// A menu with one item of each kind that matters to a choice: 100 can be chosen, 101 is greyed,
// then comes a separator, and 102 is checked but still can be chosen.
class PopupMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record of shown menus outlasts a single test. A test that counts its entries needs
        // it emptied first.
        clearLogs();
        menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 100, u"One");
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 101, u"Greyed");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | MF_CHECKED, 102, u"Checked");
    }
    void TearDown() override { DestroyMenu(menu); }

    uitest::RecordingWindow owner;
    HMENU menu = nullptr;
};

TEST_F(PopupMenus, ScriptedChoiceWithAndWithoutReturnCmd)
{
    auto user = uitest::strictUser();
    // The answer is queued before the call because TrackPopupMenu does not return until the menu
    // has been answered.
    user->expectMenu(102);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, 10, 20, 0, owner.window, nullptr),
              102);
    // The queue is emptied before looking, since a posted command would not have reached the owner
    // yet and the check would pass for the wrong reason.
    uitest::pump();
    EXPECT_TRUE(owner.commands().empty());

    user->expectMenu(100);
    // Without TPM_RETURNCMD the result tells only success, and the chosen id goes to the owner as
    // a posted command, which arrives with the pump below.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 10, 20, 0, owner.window, nullptr), TRUE);
    uitest::pump();
    EXPECT_EQ(owner.commands(), std::vector<WORD>{100});

    // A choice of 0 dismisses the menu, which TPM_RETURNCMD reports as 0.
    user->expectMenu(0);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.window, nullptr), 0);

    // The menus as they were shown, with the choice.
    std::vector<MenuView> shown = menusShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].owner, owner.window);
    EXPECT_EQ(shown[0].at.x, 10);
    EXPECT_EQ(shown[0].at.y, 20);
    EXPECT_EQ(shown[0].chosen, 102u);
    EXPECT_EQ(shown[0].items, menuView(menu));
    EXPECT_EQ(shown[2].chosen, 0u);
}

TEST_F(PopupMenus, AGreyedChoiceFailsAndDismisses)
{
    // Starts at a value that no outcome here gives, so the 0 checked below must come from the
    // call.
    BOOL chosen = -1;
    // The user is made and destroyed inside the lambda, so a complaint made at either moment falls
    // within the statement that EXPECT_NONFATAL_FAILURE watches.
    auto run = [&] {
        auto user = uitest::strictUser();
        user->expectMenu(101);
        chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.window, nullptr);
    };
    EXPECT_NONFATAL_FAILURE(run(), "has no enabled item 101");
    EXPECT_EQ(chosen, 0);
}

TEST_F(PopupMenus, WithoutAUserTheMenuIsDismissed)
{
    // With TPM_RETURNCMD the 0 means that nothing was chosen; without it, in the next call, it is
    // FALSE. Neither leaves a command for the owner.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.window, nullptr), 0);
    EXPECT_EQ(TrackPopupMenu(menu, 0, 0, 0, 0, owner.window, nullptr), FALSE);
    uitest::pump();
    EXPECT_TRUE(owner.commands().empty());
    EXPECT_FALSE(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr)); // no owner
}

// ---- Menu bars, owner-drawn items and the system menu ----

// A window whose procedure records the menu messages and answers the owner-drawn items: 90
// pixels wide, 18 high, drawing the item data's text.
struct OwnerDrawWindow {
    // What one WM_DRAWITEM carried, copied out because the structure behind its lParam is valid
    // only while the message is handled.
    struct Drawn {
        UINT id;
        ULONG_PTR data;
        RECT place;
        // For a menu item the structure's hwndItem field holds the menu's handle, not a window's.
        HMENU menu;
        UINT state;
    };
    std::vector<std::pair<UINT, ULONG_PTR>> measured;
    std::vector<Drawn> drawn;
    std::vector<uitest::Seen> seen; // WM_COMMAND, WM_SYSCOMMAND, WM_INITMENU, WM_INITMENUPOPUP
    HWND window = nullptr;
    HICON icon = nullptr; // drawn left of the first item's text, when set

    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Null until the constructor has stored the object, and null again once the destructor
        // starts. Messages outside that span go straight to DefWindowProcW.
        auto* self = reinterpret_cast<OwnerDrawWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_MEASUREITEM) {
            auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // The size is given after the id and data are noted. It is the same for each item, so
            // the places can be worked out: item i starts at 18 * i.
            self->measured.emplace_back(item->itemID, item->itemData);
            item->itemWidth = 90;
            item->itemHeight = 18;
            return TRUE;
        }
        if (self && message == WM_DRAWITEM) {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            EXPECT_EQ(item->CtlType, ODT_MENU);
            EXPECT_EQ(item->itemAction, ODA_DRAWENTIRE);
            self->drawn.push_back(
                {item->itemID, item->itemData, item->rcItem, reinterpret_cast<HMENU>(item->hwndItem), item->itemState});
            // Only the item 32800 gets the icon, which lets a test tell items with a picture from
            // those without.
            if (self->icon && item->itemID == 32800) {
                DrawIconEx(item->hDC, item->rcItem.left + 2, item->rcItem.top + 1, self->icon, 16, 16, 0, nullptr,
                           DI_NORMAL);
            }
            RECT text = item->rcItem;
            // The item data is read as a pointer to text. Owner-drawn items must therefore be
            // appended with a NUL-terminated string that outlives the menu.
            DrawTextW(item->hDC, reinterpret_cast<const char16_t*>(item->itemData), -1, &text, DT_SINGLELINE);
            return TRUE;
        }
        if (self && (message == WM_COMMAND || message == WM_SYSCOMMAND || message == WM_INITMENU ||
                     message == WM_INITMENUPOPUP)) {
            // The message is only noted and then still gets its default handling below.
            self->seen.push_back({message, wParam, lParam});
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    OwnerDrawWindow()
    {
        // A class name can be registered only once in a process, so the static runs this for the
        // first object and keeps the outcome for later ones.
        static const bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = procedure;
            c.lpszClassName = u"UiTestOwnerDraw";
            return RegisterClassW(&c) != 0;
        }();
        EXPECT_TRUE(registered);
        window = CreateWindowExW(0, u"UiTestOwnerDraw", u"Menus", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        // Stored only after the window exists, so messages sent during creation are not recorded.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(window, SW_SHOW);
    }
    ~OwnerDrawWindow()
    {
        if (IsWindow(window)) {
            // The link is cut before the window goes, so messages sent during destruction no
            // longer reach this object. The IsWindow test covers a window that is already gone.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
    }
    // Only the message numbers, for comparing the order in which they came without their
    // parameters.
    std::vector<UINT> messages() const
    {
        std::vector<UINT> out;
        for (const auto& s : seen) {
            out.push_back(s.message);
        }
        return out;
    }
};

// The bar shared by the tests below, found by its number 7128. Its pop-ups have no ids and are
// addressed by position: 0 for File, 1 for Server, 2 for Start Clients.
const MenuResource barMenu{7128,
                           {{.text = u"&File", .items = {{.id = 32774, .text = u"E&xit"}}},
                            {.text = u"&Server",
                             .items = {{.id = 32773, .text = u"Stop ZELK Server"},
                                       {.id = 32782, .text = u"Properties...", .flags = MF_GRAYED}}},
                            {.text = u"Start &Clients", .items = {{.id = 32800, .text = u"No Clients"}}}}};

TEST(MenuBars, ADialogsMenuComesFromItsTemplateAndGoesWithIt)
{
    static const DialogResource dialog102{7102,
                                          {.caption = u"ZELK Configuration",
                                           .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                           .cx = 376,
                                           .cy = 222,
                                           .menu = 7128}};
    // Only the template's menu number connects the dialog with the bar; no SetMenu call is made.
    HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCE(7102), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    HMENU bar = GetMenu(dialog);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 3);
    char16_t title[32];
    // The ampersand is counted as a character and the NUL is not: "Start &Clients" is 5 + 1 + 1 +
    // 7 = 14.
    EXPECT_EQ(GetMenuStringW(bar, 2, title, 32, MF_BYPOSITION), 14);
    EXPECT_EQ(std::u16string(title), u"Start &Clients");
    EXPECT_TRUE(DrawMenuBar(dialog));
    DestroyWindow(dialog);
    EXPECT_FALSE(IsMenu(bar)); // the window owned it
}

TEST(MenuBars, SetMenuTakesAWindowsBarButNotAChilds)
{
    uitest::RecordingWindow parent;
    HWND child = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 0, 0, 10, 10, parent.window, nullptr, nullptr, nullptr);
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCE(7128));
    EXPECT_EQ(GetMenu(parent.window), nullptr);
    EXPECT_FALSE(DrawMenuBar(parent.window));
    // A child window has no menu bar, because the system uses its menu slot for the child's id.
    // The refusal leaves the bar with the caller, so it can be set on the parent below.
    EXPECT_FALSE(SetMenu(child, bar));
    EXPECT_EQ(GetLastError(), ERROR_CHILD_WINDOW_MENU);
    // A value that is no menu's handle is refused before a real bar is set.
    EXPECT_FALSE(SetMenu(parent.window, reinterpret_cast<HMENU>(0x4242)));
    ASSERT_TRUE(SetMenu(parent.window, bar));
    EXPECT_EQ(GetMenu(parent.window), bar);
    ASSERT_TRUE(SetMenu(parent.window, nullptr)); // the bar is the caller's again
    EXPECT_TRUE(IsMenu(bar));
    DestroyMenu(bar);
}

TEST(MenuBars, ChoosingACommandOpensItsPopupAndPostsIt)
{
    OwnerDrawWindow owner;
    // The window owns the bar from here on and destroys it with itself, so this test does not call
    // DestroyMenu.
    SetMenu(owner.window, LoadMenuW(nullptr, MAKEINTRESOURCE(7128)));
    auto user = uitest::strictUser();
    user->chooseMenu(owner.window, 32773);
    uitest::pump();
    // The order a program relies on: the bar is announced, then the pop-up that holds the item,
    // and only then comes the command. A handler can still update the items before they are shown.
    EXPECT_EQ(owner.messages(), (std::vector<UINT>{WM_INITMENU, WM_INITMENUPOPUP, WM_COMMAND}));
    EXPECT_EQ(owner.seen[1].wParam, reinterpret_cast<WPARAM>(GetSubMenu(GetMenu(owner.window), 1)));
    EXPECT_EQ(owner.seen[1].lParam, 1); // its position in the bar
    EXPECT_EQ(owner.seen[2].wParam, 32773u);

    // Cleared so that the command of the accepted choice is not mistaken for one from the refused
    // choices.
    owner.seen.clear();
    struct Case {
        UINT id;
        const char* why;
    } refused[] = {{32782, "is not enabled"}, {4242, "has no item 4242"}};
    for (const Case& c : refused) {
        EXPECT_NONFATAL_FAILURE(user->chooseMenu(owner.window, c.id), c.why);
    }
    uitest::pump();
    // Only WM_COMMAND is ruled out: a refused choice may still have opened a menu and sent the
    // messages for that.
    for (const auto& s : owner.seen) {
        EXPECT_NE(s.message, WM_COMMAND);
    }
}

TEST(MenuBars, OwnerDrawnItemsAreMeasuredAndDrawnWithTheirData)
{
    OwnerDrawWindow owner;
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCE(7128));
    SetMenu(owner.window, bar);
    // The clients popup replaced by an owner-drawn one, by position, with the old title.
    static const char16_t* names[] = {u"Ostrel", u"Tamsel", u"Almire"};
    HMENU clients = CreateMenu();
    // With MF_OWNERDRAW the last argument is not copied as text but handed back as the item data.
    // The addresses in names can therefore be compared directly.
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_TRUE(AppendMenuW(clients, MF_OWNERDRAW | (i == 2 ? MF_GRAYED : 0), 32800 + i, names[i]));
    }
    char16_t title[32];
    // The title is read first, because deleting the item takes the title with it and destroys the
    // old pop-up.
    GetMenuStringW(bar, 2, title, 32, MF_BYPOSITION);
    ASSERT_TRUE(DeleteMenu(bar, 2, MF_BYPOSITION));
    // Two items are left after the deletion, so position 2 is the end of the bar and the new
    // pop-up takes the old one's place.
    ASSERT_TRUE(InsertMenuW(bar, 2, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(clients), title));
    ASSERT_TRUE(DrawMenuBar(owner.window));
    EXPECT_TRUE(owner.measured.empty()); // the bar's own items are not owner-drawn

    auto user = uitest::strictUser();
    // Opening the pop-up for one choice measures and draws all three of its items, not just the
    // chosen one.
    user->chooseMenu(owner.window, 32801);
    uitest::pump();
    std::vector<std::pair<UINT, ULONG_PTR>> expected;
    for (UINT i = 0; i < 3; ++i) {
        expected.emplace_back(32800 + i, reinterpret_cast<ULONG_PTR>(names[i]));
    }
    EXPECT_EQ(owner.measured, expected);
    ASSERT_EQ(owner.drawn.size(), 3u);
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.drawn[i].id, 32800 + i);
        EXPECT_EQ(owner.drawn[i].data, reinterpret_cast<ULONG_PTR>(names[i]));
        EXPECT_EQ(owner.drawn[i].menu, clients);
        // The places follow from the sizes the owner answered: tops at 0, 18 and 36, each 18 high,
        // with the right edge at 90.
        EXPECT_EQ(owner.drawn[i].place.top, static_cast<LONG>(18 * i));
        EXPECT_EQ(owner.drawn[i].place.bottom - owner.drawn[i].place.top, 18);
        EXPECT_EQ(owner.drawn[i].place.right, 90);
        EXPECT_EQ(owner.drawn[i].state, i == 2 ? ODS_GRAYED : 0u);
    }
    // What they drew is on the window's display list.
    std::vector<std::u16string> texts;
    // The window's procedure drew through the device context it was given, and the display list
    // keeps the text of each drawing in order.
    for (const DrawOp& op : displayList(owner.window)) {
        texts.push_back(op.text);
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Ostrel", u"Tamsel", u"Almire"}));
    EXPECT_EQ(owner.seen.back().message, UINT{WM_COMMAND});
    EXPECT_EQ(owner.seen.back().wParam, 32801u);
}

// For a renderer: the owner draws its items into a context apart, which tells each item's texts
// and first icon and leaves the window's display list and the GDI objects as they were.
TEST(MenuBars, OwnerDrawnItemsDrawnApartTellTheirTextsAndIcons)
{
    std::vector<uint32_t> pixels(16 * 16, 0xFF2060C0);
    // Pixel 17 is the second one of the second row (16 + 1). It breaks the even colour, so a
    // picture with shifted rows or lost values would not compare equal.
    pixels[17] = 0x80FFFFFF;
    const ImageResource picture(ImageKind::icon, 7140, 16, 16, pixels);
    OwnerDrawWindow owner;
    owner.icon = reinterpret_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCE(7140), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(owner.icon, nullptr);
    // The ampersand in the second name must come back as it was passed and not be taken for a
    // shortcut mark.
    static const char16_t* names[] = {u"Ostrel", u"Tamsel & Co", u"Almire"};
    HMENU clients = CreatePopupMenu();
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_TRUE(AppendMenuW(clients, MF_OWNERDRAW | (i == 2 ? MF_GRAYED : 0), 32800 + i, names[i]));
    }
    ASSERT_TRUE(AppendMenuW(clients, MF_STRING, 32810, u"Plain"));
    // Counted after the icon and the menu exist, so any difference later would come from the
    // drawing itself.
    const int objects = gdiObjectCount();

    // The drawing runs the owner's procedure during this call, so its own records are filled as
    // well, without a pump.
    const std::vector<OwnerDrawnItem> drawn = ownerDrawnItems(owner.window, clients);
    ASSERT_EQ(drawn.size(), 3u); // the plain item is no owner's
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drawn[i].id, 32800 + i);
        EXPECT_EQ(drawn[i].text, names[i]);
        // The procedure draws an icon for the item 32800 only, so the other two must report none.
        EXPECT_EQ(drawn[i].icon.has_value(), i == 0);
        EXPECT_EQ(owner.drawn.at(i).state, i == 2 ? ODS_GRAYED : 0u);
    }
    ASSERT_TRUE(drawn[0].icon);
    EXPECT_EQ(drawn[0].icon->width, 16);
    EXPECT_EQ(drawn[0].icon->pixels, pixels);
    EXPECT_TRUE(displayList(owner.window).empty());
    EXPECT_EQ(gdiObjectCount(), objects);
    // A menu without owner-drawn items, and no menu, draw nothing.
    HMENU plain = CreatePopupMenu();
    AppendMenuW(plain, MF_STRING, 32811, u"Plain");
    EXPECT_TRUE(ownerDrawnItems(owner.window, plain).empty());
    EXPECT_TRUE(ownerDrawnItems(owner.window, nullptr).empty());
    // Still the three from the first call: the menu with no owner-drawn items and the null menu
    // asked the owner for nothing.
    EXPECT_EQ(owner.measured.size(), 3u);
    DestroyMenu(plain);
    // This menu was never attached to the window, so no owner destroys it; the icon too is
    // released by hand.
    DestroyMenu(clients);
    DestroyIcon(owner.icon);
}

TEST(MenuBars, TheSystemMenuGivesWmSysCommandForTheProgramsItems)
{
    OwnerDrawWindow owner;
    // FALSE asks for the window's own copy of the system menu, which the program may change.
    HMENU system = GetSystemMenu(owner.window, FALSE);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GetSystemMenu(owner.window, FALSE), system); // one copy
    EXPECT_EQ(GetMenuItemID(system, 0), UINT(SC_RESTORE));
    EXPECT_EQ(GetMenuItemID(system, GetMenuItemCount(system) - 1), UINT(SC_CLOSE));
    ASSERT_TRUE(AppendMenuW(system, MF_SEPARATOR, 0, nullptr));
    // The system uses the low four bits of a WM_SYSCOMMAND id for itself, so a program's id has to
    // be a multiple of 16 and stay below the system's SC_ values. 16 is the smallest that fits.
    ASSERT_TRUE(AppendMenuW(system, MF_STRING, 16, u"About &ZELK Configuration..."));

    auto user = uitest::strictUser();
    user->chooseSystemMenu(owner.window, 16);
    uitest::pump();
    // The same order as for a menu bar, but the choice ends in WM_SYSCOMMAND, so a handler for
    // WM_COMMAND would not see it.
    EXPECT_EQ(owner.messages(), (std::vector<UINT>{WM_INITMENU, WM_INITMENUPOPUP, WM_SYSCOMMAND}));
    EXPECT_EQ(HIWORD(static_cast<uintptr_t>(owner.seen[1].lParam)), TRUE); // the system menu
    EXPECT_EQ(owner.seen[2].wParam, 16u);

    // Reverting drops the program's items.
    EXPECT_EQ(GetSystemMenu(owner.window, TRUE), nullptr);
    EXPECT_FALSE(IsMenu(system));
    EXPECT_EQ(GetMenuState(GetSystemMenu(owner.window, FALSE), 16, MF_BYCOMMAND), static_cast<UINT>(-1));

    // This window is created without WS_SYSMENU, so it has no system menu to return or to choose
    // from.
    uitest::RecordingWindow plain(WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(GetSystemMenu(plain.window, FALSE), nullptr);
    EXPECT_NONFATAL_FAILURE(user->chooseSystemMenu(plain.window, SC_CLOSE), "has no system menu");
}

} // namespace MenuTest_test
