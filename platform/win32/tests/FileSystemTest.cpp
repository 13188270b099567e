/*
 * Runs the Windows file calls and the platform helpers behind them against real files in a
 * temporary folder. A test usually prepares the folder through POSIX or std::filesystem, makes the
 * call with a Windows path, then checks the return value, the last error and what is natively on
 * disk. The replacement tests follow the order begin, write, commit; leaving out the commit
 * abandons the new content. Some tests change state that belongs to the whole process, such as the
 * working folder, the state root, the umask or the function that sets file modes, and put it back
 * before they end.
 */
#include "win32/files/FileSystem.h"
#include "win32/LastError.h"
#include "win32/ScopeExit.h"
#include "win32/files/NativePath.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include "testing/Child.h"
#include "testing/OpenDescriptors.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "testing/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace FileSystemTest_test {

namespace fs = std::filesystem;

// GoogleTest constructs a new fixture object for each test, so each test has its own folder and
// names such as "f" or "from" can't meet across tests. Preparation goes through folder.native(),
// the call under test through folder.windows().
class FileSystemApi : public ::testing::Test {
protected:
    ZelkTest::TempFolder folder;
};

using ZelkTest::ScopedEnv;

// Collects the names in the order the search gives them, so callers can compare order as well as
// content. A search that can't start gives an empty list; a caller that needs to know why must
// call FindFirstFileW itself.
std::vector<std::u16string> listing(const std::u16string& search)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(search.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        return names;
    }
    // The first match is already in data when FindFirstFileW returns, so the body runs before the
    // first FindNextFileW; a plain while loop would lose that name.
    do {
        names.emplace_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    // Checked before FindClose, which could change the last error. It tells a search that ran to
    // its end from one that broke off.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
}

// Begins the replacement of the file named by the argument, writes into its temporary, tells
// the parent 'W' and waits (for a kill) until the parent closes its end.
const ZelkTest::ChildRole replacingRole("replacing", [](const std::string& target) {
    platform::FileReplacement replacement;
    if (replacement.beginNative(target) != ERROR_SUCCESS ||
        replacement.write(std::string(1 << 20, 'n')) != ERROR_SUCCESS) {
        return 1;
    }
    // Sent only after the write succeeded, so a kill that follows the 'W' falls between write and
    // commit.
    ZelkTest::toParent('W');
    ZelkTest::fromParent();
    // Reached when the parent lets the child go on instead of killing it. There was no commit, so
    // the replacement is abandoned as it goes out of scope.
    return 0;
});

// The id of a process that has ended and been reaped.
pid_t endedProcess()
{
    // The child leaves through _exit, so it runs no exit handlers and doesn't flush stdio buffers
    // copied from the parent, which would print test output twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    // Without the wait the child would stay a zombie whose id still counts as existing, and a
    // check for a running process would find it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST_F(FileSystemApi, AttributesOfEntries)
{
    folder.write("file", "x");
    folder.write(".dot", "x");
    folder.write("ro", "x");
    ::chmod(folder.native("ro").c_str(), 0444);
    fs::create_directory(folder.native("dir"));
    fs::create_directory_symlink(folder.native("dir"), folder.native("linkdir"));
    fs::create_symlink(folder.native("none"), folder.native("dangling"));
    // An error of 0 means the call succeeds and the last error is not looked at.
    struct Case {
        const char* name;
        DWORD attributes;
        DWORD error;
    };
    // A link is told by the reparse flag, and its target adds the folder flag when it can be
    // reached: "linkdir" has both, "dangling" the reparse flag alone. The two missing paths differ
    // in what is absent: for "missing" it is the last part, for "missing/file" the folder before
    // it, which gives ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {"file", FILE_ATTRIBUTE_NORMAL, 0},
        {".dot", FILE_ATTRIBUTE_HIDDEN, 0},
        {"ro", FILE_ATTRIBUTE_READONLY, 0},
        {"dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"linkdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"missing/file", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileAttributesW(folder.windows(c.name).c_str()), c.attributes) << c.name;
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
    }
    EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"\\\\server\\share\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

TEST_F(FileSystemApi, SettingReadOnlyAndHidden)
{
    folder.write("f", "x");
    const auto path = folder.windows("f");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st {};
    ::stat(folder.native("f").c_str(), &st);
    // 0222 covers the write bits of owner, group and others, so read-only has to clear all three.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // POSIX lets a file be unlinked whatever its own mode is, as long as its folder is writable.
    // The refusal must therefore come from a check of the read-only attribute, not from unlink.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    ::stat(folder.native("f").c_str(), &st);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    // The name "f" has no leading dot, so hidden has to be kept outside the name, in an extended
    // attribute. A file system without those must say ERROR_NOT_SUPPORTED rather than report a
    // success that didn't happen.
    if (SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN)) {
        EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_HIDDEN);
        // Attributes of 0 take the hidden mark away, and the file then reads back as
        // FILE_ATTRIBUTE_NORMAL, not as 0.
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), 0));
        EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    } else {
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED); // no extended attributes here
    }
    EXPECT_FALSE(SetFileAttributesW(folder.windows("none").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FilePattern, WindowsWildcards)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        bool matches;
    };
    // "*.*" also takes names without a dot, and "?" stands for exactly one character: in "a?c"
    // against "ac" it would use up the 'c' and leave nothing for the last letter. "*a*b" fails on
    // "ab_a" because the name has to end in 'b'. The accented and Cyrillic rows show that case is
    // ignored beyond ASCII, and an empty pattern doesn't match "x".
    const Case cases[] = {
        {u"*", u"anything", true},
        {u"*.*", u"noext", true},
        {u"*.txt", u"A.TXT", true},
        {u"*.txt", u"a.txt.bak", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"*a*b*", u"xxaYYbzz", true},
        {u"*a*b", u"ab_a", false},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
        {u"\u0434\u043e\u043c", u"\u0414\u041e\u041c", true},
        {u"", u"x", false},
        {u"file", u"file", true},
        {u"file", u"files", false},
        {u"?", u".", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::matchesPattern(c.pattern, c.name), c.matches)
            << platform::toUtf8(c.pattern) << " / " << platform::toUtf8(c.name);
    }
}

TEST_F(FileSystemApi, ListingsInNameOrder)
{
    // "A.txt" and "a.TXT" are two files here, so the test needs a file system that tells case
    // apart.
    for (const char* name : {"b.txt", "A.txt", "c.dat", "a.TXT"}) {
        folder.write(name, "x");
    }
    fs::create_directory(folder.native("Sub"));
    // The order ignores case: by plain character codes "Sub" would come before "a.TXT", since 'S'
    // is 0x53 and 'a' is 0x61. The two names that differ only in case still have a fixed order,
    // "A.txt" first.
    EXPECT_EQ(listing(folder.windows("*")),
              (std::vector<std::u16string>{u".", u"..", u"A.txt", u"a.TXT", u"b.txt", u"c.dat", u"Sub"}));
    EXPECT_EQ(listing(folder.windows("*.txt")), (std::vector<std::u16string>{u"A.txt", u"a.TXT", u"b.txt"}));
    EXPECT_EQ(listing(folder.windows("a.TXT")), (std::vector<std::u16string>{u"a.TXT"})); // the exact name wins
    EXPECT_EQ(listing(folder.windows("SUB")), (std::vector<std::u16string>{u"Sub"}));     // else any case

    WIN32_FIND_DATAW data{};
    // Two failures that look alike by their return value: the folder exists but nothing in it
    // matches, or the folder itself is missing. Only the last error tells them apart.
    EXPECT_EQ(FindFirstFileW(folder.windows("*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(folder.windows("missing\\*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    folder.write("big", std::string(5000, 'x'));
    HANDLE h = FindFirstFileW(folder.windows("big").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5000u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    // A FILETIME counts units of 100 ns from 1601, and its low half wraps after about 429 seconds.
    // A zero high half would thus mean a time within the first minutes of 1601, that is, one that
    // was never filled in.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    // A search without wildcards gives its one match and then ends like any other.
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_TRUE(FindClose(h));
    // The first close ended the handle, so a second close of the same value has to be reported as
    // a failure.
    EXPECT_FALSE(FindClose(h));
}

TEST_F(FileSystemApi, CreateRemoveDeleteAndMove)
{
    const auto w = [&](const char* name) { return folder.windows(name); };
    EXPECT_TRUE(CreateDirectoryW(w("d").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(w("d").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last part of a path is created; "x" is missing, so nothing is made.
    EXPECT_FALSE(CreateDirectoryW(w("x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    folder.write("d/f", "data");
    EXPECT_FALSE(RemoveDirectoryW(w("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(w("d/f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(DeleteFileW(w("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    folder.write("other", "other");
    // rename() on its own would silently replace the target, so the refusal is checked together
    // with the content of "other", which must be untouched.
    EXPECT_FALSE(MoveFileW(w("d/f").c_str(), w("other").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(folder.read("other"), "other");
    EXPECT_TRUE(MoveFileW(w("d/f").c_str(), w("moved").c_str()));
    EXPECT_EQ(folder.read("moved"), "data");
    EXPECT_FALSE(MoveFileW(w("d/f").c_str(), w("again").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // "d" is empty by now, since its file went to "moved". That is why removing it can succeed
    // after the link is gone.
    fs::create_directory_symlink(folder.native("d"), folder.native("link"));
    EXPECT_TRUE(RemoveDirectoryW(w("link").c_str())); // the link goes, not its target
    EXPECT_TRUE(folder.exists("d"));
    EXPECT_TRUE(RemoveDirectoryW(w("d").c_str()));
    EXPECT_TRUE(DeleteFileW(w("moved").c_str()));
    EXPECT_FALSE(DeleteFileW(w("moved").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileSystemApi, MoveWithFlags)
{
    const auto w = [&](const char* name) { return folder.windows(name); };
    struct Case {
        const char* what;
        DWORD flags;
        std::function<void()> before; // "from" holds "new" already
        DWORD error;                  // 0: moved
        const char* target;           // what "to" holds afterwards (null: a folder or nothing)
    };
    const DWORD replace = MOVEFILE_REPLACE_EXISTING;
    const DWORD durable = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const Case cases[] = {
        {"a new name", 0, [] {}, 0, "new"},
        {"a new name, durably", MOVEFILE_WRITE_THROUGH, [] {}, 0, "new"},
        {"an existing file without replacing", 0, [&] { folder.write("to", "old"); }, ERROR_ALREADY_EXISTS, "old"},
        {"an existing file replaced", replace, [&] { folder.write("to", "old"); }, 0, "new"},
        {"an existing file replaced durably", durable, [&] { folder.write("to", "old"); }, 0, "new"},
        {"a read-only file is not replaced", durable,
         [&] {
             folder.write("to", "old");
             fs::permissions(folder.native("to"), fs::perms(0444));
         },
         ERROR_ACCESS_DENIED, "old"},
        {"a folder is not replaced", durable, [&] { fs::create_directory(folder.native("to")); }, ERROR_ACCESS_DENIED,
         nullptr},
        {"no source", durable, [&] { fs::remove(folder.native("from")); }, ERROR_FILE_NOT_FOUND, nullptr},
        {"a flag of no meaning here", 0x4, [] {}, ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one pair of names, so each starts without "to" and with a fresh "from";
        // what the case before left must not decide this one. The case's own step runs last and
        // may take "from" away again.
        fs::remove_all(folder.native("to"));
        folder.write("from", "new");
        c.before();
        const BOOL moved = MoveFileExW(w("from").c_str(), w("to").c_str(), c.flags);
        if (c.error) {
            EXPECT_FALSE(moved);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            EXPECT_TRUE(moved);
            EXPECT_FALSE(folder.exists("from"));
        }
        if (c.target) {
            EXPECT_EQ(folder.read("to"), c.target);
        }
        // Gives the owner's bits back after the case that set 0444. The overload with an error
        // code is needed because the throwing one would end the test where "to" doesn't exist.
        std::error_code none; // "to" may be missing
        fs::permissions(folder.native("to"), fs::perms::owner_all, fs::perm_options::add, none);
    }
}

TEST_F(FileSystemApi, MoveToAnotherFileSystemOnlyWhenCopyingIsAllowed)
{
    // mkdtemp writes the final name over the X characters in place, so the string must be
    // writable, and from then on it holds the real path.
    std::string other = "/dev/shm/zelk-move-XXXXXX";
    ASSERT_NE(::mkdtemp(other.data()), nullptr);
    // Set up right after the folder is made, so it is removed on each way out, including the skip
    // and a failed assertion, both of which return early.
    const platform::ScopeExit removed([&] {
        std::error_code ignored;
        fs::remove_all(other, ignored);
    });
    struct stat here {
    }, there{};
    ASSERT_EQ(::stat(folder.native().c_str(), &here), 0);
    ASSERT_EQ(::stat(other.c_str(), &there), 0);
    // On one device a plain rename would succeed, and the refusals expected below could not occur.
    if (here.st_dev == there.st_dev) {
        GTEST_SKIP() << "the temporary folder and /dev/shm are one file system here";
    }
    folder.write("from", "new");
    std::ofstream(other + "/to") << "old";
    const auto from = folder.windows("from");
    const auto to = platform::fromUtf8(other + "/to");
    // Opens the file anew on each call, so it sees a target that was replaced by another file. The
    // unnamed stream lives until the end of the full expression, long enough for the string to be
    // built from its buffer.
    auto read = [&] { return std::string(std::istreambuf_iterator<char>(std::ifstream(other + "/to").rdbuf()), {}); };

    // The two permissions are independent. Replacing without copying fails on the device, copying
    // without replacing fails on the existing target, and only both together move the file. The
    // old content is checked in between, because a refused move must not have begun to write.
    EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read(), "old");
    EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(),
                            MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(read(), "new");
    EXPECT_FALSE(folder.exists("from"));
    // A cross-device move has to copy first. Anything beyond the target itself would be a partial
    // or temporary copy left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(other)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no copy is left beside the target";
}

// Records the calls of a copy's progress routine and chooses its answer. The copy passes the
// object back through the untyped data argument, so the object must outlive the CopyFileExW call.
struct Progress {
    std::vector<DWORD> reasons;
    std::vector<int64_t> transferred;
    DWORD answer = PROGRESS_CONTINUE;
    size_t answerAfter = 0; // calls before the answer is given

    static DWORD routine(LARGE_INTEGER total, LARGE_INTEGER moved, LARGE_INTEGER, LARGE_INTEGER, DWORD stream,
                         DWORD reason, HANDLE, HANDLE, LPVOID data)
    {
        auto* self = static_cast<Progress*>(data);
        EXPECT_EQ(stream, 1u);
        // Ties the routine to the 2621440-byte source of the copy test; a copy of another size
        // would fail here.
        EXPECT_EQ(total.QuadPart, 2621440);
        self->reasons.push_back(reason);
        self->transferred.push_back(moved.QuadPart);
        // The call is recorded first, so it counts itself. With answerAfter 1, the first call
        // compares 1 > 1 and continues, the second compares 2 > 1 and gives the answer; with 0,
        // the first call already does.
        return self->reasons.size() > self->answerAfter ? self->answer : PROGRESS_CONTINUE;
    }
};

TEST_F(FileSystemApi, CopyWithProgress)
{
    folder.write("src", std::string(2621440, 's')); // two and a half chunks
    ::chmod(folder.native("src").c_str(), 0640);
    const auto src = folder.windows("src");

    Progress all;
    ASSERT_TRUE(CopyFileExW(src.c_str(), folder.windows("dst").c_str(), &Progress::routine, &all, nullptr, 0));
    // One call announces the stream with nothing copied, then one follows each chunk of 1048576
    // bytes. The last chunk is the half: 2621440 - 2097152 = 524288 bytes.
    EXPECT_EQ(all.reasons, (std::vector<DWORD>{CALLBACK_STREAM_SWITCH, 0, 0, 0}));
    EXPECT_EQ(all.transferred, (std::vector<int64_t>{0, 1048576, 2097152, 2621440}));
    EXPECT_EQ(fs::file_size(folder.native("dst")), 2621440u);
    struct stat a {};
    struct stat b {};
    ::stat(folder.native("src").c_str(), &a);
    ::stat(folder.native("dst").c_str(), &b);
    // The copy takes over the permission bits and the modification time; the time is compared in
    // whole seconds.
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);

    Progress quiet;
    quiet.answer = PROGRESS_QUIET;
    quiet.answerAfter = 1;
    ASSERT_TRUE(CopyFileExW(src.c_str(), folder.windows("q").c_str(), &Progress::routine, &quiet, nullptr, 0));
    // The quiet answer comes with the second call, after the first chunk. No further call may
    // follow, yet the copy still has to run to its full size.
    EXPECT_EQ(quiet.reasons.size(), 2u);
    EXPECT_EQ(fs::file_size(folder.native("q")), 2621440u);

    // Both answers come after one chunk was written, so "c" has existed in part by then; neither
    // may leave it behind.
    for (DWORD stop : {PROGRESS_CANCEL, PROGRESS_STOP}) {
        Progress cancel;
        cancel.answer = stop;
        cancel.answerAfter = 1;
        EXPECT_FALSE(CopyFileExW(src.c_str(), folder.windows("c").c_str(), &Progress::routine, &cancel, nullptr, 0));
        EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
        EXPECT_FALSE(folder.exists("c"));
    }
    // The flag is set before the call, so the copy has to look at it even when there is no routine
    // to ask.
    BOOL cancelled = TRUE;
    EXPECT_FALSE(CopyFileExW(src.c_str(), folder.windows("c").c_str(), nullptr, nullptr, &cancelled, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);

    folder.write("small", "new");
    EXPECT_FALSE(CopyFileW(folder.windows("small").c_str(), folder.windows("dst").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFileW(folder.windows("small").c_str(), folder.windows("dst").c_str(), FALSE));
    EXPECT_EQ(folder.read("dst"), "new");
    // Opening the target with truncation would empty the source, as they are one file. The copy
    // must notice this before it writes, which the unchanged content proves.
    EXPECT_FALSE(CopyFileW(folder.windows("small").c_str(), folder.windows("small").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(folder.read("small"), "new");
    EXPECT_FALSE(CopyFileW(folder.windows().c_str(), folder.windows("d2").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CopyFileW(folder.windows("none").c_str(), folder.windows("d2").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ::chmod(folder.native("dst").c_str(), 0444);
    // "dst" has just been set to 0444: a read-only target is refused even though overwriting is
    // allowed.
    EXPECT_FALSE(CopyFileW(src.c_str(), folder.windows("dst").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileSystemApi, FolderBuffersHaveNoFixedLimit)
{
    // A working folder longer than 260 characters.
    std::string deep = folder.native();
    // Adds 500 characters: ten parts of 16 ("/folder-number-0") and twenty of 17, well past
    // MAX_PATH, while no single part comes near the limit for one name.
    for (int i = 0; i < 30; ++i) {
        deep += "/folder-number-" + std::to_string(i);
    }
    fs::create_directories(deep);
    // The working folder belongs to the whole process. It is kept here and set back before the
    // temporary folder goes, since later tests would otherwise run in a folder that no longer
    // exists.
    const fs::path before = fs::current_path();
    ASSERT_TRUE(SetCurrentDirectoryW(platform::fromUtf8(deep).c_str()));
    // With too small a buffer the answer is the size needed including the closing null; on success
    // it is the length without it. Hence needed - 1 from the second call, and the resize that
    // drops the null before comparing.
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    EXPECT_GT(needed, MAX_PATH);
    std::u16string text(needed, u'\0');
    EXPECT_EQ(GetCurrentDirectoryW(needed, text.data()), needed - 1);
    text.resize(needed - 1);
    EXPECT_EQ(text, platform::fromNative(deep));
    fs::current_path(before);

    EXPECT_FALSE(SetCurrentDirectoryW(folder.windows("none").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ScopedEnv tmp("TMPDIR", folder.native());
    char16_t small[4];
    // The same two-step size rule as for the current folder, here with a buffer that exists but is
    // too short. The path comes from TMPDIR and ends in a backslash, which the variable doesn't
    // have.
    const DWORD size = GetTempPathW(4, small);
    std::u16string temp(size, u'\0');
    EXPECT_EQ(GetTempPathW(size, temp.data()), size - 1);
    temp.resize(size - 1);
    EXPECT_EQ(temp, platform::fromNative(folder.native()) + u"\\");

    const auto path = folder.windows();
    std::u16string longName(path.size() + 1, u'\0');
    EXPECT_EQ(GetLongPathNameW(path.c_str(), longName.data(), DWORD(longName.size())), path.size());
    EXPECT_EQ(GetLongPathNameW(folder.windows("none").c_str(), longName.data(), DWORD(longName.size())), 0u);
}

TEST_F(FileSystemApi, KnownFoldersFromTheEnvironment)
{
    ScopedEnv home("HOME", folder.native("home"));
    ScopedEnv data("XDG_DATA_HOME", folder.native("data"));
    platform::setStateRoot(folder.native("state"));
    std::u16string path;

    // The folder isn't there yet and creation wasn't asked for, so this must fail and create
    // nothing. The next call adds the flag and has to make "home" as well as "Documents".
    EXPECT_EQ(platform::knownFolderPath(CSIDL_PERSONAL, SHGFP_TYPE_CURRENT, path), static_cast<HRESULT>(0x80004005u));
    EXPECT_EQ(platform::knownFolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, path), 0);
    EXPECT_EQ(path, platform::fromNative(folder.native("home/Documents")));
    EXPECT_TRUE(fs::is_directory(folder.native("home/Documents")));

    EXPECT_EQ(platform::knownFolderPath(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_DEFAULT, path), 0);
    EXPECT_EQ(path, platform::fromNative(folder.native("data")));
    EXPECT_EQ(platform::knownFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, path), 0);
    EXPECT_EQ(path, platform::fromNative(folder.native("state/data")));

    // Codes of the form 0x8007xxxx carry a Windows error in their low 16 bits: 0x57 is 87, an
    // invalid parameter. Both an unsupported folder number and an unsupported type argument end in
    // it.
    EXPECT_EQ(platform::knownFolderPath(0x26, SHGFP_TYPE_CURRENT, path), static_cast<HRESULT>(0x80070057u));
    EXPECT_EQ(platform::knownFolderPath(CSIDL_PERSONAL, 2, path), static_cast<HRESULT>(0x80070057u));

    folder.write("blocked", "a file where the folder would be");
    // Shadows the value set at the top of the test. The path runs through a plain file, so
    // creating it can't succeed, and the low half of the result is 3, path not found.
    ScopedEnv blocked("XDG_DATA_HOME", folder.native("blocked/sub"));
    EXPECT_EQ(platform::knownFolderPath(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, path),
              static_cast<HRESULT>(0x80070003u));
    // A file named "data" in the state root: no folder (ERROR_DIRECTORY), not a denied access.
    fs::create_directories(folder.native("filled"));
    folder.write("filled/data", "a file where the data folder would be");
    platform::setStateRoot(folder.native("filled"));
    EXPECT_EQ(platform::knownFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, path),
              static_cast<HRESULT>(0x8007010Bu));
    // The state root is not tied to the fixture. Left alone, it would point later tests into a
    // temporary folder that is already gone.
    platform::setStateRoot({});
}

// A sub-folder of a well-known folder: made with what is missing of it when asked, refused when
// it is rooted or missing and not to be made; each failure also leaves its Windows error.
TEST_F(FileSystemApi, AKnownFolderWithASubFolder)
{
    platform::setStateRoot(folder.native("state"));
    WCHAR path[MAX_PATH] = {};
    // The creation flag travels in the same integer as the folder number, so leaving it out, as in
    // the first row of the table below, is what turns creation off.
    const int common = CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE;

    // None of the state root, "data" or the three parts of the sub-folder exists yet, so one call
    // has to make the whole chain. The result uses one form of path whichever separator the caller
    // wrote.
    EXPECT_EQ(SHGetFolderPathAndSubDirW(nullptr, common, nullptr, SHGFP_TYPE_CURRENT, u"Maker\\Product\\NV Data", path),
              0);
    EXPECT_EQ(std::u16string(path), platform::fromNative(folder.native("state/data/Maker/Product/NV Data")));
    EXPECT_TRUE(fs::is_directory(folder.native("state/data/Maker/Product/NV Data")));
    // Present already: the same answer.
    EXPECT_EQ(SHGetFolderPathAndSubDirW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                        u"Maker/Product/NV Data", path),
              0);
    EXPECT_EQ(std::u16string(path), platform::fromNative(folder.native("state/data/Maker/Product/NV Data")));
    // No sub-folder: the folder itself.
    EXPECT_EQ(SHGetFolderPathAndSubDirW(nullptr, common, nullptr, SHGFP_TYPE_CURRENT, nullptr, path), 0);
    EXPECT_EQ(std::u16string(path), platform::fromNative(folder.native("state/data")));

    struct Case {
        const char* what;
        int folder;
        const char16_t* sub;
        HRESULT result;
        DWORD error;
    };
    // MAX_PATH characters are too many by themselves: together with the closing null they overflow
    // the buffer before the folder's own path is added.
    const std::u16string longSub(MAX_PATH, u'x');
    folder.write("state/data/file", "a file where a folder would be");
    // The result and the last error must agree: the low 16 bits of the result are the error, as
    // with 0xCE and 206. A rooted or drive path is refused even with the creation flag, so a
    // sub-folder can't lead out of the known folder.
    const Case cases[] = {
        {"missing, not to be made", CSIDL_COMMON_APPDATA, u"Other", static_cast<HRESULT>(0x80070003u), 3},
        {"rooted", common, u"\\etc", static_cast<HRESULT>(0x80070057u), 87},
        {"with a drive", common, u"C:\\etc", static_cast<HRESULT>(0x80070057u), 87},
        {"a file in the way", common, u"file\\inner", static_cast<HRESULT>(0x80070003u), 3},
        {"too long", common, longSub.c_str(), static_cast<HRESULT>(0x800700CEu), 206},
        {"unknown folder", 0x26, u"A", static_cast<HRESULT>(0x80070057u), 87},
    };
    for (const Case& c : cases) {
        // Both values are set to something the call must change: a stale error can't pass for the
        // expected one, and the 'x' shows that a failure really empties the caller's buffer.
        SetLastError(0);
        path[0] = u'x';
        EXPECT_EQ(SHGetFolderPathAndSubDirW(nullptr, c.folder, nullptr, SHGFP_TYPE_CURRENT, c.sub, path), c.result)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(path[0], u'\0') << c.what;
    }
    platform::setStateRoot({});
}

TEST_F(FileSystemApi, VolumesAndNesting)
{
    DWORD length = 0;
    EXPECT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, &length, nullptr, nullptr, 0));
    EXPECT_GT(length, 0u);
    // The root must end in a separator, and a forward slash will do. Without one, as in "C:"
    // below, the name is invalid.
    EXPECT_TRUE(
        GetVolumeInformationW((folder.windows() + u"/").c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(GetVolumeInformationW(u"C:", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(GetVolumeInformationW(u"\\\\server\\share\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));

    fs::create_directories(folder.native("a/b"));
    // "ab" starts with the same letters as "a" but lies beside it; a comparison of bare string
    // prefixes would wrongly call it nested. The outer folder is the first argument, so swapping
    // the two changes the answer.
    fs::create_directories(folder.native("ab"));
    EXPECT_TRUE(platform::isSameOrInside(folder.windows("a"), folder.windows("a/b")));
    EXPECT_TRUE(platform::isSameOrInside(folder.windows("a"), folder.windows("a")));
    EXPECT_FALSE(platform::isSameOrInside(folder.windows("a"), folder.windows("ab")));
    EXPECT_FALSE(platform::isSameOrInside(folder.windows("a/b"), folder.windows("a")));
    EXPECT_FALSE(platform::isSameOrInside(folder.windows("a"), folder.windows("none")));
}

// A replacement puts the whole new content in place of the file a path leads to, or leaves
// everything as it was: a link stays a link, the file keeps its permission bits, no temporary
// stays behind, and what may not be replaced is refused before anything is written.
TEST_F(FileSystemApi, AReplacementIsWholeOrNothing)
{
    struct Case {
        const char* what;
        std::function<void(const ZelkTest::TempFolder&)> before;
        const char* target;
        DWORD begun;         // begin's answer
        bool committed;      // committed (else abandoned)
        const char* file;    // the file the target leads to
        const char* content; // its content afterwards (null: none)
    };
    auto old = [](const ZelkTest::TempFolder& f) {
        f.write("data/file", "old");
        fs::permissions(f.native("data/file"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    };
    // The link's target is relative, so it is resolved from the folder that holds the link, not
    // from the working folder.
    auto linked = [old](const ZelkTest::TempFolder& f) {
        old(f);
        fs::create_symlink("data/file", f.native("link"));
    };
    const Case cases[] = {
        {"a new file", [](const ZelkTest::TempFolder& f) { fs::create_directory(f.native("data")); }, "data/file",
         ERROR_SUCCESS, true, "data/file", "new"},
        {"an old file", old, "data/file", ERROR_SUCCESS, true, "data/file", "new"},
        {"through a link", linked, "link", ERROR_SUCCESS, true, "data/file", "new"},
        {"abandoned", linked, "link", ERROR_SUCCESS, false, "data/file", "old"},
        {"a link to nothing yet",
         [](const ZelkTest::TempFolder& f) {
             fs::create_directory(f.native("data"));
             fs::create_symlink("data/file", f.native("link"));
         },
         "link", ERROR_SUCCESS, true, "data/file", "new"},
        {"no folder", [](const ZelkTest::TempFolder&) {}, "data/file", ERROR_PATH_NOT_FOUND, false, "data/file",
         nullptr},
        {"a folder", [](const ZelkTest::TempFolder& f) { fs::create_directories(f.native("data/file")); }, "data/file",
         ERROR_ACCESS_DENIED, false, "data/file", nullptr},
        {"a read-only file",
         [](const ZelkTest::TempFolder& f) {
             f.write("data/file", "old");
             fs::permissions(f.native("data/file"), fs::perms::owner_read);
         },
         "data/file", ERROR_ACCESS_DENIED, false, "data/file", "old"},
        {"a loop of links",
         [](const ZelkTest::TempFolder& f) {
             fs::create_symlink("loop2", f.native("loop1"));
             fs::create_symlink("loop1", f.native("loop2"));
         },
         "loop1", ERROR_PATH_NOT_FOUND, false, "loop1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, because the listings before and after are compared
        // whole.
        ZelkTest::TempFolder f;
        c.before(f);
        // Despite its name it is called again after the replacement. It is sorted because
        // directory iteration has no defined order, and recursive so that a temporary beside the
        // real file inside "data" would show up.
        const auto entriesBefore = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::recursive_directory_iterator(f.native())) {
                names.push_back(entry.path().string());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = entriesBefore();
        std::error_code unreadable; // a loop of links has no status
        const bool existed = fs::exists(f.native(c.file), unreadable);
        const fs::perms mode = existed ? fs::status(f.native(c.file)).permissions() : fs::perms::none;
        // Taken just before the replacement, whose block below ends before the second count. By
        // then its destructor has run, so a descriptor it kept would show.
        const std::set<int> descriptors = ZelkTest::openDescriptors();
        {
            platform::FileReplacement replacement;
            ASSERT_EQ(replacement.begin(f.windows(c.target)), c.begun);
            if (c.begun == ERROR_SUCCESS) {
                // The target is followed to the real file, so for "link" this is the path of
                // "data/file". Renaming over the link itself would destroy the link and leave the
                // file old.
                EXPECT_EQ(replacement.nativeTarget(), f.native(c.file));
                EXPECT_EQ(replacement.write("new"), ERROR_SUCCESS);
                if (c.committed) {
                    EXPECT_EQ(replacement.commit(), ERROR_SUCCESS);
                }
            }
        }
        EXPECT_EQ(ZelkTest::openDescriptors(), descriptors) << "the temporary's descriptor went with it";
        if (c.content) {
            EXPECT_EQ(f.read(c.file), c.content);
        }
        if (existed && c.content) {
            EXPECT_EQ(fs::status(f.native(c.file)).permissions(), mode);
        }
        if (!c.committed) {
            EXPECT_EQ(entriesBefore(), before) << "nothing changed";
        } else if (std::string(c.target) == "link") {
            EXPECT_TRUE(fs::is_symlink(f.native("link")));
        }
        // A commit adds one entry just where there was no file: "a new file" goes from one entry
        // (the folder) to two. Over an existing file, or without a commit, the count stays.
        EXPECT_EQ(entriesBefore().size(), before.size() + (existed || !c.committed ? 0 : 1)) << "no temporary stays";
    }
}

// A link that leads to something that is no regular file (a device) is refused, the device
// left as it was; a file that must not be there yet is not replaced.
TEST_F(FileSystemApi, AReplacementWritesOnlyIntoRegularFiles)
{
    fs::create_symlink("/dev/null", folder.native("null"));
    // The same object is used twice: after a refused begin it must be ready to begin again.
    platform::FileReplacement replacement;
    EXPECT_EQ(replacement.begin(folder.windows("null")), ERROR_ACCESS_DENIED);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    folder.write("there", "old");
    // The begin succeeds although the file exists; whether an existing file may be replaced is
    // decided at the commit. The test looks at the folder while the object is still alive, so the
    // refused commit can't rely on the destructor to hide a named temporary.
    ASSERT_EQ(replacement.begin(folder.windows("there")), ERROR_SUCCESS);
    ASSERT_EQ(replacement.write("new"), ERROR_SUCCESS);
    EXPECT_EQ(replacement.commit(platform::FileReplacement::Existing::refuse), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(folder.read("there"), "old");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"null", "there"}));
}

// On a file system that keeps no permission bits (a FAT mount refuses fchmod), the file is
// replaced all the same and the bits it could not take are said; bits that need no change are
// not set at all, so such a file system gives no warning for them.
TEST_F(FileSystemApi, AReplacementGoesOnWhereTheModeCannotBeSet)
{
    struct Case {
        mode_t oldMode;
        int refusal;
        DWORD said;
    };
    // With this umask a file created with 0666 gets 0644. That fixes the starting mode of the
    // temporary: an old file of 0644 needs no change, so its refusal is never met, while one of
    // 0600 does.
    const mode_t umaskWas = ::umask(022);
    // Setting a function hands back the one before it, which is kept for the end of the test.
    const platform::ChangeFileMode was = platform::setChangeFileMode(nullptr);
    for (const Case c : {Case{0600, ENOTSUP, ERROR_NOT_SUPPORTED}, Case{0600, EPERM, ERROR_ACCESS_DENIED},
                         Case{0644, ENOTSUP, ERROR_SUCCESS}, Case{0600, 0, ERROR_SUCCESS}}) {
        SCOPED_TRACE(testing::Message() << std::oct << c.oldMode << std::dec << " refused with " << c.refusal);
        // The lambda captures nothing and reaches the refusal through a static. An initializer
        // would run only on the first pass, so the value is assigned separately each time.
        static int refusal = 0;
        refusal = c.refusal;
        platform::setChangeFileMode(
            [](int fd, uint32_t mode) { return refusal ? refusal : (::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno); });
        folder.write("there", "old");
        ASSERT_EQ(::chmod(folder.native("there").c_str(), c.oldMode), 0);
        platform::FileReplacement replacement;
        ASSERT_EQ(replacement.begin(folder.windows("there")), ERROR_SUCCESS);
        ASSERT_EQ(replacement.write("new"), ERROR_SUCCESS);
        EXPECT_EQ(replacement.commit(), ERROR_SUCCESS);
        EXPECT_EQ(folder.read("there"), "new");
        EXPECT_EQ(replacement.modeNotKept(), c.said);
        struct stat st {};
        ASSERT_EQ(::stat(folder.native("there").c_str(), &st), 0);
        // A refused change leaves the 0644 of the new file, so the old 0600 is lost on disk;
        // replacedMode() still tells it, for a caller that wants to report or restore it.
        EXPECT_EQ(st.st_mode & 0777, c.said == ERROR_SUCCESS ? c.oldMode : 0644);
        if (c.said != ERROR_SUCCESS) {
            EXPECT_EQ(replacement.replacedMode(), c.oldMode);
        }
        EXPECT_EQ(folder.names(), std::vector<std::string>{"there"});
    }
    platform::setChangeFileMode(was);
    ::umask(umaskWas);
}

// A process killed in the middle of a replacement leaves the folder as it was: the file there
// (or none) and no temporary of its own.
TEST_F(FileSystemApi, AReplacementKilledBeforeItsCommitLeavesNothing)
{
    struct Case {
        const char* what;
        bool existing;
    };
    for (const Case& c : {Case{"over an existing file", true}, Case{"of a file not there yet", false}}) {
        SCOPED_TRACE(c.what);
        ZelkTest::TempFolder f;
        f.write("other", "x");
        if (c.existing) {
            f.write("image", "old");
        }
        const std::vector<std::string> before = f.names();
        // Starts the "replacing" role in a process of its own, since a kill has to end the writer
        // without running destructors. Cleaning up can then only come from how the temporary was
        // made.
        ZelkTest::Child child("replacing", f.native("image"));
        ASSERT_EQ(child.receive(), 'W') << "the child is writing its temporary";
        ASSERT_EQ(::kill(pid_t(GetProcessId(child.process())), SIGKILL), 0);
        // An end by signal is reported as 128 plus its number, here 128 + 9 = 137. Waiting for it
        // first ensures that the system has closed the child's descriptors before the folder is
        // listed.
        EXPECT_EQ(child.finish(), 128u + SIGKILL);
        EXPECT_EQ(f.names(), before);
        if (c.existing) {
            EXPECT_EQ(f.read("image"), "old");
        }
    }
}

// The lock a writer of a named temporary holds on it while it runs (win32/files/FileSystem.cpp): one
// byte below the share bytes, which the system drops when the writer ends.
bool holdAsWriter(int fd)
{
    // The zeroed structure matters: open file description locks require l_pid to be 0 and fail
    // with EINVAL otherwise.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A lock may lie beyond the end of a file, so this position near the largest offset needs no
    // data there and doesn't touch any content.
    lock.l_start = std::numeric_limits<off_t>::max() - 16;
    lock.l_len = 1;
    // The lock belongs to the open file, not to the process, so it also conflicts with another
    // open of the file in this same process. The test depends on that: an ordinary F_SETLK lock
    // would not stop its own replacement. The call doesn't wait if the lock is taken.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// What replacements of a file killed before their commit left is removed by the next
// replacement of that file: its named temporaries that no writer holds (looked up by name, up
// to the first name that is not there), and the file itself when it is an empty placeholder of a
// process that ended. A held temporary, an entry of another kind under such a name and the
// leftovers of other files stay.
TEST_F(FileSystemApi, AReplacementRemovesWhatKilledReplacementsOfItsFileLeft)
{
    // Together with the folder and the link made below, the numbers 0 to 5 have no gap. Number 5
    // comes after three entries that must stay, so it goes only if the search passes over them
    // instead of ending there.
    for (const char* name : {".image.tmp-0", ".image.tmp-1", ".image.tmp-2", ".image.tmp-5", ".list.csv.tmp-0"}) {
        folder.write(name, "stale");
    }
    // Opened for writing as well, because a write lock needs a writable descriptor. It stays open
    // until the replacement is done, since closing it drops the lock.
    const int writer = ::open(folder.native(".image.tmp-1").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(holdAsWriter(writer));
    fs::create_directory(folder.native(".image.tmp-3"));                       // a folder is never removed
    fs::create_symlink(folder.native("other"), folder.native(".image.tmp-4")); // nor a link
    folder.write("other", "x");
    folder.write("image", "old");
    {
        platform::FileReplacement replacement;
        ASSERT_EQ(replacement.beginNative(folder.native("image")), ERROR_SUCCESS);
        ASSERT_EQ(replacement.write("new"), ERROR_SUCCESS);
        ASSERT_EQ(replacement.commit(), ERROR_SUCCESS);
    }
    ::close(writer);
    // Of the temporaries for "image", 0, 2 and 5 are gone; 1 is held, 3 is a folder and 4 a link.
    // "other" is here too, so the link wasn't followed.
    std::vector<std::string> expected = {".image.tmp-1",    ".image.tmp-3", ".image.tmp-4",
                                         ".list.csv.tmp-0", "image",        "other"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
    EXPECT_EQ(folder.read("image"), "new");

    // Placeholders: a file that must not be there yet takes the place of an empty one whose
    // process has ended; one with data, or of a process that runs, stays in its way.
    const std::string dead = std::to_string(endedProcess());
    // The parent of the test stands for a process that still runs; its id is a real one without
    // starting another child.
    const std::string alive = std::to_string(::getppid());
    // The owner is the process id as text in an extended attribute. Only an empty file whose owner
    // has ended gives way; "12x" is no process id and must not be read as 12, so that file stays.
    const struct {
        const char* name;
        const char* content;
        std::string owner;
        DWORD committed;
    } placeholders[] = {{"stale.img", "", dead, ERROR_SUCCESS},
                        {"written.img", "data", dead, ERROR_ALREADY_EXISTS},
                        {"held.img", "", alive, ERROR_ALREADY_EXISTS},
                        {"garbled.img", "", "12x", ERROR_ALREADY_EXISTS}};
    for (const auto& p : placeholders) {
        SCOPED_TRACE(p.name);
        folder.write(p.name, p.content);
        ASSERT_EQ(::setxattr(folder.native(p.name).c_str(), platform::placeholderAttribute, p.owner.data(),
                             p.owner.size(), 0),
                  0)
            << "this file system keeps no extended attributes";
        platform::FileReplacement replacement;
        ASSERT_EQ(replacement.beginNative(folder.native(p.name)), ERROR_SUCCESS);
        ASSERT_EQ(replacement.write("image"), ERROR_SUCCESS);
        EXPECT_EQ(replacement.commit(platform::FileReplacement::Existing::refuse), p.committed);
        // A refused commit has to leave the earlier content, whether that was "data" or nothing.
        EXPECT_EQ(folder.read(p.name), p.committed == ERROR_SUCCESS ? "image" : p.content);
    }
}

// The leftovers are found without reading the folder: in a folder this user may write but not
// list, a replacement removes its file's leftover and puts the file in place.
TEST_F(FileSystemApi, AReplacementFindsItsLeftoversWithoutReadingTheFolder)
{
    // Mode 0333 allows creating, removing and opening entries by name but not listing them. A
    // leftover can thus be found only by trying its expected name.
    const std::string hidden = folder.native("unlisted");
    fs::create_directory(hidden);
    // The user the replacement runs as may differ from the owner, and needs search permission on
    // the outer folder to reach the inner one.
    fs::permissions(folder.native(), fs::perms(0755));
    {
        std::ofstream(hidden + "/.list.csv.tmp-0") << "stale";
    }
    ::chmod((hidden + "/.list.csv.tmp-0").c_str(), 0644);
    ::chmod(hidden.c_str(), 0333);
    // Root isn't bound by permission bits and could list the folder anyway, which would make the
    // test pass for the wrong reason. The work therefore runs without privileges and hands back
    // one yes or no.
    const bool replaced = ZelkTest::runUnprivileged([&] {
        platform::FileReplacement replacement;
        return replacement.beginNative(hidden + "/list.csv") == ERROR_SUCCESS &&
               replacement.write("list") == ERROR_SUCCESS && replacement.commit() == ERROR_SUCCESS;
    });
    ::chmod(hidden.c_str(), 0755);
    // Checked only after the mode is 0755 again, so a failure here still leaves a folder that can
    // be listed.
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(fs::exists(hidden + "/.list.csv.tmp-0"));
    EXPECT_EQ(folder.read("unlisted/list.csv"), "list");
}

// The temporary opens again by its path before the commit (a writer that takes it by path), and
// what is written through that open is what takes the file's place.
TEST_F(FileSystemApi, AReplacementsTemporaryOpensByItsPath)
{
    folder.write("image", "old");
    platform::FileReplacement replacement;
    ASSERT_EQ(replacement.beginNative(folder.native("image")), ERROR_SUCCESS);
    {
        // The block closes the stream, which flushes the text into the temporary before the target
        // is checked and the commit made.
        std::ofstream out(replacement.nativeTemporary(), std::ios::binary);
        out << "written by path";
        ASSERT_TRUE(out.good());
    }
    // Nothing written through the path may show under the real name until the commit.
    EXPECT_EQ(folder.read("image"), "old");
    ASSERT_EQ(replacement.commit(), ERROR_SUCCESS);
    EXPECT_EQ(folder.read("image"), "written by path");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"image"});

    // A temporary without a name whose descriptor was taken and closed is gone: the commit
    // refuses, whatever file that descriptor's number leads to now.
    platform::FileReplacement taken;
    ASSERT_EQ(taken.beginNative(folder.native("image")), ERROR_SUCCESS);
    // A path under /proc/self/fd means that the temporary has no name and lives only through its
    // descriptor. Where the file system gave it a name instead, this part doesn't apply.
    if (taken.nativeTemporary().starts_with("/proc/self/fd/")) {
        ::close(taken.takeDescriptor());
        // open returns the lowest free number, so this may well get the one just closed. A commit
        // that trusted the bare number would then act on "image" itself, opened here for reading,
        // instead of on the lost temporary.
        const int other = ::open(folder.native("image").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(taken.commit(), ERROR_INVALID_HANDLE);
        ::close(other);
        EXPECT_EQ(folder.read("image"), "written by path");
        EXPECT_EQ(folder.names(), std::vector<std::string>{"image"});
    }
}

} // namespace FileSystemTest_test
