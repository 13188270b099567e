// ZelkConfigApp's About box and the keyboard: Escape typed through XTest ends it with IDCANCEL.
#include "DesktopHelpers.h"

#include "AboutDlg.h"
#include "ConfigAppVersion.h"

#include "ui/Dialog.h"

#include <wx/defs.h>

#include <gtest/gtest.h>

namespace ConfigAppAboutKeysTest_test {

using namespace DesktopTest;

TEST_F(Desktops, EscapeTypedInTheConfigAppAboutBoxEndsItWithCancel)
{
    declareConfigAppVersion();
    CAboutDlg about;
    bool typed = false;
    duringModal([&typed](HWND shown) {
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
        ASSERT_NO_FATAL_FAILURE(focusNatively(GetDlgItem(shown, IDOK)));
        typeKey(WXK_ESCAPE);
        typed = true;
    });
    EXPECT_EQ(about.DoModal(), IDCANCEL);
    EXPECT_TRUE(typed);
}

} // namespace ConfigAppAboutKeysTest_test
