// Paths shown to the user in this platform's form and read back in the Windows form.
#include "ui/ShownPath.h"

#include "win32/files/NativePath.h"

#include <gtest/gtest.h>

namespace ShownPathTest_test {

using platform::ui::shownPath;
using platform::ui::typedPath;

// Each case goes through shownPath and its expected result then through typedPath, which shows
// what a round trip keeps. The second test covers text that either function must return unchanged.
TEST(ShownPath, WindowsPathsShowWithSlashesAndComeBackInWindowsForm)
{
    struct Case {
        std::u16string kept;
        std::u16string shown;
        std::u16string readBack;
    };
    const Case cases[] = {
        {u"\\home\\me\\images\\", u"/home/me/images/", u"\\home\\me\\images\\"},
        {u"\\home\\me\\images", u"/home/me/images", u"\\home\\me\\images"},
        {u"C:\\images\\", u"/images/", u"\\images\\"},
        {u"", u"", u""},
        {u"relative\\folder\\", u"relative/folder/", u"relative/folder/"},
    };
    for (const Case& c : cases) {
        // Narrowing unit by unit is enough for the trace, as the cases are plain ASCII.
        SCOPED_TRACE(std::string(c.kept.begin(), c.kept.end()));
        EXPECT_EQ(shownPath(c.kept), c.shown);
        EXPECT_EQ(typedPath(c.shown), c.readBack);
    }
}

TEST(ShownPath, TextInWindowsFormTypedByTheUserStandsAndARefusedPathShowsAsItIs)
{
    EXPECT_EQ(typedPath(u"D:\\x\\"), u"D:\\x\\");
    EXPECT_EQ(shownPath(u"\\\\server\\share\\"), u"\\\\server\\share\\"); // no Linux form
}

} // namespace ShownPathTest_test
