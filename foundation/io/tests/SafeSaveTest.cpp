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

namespace fs = std::filesystem;
using System::Path;

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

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
