#include "ModelTest.h"

#include "FileHandleAccess.h"
#include "ZeroReadAccess.h"

#include "win32/LastError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace FileHandleAccessTest_test {

// The first bytes of an opened file.
std::string head(CFileHandleAccess& file)
{
    std::string data(64, '\0');
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD count = 0;
    file.Read(data.data(), DWORD(data.size()), nullptr, &overlapped);
    file.GetOverlappedResult(&overlapped, &count, true);
    CloseHandle(event);
    data.resize(count);
    return data;
}

TEST(FileHandleAccess, SearchFoldersInOrderWithOnlyTheNameOfTheFile)
{
    ModelTest::Folder folder;
    folder.write("a/other.bin", "a");
    folder.write("b/image.bin", "b");
    folder.write("c/image.bin", "c");
    folder.write("a/sub/image.bin", "a-sub");
    folder.write("secret.bin", "outside");
    const std::vector<std::u16string> paths = {folder.windows("a/"), folder.windows("b/"), folder.windows("c/")};

    const struct {
        std::u16string name;
        std::string content; // empty: not found
    } cases[] = {
        {u"image.bin", "b"},        // in the second and third folders: the second wins
        {u"sub\\image.bin", "b"},   // the folder part of the name is not used
        {u"C:\\x\\image.bin", "b"}, // nor a drive
        {u"..\\secret.bin", ""},    // so nothing outside the folders is reached
        {u"other.bin", "a"},        {u"missing.bin", ""},
    };
    for (const auto& c : cases) {
        CFileHandleAccess file;
        const bool opened = file.OpenOnSearchPaths(paths, c.name, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        EXPECT_EQ(opened, !c.content.empty()) << platform::toUtf8(c.name);
        if (opened) {
            EXPECT_EQ(head(file), c.content) << platform::toUtf8(c.name);
        }
    }
    CFileHandleAccess file;
    EXPECT_FALSE(file.OpenOnSearchPaths({}, u"image.bin", GENERIC_READ, 0, OPEN_EXISTING, 0));
}

// A file reached through a symbolic link is opened only where the link leads into one of the
// search folders; one that leads out of every folder ends the search, naming the link and the
// file it leads to, so no later folder's file is taken in its place. Only regular files are
// opened: a folder, FIFO or device of the name is named with its kind.
TEST(FileHandleAccess, TheSearchOpensOnlyRegularFilesInsideItsFolders)
{
    ModelTest::Folder folder;
    folder.write("a/data.bin", "a");
    folder.write("b/other.bin", "b");
    folder.write("b/out.bin", "b");
    folder.write("secret.bin", "outside");
    namespace fs = std::filesystem;
    fs::create_symlink("data.bin", folder.native("a/inside.bin"));       // within its folder
    fs::create_symlink("../b/other.bin", folder.native("a/across.bin")); // into another search folder
    fs::create_symlink("../secret.bin", folder.native("a/out.bin"));     // out of every folder
    fs::create_symlink(folder.native("a"), folder.native("linked"));     // a folder reached by a link
    fs::create_symlink("../secret.bin", folder.native("a/SHOUT.BIN"));
    ASSERT_EQ(::mkfifo(folder.native("a/fifo.bin").c_str(), 0600), 0);
    fs::create_directory(folder.native("a/dir.bin"));
    fs::create_symlink("/dev/null", folder.native("a/null.bin"));
    const std::vector<std::u16string> folders = {folder.windows("a/"), folder.windows("b/")};

    const struct {
        std::vector<std::u16string> folders;
        std::u16string name;
        std::string content; // empty: refused
        std::string said;    // the refusal's text
    } rows[] = {
        {folders, u"inside.bin", "a", ""},
        {folders, u"across.bin", "b", ""},
        {{folder.windows("linked/")}, u"data.bin", "a", ""},
        {folders, u"out.bin", "",
         "out.bin: " + platform::toUtf8(PathInFolder(folders[0], u"out.bin")) +
             " leads out of the search folders, to " + fs::canonical(folder.native("secret.bin")).string() +
             "; put the file itself in a search folder"},
        {folders, u"shout.bin", "", "leads out of the search folders"}, // reached by the case rule
        {folders, u"fifo.bin", "",
         "fifo.bin: " + platform::toUtf8(PathInFolder(folders[0], u"fifo.bin")) +
             " is a FIFO; a plan's data must be a regular file"},
        {folders, u"dir.bin", "", " is a folder; a plan's data must be a regular file"},
        {folders, u"null.bin", "", " is a character device; a plan's data must be a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::toUtf8(row.name));
        CFileHandleAccess file;
        CFileHandleAccess::SearchPathOpen found;
        const bool opened =
            file.OpenOnSearchPaths(row.folders, row.name, GENERIC_READ, inputFileShare, FILE_FLAG_OVERLAPPED, found);
        EXPECT_EQ(opened, !row.content.empty());
        if (opened) {
            EXPECT_EQ(head(file), row.content);
            continue;
        }
        EXPECT_EQ(file.GetHandle(), INVALID_HANDLE_VALUE);
        const std::string said = platform::toUtf8(SearchFailureText(row.name, row.folders, found));
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
    }
}

TEST(FileHandleAccess, OpenCloseAndSize)
{
    ModelTest::Folder folder;
    folder.write("one.bin", "12345");
    folder.write("two.bin", "");
    CFileHandleAccess file;
    EXPECT_TRUE(file.Close()); // nothing open
    ASSERT_TRUE(file.Open(folder.windows("one.bin"), GENERIC_READ, 0, OPEN_EXISTING, 0));
    uint64_t size = 99;
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 5u);
    // Opening again closes the handle held before: no-sharing opens of the first file succeed.
    ASSERT_TRUE(file.OpenInFolder(folder.windows(), u"two.bin", GENERIC_READ, 0, OPEN_EXISTING, 0));
    CFileHandleAccess again;
    EXPECT_TRUE(again.Open(folder.windows("one.bin"), GENERIC_READ, 0, OPEN_EXISTING, 0));
    SetLastError(ERROR_ACCESS_DENIED); // a stale last error does not fail a good size
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Open(folder.windows("none.bin"), GENERIC_READ, 0, OPEN_EXISTING, 0));
    EXPECT_FALSE(file.GetSize(size));
    // A volume open asks for reading and writing.
    EXPECT_TRUE(file.OpenDevice(folder.windows("two.bin"), FILE_SHARE_READ | FILE_SHARE_WRITE));
}

TEST(FileHandleAccess, DiskQueriesOnAnImageFileGiveTheFailureValues)
{
    ModelTest::Folder folder;
    folder.write("image.bin", std::string(4096, 'i'));
    CFileHandleAccess file;
    ASSERT_TRUE(file.Open(folder.windows("image.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
    int64_t length = 7;
    EXPECT_FALSE(file.GetDiskLength(length));
    EXPECT_EQ(length, 0);
    int32_t style = 7;
    DWORD count = 7, signature = 7;
    EXPECT_FALSE(file.GetDriveLayout(style, count, signature));
    EXPECT_EQ(style, -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(signature, 0u);
    DWORD type = 7, number = 7, partition = 7;
    EXPECT_FALSE(file.GetDeviceNumber(type, number, partition));
    EXPECT_EQ(type + number + partition, 0u);
    int64_t cylinders = 7;
    DWORD media = 7, tracks = 7, sectors = 7, bytes = 7;
    EXPECT_FALSE(file.GetDriveGeometry(cylinders, media, tracks, sectors, bytes));
    EXPECT_EQ(cylinders, 0);
    EXPECT_EQ(media + tracks + sectors + bytes, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // Nothing open: the same values.
    CFileHandleAccess none;
    length = 7;
    EXPECT_FALSE(none.GetDiskLength(length));
    EXPECT_EQ(length, 0);
}

TEST(ZeroReadAccess, EachRequestCompletesWithItsOwnLength)
{
    CZeroReadAccess zeros(5000);
    uint64_t size = 0;
    EXPECT_TRUE(zeros.GetSize(size));
    EXPECT_EQ(size, 5000u);
    EXPECT_TRUE(zeros.Close());

    std::string first(1000, 'x'), second(3000, 'y');
    OVERLAPPED a{}, b{};
    a.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    b.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 99;
    EXPECT_TRUE(zeros.Read(first.data(), 600, &count, &a));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(zeros.Read(second.data(), 2500, nullptr, &b));
    EXPECT_EQ(first, std::string(600, '\0') + std::string(400, 'x'));
    EXPECT_EQ(second, std::string(2500, '\0') + std::string(500, 'y'));
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(zeros.GetOverlappedResult(&b, &count, true));
    EXPECT_EQ(count, 2500u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(zeros.GetOverlappedResult(&a, &count, true));
    EXPECT_EQ(count, 600u);
    // Without waiting the request's event is reset.
    EXPECT_TRUE(zeros.GetOverlappedResult(&a, &count, false));
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(WaitForSingleObject(a.hEvent, 0), WAIT_TIMEOUT);

    EXPECT_FALSE(zeros.Read(nullptr, 10, nullptr, &a));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(zeros.Read(first.data(), 10, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(zeros.GetOverlappedResult(&a, nullptr, true));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(a.hEvent);
    CloseHandle(b.hEvent);
}

} // namespace FileHandleAccessTest_test
