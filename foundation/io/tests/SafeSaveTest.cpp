#include "System/Io/SafeSave.h"

#include "Lang/Exception.h"
#include "Win32/Exception.h"
#include "testing/TempFolder.h"
#include "win32/Errors.h"
#include "win32/NativePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace SafeSaveTest_test {

namespace fs = std::filesystem;
using System::Path;

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SafeSave, TheTemporaryLiesBesideTheTarget)
{
    EXPECT_EQ(System::Io::safeSaveTemporary(Path(u"C:\\a\\Settings.config")), Path(u"C:\\a\\__QTempSettings.config"));
}

TEST(SafeSave, ReplacesTheTargetWholeOrNotAtAll)
{
    struct Case {
        const char* what;
        std::function<void(const ZelkTest::TempFolder&)> before;
        std::function<void(const Path& temporary)> write;
        DWORD error; // of a Win32::Exception; 0: none
        bool throws;
        const char* content; // of "target" afterwards (null: a folder)
    };
    auto writeNew = [](const Path& temporary) { std::ofstream(platform::toNative(temporary.c_str()).path) << "new"; };
    const Case cases[] = {
        {"a new file", [](const ZelkTest::TempFolder&) {}, writeNew, 0, false, "new"},
        {"an old file", [](const ZelkTest::TempFolder& f) { f.write("target", "old"); }, writeNew, 0, false, "new"},
        {"the writer fails halfway", [](const ZelkTest::TempFolder& f) { f.write("target", "old"); },
         [&](const Path& temporary) {
             writeNew(temporary);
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
    System::Io::saveSafely(Path(folder.windows("link2")), [&](const Path& temporary) {
        EXPECT_EQ(temporary, Path(folder.windows("data/__QTemptarget"))) << "beside the file the links lead to";
        std::ofstream(platform::toNative(temporary.c_str()).path) << "new";
    });
    EXPECT_TRUE(fs::is_symlink(folder.native("link")));
    EXPECT_TRUE(fs::is_symlink(folder.native("link2")));
    EXPECT_EQ(folder.read("data/target"), "new");
    EXPECT_EQ(namesIn(folder.native()), (std::vector<std::string>{"data", "link", "link2"}));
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
        bool exists;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write, true},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, true},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, true},
        {fs::perms::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.old));
        ZelkTest::TempFolder folder;
        if (c.exists) {
            folder.write("target", "old");
            fs::permissions(folder.native("target"), c.old);
        }
        System::Io::saveSafely(Path(folder.windows("target")), [](const Path& temporary) {
            std::ofstream(platform::toNative(temporary.c_str()).path) << "new";
        });
        EXPECT_EQ(folder.read("target"), "new");
        const fs::perms now = fs::status(folder.native("target")).permissions() & fs::perms::all;
        if (c.exists) {
            EXPECT_EQ(now, c.old);
        } else {
            EXPECT_TRUE((now & fs::perms::owner_write) != fs::perms::none) << "a new file is made as usual";
        }
    }
}

TEST(SafeSave, AReadOnlyTargetIsRefusedBeforeAnythingIsWritten)
{
    ZelkTest::TempFolder folder;
    folder.write("target", "old");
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

} // namespace SafeSaveTest_test
