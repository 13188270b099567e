// ZelkConfigApp's windows drawn natively: its About box.
#include "DesktopHelpers.h"

#include "AboutDlg.h"
#include "ConfigAppVersion.h"
#include "Resource.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Resources.h"
#include "win32/windows/WindowHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ConfigAppWindowsTest_test {

using namespace DesktopTest;

// The test is driven by a callback that duringModal arms before DoModal: DoModal blocks, and a
// timer runs the callback inside its modal loop. Every check therefore happens while the box is
// open.
TEST_F(Desktops, ConfigAppAboutBoxIsDrawnAsTheModelHoldsItAndOkEndsIt)
{
    declareConfigAppVersion();
    CAboutDlg about;
    duringModal([](HWND shown) {
        EXPECT_EQ(modelText(shown), u"About ZELK Configuration");
        EXPECT_EQ(modelText(GetDlgItem(shown, IDC_ABOUT_TITLE)), u"ZELK Configuration");
        // The program's icon beside the title: drawAndCompare finds its pixels on the screen.
        const std::vector<HWND> children = platform::windowChildren(shown);
        // SS_ICON is one value of the static's type bits, not a flag, so the style is masked
        // before it is compared.
        const auto icon = std::find_if(children.begin(), children.end(), [](HWND child) {
            return (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
        });
        platform::ui::Image image;
        // The first operand guards the dereference when no icon was found.
        EXPECT_TRUE(icon != children.end() &&
                    platform::ui::imageInfo(reinterpret_cast<HANDLE>(SendMessageW(*icon, STM_GETICON, 0, 0)), image))
            << "the About box holds no icon";
        EXPECT_EQ(image.id, static_cast<UINT>(IDR_MAINFRAME));
        // This comes last, because the click on OK ends the dialog.
        drawCompareAndClick(shown, "ZelkConfigApp-about", IDOK);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
}

} // namespace ConfigAppWindowsTest_test
