// ZelkServer's splash drawn natively: a frameless window that replays the task window's display
// list (the picture, the status line and the version text).
#include "DesktopHelpers.h"

#include "TaskWindow.h"

#include "testing/TempFolder.h"

#include "ui/wx/Text.h"

#include "ui/Gdi.h"
#include "win32/windows/Message.h"

#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace ServerSplashTest_test {

using namespace DesktopTest;

// Creates the server's task window on the desktop, gives it a status line, and checks the native
// window against the model's rectangle and display list before hiding it. The fixture resets the
// task window's flags on both sides of the test.
class ServerSplash : public Desktops {
protected:
    void SetUp() override
    {
        Desktops::SetUp();
        ResetTaskWindowFlags();
    }
    void TearDown() override
    {
        // Runs even when an ASSERT has left the test body early.
        DestroyTaskWindow();
        ResetTaskWindowFlags();
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it outlasts the
    // window.
    ZelkTest::StateRoot root;
};

TEST_F(ServerSplash, IsDrawnFromTheTaskWindowsDisplayList)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    ASSERT_NE(window, nullptr);
    ShowStatusWindow("Starting ZELK Server...", -1);
    wxWindow* native = desktop->nativeOf(window);
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return native->IsShownOnScreen() && !platform::ui::displayList(window).empty(); }));
    RECT rect{};
    GetWindowRect(window, &rect);
    // RECT holds edges but wxRect takes a size: left 100 and right 500 give width 400.
    EXPECT_EQ(native->GetScreenRect(), wxRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    const auto drawn = platform::ui::displayList(window);
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const platform::ui::DrawOp& op) {
        return op.kind == platform::ui::DrawOp::Kind::text && op.text == u"Starting ZELK Server...";
    }));
    ASSERT_TRUE(waitUntilDrawn(native));
    captureTopLevel(native, "ZelkServer-splash");
    HideStatusWindow();
    // No pumping in between: the hide must reach the native within the call.
    EXPECT_FALSE(native->IsShown());
}

} // namespace ServerSplashTest_test
