// The tab control: tabs with texts and data in one row, the user's click with its
// notifications, and selection kept across deletions.
#include "UiTest.h"

namespace TabTest_test {

using namespace platform::ui;

TEST(TabControl, TabsInOneRowAndTheUsersClickNotifiesTheParent)
{
    uitest::RecordingWindow parent;
    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 200, parent.window,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(12320)), nullptr, nullptr);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), -1);
    const char16_t* names[] = {u"Active Phones", u"Ports", u"Active Clients", u"IP Server"};
    for (int i = 0; i < 4; ++i) {
        TCITEMW item{.mask = TCIF_TEXT | TCIF_PARAM, .pszText = const_cast<LPWSTR>(names[i]), .lParam = 100 + i};
        EXPECT_EQ(SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)), i);
    }
    EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(tab, TCM_GETROWCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0); // the first tab is selected

    // Texts and data, in both forms.
    char text[32]{};
    TCITEMA read{.mask = TCIF_TEXT | TCIF_PARAM, .pszText = text, .cchTextMax = 32};
    ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMA, 3, reinterpret_cast<LPARAM>(&read)));
    EXPECT_STREQ(text, "IP Server");
    EXPECT_EQ(read.lParam, 103);
    EXPECT_FALSE(SendMessageA(tab, TCM_GETITEMA, 4, reinterpret_cast<LPARAM>(&read)));

    // One row: each tab starts where the one before it ends, all at the same height.
    RECT previous{};
    for (int i = 0; i < 4; ++i) {
        RECT rect{};
        ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&rect)));
        EXPECT_EQ(rect.top, 2);
        EXPECT_EQ(rect.bottom, tabRowHeight);
        if (i > 0) {
            EXPECT_EQ(rect.left, previous.right);
        }
        previous = rect;
    }
    RECT display{0, 0, 400, 200};
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    EXPECT_EQ(display.top, tabRowHeight + 2);
    SendMessageW(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&display));
    EXPECT_EQ(display.top, 0);
    EXPECT_EQ(display.right, 400);

    {
        auto user = uitest::strictUser();
        EXPECT_EQ(clickTab(tab, 2), "");
        EXPECT_EQ(clickTab(tab, 7), "the tab control has no tab 7");
        uitest::pump();
    }
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(parent.notifyCodes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));

    // Selecting by message tells nobody; deleting before the selection keeps it on its tab.
    parent.seen.clear();
    EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 3, 0), 2);
    EXPECT_TRUE(parent.notifyCodes().empty());
    EXPECT_TRUE(SendMessageW(tab, TCM_DELETEITEM, 0, 0));
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
    EXPECT_TRUE(SendMessageW(tab, TCM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), -1);
}

} // namespace TabTest_test
