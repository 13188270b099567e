// Where windows stand: a top-level dialog's template position counts from its owner (DS_CENTER
// centres it there), and a window keeps its normal rectangle while minimised or maximised
// (GetWindowPlacement, SetWindowPlacement).
#include "UiTest.h"

#include "win32/windows/WindowHooks.h"

namespace PlacementTest_test {

// Creates windows at known places and checks the rectangles reported for them, first for dialogs
// made from templates and then for one window taken through maximised, minimised and restored
// states. makeOwner supplies the same 400 by 300 popup at 100,80 to both tests, as the dialogs'
// owner in one and as the window under test in the other. quietProcedure only accepts the default
// focus on WM_INITDIALOG and leaves other messages to the dialog's default handling.
INT_PTR quietProcedure(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

const platform::ui::DialogResource placedDialog{
    9801, {.caption = u"Placed", .style = WS_POPUP | WS_CAPTION, .x = 8, .y = 16, .cx = 40, .cy = 32, .items = {}}};
// Same position and size as the template above, so the difference in the result comes from
// DS_CENTER alone, which makes x and y count for nothing.
const platform::ui::DialogResource centredDialog{9802,
                                                 {.caption = u"Centred",
                                                  .style = WS_POPUP | WS_CAPTION | DS_CENTER,
                                                  .x = 8,
                                                  .y = 16,
                                                  .cx = 40,
                                                  .cy = 32,
                                                  .items = {}}};

HWND makeOwner()
{
    platform::ui::ensureModel();
    return CreateWindowExW(0, u"Static", u"owner", WS_POPUP | WS_VISIBLE, 100, 80, 400, 300, nullptr, nullptr, nullptr,
                           nullptr);
}

TEST(DialogPlacement, ATemplatesPositionCountsFromItsOwnerAndDsCenterCentresOnIt)
{
    HWND owner = makeOwner();
    ASSERT_NE(owner, nullptr);
    // 8 by 16 units from the corner: 12 by 26 pixels at the fixed units; 40 by 32 units: 60 by 52.
    const struct {
        const char* what;
        UINT id;
        HWND owner;
        RECT expected;
    } cases[] = {
        {"owned", 9801, owner, {112, 106, 172, 158}},
        {"without an owner", 9801, nullptr, {12, 26, 72, 78}},
        {"centred on its owner",
         9802,
         owner,
         {100 + (400 - 60) / 2, 80 + (300 - 52) / 2, 100 + (400 - 60) / 2 + 60, 80 + (300 - 52) / 2 + 52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A modeless dialog returns at once, so its rectangle can be read without running a
        // message loop.
        HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(c.id), c.owner, quietProcedure, 0);
        ASSERT_NE(dialog, nullptr);
        RECT rect{};
        GetWindowRect(dialog, &rect);
        EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
                  (std::vector<LONG>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}));
        DestroyWindow(dialog);
    }
    DestroyWindow(owner);
}

TEST(WindowPlacement, TheNormalRectangleSurvivesMaximisingAndMinimising)
{
    HWND window = makeOwner();
    ASSERT_NE(window, nullptr);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // Refreshes placement as a side effect, so the showCmd checks below are only current when they
    // follow a call of this.
    const auto normalOf = [&] {
        EXPECT_TRUE(GetWindowPlacement(window, &placement));
        const RECT& r = placement.rcNormalPosition;
        return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
    };
    EXPECT_EQ(normalOf(), (std::vector<LONG>{100, 80, 500, 380}));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));

    ASSERT_TRUE(platform::resizeByUser(window, SIZE_MAXIMIZED, 1280, 1000, POINT{0, 0}));
    EXPECT_EQ(normalOf(), (std::vector<LONG>{100, 80, 500, 380}));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
    // The window is maximised at this point, so the rectangle must still be the one from before
    // that, not the 1280 by 1000 one.
    ASSERT_TRUE(platform::resizeByUser(window, SIZE_MINIMIZED, 0, 0));
    EXPECT_EQ(normalOf(), (std::vector<LONG>{100, 80, 500, 380})) << "minimised from maximised";
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
    // Restoring with a new size and place does change the normal rectangle: 10 + 300 = 310 and 20
    // + 200 = 220.
    ASSERT_TRUE(platform::resizeByUser(window, SIZE_RESTORED, 300, 200, POINT{10, 20}));
    EXPECT_EQ(normalOf(), (std::vector<LONG>{10, 20, 310, 220}));

    // Set: restored to the rectangle, then maximised to the screen; the rectangle stays normal.
    placement.rcNormalPosition = RECT{50, 60, 450, 360};
    placement.showCmd = SW_SHOWMAXIMIZED;
    ASSERT_TRUE(SetWindowPlacement(window, &placement));
    RECT rect{};
    GetWindowRect(window, &rect);
    // The window itself is as wide as the screen, while the placement read next still gives the
    // rectangle that was set.
    EXPECT_EQ(rect.right - rect.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(normalOf(), (std::vector<LONG>{50, 60, 450, 360}));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
    // A wrong length makes the call fail. The last error is cleared first so that the code read
    // afterwards comes from this call.
    placement.length = 0;
    SetLastError(0);
    EXPECT_FALSE(SetWindowPlacement(window, &placement));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DestroyWindow(window);
}

} // namespace PlacementTest_test
