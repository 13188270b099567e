/*
 * Drives System::Io::saveSafely, which hands a writer callback the path of a temporary and then
 * lets that temporary take the target's place. The tests set up a folder, save into it and check
 * three things: the target's content, the error reported and the names left in the folder. Paths
 * go to saveSafely in Windows form, while the set-up, the checks and the writers use native ones,
 * which is why the writers convert the temporary's path with toNative. The last test adds two
 * child processes that save the same file while the parent reads it.
 */
#include "System/Io/SafeSave.h"

#include "Lang/Exception.h"
#include "Win32/Exception.h"
#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "win32/Errors.h"
#include "win32/files/NativePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace SafeSaveTest_test {

namespace fs = std::filesystem;
using System::Path;

// A directory iterator gives entries in no fixed order, so the names are sorted to allow
// comparison with a literal list. Links are listed under their own names, and a forgotten
// temporary shows up as an extra entry.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SafeSave, ReplacesTheTargetWholeOrNotAtAll)
{
    struct Case {
        const char* what;
        // Prepares the folder before the save, for example with an old target.
        std::function<void(const ZelkTest::TempFolder&)> before;
        std::function<void(const Path& temporary)> write;
        DWORD error; // of a Win32::Exception; 0: none
        bool throws;
        const char* content; // of "target" afterwards (null: a folder)
    };
    // The ofstream is an unnamed object that dies at the end of the statement, so the file is
    // written out and closed before saveSafely goes on with it.
    auto writeNew = [](const Path& temporary) { std::ofstream(platform::toNative(temporary.c_str()).path) << "new"; };
    const Case cases[] = {
        {"a new file", [](const ZelkTest::TempFolder&) {}, writeNew, 0, false, "new"},
        {"an old file", [](const ZelkTest::TempFolder& f) { f.write("target", "old"); }, writeNew, 0, false, "new"},
        {"the writer fails halfway", [](const ZelkTest::TempFolder& f) { f.write("target", "old"); },
         [&](const Path& temporary) {
             writeNew(temporary);
             // By now the temporary holds "new", so this case shows that a half-done save discards
             // the temporary and leaves "old" in the target. The exception reaches the caller with
             // no Win32 code, hence the expected error 0.
             throw Lang::Exception("disk full");
         },
         0, true, "old"},
        {"a folder in the target's place",
         [](const ZelkTest::TempFolder& f) { fs::create_directory(f.native("target")); }, writeNew, ERROR_ACCESS_DENIED,
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::TempFolder folder;
        c.before(folder);
        const Path target(folder.windows("target"));
        // Stays 0 unless a Win32::Exception arrives, which keeps a failure of the writer apart
        // from one of the file system.
        DWORD error = 0;
        bool threw = false;
        try {
            System::Io::saveSafely(target, c.write);
        } catch (const Win32::Exception& e) {
            threw = true;
            error = e.getCode();
        } catch (const Lang::Exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(error, c.error);
        // In the folder case there is no content to read; the list of names below still shows that
        // the folder is there and nothing else is.
        if (c.content) {
            EXPECT_EQ(folder.read("target"), c.content);
        }
        EXPECT_EQ(namesIn(folder.native()), std::vector<std::string>{"target"}) << "no temporary is left";
    }
}

TEST(SafeSave, ASymbolicLinkLeadsToTheFileThatIsReplaced)
{
    ZelkTest::TempFolder folder;
    fs::create_directory(folder.native("data"));
    folder.write("data/target", "old");
    fs::create_symlink("data/target", folder.native("link"));          // relative to the link's folder
    fs::create_symlink(folder.native("link"), folder.native("link2")); // a link to a link
    // The path leads from link2 to link and from there to data/target. Only that last file may
    // change: if the save replaced the name it was given, link2 would become a plain file and
    // data/target would still hold "old".
    System::Io::saveSafely(Path(folder.windows("link2")), [&](const Path& temporary) {
        std::ofstream(platform::toNative(temporary.c_str()).path) << "new";
    });
    EXPECT_TRUE(fs::is_symlink(folder.native("link")));
    EXPECT_TRUE(fs::is_symlink(folder.native("link2")));
    EXPECT_EQ(folder.read("data/target"), "new");
    EXPECT_EQ(namesIn(folder.native()), (std::vector<std::string>{"data", "link", "link2"}));
    // Both folders are checked, since a temporary could be left beside the link or beside the real
    // file.
    EXPECT_EQ(namesIn(folder.native("data")), std::vector<std::string>{"target"});

    // A link to a file not there yet: the file is made where the link leads.
    fs::create_symlink("data/new", folder.native("dangling"));
    System::Io::saveSafely(Path(folder.windows("dangling")), [](const Path& temporary) {
        std::ofstream(platform::toNative(temporary.c_str()).path) << "made";
    });
    EXPECT_TRUE(fs::is_symlink(folder.native("dangling")));
    EXPECT_EQ(folder.read("data/new"), "made");

    // A loop of links is refused, and nothing is written.
    fs::create_symlink("loop2", folder.native("loop1"));
    fs::create_symlink("loop1", folder.native("loop2"));
    bool wrote = false;
    try {
        // The links point at each other, so there is no file to save to. The writer only sets a
        // flag, which shows that the refusal comes before it is called.
        System::Io::saveSafely(Path(folder.windows("loop1")), [&](const Path&) { wrote = true; });
        ADD_FAILURE() << "a loop of links was saved";
    } catch (const Win32::Exception& e) {
        EXPECT_EQ(e.getCode(), ERROR_PATH_NOT_FOUND);
    }
    EXPECT_FALSE(wrote);
}

TEST(SafeSave, TheNewFileKeepsTheOldOnesPermissionBits)
{
    const struct {
        fs::perms old; // none: no old file
        // Tells the last row, which has no old file, from one whose old file would have no
        // permission bits.
        bool exists;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write, true},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, true},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, true},
        {fs::perms::none, false},
    };
    for (const auto& c : cases) {
        // The trace shows the bits as a decimal number: 0600 appears as 384, 0744 as 484 and 0620
        // as 400.
        SCOPED_TRACE(static_cast<int>(c.old));
        ZelkTest::TempFolder folder;
        if (c.exists) {
            folder.write("target", "old");
            // Setting the bits explicitly bypasses the umask. That matters for 0620: under the
            // common umask 022 a newly made file would lose the group's write bit, so the row
            // passes only if the old file's bits are carried over.
            fs::permissions(folder.native("target"), c.old);
        }
        System::Io::saveSafely(Path(folder.windows("target")), [](const Path& temporary) {
            std::ofstream(platform::toNative(temporary.c_str()).path) << "new";
        });
        EXPECT_EQ(folder.read("target"), "new");
        // The mask keeps the nine read, write and execute bits and drops set-user-ID, set-group-ID
        // and sticky.
        const fs::perms now = fs::status(folder.native("target")).permissions() & fs::perms::all;
        if (c.exists) {
            EXPECT_EQ(now, c.old);
        } else {
            // The bits of a new file depend on the umask of whoever runs the test, so only the
            // owner's write bit is expected.
            EXPECT_TRUE((now & fs::perms::owner_write) != fs::perms::none) << "a new file is made as usual";
        }
    }
}

TEST(SafeSave, AReadOnlyTargetIsRefusedBeforeAnythingIsWritten)
{
    ZelkTest::TempFolder folder;
    folder.write("target", "old");
    // On POSIX systems, renaming over a file asks for write permission on the folder, not on the
    // file. The refusal therefore has to come from a look at the target itself, and the flag shows
    // that it comes before the writer runs.
    fs::permissions(folder.native("target"), fs::perms::owner_read);
    bool wrote = false;
    try {
        System::Io::saveSafely(Path(folder.windows("target")), [&](const Path&) { wrote = true; });
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const Win32::Exception& e) {
        EXPECT_EQ(e.getCode(), ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(folder.read("target"), "old");
    EXPECT_EQ(namesIn(folder.native()), std::vector<std::string>{"target"});
}

// Names beside the file that another process could have put there before the save: a link
// where the temporary was once named, and a temporary of the same form. The save writes
// through neither and leaves both as they were.
TEST(SafeSave, NoEntryInTheFolderChoosesWhatIsWritten)
{
    ZelkTest::TempFolder folder;
    folder.write("target", "old");
    folder.write("victim", "precious");
    // Both links lead to victim. Opening a link for writing follows it, so a save that used one of
    // these names for its temporary would put "new" into victim.
    fs::create_symlink(folder.native("victim"), folder.native("__QTemptarget"));
    fs::create_symlink(folder.native("victim"), folder.native(".target.tmp-0"));
    System::Io::saveSafely(Path(folder.windows("target")), [](const Path& temporary) {
        std::ofstream(platform::toNative(temporary.c_str()).path) << "new";
    });
    EXPECT_EQ(folder.read("target"), "new");
    EXPECT_EQ(folder.read("victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(folder.native("__QTemptarget")));
    EXPECT_EQ(fs::read_symlink(folder.native("__QTemptarget")), folder.native("victim"));
    EXPECT_EQ(fs::read_symlink(folder.native(".target.tmp-0")), folder.native("victim"));
    // Had one of the planted links been moved into place as the temporary, target would now be a
    // link itself.
    EXPECT_FALSE(fs::is_symlink(folder.native("target")));
}

// Without /y: a file that is there when the new one would take its place is refused, and stays.
TEST(SafeSave, AFileThatMustNotBeThereIsRefusedWhenItAppearsDuringTheSave)
{
    ZelkTest::TempFolder folder;
    try {
        System::Io::saveSafely(
            Path(folder.windows("target")),
            [&](const Path& temporary) {
                std::ofstream(platform::toNative(temporary.c_str()).path) << "new";
                // The writer plays the other process: target appears after the save has begun and
                // before the temporary takes its place. A check made only at the start would miss
                // it.
                folder.write("target", "appeared meanwhile");
            },
            System::Io::Existing::refuse);
        ADD_FAILURE() << "a file that appeared was overwritten";
    } catch (const Win32::Exception& e) {
        EXPECT_EQ(e.getCode(), ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(folder.read("target"), "appeared meanwhile");
    // The refused temporary is removed as well, although its writer succeeded.
    EXPECT_EQ(namesIn(folder.native()), std::vector<std::string>{"target"});
}

// A process saving one file over and over, each time the same byte throughout: "<path> <byte>
// <saves>". It starts when the parent says so, and answers 'D' when done; every failed save is
// a line on standard error with its reason, and the exit code is the number of failed saves.
constexpr size_t savedSize = 64 * 1024;
// The argument is split at white space, so the path must not contain any. The name "safe-saver" is
// what the parent passes to ZelkTest::Child to start this role.
const ZelkTest::ChildRole saverRole("safe-saver", [](const std::string& argument) {
    std::istringstream words(argument);
    std::string path;
    char byte = 0;
    int saves = 0;
    words >> path >> byte >> saves;
    const std::string content(savedSize, byte);
    // Reports ready and then waits for the parent's byte, so that both savers start together
    // instead of one finishing while the other is still being launched.
    ZelkTest::toParent('R');
    ZelkTest::fromParent();
    int failed = 0;
    for (int i = 0; i < saves; ++i) {
        try {
            System::Io::saveSafely(Path(platform::fromNative(path).c_str()), [&](const Path& temporary) {
                std::ofstream out(platform::toNative(temporary.c_str()).path, std::ios::binary | std::ios::trunc);
                out.write(content.data(), static_cast<std::streamsize>(content.size()));
                // Closing writes out what the stream still buffers, so the state is tested only
                // afterwards; a full disk may show no sooner.
                out.close();
                if (!out) {
                    throw Lang::Exception("the temporary could not be written");
                }
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "save %d: %s\n", i, e.what());
            ++failed;
        }
    }
    ZelkTest::toParent('D');
    // POSIX keeps only the low 8 bits of an exit code, so 256 failures would look like 0. The cap
    // keeps any failure visible.
    return std::min(failed, 100);
});

// Two processes save one file at the same time while this one reads it: every read finds the
// whole old content or the whole content of one save, never an empty file or a mix, and every
// save succeeds.
TEST(SafeSave, TwoSaversAtOnceLeaveAWholeFileAtEveryMoment)
{
    ZelkTest::TempFolder folder;
    // At 1000 bytes the old content differs in length from a save's 65536, so the two cannot be
    // confused.
    const std::string old(1000, 'o');
    folder.write("target", old);
    const std::string path = folder.native("target");
    constexpr int saves = 200;
    ZelkTest::Child a("safe-saver", path + " a " + std::to_string(saves));
    ZelkTest::Child b("safe-saver", path + " b " + std::to_string(saves));
    ASSERT_EQ(a.receive(), 'R');
    ASSERT_EQ(b.receive(), 'R');
    a.send('G');
    b.send('G');
    int done = 0;
    size_t reads = 0;
    size_t wrong = 0;
    std::string firstWrong;
    // Ends the loop if a saver hangs or dies without sending 'D'; the count of finished savers
    // then fails the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done < 2 && std::chrono::steady_clock::now() < limit) {
        const std::string content = folder.read("target");
        ++reads;
        // The length is tested first, which rejects an empty or cut-off file and makes front()
        // valid. Then all bytes must equal the first one: 65536 times 'a' passes, while 'a'
        // followed by 'b' is a mix of two saves.
        const bool whole = content == old ||
                           (content.size() == savedSize &&
                            std::all_of(content.begin(), content.end(), [&](char c) { return c == content.front(); }));
        // The counter rises only for a bad read, and only the first bad content is kept, cut to 40
        // bytes for the message.
        if (!whole && wrong++ == 0) {
            firstWrong = content.size() > 40 ? content.substr(0, 40) + "..." : content;
        }
        for (ZelkTest::Child* saver : {&a, &b}) {
            // Asked after every read, so reading goes on while the savers work. A saver sends 'D'
            // once, so done reaches 2 when both have ended.
            if (saver->receive(0) == 'D') {
                ++done;
            }
        }
    }
    EXPECT_EQ(done, 2) << "the savers did not end in time";
    EXPECT_EQ(wrong, 0u) << "of " << reads << " reads; the first: \"" << firstWrong << "\" (" << firstWrong.size()
                         << " bytes)";
    EXPECT_EQ(a.finish(), 0u) << "saves failed";
    EXPECT_EQ(b.finish(), 0u) << "saves failed";
    EXPECT_EQ(namesIn(folder.native()), std::vector<std::string>{"target"});
}

} // namespace SafeSaveTest_test
