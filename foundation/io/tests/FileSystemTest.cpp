/*
 * Checks FileSystem and DirectoryIterator against real files in a temporary folder that is mapped
 * as drive C:. The tests set up and inspect files by native paths and call the library with
 * Windows paths, so each view checks the other. Failures are compared through thrown, which
 * reduces an exception to its message, code and kind, and Reporter logs the progress calls of a
 * copy. The drive table and the working directory belong to the whole process, so the fixture puts
 * them back after each test.
 */
#include "System/FileSystem.h"
#include "System/DirectoryIterator.h"
#include "System/Guid.h"

#include "Win32/Exception.h"
#include "win32/files/NativePath.h"
#include "win32/process/DebugOutput.h"
#include "win32/process/Root.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSystemTest_test {

namespace fs = std::filesystem;
using System::DirectoryIterator;
using System::FileSystem;
using System::Path;

const FileSystem& fileSystem()
{
    return FileSystem::instance();
}

std::string text(const Path& path)
{
    return Xtl::string_cast<std::string>(path.c_str());
}

// The message and the kind of what f throws.
struct Thrown {
    std::string message;
    DWORD win32 = 0; // the code of a Win32::Exception
    bool pathException = false;
};

// A Win32::Exception is looked for first, and pathException is set only when there is none, so at
// most one of the two kinds is reported. A win32 of 0 means that no such exception was thrown.
Thrown thrown(const std::function<void()>& f)
{
    const ZelkTest::Thrown t = ZelkTest::thrown(f);
    const auto* win32 = t.as<Win32::Exception>();
    return {t.message(), win32 ? win32->getCode() : 0, !win32 && t.as<Path::Exception>()};
}

using ZelkTest::ScopedEnv;

// The drive C: is the test's own folder.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::setDriveRoot(u'C', folder.native())); }
    void TearDown() override
    {
        // Some tests move the working directory into the temporary folder. It has to leave before
        // the folder member is destroyed, which happens after TearDown.
        fs::current_path(startFolder);
        platform::resetDriveTable();
    }

    // The result lies on the mapped drive: at("dir\\file") is C:\dir\file, which is dir/file in
    // the temporary folder.
    static Path at(const std::string& relative) { return Path("C:\\" + relative); }

    ZelkTest::TempFolder folder;
    // Taken when the fixture is constructed, before a test body can change the working directory.
    fs::path startFolder = fs::current_path();
};

// A reporter that records its calls and may throw from setPosition.
class Reporter : public App::ProgressReporter {
public:
    void setRange(int64_t minimum, int64_t maximum) override
    {
        calls.push_back("range " + std::to_string(minimum) + " " + std::to_string(maximum));
    }
    void setMessage(const Lang::String& message) override
    {
        calls.push_back("message " + Xtl::string_cast<std::string>(message));
    }
    void begin() override { calls.push_back("begin"); }
    void setPosition(int64_t position) override
    {
        // Recorded before the throw, so the log also shows the call that failed.
        calls.push_back("position " + std::to_string(position));
        if (throwOnPosition) {
            throw Lang::Exception("reporter failed");
        }
    }
    void end() override
    {
        calls.push_back("end");
        // Throws each time, so a copy that returns normally with this reporter also shows that
        // failures of end are held back.
        throw Lang::Exception("end is guarded");
    }

    std::vector<std::string> calls;
    bool throwOnPosition = false;
};

TEST_F(FileSystemTest, KindsOfPathsIncludingTheEmptyOne)
{
    folder.write("file", "x");
    fs::create_directory(folder.native("dir"));
    struct Case {
        Path path;
        bool exists, isFile, isDirectory, volume;
    };
    // The default path counts as an existing directory but names no volume. A missing file on C:
    // still has its volume, while the relative path and the unknown server have none.
    const Case cases[] = {
        {Path(), true, false, true, false},
        {at("file"), true, true, false, true},
        {at("dir"), true, false, true, true},
        {at("missing"), false, false, false, true},
        {Path("relative\\missing"), false, false, false, false},
        {Path("\\\\server\\share\\x"), false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileSystem().exists(c.path), c.exists) << text(c.path);
        EXPECT_EQ(fileSystem().isFile(c.path), c.isFile) << text(c.path);
        EXPECT_EQ(fileSystem().isDirectory(c.path), c.isDirectory) << text(c.path);
        EXPECT_EQ(fileSystem().volumeExists(c.path), c.volume) << text(c.path);
    }
}

TEST_F(FileSystemTest, TheEmptyPathIsNeverDeleted)
{
    folder.write("keep", "x");
    fileSystem().setWorkingDirectory(at(""));
    // If the delete took the default path for the working directory, it would reach the folder
    // that holds keep. deletePath refuses by throwing, while deleteFile just answers false.
    const Thrown t = thrown([] { fileSystem().deletePath(Path()); });
    EXPECT_TRUE(t.pathException);
    EXPECT_EQ(t.message, "Refusing to delete the working directory: in path string \"\"");
    EXPECT_TRUE(folder.exists("keep"));
    EXPECT_FALSE(fileSystem().deleteFile(Path()));
    EXPECT_TRUE(folder.exists("keep"));
}

TEST_F(FileSystemTest, WorkingModuleAndTemporaryFolders)
{
    std::string deep = "deep";
    // The 25 levels add 10 * 16 + 15 * 17 = 415 characters, well past the 260 checked below.
    for (int i = 0; i < 25; ++i) {
        deep += "/folder-number-" + std::to_string(i);
    }
    fs::create_directories(folder.native(deep));
    const Path deepPath(folder.windows(deep));
    fileSystem().setWorkingDirectory(deepPath);
    EXPECT_GT(Xtl::WString(fileSystem().getWorkingDirectory().c_str()).size(), 260u); // no 260 limit
    EXPECT_EQ(fs::current_path(), folder.native(deep));
    EXPECT_EQ(thrown([] { fileSystem().setWorkingDirectory(at("missing")); }).win32, ERROR_FILE_NOT_FOUND);

    const std::string module = text(fileSystem().getModuleFileName());
    // Either of two program names is accepted, since the module name is that of the test program
    // running.
    EXPECT_TRUE(module == "zelk_io_tests" || module == "zelk_io_w_tests") << module;
    EXPECT_TRUE(fileSystem().isFile(fileSystem().getModulePath() + fileSystem().getModuleFileName()));

    ScopedEnv tmp("TMPDIR", folder.native("tmp"));
    EXPECT_EQ(fileSystem().getTempDirectory(), at("tmp"));
    const Path first = fileSystem().getTempFileName();
    // The test never creates dir: a temporary file name is only composed, and the check at the end
    // confirms that no file appears under it.
    const Path second = fileSystem().getTempFileName(at("dir"));
    EXPECT_EQ(first.getParent(), at("tmp"));
    EXPECT_EQ(second.getParent(), at("dir"));
    for (const Path& name : {first.getName(), second.getName()}) {
        const std::string n = text(name);
        // A prefix of 11 characters, a GUID of 36 and a suffix of 4 make 51, so the GUID starts at
        // 11 and the suffix at 47.
        ASSERT_EQ(n.size(), 11u + 36u + 4u) << n;
        EXPECT_EQ(n.substr(0, 11), "Vorn-Tools-");
        EXPECT_EQ(n.substr(47), ".tmp");
        EXPECT_NO_THROW(System::Guid::fromString(Xtl::string_cast<Lang::String>(n.substr(11, 36))));
    }
    EXPECT_NE(first.getName(), second.getName());
    EXPECT_FALSE(fileSystem().exists(first));
}

TEST_F(FileSystemTest, WellKnownFoldersAndTheirFallback)
{
    ScopedEnv home("HOME", folder.native("home"));
    ScopedEnv data("XDG_DATA_HOME", folder.native("data"));
    ScopedEnv tmp("TMPDIR", folder.native());
    platform::setStateRoot(folder.native("state"));
    EXPECT_EQ(fileSystem().getUserDocsDirectory(), at("home\\Documents"));
    // Asking for the folder also creates it, as nothing in the test made home/Documents.
    EXPECT_TRUE(folder.exists("home/Documents"));
    EXPECT_EQ(fileSystem().getUserAppDataDirectory(), at("data"));
    EXPECT_EQ(fileSystem().getAllUsersAppDataDirectory(), at("state\\data"));
    EXPECT_TRUE(folder.exists("state/data"));

    // A folder whose name is no valid path falls back to the temporary folder.
    ScopedEnv badHome("HOME", folder.native("bad|home"));
    // The character | is allowed in a native name but not in a Windows path, so the home folder
    // cannot be expressed. TMPDIR is the root of C: here, which puts the fallback directly under
    // it.
    EXPECT_EQ(fileSystem().getUserDocsDirectory(), at("UserDocuments"));
    EXPECT_TRUE(folder.exists("UserDocuments"));
    ScopedEnv badData("XDG_DATA_HOME", folder.native("bad|data"));
    EXPECT_EQ(fileSystem().getUserAppDataDirectory(), at("ApplicationData"));

    // A folder that cannot be created.
    folder.write("blocked", "x");
    ScopedEnv blocked("XDG_DATA_HOME", folder.native("blocked/data"));
    // blocked is a file, so no folder can be made below it. The code is the HRESULT form of a
    // Win32 error: 0x8007 marks the Win32 facility and the low part, 3, is ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(thrown([] { fileSystem().getUserAppDataDirectory(); }).win32, 0x80070003u);
    // The fixture does not reset the state root, so the test does it for those that follow.
    platform::setStateRoot({});
}

TEST_F(FileSystemTest, CreateDirectoriesMakesOnlyTheMissingFolders)
{
    fs::create_directory(folder.native("a"));
    folder.write("a/keep", "kept");
    // a is there already with a file in it, so only b and c are to be made and the file must
    // survive.
    fileSystem().createDirectories(at("a\\b\\c"));
    EXPECT_TRUE(fs::is_directory(folder.native("a/b/c")));
    EXPECT_EQ(folder.read("a/keep"), "kept");
    EXPECT_NO_THROW(fileSystem().createDirectories(at("a\\b\\c")));
    EXPECT_NO_THROW(fileSystem().createDirectory(at("a")));
    EXPECT_NO_THROW(fileSystem().createDirectories(Path()));

    fileSystem().createDirectory(at("single"));
    EXPECT_TRUE(fs::is_directory(folder.native("single")));
    // createDirectory makes a single level, so the missing parent x is an error, where
    // createDirectories would make it.
    EXPECT_EQ(thrown([this] { fileSystem().createDirectory(at("x\\y")); }).win32, ERROR_PATH_NOT_FOUND);
    // Here a file stands where a folder is needed, first as a parent and then as the target
    // itself. Both give the same code, unlike an existing folder, which is accepted.
    EXPECT_EQ(thrown([this] { fileSystem().createDirectories(at("a\\keep\\z")); }).win32, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(thrown([this] { fileSystem().createDirectory(at("a\\keep")); }).win32, ERROR_ALREADY_EXISTS);
}

TEST_F(FileSystemTest, DeletingFilesAndTrees)
{
    folder.write("f", "x");
    EXPECT_TRUE(fileSystem().deleteFile(at("f")));
    // A file that is already gone gives false, not an exception.
    EXPECT_FALSE(fileSystem().deleteFile(at("f")));
    fs::create_directories(folder.native("tree/sub/deeper"));
    folder.write("tree/one", "1");
    folder.write("tree/sub/two", "2");
    folder.write("tree/sub/deeper/.three", "3");
    fs::create_directories(folder.native("outside"));
    folder.write("outside/precious", "p");
    // A delete that followed this link would empty a folder outside the tree. Only the link itself
    // may go.
    fs::create_directory_symlink(folder.native("outside"), folder.native("tree/sub/link"));

    fileSystem().deletePath(at("tree"));
    EXPECT_FALSE(folder.exists("tree"));
    EXPECT_EQ(folder.read("outside/precious"), "p"); // a link's target is not emptied
    EXPECT_NO_THROW(fileSystem().deletePath(at("tree")));

    fs::create_directories(folder.native("locked"));
    folder.write("locked/ro", "x");
    ::chmod(folder.native("locked/ro").c_str(), 0444);
    // The read-only file is left in place, as on Windows, although a native delete depends on the
    // rights of the folder and not of the file. The folder then cannot be removed because it is
    // not empty.
    EXPECT_EQ(thrown([this] { fileSystem().deletePath(at("locked")); }).win32, ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(folder.exists("locked/ro"));
    folder.write("single", "x");
    fileSystem().deletePath(at("single"));
    EXPECT_FALSE(folder.exists("single"));
}

TEST_F(FileSystemTest, CopyingFilesWithAndWithoutAReporter)
{
    folder.write("src", std::string(3000, 's'));
    fileSystem().copy(at("src"), at("plain"), false);
    EXPECT_EQ(folder.read("plain"), std::string(3000, 's'));

    Reporter reporter;
    fileSystem().copy(at("src"), at("reported"), false, u"*", &reporter);
    // Range, message and begin come again before each of the two positions, the start and the full
    // 3000 bytes, while end comes once.
    EXPECT_EQ(reporter.calls,
              (std::vector<std::string>{"range 0 3000", "message Copying... %d%%", "begin", "position 0",
                                        "range 0 3000", "message Copying... %d%%", "begin", "position 3000", "end"}));

    // plain exists from the first copy and the third argument is now true, which forbids replacing
    // it. The refusal must be the same with and without a reporter.
    for (App::ProgressReporter* progress :
         {static_cast<App::ProgressReporter*>(nullptr), static_cast<App::ProgressReporter*>(&reporter)}) {
        reporter.calls.clear();
        EXPECT_EQ(thrown([&] { fileSystem().copy(at("src"), at("plain"), true, u"*", progress); }).win32,
                  ERROR_FILE_EXISTS);
    }
    // The log is cleared in each round, so this is the round with the reporter: it failed before
    // any progress was shown.
    EXPECT_EQ(reporter.calls, (std::vector<std::string>{"end"})); // ended on failure too
    EXPECT_EQ(thrown([this] { fileSystem().copy(at("missing"), at("x"), false); }).win32, ERROR_FILE_NOT_FOUND);
}

TEST_F(FileSystemTest, AReporterThatThrowsIsSilencedAndTheCopyGoesOn)
{
    // 3 << 20 is 3145728 bytes, the upper end of the range expected below.
    folder.write("big", std::string(3 << 20, 'b'));
    Reporter reporter;
    reporter.throwOnPosition = true;
    std::string trace;
    platform::setDebugOutputHook([&](std::string_view t) { trace += t; });
    fileSystem().copy(at("big"), at("copy"), false, u"*", &reporter);
    // The hook refers to the local trace, so it must be removed before that goes out of scope.
    platform::setDebugOutputHook(nullptr);
    EXPECT_EQ(fs::file_size(folder.native("copy")), size_t(3 << 20));
    // After the throw at position 0 no further position is reported, yet end is still called and
    // the copy is complete.
    EXPECT_EQ(reporter.calls,
              (std::vector<std::string>{"range 0 3145728", "message Copying... %d%%", "begin", "position 0", "end"}));
    EXPECT_NE(trace.find("Exception in progress callback\r\n"), std::string::npos) << trace;
}

TEST_F(FileSystemTest, CopyingADirectoryPutsEachEntryUnderItsName)
{
    fs::create_directories(folder.native("src/sub/deeper"));
    folder.write("src/a.txt", "a");
    folder.write("src/b.dat", "b");
    folder.write("src/sub/c.txt", "c");
    folder.write("src/sub/deeper/d", "d");
    fs::create_directory(folder.native("only"));
    fs::create_directory(folder.native("all"));

    // The pattern applies to folder names as well: sub does not match *.txt, so it is left out
    // together with its c.txt, which would match.
    fileSystem().copy(at("src"), at("only"), false, u"*.txt");
    EXPECT_EQ(folder.read("only/a.txt"), "a");
    EXPECT_FALSE(folder.exists("only/b.dat"));
    EXPECT_FALSE(folder.exists("only/sub"));

    fileSystem().copy(at("src"), at("all"), false);
    EXPECT_EQ(folder.read("all/a.txt"), "a");
    EXPECT_EQ(folder.read("all/b.dat"), "b");
    EXPECT_EQ(folder.read("all/sub/c.txt"), "c");
    EXPECT_EQ(folder.read("all/sub/deeper/d"), "d");
    // The existing folders are no obstacle to a second copy; the files in them are, once replacing
    // is forbidden.
    EXPECT_EQ(thrown([this] { fileSystem().copy(at("src"), at("all"), true); }).win32, ERROR_FILE_EXISTS);

    Thrown notDirectory = thrown([this] { fileSystem().copy(at("src"), at("all\\a.txt"), false); });
    EXPECT_TRUE(notDirectory.pathException);
    EXPECT_EQ(notDirectory.message, "Destination is not a directory: in path string \"C:\\all\\a.txt\"");
    // A copy into its own source could meet its own output again, so it is refused before it
    // starts.
    Thrown inside = thrown([this] { fileSystem().copy(at("src"), at("src\\sub"), false); });
    EXPECT_TRUE(inside.pathException);
    EXPECT_EQ(inside.message, "Destination is inside the source: in path string \"C:\\src\\sub\"");
}

TEST_F(FileSystemTest, RenamingNeverReplaces)
{
    folder.write("from", "1");
    folder.write("taken", "2");
    // A plain POSIX rename would silently replace taken; here the existing file must stop it.
    EXPECT_EQ(thrown([this] { fileSystem().renameFile(at("from"), at("taken")); }).win32, ERROR_ALREADY_EXISTS);
    fileSystem().renameFile(at("from"), at("to"));
    EXPECT_EQ(folder.read("to"), "1");
    EXPECT_FALSE(folder.exists("from"));
}

TEST_F(FileSystemTest, FindFilesInNameOrder)
{
    // Created out of order and in mixed case: C.TXT has to match *.txt and sort between b.txt and
    // d.txt, so case is ignored in both.
    for (const char* name : {"b.txt", "C.TXT", "a.txt", "x.dat"}) {
        folder.write(name, "x");
    }
    // A directory with a matching name is found by the wildcard search, but not when the same name
    // is asked for without wildcards.
    fs::create_directory(folder.native("d.txt"));
    auto names = [](const std::vector<Path>& paths) {
        std::vector<std::string> result;
        for (const Path& p : paths) {
            result.push_back(text(p));
        }
        return result;
    };
    EXPECT_EQ(names(fileSystem().findFiles("C:\\*.txt")),
              (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt", "C:\\C.TXT", "C:\\d.txt"}));
    EXPECT_EQ(names(fileSystem().findFiles(u"C:\\?.dat")), (std::vector<std::string>{"C:\\x.dat"}));
    EXPECT_EQ(names(fileSystem().findFiles("C:\\x.dat")), (std::vector<std::string>{"C:\\x.dat"}));
    EXPECT_TRUE(fileSystem().findFiles("C:\\none.dat").empty());
    EXPECT_TRUE(fileSystem().findFiles("C:\\d.txt").empty()); // a directory is no file
    EXPECT_TRUE(fileSystem().findFiles("C:\\missing\\*").empty());
    EXPECT_TRUE(fileSystem().findFiles("").empty());

    fileSystem().setWorkingDirectory(at(""));
    // A relative pattern gives relative paths, without the working directory in front.
    EXPECT_EQ(names(fileSystem().findFiles("*.dat")), (std::vector<std::string>{"x.dat"}));
}

TEST_F(FileSystemTest, FileSizes)
{
    folder.write("f", std::string(12345, 'f'));
    fs::create_directory(folder.native("dir"));
    EXPECT_EQ(fileSystem().getFileSize(at("f")), 12345u);
    struct Case {
        Path path;
        const char* shown;
    };
    // A directory, a missing file and the default path fail alike, and the message differs only in
    // the path shown.
    const Case cases[] = {{at("dir"), "C:\\dir"}, {at("missing"), "C:\\missing"}, {Path(), ""}};
    for (const Case& c : cases) {
        const Thrown t = thrown([&] { fileSystem().getFileSize(c.path); });
        EXPECT_TRUE(t.pathException);
        EXPECT_EQ(t.message, std::string("Failed to get size: Not a file: in path string \"") + c.shown + "\"");
    }
}

TEST_F(FileSystemTest, ReadOnlyAndHiddenAttributes)
{
    folder.write("f", "x");
    folder.write(".dot", "x");
    EXPECT_FALSE(fileSystem().isReadOnly(at("f")));
    fileSystem().setReadOnly(at("f"), true);
    EXPECT_TRUE(fileSystem().isReadOnly(at("f")));
    // The read-only attribute makes the delete answer false, and the file is still there for the
    // calls that follow.
    EXPECT_FALSE(fileSystem().deleteFile(at("f")));
    fileSystem().setReadOnly(at("f"), false);
    EXPECT_FALSE(fileSystem().isReadOnly(at("f")));

    EXPECT_TRUE(fileSystem().isHidden(at(".dot")));
    EXPECT_FALSE(fileSystem().isHidden(at("f")));
    const Thrown hide = thrown([this] { fileSystem().setHidden(at("f"), true); });
    // Hiding a name without a leading dot is not possible everywhere. Either the attribute is kept
    // and can be taken off again, or the call fails with ERROR_NOT_SUPPORTED; both outcomes pass.
    if (hide.win32 == 0) {
        EXPECT_TRUE(fileSystem().isHidden(at("f")));
        fileSystem().setHidden(at("f"), false);
        EXPECT_FALSE(fileSystem().isHidden(at("f")));
    } else {
        EXPECT_EQ(hide.win32, ERROR_NOT_SUPPORTED);
    }

    // The queries and the setters must report a missing file with the same message.
    for (const auto& call :
         std::vector<std::function<void()>>{[this] { fileSystem().isReadOnly(at("missing")); },
                                            [this] { fileSystem().setReadOnly(at("missing"), true); },
                                            [this] { fileSystem().isHidden(at("missing")); },
                                            [this] { fileSystem().setHidden(at("missing"), true); }}) {
        EXPECT_EQ(thrown(call).message, "File not Found");
    }
}

TEST_F(FileSystemTest, DirectoryIteration)
{
    fs::create_directories(folder.native("empty"));
    // A default-constructed iterator is the end that all others are compared with, so an empty
    // folder equals it at once.
    DirectoryIterator end;
    EXPECT_TRUE(DirectoryIterator(at("empty"), u"*") == end);

    fs::create_directories(folder.native("dir/Sub"));
    folder.write("dir/file", "12345");
    DirectoryIterator it(at("dir"), u"*");
    ASSERT_TRUE(it != end);
    // file comes before Sub because the order ignores case; by character codes the capital S would
    // be first.
    EXPECT_EQ(*it, at("dir\\file"));
    EXPECT_EQ(it.getName(), Path("file"));
    EXPECT_EQ(it.getDirectory(), at("dir"));
    EXPECT_TRUE(it.isFile());
    EXPECT_EQ(it.getSize(), 5u);
    const auto now = System::Time::DateTime::now();
    // 600,000,000 ticks of 100 nanoseconds are 60 seconds, the tolerance on either side of now.
    const int64_t minute = 600'000'000;
    EXPECT_LT(it.getLastWriteTime().getTicks(), now.getTicks() + minute); // written around now
    EXPECT_GT(it.getLastWriteTime().getTicks(), now.getTicks() - minute);
    EXPECT_TRUE(it.getCreationTime().isValid());
    EXPECT_TRUE(it.getLastAccessTime().isValid());
    ++it;
    EXPECT_EQ(it.getName(), Path("Sub"));
    EXPECT_TRUE(it.isDirectory());
    // A directory entry has no size to give, so asking for it throws.
    EXPECT_EQ(thrown([&] { it.getSize(); }).win32, ERROR_ACCESS_DENIED);
    ++it;
    EXPECT_TRUE(it == end);

    // Started on a file instead of a folder, the iterator yields that file once and then reaches
    // the end.
    DirectoryIterator onFile(at("dir\\file"), u"");
    ASSERT_TRUE(onFile != end);
    EXPECT_EQ(*onFile, at("dir\\file"));
    ++onFile;
    EXPECT_TRUE(onFile == end);

    EXPECT_EQ(thrown([this] { DirectoryIterator(at("missing"), u"*"); }).message, "C:\\missing is not a directory!");

    fs::create_directory(folder.native("odd"));
    // The name is valid natively but not as a Windows path. The iterator still stops at the entry,
    // and the exception comes only when its path or name is asked for.
    folder.write("odd/a|b", "x");
    DirectoryIterator odd(at("odd"), "*");
    ASSERT_TRUE(odd != end);
    EXPECT_TRUE(thrown([&] { *odd; }).pathException);
    EXPECT_TRUE(thrown([&] { odd.getName(); }).pathException);
}

} // namespace FileSystemTest_test
