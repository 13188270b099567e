/*
 * Checks the translation between Windows path text and Linux paths in both directions, using
 * tables of inputs with exact expected results. toNative gives either a path or an error with an
 * empty path, while fromNative has no error to report and puts U+FFFD where a character cannot be
 * carried over. Both read one shared drive table, which the tests change through setDriveRoot, so
 * the fixture resets it after every test to keep them independent of their order.
 */
#include "win32/files/NativePath.h"

#include <gtest/gtest.h>

namespace NativePathTest_test {

struct ToNativeCase {
    std::u16string text;
    std::string native;
    DWORD error;
};

class NativePathTest : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves the test body early, so a mapping cannot leak into the
    // next test.
    void TearDown() override { platform::resetDriveTable(); }
};

TEST_F(NativePathTest, WindowsTextToLinuxPath)
{
    // A ".." removes the component before it. In a\..\..\b the first takes away "a" and the second
    // finds nothing, so it stays and gives ../b; in a rooted path such as \..\..\etc the surplus
    // ones are dropped. C:tmp counts from the root of the drive. The row with an embedded null
    // passes its length, 3, because the literal alone would end at the null.
    const ToNativeCase cases[] = {
        {u"", "", ERROR_SUCCESS},
        {u"a", "a", ERROR_SUCCESS},
        {u"a\\b/c", "a/b/c", ERROR_SUCCESS},
        {u"\\", "/", ERROR_SUCCESS},
        {u"\\etc\\hosts", "/etc/hosts", ERROR_SUCCESS},
        {u"/etc/hosts", "/etc/hosts", ERROR_SUCCESS},
        {u"C:\\", "/", ERROR_SUCCESS},
        {u"C:", "/", ERROR_SUCCESS},
        {u"c:\\tmp\\x", "/tmp/x", ERROR_SUCCESS},
        {u"C:tmp", "/tmp", ERROR_SUCCESS},
        {u"C:\\tmp\\dir\\", "/tmp/dir/", ERROR_SUCCESS},
        {u"\\a\\.\\b\\..\\c", "/a/c", ERROR_SUCCESS},
        {u"\\..\\..\\etc", "/etc", ERROR_SUCCESS},
        {u"C:\\..", "/", ERROR_SUCCESS},
        {u"..\\a", "../a", ERROR_SUCCESS},
        {u"a\\..\\..\\b", "../b", ERROR_SUCCESS},
        {u".", ".", ERROR_SUCCESS},
        {u"a\\..", ".", ERROR_SUCCESS},
        {u"a\\\\b", "a/b", ERROR_SUCCESS},
        {u"\u00E9\u4E2D\\\U0001F600", "\xC3\xA9\xE4\xB8\xAD/\xF0\x9F\x98\x80", ERROR_SUCCESS},
        {u"\\\\server\\share\\x", "", ERROR_BAD_NETPATH},
        {u"//server/share", "", ERROR_BAD_NETPATH},
        {u"\\\\.\\COM1", "", ERROR_BAD_NETPATH},
        {std::u16string(u"a\0b", 3), "", ERROR_INVALID_NAME},
        {std::u16string{u'a', char16_t(0xD800)}, "", ERROR_INVALID_NAME},
        {u"\u00E9:\\x", "", ERROR_PATH_NOT_FOUND},
        {u"1:\\x", "", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const platform::NativePath native = platform::toNative(c.text);
        EXPECT_EQ(native.error, c.error) << c.native;
        EXPECT_EQ(native.path, c.native);
        // Empty text succeeds with an empty path, so success has to be read from the error and not
        // from the path.
        EXPECT_EQ(bool(native), c.error == ERROR_SUCCESS);
    }
}

TEST_F(NativePathTest, DriveTableMapsLettersAndKeepsPathsInsideTheirFolder)
{
    EXPECT_EQ(platform::driveRoot(u'd'), "/");
    ASSERT_TRUE(platform::setDriveRoot(u'd', "/media/card//"));
    EXPECT_EQ(platform::driveRoot(u'D'), "/media/card");

    EXPECT_EQ(platform::toNative(u"D:\\").path, "/media/card");
    EXPECT_EQ(platform::toNative(u"d:\\img\\a.bin").path, "/media/card/img/a.bin");
    // The ".." parts stop at the root of the drive, leaving /etc, which lands below the mapped
    // folder.
    EXPECT_EQ(platform::toNative(u"D:\\..\\..\\etc").path, "/media/card/etc");
    EXPECT_EQ(platform::toNative(u"C:\\img").path, "/img");
    EXPECT_EQ(platform::toNative(u"\\img").path, "/img"); // no drive: the Linux path itself

    // Refused: no letter, relative folder, empty folder; the table keeps its entry.
    EXPECT_FALSE(platform::setDriveRoot(u'1', "/x"));
    EXPECT_FALSE(platform::setDriveRoot(u'D', "relative"));
    EXPECT_FALSE(platform::setDriveRoot(u'D', ""));
    EXPECT_EQ(platform::driveRoot(u'D'), "/media/card");
    // A non-letter has no root at all, unlike an unmapped letter, which answers "/".
    EXPECT_EQ(platform::driveRoot(u'1'), "");

    platform::resetDriveTable();
    EXPECT_EQ(platform::toNative(u"D:\\img").path, "/img");
}

TEST_F(NativePathTest, LinuxAnswersToWindowsText)
{
    ASSERT_TRUE(platform::setDriveRoot(u'E', "/media/e"));
    // F lies inside the folder of E, so /media/e/inner/z fits both; the shorter match would give
    // E:\inner\z.
    ASSERT_TRUE(platform::setDriveRoot(u'F', "/media/e/inner"));
    const struct {
        std::string native;
        std::u16string text;
    } cases[] = {
        {"", u""},
        {"/", u"\\"},
        {"/home/user", u"\\home\\user"},
        {"//a///b/", u"\\a\\b\\"},
        {"rel/x", u"rel\\x"},
        {"/media/e", u"E:\\"},
        {"/media/e/x/y", u"E:\\x\\y"},
        {"/media/e/inner/z", u"F:\\z"},                // the longest folder wins
        {"/media/eve", u"\\media\\eve"},               // a folder matches whole components only
        {"/tmp/a\\b", u"\\tmp\\a\uFFFDb"},             // a backslash in a name is no separator
        {"/tmp/\xC3\xA9\xFF", u"\\tmp\\\u00E9\uFFFD"}, // invalid bytes become U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fromNative(c.native), c.text) << c.native;
    }
    // Only paths that lose nothing on the way come back unchanged: //a///b/ would return as /a/b/.
    for (const char* native : {"/", "/home/user", "/media/e/x", "/media/e/inner/z", "rel/x"}) {
        EXPECT_EQ(platform::toNative(platform::fromNative(native)).path, native);
    }
}

} // namespace NativePathTest_test
