/*
 * Checks the shell calls that open a folder or start a program, with a small script standing in as
 * the opener. SetUp makes a folder and the script under the state root; the script writes down its
 * arguments, and the test reads them back once the process has ended. TearDown resets the opener,
 * which would otherwise stay set for later tests. Failures are checked by their result codes.
 */
#include "win32/process/Shell.h"
#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/text/Utf8.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ShellTest_test {

namespace fs = std::filesystem;

// In milliseconds. A child that hangs fails its test instead of stalling the run.
constexpr DWORD waitLimit = 20000;

class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::path(root.path()) / "Brevanta" / "ZELK";
        fs::create_directories(folder);
        // The opener records what it was asked to open.
        opener = fs::path(root.path()) / "opener.sh";
        // The temporary stream closes the file at the end of the statement. That matters because
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(opener) << "#!/bin/sh\necho \"$#:$1\" > \"" << (fs::path(root.path()) / "opened.txt").string()
                              << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        platform::setShellOpener(opener.string());
    }
    void TearDown() override { platform::setShellOpener({}); }

    // Call it only after the opener has ended, or the file may be missing or incomplete. A missing
    // file gives an empty string.
    std::string opened() const
    {
        std::stringstream s;
        s << std::ifstream(fs::path(root.path()) / "opened.txt").rdbuf();
        return s.str();
    }
    static std::u16string windows(const fs::path& path) { return platform::fromNative(path.string()); }

    ZelkTest::StateRoot root;
    fs::path folder;
    fs::path opener;
};

TEST_F(ShellOpen, FolderGoesToTheOpener)
{
    // The data directory's way: verb "open", no file, the folder as directory, class "folder".
    std::u16string dir = windows(folder);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_CLASSNAME makes lpClass count, and SEE_MASK_NOCLOSEPROCESS hands the process handle
    // to the caller, who must then close it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CLASSNAME;
    info.lpVerb = u"open";
    info.lpDirectory = dir.c_str();
    info.lpClass = u"folder";
    info.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&info));
    // Values above 32 mean success; the SE_ERR codes lie at or below 32.
    EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, waitLimit), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    // The leading 1 shows that the folder arrived as a single argument, in native form although it
    // was given in Windows form.
    EXPECT_EQ(opened(), "1:" + folder.string() + "\n");
}

TEST_F(ShellOpen, ProgramFileIsStartedInTheDirectory)
{
    fs::path program = folder / "tool.sh";
    // Both pwd and the relative result.txt depend on the working directory. The parameters "a b" c
    // must arrive as two arguments with the quotes removed, hence 2:a b:c in the result.
    std::ofstream(program) << "#!/bin/sh\necho \"$#:$1:$2:$(pwd)\" > result.txt\n";
    fs::permissions(program, fs::perms::owner_all);
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "tool.sh"; // relative to the directory
    info.lpParameters = "\"a b\" c";
    std::string dir = folder.string();
    info.lpDirectory = dir.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, waitLimit), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    std::stringstream s;
    s << std::ifstream(folder / "result.txt").rdbuf();
    EXPECT_EQ(s.str(), "2:a b:c:" + folder.string() + "\n");
}

TEST_F(ShellOpen, FailuresAnswerTheirCodes)
{
    std::string missingFile = (folder / "Documents" / "missing.pdf").string();
    std::string existing = folder.string();
    // missing.pdf sits in a folder that exists, so only the file is missing; the Documents folder
    // was never made, so there the path is. A null opener keeps the script from SetUp, which
    // leaves the verb as the only reason for the "print" case to fail.
    struct Case {
        const char* name;
        const char* verb;
        std::string file;
        const char* opener;
        intptr_t code;
    } cases[] = {
        {"missing file", nullptr, (folder / "missing.pdf").string(), nullptr, SE_ERR_FNF},
        {"missing folder", "open", missingFile, nullptr, SE_ERR_PNF},
        {"verb without association", "print", existing, nullptr, SE_ERR_NOASSOC},
        {"no opener on the machine", "open", existing, "/nonexistent/opener", SE_ERR_NOASSOC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setShellOpener(c.opener ? c.opener : opener.string());
        HINSTANCE result = ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        EXPECT_EQ(reinterpret_cast<intptr_t>(result), c.code);
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpFile = u"/nonexistent/file";
    SetLastError(0);
    // The Ex form reports a failure in two places, the last error and hInstApp, and the two must
    // agree.
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), SE_ERR_PNF);
}

} // namespace ShellTest_test
