// ZelkConfigApp's windows drawn natively: its About box.
#include "DesktopHelpers.h"

#include "AboutDlg.h"
#include "ConfigAppVersion.h"
#include "Resource.h"

#include "ui/Dialog.h"

#include <gtest/gtest.h>

namespace {

using namespace DesktopTest;

TEST_F(Desktops, ConfigAppAboutBoxIsDrawnAsTheModelHoldsItAndOkEndsIt)
{
    declareConfigAppVersion();
    CAboutDlg about;
    duringModal([](HWND shown) {
        EXPECT_EQ(modelText(shown), u"About ZELK Configuration");
        EXPECT_EQ(modelText(GetDlgItem(shown, IDC_ABOUT_TITLE)), u"ZELK Configuration");
        drawCompareAndClick(shown, "ZelkConfigApp-about", IDOK);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
}

} // namespace
