// The model's wait cursor is the toolkit's busy cursor, nested as the model nests it.
#include "DesktopHelpers.h"

#include "ui/Resources.h"
#include "ui/Shell.h"
#include "ui/mfc/Wnd.h"

#include <wx/utils.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CursorTest_test {

using namespace DesktopTest;

// Walks one sequence of steps through the three ways to ask for a wait cursor, and after each asks
// the toolkit whether it is busy.
TEST_F(Desktops, WaitCursorsNestedAsTheModelNestsThemAreTheToolkitsBusyCursor)
{
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    SetCursor(arrow);
    ASSERT_FALSE(wxIsBusy());
    // Each step and whether the desktop is busy after it.
    std::optional<CWaitCursor> outer;
    std::optional<CWaitCursor> inner;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool busy;
    };
    // The order matters, as each step starts from the state the last one left. Ending the nested
    // cursor must leave the outer one busy, while two SetCursor calls with IDC_WAIT are undone by
    // a single arrow: those replace the cursor and do not nest.
    const std::vector<Step> steps{
        {"an outer wait cursor", [&] { outer.emplace(); }, true},
        {"a nested one", [&] { inner.emplace(); }, true},
        {"the nested one ends", [&] { inner.reset(); }, true},
        {"the outer one ends", [&] { outer.reset(); }, false},
        {"BeginWaitCursor", [] { CWnd::BeginWaitCursor(); }, true},
        {"EndWaitCursor", [] { CWnd::EndWaitCursor(); }, false},
        {"SetCursor(IDC_WAIT)", [] { SetCursor(LoadCursorW(nullptr, IDC_WAIT)); }, true},
        {"SetCursor(IDC_WAIT) again", [] { SetCursor(LoadCursorW(nullptr, IDC_WAIT)); }, true},
        {"SetCursor(IDC_ARROW)", [&] { SetCursor(arrow); }, false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(wxIsBusy(), step.busy) << "after " << step.what;
    }
    EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(Desktops, TheBusyCursorEndsWithTheDesktop)
{
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    ASSERT_TRUE(wxIsBusy());
    // Ends the desktop with the wait cursor still set.
    desktop.reset();
    EXPECT_FALSE(wxIsBusy());
    // Set while no desktop runs, so that the next one starts from an arrow.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    std::string why;
    // The desktop is shared by the suite's tests, so a new one takes the place of the one ended
    // here.
    desktop = platform::ui::wx::Desktop::start(why, "ZelkDesktopTest");
    ASSERT_TRUE(desktop) << why;
    EXPECT_FALSE(wxIsBusy());
}

} // namespace CursorTest_test
