/*
 * Runs the Windows file calls on real files, folders, FIFOs and devices under Linux, and checks
 * the result, the last error and what is left on disk. The fixture's temporary folder gives names
 * in UTF-16 for the calls under test and native names for the POSIX calls that prepare or inspect
 * files. A Handle closes at the end of its scope, and many cases depend on that, because an open
 * handle restricts later opens of the same file. The last error has to be read before another call
 * can change it. Sharing between processes is tested with a child that holds a file and reports by
 * single bytes.
 */
#include "win32/files/FileApi.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/sync/Event.h"

#include "testing/Child.h"
#include "testing/FileHold.h"
#include "testing/OpenDescriptors.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileApiTest_test {

using Handle = platform::UniqueHandle;

// Shortens CreateFileW to the arguments the tests vary; there are no security attributes and no
// template file. A refused open gives a handle that the Handle type counts as empty, which the
// tests rely on when they convert it to bool.
HANDLE open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0)
{
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Makes one ReadFile from the current pointer and cuts the text to the count received, so asking
// for 100 bytes of a 4-byte file gives 4 characters. It does not loop: on a pipe it returns what
// that single read delivers.
std::string readAll(HANDLE h, DWORD size = 100)
{
    std::string text(size, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, text.data(), size, &got, nullptr)) << GetLastError();
    text.resize(got);
    return text;
}

// The two ends of a new anonymous pipe.
struct Pipe {
    Handle reader;
    Handle writer;
    // CreatePipe writes to plain HANDLE variables, so the ends are received there first and then
    // handed to their owners, which close them.
    Pipe()
    {
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0));
        reader.reset(r);
        writer.reset(w);
    }
};

class FileApi : public ::testing::Test {
protected:
    ZelkTest::TempFolder folder;
};

TEST_F(FileApi, DispositionsOnExistingAndMissingFiles)
{
    // One open of a file that holds "old" or is missing. lastError matters because success can
    // carry news too: CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS when the file was
    // there.
    struct Case {
        DWORD disposition;
        bool exists;
        DWORD error;         // 0: opens
        DWORD lastError;     // after a successful open
        const char* content; // afterwards; null: no file
    };
    const Case cases[] = {
        {CREATE_NEW, false, 0, 0, ""},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "old"},
        {CREATE_ALWAYS, false, 0, 0, ""},
        {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {OPEN_EXISTING, true, 0, 0, "old"},
        {OPEN_ALWAYS, false, 0, 0, ""},
        {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {TRUNCATE_EXISTING, true, 0, 0, ""},
        {0, true, ERROR_INVALID_PARAMETER, 0, "old"},
        {6, true, ERROR_INVALID_PARAMETER, 0, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row has a file name of its own, f0, f1 and so on, so no row sees what an earlier
        // one created or emptied.
        const std::string name = "f" + std::to_string(n++);
        if (c.exists) {
            folder.write(name, "old");
        }
        // No row expects 12345, so an expected 0 proves that a successful open clears the last
        // error itself and does not merely leave it alone.
        SetLastError(12345);
        Handle h(open(folder.windows(name), GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
        // Saved at once, before the trace and the checks can make calls that change it.
        const DWORD error = GetLastError();
        SCOPED_TRACE(name);
        if (c.error) {
            EXPECT_FALSE(static_cast<bool>(h));
            EXPECT_EQ(error, c.error);
        } else {
            ASSERT_TRUE(static_cast<bool>(h)) << error;
            EXPECT_EQ(error, c.lastError);
        }
        // Closed before the file is examined, so that the check sees the final state with no
        // handle left on it.
        h.reset();
        EXPECT_EQ(folder.exists(name), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(folder.read(name), c.content);
        }
    }
    // A missing folder on the way is told apart from a missing file: ERROR_PATH_NOT_FOUND here,
    // ERROR_FILE_NOT_FOUND in the table.
    Handle missingFolder(open(folder.windows("none/x"), GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApi, AccessDecidesWhatAHandleMayDo)
{
    folder.write("f", "0123456789");
    const auto path = folder.windows("f");
    char byte = 'x';
    DWORD n = 0;

    // Shares reading and writing, so that the later opens in this test are judged by their own
    // arguments and not refused because of this handle.
    Handle reader(open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_EQ(readAll(reader.get(), 4), "0123");
    EXPECT_FALSE(WriteFile(reader.get(), &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(reader.get()));

    // Access 0 gives a query handle: it opens with share mode 0 while the reader is open, and it
    // may ask for size and information but not read.
    Handle query(open(path, 0, 0, OPEN_EXISTING));
    ASSERT_TRUE(static_cast<bool>(query));
    EXPECT_FALSE(ReadFile(query.get(), &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileSize(query.get(), nullptr), 10u);
    // The pointer may be moved past the end, even through a query handle: 10 bytes plus 3 is 13,
    // and the file does not grow.
    EXPECT_EQ(SetFilePointer(query.get(), 3, nullptr, FILE_END), 13u);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(query.get(), &info));
    EXPECT_EQ(info.nFileSizeLow, 10u);
    EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);

    // Truncation needs write access.
    Handle noWrite(open(path, GENERIC_READ, FILE_SHARE_READ, TRUNCATE_EXISTING));
    // The missing write access is a parameter error, found before anything is cut: the ten digits
    // are still there.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(folder.read("f"), "0123456789");
}

// Without the flag a folder is refused even for access 0. With it the handle opens and reports the
// directory attribute, but its contents still cannot be read as a file's.
TEST_F(FileApi, FoldersOpenOnlyWithBackupSemantics)
{
    Handle plain(open(folder.windows(), 0, 0, OPEN_EXISTING));
    EXPECT_FALSE(static_cast<bool>(plain));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Handle plainRead(open(folder.windows(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    Handle backup(open(folder.windows(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    ASSERT_TRUE(static_cast<bool>(backup));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(backup.get(), &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    char byte;
    DWORD n;
    EXPECT_FALSE(ReadFile(backup.get(), &byte, 1, &n, nullptr));
}

// Linux permission bits do not stop root from writing, so the refusal cannot be left to the
// kernel: a run as root must get ERROR_ACCESS_DENIED as well.
TEST_F(FileApi, TheReadOnlyAttributeRefusesWritingForEveryUser)
{
    folder.write("ro", "keep");
    ASSERT_EQ(::chmod(folder.native("ro").c_str(), 0444), 0);
    // The last two dispositions would empty the file, so the refusal must come before any
    // truncation; the read after the loop finds "keep" intact.
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        Handle h(open(folder.windows("ro"), GENERIC_WRITE, 0, disposition));
        EXPECT_FALSE(static_cast<bool>(h)) << disposition;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
    }
    Handle reader(open(folder.windows("ro"), GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_EQ(readAll(reader.get()), "keep");

    // The attribute binds later opens, not the one that creates the file: this handle gets its
    // write access although the new file has mode 0444.
    Handle created(open(folder.windows("new"), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(static_cast<bool>(created));
    struct stat st {};
    ASSERT_EQ(::stat(folder.native("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Registers what a child process does when it is started under the name "file-hold". The name must
// match the one given to ZelkTest::Child below.
const ZelkTest::ChildRole holdFile("file-hold", ZelkTest::holdFileRole);
using ZelkTest::holdFileArgument;

// Two opens of one file, and whether the second succeeds.
struct ShareCase {
    // The second open is tried while the first is still held, so both pairs of access and share
    // mode count.
    DWORD access1, share1, access2, share2;
    bool second;
};
// Access on the left of a pair, share mode on the right; short names keep the table below
// readable.
constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
// Two opens agree when each one's access is allowed by the other's share mode, so the check runs
// both ways. In the third row the first open shares writing, which the second wants, and the
// second shares reading, which the first has: it succeeds. In the fourth row the second shares
// writing alone, so the first's reading stops it.
const ShareCase shareCases[] = {
    {R, SR, R, SR, true},
    {R, SR, W, SR | SW, false}, // the first denies writing
    {R, SR | SW, W, SR, true},
    {R, SR | SW, W, SW, false}, // the second denies the first's reading
    {R, 0, R, SR, false},
    {W, SR, R, SR, false}, // the second denies the first's writing
    {W, SR, R, SR | SW, true},
    {R | W, 0, 0, 0, true}, // a query never conflicts
    {0, 0, R | W, 0, true},
    {W, 0, R, SR | SW, false}, // an open for writing only holds as well
    {R | W, SR | SW, R | W, SR | SW, true},
};

// Names a row in failure messages by its plain numbers: the second row reads "2147483648/1 then
// 1073741824/3".
std::string describe(const ShareCase& c)
{
    return std::to_string(c.access1) + "/" + std::to_string(c.share1) + " then " + std::to_string(c.access2) + "/" +
           std::to_string(c.share2);
}

TEST_F(FileApi, ShareModesHoldBetweenOpens)
{
    folder.write("s", "x");
    for (const ShareCase& c : shareCases) {
        // Both handles close at the end of the pass, so the next row starts with a file nobody
        // holds.
        Handle first(open(folder.windows("s"), c.access1, c.share1, OPEN_EXISTING));
        ASSERT_TRUE(static_cast<bool>(first));
        Handle second(open(folder.windows("s"), c.access2, c.share2, OPEN_EXISTING));
        EXPECT_EQ(static_cast<bool>(second), c.second) << describe(c);
        if (!c.second) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    // Closing the first open lifts its restriction.
    {
        // The handle lives for this block alone. The open after it also shares nothing, so it
        // would fail if any trace of the first were left.
        Handle exclusive(open(folder.windows("s"), R, 0, OPEN_EXISTING));
    }
    Handle after(open(folder.windows("s"), R, 0, OPEN_EXISTING));
    EXPECT_TRUE(static_cast<bool>(after));
}

// The same rules between two processes: the other process holds the first open.
TEST_F(FileApi, ShareModesHoldBetweenProcesses)
{
    folder.write("s", "keep");
    for (const ShareCase& c : shareCases) {
        SCOPED_TRACE(describe(c));
        // The child opens the file with the row's first pair. Its 'O' must be awaited: before that
        // the file may not be held yet, and the second open could succeed by chance.
        ZelkTest::Child holder("file-hold", holdFileArgument(c.access1, c.share1, folder.native("s")));
        ASSERT_EQ(holder.receive(), 'O');
        // Taken after the child has started, so that the descriptors used to talk to it are in
        // both sets and a difference can come from the second open alone.
        const std::set<int> descriptors = ZelkTest::openDescriptors();
        {
            Handle second(open(folder.windows("s"), c.access2, c.share2, OPEN_EXISTING));
            EXPECT_EQ(static_cast<bool>(second), c.second);
            if (!c.second) {
                EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            }
        }
        // Refused or closed, the open leaves no descriptor (nor a second one that took its locks).
        EXPECT_EQ(ZelkTest::openDescriptors(), descriptors);
        // The byte lets the child end. Waiting for its exit code makes sure that its hold is gone
        // before the next row starts another child.
        holder.send('x');
        EXPECT_EQ(holder.finish(), 0u);
    }

    // A file another process holds is not truncated by an open that is refused.
    {
        ZelkTest::Child holder("file-hold", holdFileArgument(R, 0, folder.native("s")));
        ASSERT_EQ(holder.receive(), 'O');
        // CREATE_ALWAYS would empty the file, so the sharing check has to come before the
        // truncation; a wrong order would lose "keep" although the open is refused.
        Handle truncating(open(folder.windows("s"), R | W, 0, CREATE_ALWAYS));
        EXPECT_FALSE(static_cast<bool>(truncating));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(folder.read("s"), "keep");
        // The other way round: this process holds, the other is refused.
        holder.send('x');
        EXPECT_EQ(holder.finish(), 0u);
    }
    Handle exclusive(open(folder.windows("s"), R | W, 0, OPEN_EXISTING));
    ASSERT_TRUE(static_cast<bool>(exclusive));
    // The child shares everything, yet it answers 'F', because this process holds the file with
    // share mode 0.
    ZelkTest::Child refused("file-hold", holdFileArgument(R, SR | SW, folder.native("s")));
    EXPECT_EQ(refused.receive(), 'F');
    refused.send('x');
    EXPECT_EQ(refused.finish(), 0u);

    // A holder that dies lets go: the kernel drops its locks.
    exclusive.reset();
    {
        ZelkTest::Child holder("file-hold", holdFileArgument(R | W, 0, folder.native("s")));
        // Without waiting for 'O' the child could be killed before it held the file, and the test
        // would show nothing about dropped locks.
        ASSERT_EQ(holder.receive(), 'O');
    } // killed with the object
    Handle after(open(folder.windows("s"), R | W, 0, OPEN_EXISTING));
    EXPECT_TRUE(static_cast<bool>(after));
}

// One file by any name: a link, another spelling and a hard link name the file an open handle
// has; another file, and nothing, do not.
TEST_F(FileApi, FileIdentityIsTheFileWhateverItsName)
{
    folder.write("f", "x");
    folder.write("other", "x");
    // The link's target is relative and is resolved from the link's own folder, so it leads to the
    // f beside it.
    ASSERT_EQ(::symlink("f", folder.native("link").c_str()), 0);
    ASSERT_EQ(::link(folder.native("f").c_str(), folder.native("hard").c_str()), 0);
    Handle file(open(folder.windows("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(static_cast<bool>(file));
    // An identity can be taken from an open handle or from a path. Comparing the two tells whether
    // a name leads to the file already open; the text of the name plays no part in it.
    platform::FileIdentity held;
    ASSERT_TRUE(platform::fileIdentity(file.get(), held));
    const struct {
        std::u16string path;
        bool same;
    } cases[] = {
        {folder.windows("f"), true},      {folder.windows("link"), true},   {folder.windows("hard"), true},
        {folder.windows("x/../f"), true}, {folder.windows("other"), false},
    };
    // There is no entry x in the folder, so x/../f is found only if the ".." is resolved in the
    // text of the path; the kernel would look for x and fail. The file "other" has the same
    // content but is a different file.
    for (const auto& c : cases) {
        platform::FileIdentity named;
        ASSERT_TRUE(platform::fileIdentity(c.path, named));
        EXPECT_EQ(named == held, c.same);
    }
    platform::FileIdentity none;
    EXPECT_FALSE(platform::fileIdentity(folder.windows("missing"), none));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileApi, FilePointerEndOfFileAndTheInvalidPointerConvention)
{
    Handle h(open(folder.windows("p"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(static_cast<bool>(h));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h.get(), "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);

    LONG high = 0;
    // Position 4294967295 has the same low half as INVALID_SET_FILE_POINTER, so the result alone
    // cannot tell success from failure. The last error decides, and starting from 77 shows that a
    // success sets it to NO_ERROR.
    SetLastError(77);
    EXPECT_EQ(SetFilePointer(h.get(), static_cast<LONG>(0xFFFFFFFF), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_EQ(high, 0);
    // The high half goes in and comes back through the same variable: 1 and 5 make position
    // 4294967301. The next call passes no high half, so that position cannot be reported and the
    // call fails.
    high = 1;
    EXPECT_EQ(SetFilePointer(h.get(), 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER); // past 32 bits
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 11 back from the end of a 10-byte file would be position -1.
    EXPECT_EQ(SetFilePointer(h.get(), -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // FILE_BEGIN, FILE_CURRENT and FILE_END are 0, 1 and 2, so 3 names no starting point.
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // SetEndOfFile cuts at the pointer, so the move to 4 comes first and leaves "0123".
    EXPECT_EQ(SetFilePointer(h.get(), 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(h.get()));
    EXPECT_EQ(GetFileSize(h.get(), nullptr), 4u);
    LARGE_INTEGER position{};
    LARGE_INTEGER distance{};
    // One back from the new end, 4, is position 3, where the last character "3" is read.
    distance.QuadPart = -1;
    ASSERT_TRUE(SetFilePointerEx(h.get(), distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 3);
    EXPECT_EQ(readAll(h.get()), "3");
    EXPECT_TRUE(FlushFileBuffers(h.get()));
}

// A flush answers what the write-through found: a disk that fails it is a failure with the
// error's Windows code; a file that cannot be flushed (EINVAL, EROFS) needs nothing.
TEST_F(FileApi, AFlushAnswersWhatTheWriteThroughFound)
{
    folder.write("f", "data");
    Handle h(open(folder.windows("f"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0));
    ASSERT_TRUE(static_cast<bool>(h));
    // Static, so that the lambda below can read it without a capture; the loop changes the answer
    // between flushes without installing a new function.
    static int answer = 0;
    const platform::WriteThrough before = platform::setWriteThrough([](int) { return answer; });
    struct Case {
        int error;
        bool flushed;
        DWORD lastError;
    } cases[] = {{0, true, 0},
                 {EIO, false, ERROR_GEN_FAILURE},
                 {ENOSPC, false, ERROR_DISK_FULL},
                 {EINVAL, true, 0},
                 {EROFS, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        answer = c.error;
        SetLastError(0);
        EXPECT_EQ(FlushFileBuffers(h.get()) != FALSE, c.flushed);
        if (!c.flushed) {
            EXPECT_EQ(GetLastError(), c.lastError);
        }
    }
    // The replaced function applies to later flushes too, so the earlier one is put back before
    // the test ends.
    platform::setWriteThrough(before);
    // With the earlier function back, this answer is no longer asked for: a flush that still used
    // the lambda would fail with EIO.
    answer = EIO;
    EXPECT_TRUE(FlushFileBuffers(h.get())) << "fsync again";
}

TEST_F(FileApi, OverlappedRecordsOnFilesCompleteAtOnceOrInTheBackground)
{
    folder.write("o", "abcdefgh");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Handle eventHandle(event);
    // The same read runs on a synchronous and on an overlapped handle. The results agree; the way
    // they arrive differs.
    for (DWORD flags : {DWORD(0), FILE_FLAG_OVERLAPPED}) {
        SCOPED_TRACE(flags);
        Handle h(open(folder.windows("o"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, flags));
        ASSERT_TRUE(static_cast<bool>(h));
        OVERLAPPED ov{};
        // The record's offset, not the handle's pointer, says where to read: 3 bytes from 2 of
        // "abcdefgh" are "cde".
        ov.Offset = 2;
        ov.hEvent = event;
        // The event is manual-reset and used in both passes. Left set by the first, it would end
        // the wait of the second before the read is done.
        ResetEvent(event);
        char buffer[3];
        DWORD n = 0;
        const BOOL done = ReadFile(h.get(), buffer, 3, &n, &ov);
        if (flags) {
            // An overlapped handle reads in the background; the record's event tells the end.
            ASSERT_FALSE(done);
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
            ASSERT_TRUE(GetOverlappedResult(h.get(), &ov, &n, FALSE));
        } else {
            ASSERT_TRUE(done);
        }
        EXPECT_EQ(std::string(buffer, n), "cde");
        EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
        EXPECT_EQ(ov.InternalHigh, 3u);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        // The result stays in the record and can be collected again, here for the second time on
        // the overlapped handle.
        DWORD collected = 0;
        EXPECT_TRUE(GetOverlappedResult(h.get(), &ov, &collected, FALSE));
        EXPECT_EQ(collected, 3u);

        // At the end, an overlapped read fails at once.
        ov.Offset = 8;
        // Offset 8 is the length of the file. The synchronous handle reports success with 0 bytes,
        // the overlapped one ERROR_HANDLE_EOF, so a caller has to know which kind it holds.
        const BOOL atEnd = ReadFile(h.get(), buffer, 3, &n, &ov);
        if (flags) {
            EXPECT_FALSE(atEnd);
            EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
        } else {
            EXPECT_TRUE(atEnd);
            EXPECT_EQ(n, 0u);
        }
    }
    // A synchronous handle moves its pointer after the data of a record.
    Handle sync(open(folder.windows("o"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    OVERLAPPED ov{};
    ov.Offset = 1;
    DWORD n = 0;
    // Two bytes written at offset 1 leave the pointer at 3, which is why the next read, without a
    // record, starts at "d".
    ASSERT_TRUE(WriteFile(sync.get(), "XY", 2, &n, &ov));
    EXPECT_EQ(readAll(sync.get()), "defgh");
    EXPECT_EQ(folder.read("o"), "aXYdefgh");

    // An overlapped handle needs a record.
    sync.reset();
    Handle overlapped(open(folder.windows("o"), GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    char byte;
    EXPECT_FALSE(ReadFile(overlapped.get(), &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileApi, OverlappedReadOnAPipeIsPendingUntilDataArrives)
{
    ASSERT_EQ(::mkfifo(folder.native("fifo").c_str(), 0600), 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The reader has to come first: a write open of a FIFO without a reader is refused, as
    // AWriterWithoutReaderFailsAtOnce shows. This open must in turn not wait for a writer.
    Handle reader(open(folder.windows("fifo"), GENERIC_READ, share, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    ASSERT_TRUE(static_cast<bool>(reader)) << GetLastError();
    Handle writer(open(folder.windows("fifo"), GENERIC_WRITE, share, OPEN_EXISTING));
    ASSERT_TRUE(static_cast<bool>(writer)) << GetLastError();

    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    char buffer[16] = {};
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(reader.get(), buffer, sizeof buffer, &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Asked without waiting, an unfinished read answers ERROR_IO_INCOMPLETE. The record and the
    // buffer must stay alive until it ends, since the result is still to be written there.
    EXPECT_FALSE(GetOverlappedResult(reader.get(), &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ASSERT_TRUE(WriteFile(writer.get(), "hello", 5, &n, nullptr));
    ASSERT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(reader.get(), &ov, &n, TRUE));
    EXPECT_EQ(std::string(buffer, n), "hello");

    // Cancelled, and ended by closing the handle.
    OVERLAPPED cancelled{};
    EXPECT_FALSE(ReadFile(reader.get(), buffer, sizeof buffer, &n, &cancelled));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(CancelIo(reader.get()));
    // This record has no event; TRUE waits until the cancelled read has really ended, and only
    // then is its outcome read.
    EXPECT_FALSE(GetOverlappedResult(reader.get(), &cancelled, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    OVERLAPPED closing{};
    closing.hEvent = event.get();
    // Still set from the "hello" read; without the reset the wait below would return before the
    // close had ended this read.
    ResetEvent(event.get());
    EXPECT_FALSE(ReadFile(reader.get(), buffer, sizeof buffer, &n, &closing));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Closing must end the pending read and signal its record. The handle can then no longer be
    // asked for the result, so the status is read from the record's Internal field.
    reader.reset();
    ASSERT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(closing.Internal, ERROR_OPERATION_ABORTED);
}

TEST_F(FileApi, AWriterWithoutReaderFailsAtOnce)
{
    ASSERT_EQ(::mkfifo(folder.native("fifo").c_str(), 0600), 0);
    // A plain blocking open of a FIFO for writing waits on Linux until a reader comes, so a test
    // that hangs here has lost the immediate refusal.
    Handle writer(open(folder.windows("fifo"), GENERIC_WRITE, 0, OPEN_EXISTING));
    EXPECT_FALSE(static_cast<bool>(writer));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
}

TEST_F(FileApi, AnonymousPipesAndTheirBrokenEnds)
{
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    Handle reader(r);
    Handle writer(w);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(writer.get(), "data", 4, &n, nullptr));
    EXPECT_EQ(readAll(reader.get()), "data");
    writer.reset();
    char byte;
    // With the data read and no write end left, the read fails with ERROR_BROKEN_PIPE, where a
    // Linux read would return 0 bytes. The write side has another code, ERROR_NO_DATA.
    EXPECT_FALSE(ReadFile(reader.get(), &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    reader.reset(r);
    writer.reset(w);
    reader.reset();
    EXPECT_FALSE(WriteFile(writer.get(), "x", 1, &n, nullptr)); // no SIGPIPE ends the test
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

// openRegularFile refuses whatever is no regular file with ERROR_ACCESS_DENIED, while a missing
// name keeps its own error. The FIFO here has no writer, so an open that waited for one would hang
// the test.
TEST_F(FileApi, RegularFilesOnlyWhereAsked)
{
    folder.write("file", "text");
    ASSERT_EQ(::mkfifo(folder.native("fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::u16string path;
        DWORD error; // 0: opens
    } cases[] = {
        {"a regular file", folder.windows("file"), 0},
        {"a folder", folder.windows(), ERROR_ACCESS_DENIED},
        {"a named pipe, never waited on", folder.windows("fifo"), ERROR_ACCESS_DENIED},
        {"a device", u"/dev/null", ERROR_ACCESS_DENIED},
        {"nothing", folder.windows("missing"), ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(platform::openRegularFile(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ));
        EXPECT_EQ(static_cast<bool>(h), c.error == 0);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            EXPECT_EQ(readAll(h.get()), "text");
        }
    }
    // CreateFileW itself opens a device.
    Handle device(open(u"/dev/null", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_TRUE(static_cast<bool>(device));
}

TEST_F(FileApi, PeekingAtAPipe)
{
    Pipe pipe;
    Handle& reader = pipe.reader;
    Handle& writer = pipe.writer;
    // Start values of 99 show that the call writes all three counts, even when the pipe is empty.
    DWORD available = 99;
    DWORD read = 99;
    DWORD left = 99;
    ASSERT_TRUE(PeekNamedPipe(reader.get(), nullptr, 0, &read, &available, &left));
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(left, 0u);

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(writer.get(), "data", 4, &n, nullptr));
    ASSERT_TRUE(PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 4u);
    char buffer[4];
    // Peeking reports counts; asking it to copy the bytes as well is refused with
    // ERROR_NOT_SUPPORTED, so callers must pass a null buffer.
    EXPECT_FALSE(PeekNamedPipe(reader.get(), buffer, sizeof buffer, &read, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The write end has nothing to peek at: it is an open pipe handle, but the wrong end, hence
    // ERROR_INVALID_FUNCTION and not ERROR_INVALID_HANDLE.
    EXPECT_FALSE(PeekNamedPipe(writer.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // What was written before the write end closed is still there; then the pipe is broken.
    writer.reset();
    // A closed write end does not hide waiting data: the 4 bytes are reported first, and the same
    // call fails once they have been read.
    ASSERT_TRUE(PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 4u);
    EXPECT_EQ(readAll(reader.get()), "data");
    EXPECT_FALSE(PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

    Handle file(open(folder.windows("f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_FALSE(PeekNamedPipe(file.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(PeekNamedPipe(INVALID_HANDLE_VALUE, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileApi, BadHandlesAndBuffers)
{
    DWORD n = 0;
    char byte;
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // An event is a valid handle of the wrong kind. ReadFile and WriteFile callers get
    // ERROR_INVALID_HANDLE for it, the same code as for no handle at all.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(WriteFile(event.get(), "x", 1, &n, nullptr)); // not a file
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    Handle h(open(folder.windows("b"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    // A null buffer is an error when there are bytes to take from it; with a length of 0 it is
    // accepted.
    EXPECT_FALSE(WriteFile(h.get(), nullptr, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_TRUE(WriteFile(h.get(), nullptr, 0, &n, nullptr));
}

// Files opened as FILE streams and files opened as handles obey one set of sharing rules, but
// refusals are reported differently: through the last error for handles, through errno for
// streams.
TEST_F(FileApi, RunTimeFilesShareWithHandles)
{
    folder.write("c", "text");
    const auto path = folder.windows("c");
    FILE* file = platform::openSharedFile(path, "rb", platform::SH_DENYWR);
    ASSERT_NE(file, nullptr);
    // This open shares everything and is still refused, because the stream denies writing to
    // others.
    Handle writer(open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(platform::openSharedFile(path, "ab", platform::SH_DENYNO), nullptr);
    EXPECT_EQ(errno, EACCES);
    // A second reader that also denies writing fits beside the first, since neither of them
    // writes.
    FILE* reader = platform::openSharedFile(path, "rb", platform::SH_DENYWR);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(platform::closeSharedFile(reader), 0);
    EXPECT_EQ(platform::closeSharedFile(file), 0);
    // Both streams must be closed by now: this handle wants to write and shares nothing, so either
    // one would block it.
    writer.reset(open(path, GENERIC_WRITE, 0, OPEN_EXISTING));
    EXPECT_TRUE(static_cast<bool>(writer));
}

TEST_F(FileApi, CommittingARunTimeFile)
{
    FILE* file = platform::openSharedFile(folder.windows("c"), "wb", platform::SH_DENYNO);
    ASSERT_NE(file, nullptr);
    ASSERT_GE(std::fputs("text", file), 0);
    // fputs leaves the text in the stream's buffer. It is flushed to the kernel first, so that the
    // commit has the data to bring to the disk.
    EXPECT_EQ(std::fflush(file), 0);
    EXPECT_EQ(platform::commitSharedFile(file), 0);
    EXPECT_EQ(folder.read("c"), "text");
    EXPECT_EQ(platform::closeSharedFile(file), 0);

    FILE* device = platform::openSharedFile(u"/dev/null", "wb", platform::SH_DENYNO);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(platform::commitSharedFile(device), 0) << "nothing to flush";
    EXPECT_EQ(platform::closeSharedFile(device), 0);

    // Cleared first, so that the EINVAL below can come from this call alone.
    errno = 0;
    EXPECT_EQ(platform::commitSharedFile(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileApi, RunTimeFileModes)
{
    struct Case {
        const char* mode;
        bool exists;
        int error; // 0: opens
        const char* content;
    };
    // The two last modes are refused as malformed before the file is touched: "xb" gives EINVAL
    // and not EEXIST although its file exists. "wb+TD" opens, but leaves no file behind.
    const Case cases[] = {
        {"rb", true, 0, "old"},      {"rb", false, ENOENT, nullptr}, {"wb", true, 0, ""},
        {"ab", false, 0, ""},        {"rb+", true, 0, "old"},        {"wb+TD", false, 0, nullptr}, // deleted at once
        {"xb", true, EINVAL, "old"}, {"rq", true, EINVAL, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "m" + std::to_string(n++);
        SCOPED_TRACE(c.mode);
        if (c.exists) {
            folder.write(name, "old");
        }
        errno = 0;
        FILE* file = platform::openSharedFile(folder.windows(name), c.mode, platform::SH_DENYNO);
        if (c.error) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_NE(file, nullptr);
            // Closed before the folder is examined, so that written content and the removal of a
            // temporary file have taken effect.
            EXPECT_EQ(platform::closeSharedFile(file), 0);
        }
        EXPECT_EQ(folder.exists(name), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(folder.read(name), c.content);
        }
    }
    EXPECT_EQ(platform::openSharedFile(folder.windows(), "rb", platform::SH_DENYNO), nullptr);
    EXPECT_EQ(errno, EACCES);
    // m0 is the first row's file and does exist, so the EINVAL comes from the share value 0, which
    // is not accepted as one of the sharing modes.
    EXPECT_EQ(platform::openSharedFile(folder.windows("m0"), "rb", 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    folder.write("ro", "x");
    ::chmod(folder.native("ro").c_str(), 0444);
    // The read-only attribute holds for streams as well, and the refusal comes before "wb" can
    // empty the file: "x" is still there.
    EXPECT_EQ(platform::openSharedFile(folder.windows("ro"), "wb", platform::SH_DENYNO), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(folder.read("ro"), "x");
}

} // namespace FileApiTest_test
