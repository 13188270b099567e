/*
 * Checks that splitPath cuts Windows path text into drive, folder, name and extension, and that
 * makePath joins such parts again. Splitting works on the text alone: both slashes separate, ".."
 * stays as written, and the parts of each row put end to end give the path back.
 */
#include "win32/files/PathSplit.h"

#include <gtest/gtest.h>

#include <string>

namespace PathSplitTest_test {

struct SplitCase {
    std::u16string path;
    std::u16string drive, folder, name, extension;
};

TEST(PathSplit, SplitsIntoDriveFolderNameAndExtension)
{
    // The extension starts at the last dot after the last separator: b.c.txt gives b.c and .txt,
    // while the dot in a.b\c belongs to the folder.
    const SplitCase cases[] = {
        {u"", u"", u"", u"", u""},
        {u"C:\\a\\b.c.txt", u"C:", u"\\a\\", u"b.c", u".txt"},
        {u"C:name", u"C:", u"", u"name", u""},
        {u"x:", u"x:", u"", u"", u""},
        {u"\\a/b\\", u"", u"\\a/b\\", u"", u""},
        {u"/tmp/img.bin", u"", u"/tmp/", u"img", u".bin"},
        {u"sub\\image.bin", u"", u"sub\\", u"image", u".bin"},
        {u"..\\..\\secret", u"", u"..\\..\\", u"secret", u""},
        {u".profile", u"", u"", u"", u".profile"},
        {u"a.b\\c", u"", u"a.b\\", u"c", u""},
        {u"name.", u"", u"", u"name", u"."},
        {u"C", u"", u"", u"C", u""},
        {u"\u4E2D\\\U0001F600.\u00E9", u"", u"\u4E2D\\", u"\U0001F600", u".\u00E9"},
    };
    for (const auto& c : cases) {
        const platform::PathParts parts = platform::splitPath(c.path);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

TEST(PathSplit, MakesPathsWithTheSeparatorAndDotItNeeds)
{
    // Only a missing colon, separator or dot is added, and an empty part adds nothing, so "D:"
    // gets no backslash.
    const struct {
        std::u16string drive, folder, name, extension, path;
    } cases[] = {
        {u"C:", u"\\a\\", u"b", u".txt", u"C:\\a\\b.txt"},
        {u"C", u"\\a", u"b", u"txt", u"C:\\a\\b.txt"},
        {u"", u"/a/", u"b", u"", u"/a/b"},
        {u"", u"", u"b", u".", u"b."},
        {u"", u"", u"", u"", u""},
        {u"D:", u"", u"", u"", u"D:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::makePath(c.drive, c.folder, c.name, c.extension), c.path);
    }
}

TEST(PathSplit, LongPathsHaveNoLimit)
{
    // 5000 characters are far beyond the 260 of MAX_PATH, so a fixed buffer of that size would cut
    // the folder.
    const std::u16string folder = u"\\" + std::u16string(5000, u'f') + u"\\";
    const std::u16string path = folder + u"n.e";
    const platform::PathParts parts = platform::splitPath(path);
    EXPECT_EQ(parts.folder, folder);
    EXPECT_EQ(platform::makePath(parts.drive, parts.folder, parts.name, parts.extension), path);
}

} // namespace PathSplitTest_test
