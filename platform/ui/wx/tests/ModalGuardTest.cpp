// The tests' guard over a modal left open: it fails the test and ends the model's modal and the
// native one with it, so the test goes on at once instead of waiting for CTest's limit.
#include "DesktopHelpers.h"

#include "ui/MessageBox.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace ModalGuardTest_test {

using namespace DesktopTest;

int boxAnswer = 0;

TEST_F(Desktops, TheGuardEndsANativeMessageBoxLeftOpenAndFailsTheTest)
{
    duringModal([](HWND) {}); // acts, and leaves the box open
    EXPECT_NONFATAL_FAILURE(boxAnswer = MessageBoxW(nullptr, u"Left open", u"Guard", MB_OK), "still open after 30 s");
    EXPECT_EQ(boxAnswer, IDOK); // the only button it has
    EXPECT_EQ(shownMessageDialog(), nullptr);
}

} // namespace ModalGuardTest_test
