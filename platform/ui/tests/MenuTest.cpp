// Menus (ui/Menu.h): building by command and by position, their states, and popup menus as a
// modal the user answers.
#include "UiTest.h"

#include "ui/Menu.h"

namespace {

using namespace platform::ui;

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
    ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 99, u"First"));
    ASSERT_TRUE(InsertMenuW(menu, 10010, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 102, u"Before shutdown"));
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 200, u"Inner");
    ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"More"));

    EXPECT_EQ(menuView(menu), items({{99, u"First", 0, {}},
                                     {100, u"Ostrel", 0, {}},
                                     {101, u"ZELK Configuration", 0, {}},
                                     {0, u"", MF_SEPARATOR, {}},
                                     {102, u"Before shutdown", MF_GRAYED, {}},
                                     {10010, u"Auto Server Shutdown", MF_CHECKED, {}},
                                     {0, u"More", MF_POPUP, {{200, u"Inner", 0, {}}}}}));
    EXPECT_EQ(GetMenuItemCount(menu), 7);
    EXPECT_EQ(GetMenuItemID(menu, 1), 100u);
    EXPECT_EQ(GetMenuItemID(menu, 6), static_cast<UINT>(-1)); // a pop-up
    EXPECT_EQ(GetSubMenu(menu, 6), sub);
    char text[8];
    EXPECT_EQ(GetMenuStringA(menu, 101, text, 8, MF_BYCOMMAND), 7);
    EXPECT_STREQ(text, "ZELK Co");
    char16_t wide[32];
    EXPECT_EQ(GetMenuStringW(menu, 200, wide, 32, MF_BYCOMMAND), 5); // found in the sub-menu
    EXPECT_EQ(GetMenuState(menu, 10010, MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(GetMenuState(menu, 6, MF_BYPOSITION), (1u << 8) | MF_POPUP);
    EXPECT_EQ(GetMenuState(menu, 4242, MF_BYCOMMAND), static_cast<UINT>(-1));

    EXPECT_EQ(CheckMenuItem(menu, 10010, MF_BYCOMMAND | MF_UNCHECKED), DWORD(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 1, MF_BYPOSITION | MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 4242, MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(menu, 102, MF_BYCOMMAND | MF_ENABLED), BOOL(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(menu, 99, MF_BYCOMMAND | MF_GRAYED), BOOL(MF_ENABLED));
    ASSERT_TRUE(ModifyMenuW(menu, 101, MF_BYCOMMAND | MF_STRING, 111, u"Changed"));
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
    static const MenuResource menu128{128,
                                      {{.text = u"&File", .items = {{.id = 1, .text = u"&Open"},
                                                                    {.flags = MF_SEPARATOR},
                                                                    {.id = 2, .text = u"E&xit"}}}}};
    HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCE(128));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuView(menu), items({{0, u"&File", MF_POPUP, {{1, u"&Open", 0, {}}, {0, u"", MF_SEPARATOR, {}},
                                                              {2, u"E&xit", 0, {}}}}}));
    DestroyMenu(menu);
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCE(129)), nullptr);
}

class PopupMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    user->expectMenu(102);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, 10, 20, 0, owner.window, nullptr),
              102);
    uitest::pump();
    EXPECT_TRUE(owner.commands().empty());

    user->expectMenu(100);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 10, 20, 0, owner.window, nullptr), TRUE);
    uitest::pump();
    EXPECT_EQ(owner.commands(), std::vector<WORD>{100});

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
    BOOL chosen = -1;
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
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.window, nullptr), 0);
    EXPECT_EQ(TrackPopupMenu(menu, 0, 0, 0, 0, owner.window, nullptr), FALSE);
    uitest::pump();
    EXPECT_TRUE(owner.commands().empty());
    EXPECT_FALSE(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr)); // no owner
}

} // namespace
