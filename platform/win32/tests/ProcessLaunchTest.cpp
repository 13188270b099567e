#include "win32/process/ProcessLaunch.h"
#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace ProcessLaunchTest_test {

namespace fs = std::filesystem;

constexpr DWORD limit = 20000;

TEST(CommandLine, WindowsArgumentRules)
{
    struct Case {
        std::u16string line;
        std::vector<std::u16string> arguments;
    } cases[] = {
        {u"prog a  b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" \"a b\" c", {u"C:\\Program Files\\x.exe", u"a b", u"c"}},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},     // 2n+1 backslashes: n and a quote
        {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}}, // 2n backslashes: n, and the quote ends
        {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},   // elsewhere backslashes are plain
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},       // a doubled quote inside quotes
        {u"p \"\" x", {u"p", u"", u"x"}},         // an empty argument
        {u"p\\\\\"x y\" z", {u"p\\\\x y", u"z"}}, // the program takes no escapes
        {u" \t ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.line));
        EXPECT_EQ(platform::splitCommandLine(c.line), c.arguments);
    }
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::path(root.path()) / "tool folder";
        fs::create_directories(folder);
    }
    fs::path script(const std::string& name, const std::string& body, bool executable = true)
    {
        fs::path path = folder / name;
        std::ofstream(path) << body;
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }
    static std::string read(const fs::path& path)
    {
        std::stringstream s;
        s << std::ifstream(path).rdbuf();
        return s.str();
    }
    static DWORD waitAndClose(PROCESS_INFORMATION& pi)
    {
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, limit), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }

    ZelkTest::StateRoot root;
    fs::path folder;
};

TEST_F(Launch, ToolStartsInItsFolderWithItsArguments)
{
    fs::path tool = script("tool.sh", "#!/bin/sh\npwd > out.txt\necho \"$#:$1:$2\" >> out.txt\nexit 7\n");
    // The client tools' way: application name, no command line, the parent folder, Windows form.
    std::string app = platform::toUtf8(platform::fromNative(tool.string()));
    std::string dir = platform::toUtf8(platform::fromNative(folder.string()));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(app.c_str(), nullptr, nullptr, nullptr, FALSE,
                               CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, dir.c_str(), &si, &pi));
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
    pid_t pid = static_cast<pid_t>(pi.dwProcessId);
    EXPECT_EQ(waitAndClose(pi), 7u);
    EXPECT_EQ(read(folder / "out.txt"), folder.string() + "\n0::\n");
    // Reaped already: no zombie is left to the caller.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // A command line gives the arguments by the Windows rules.
    std::u16string line = u"\"" + platform::fromUtf8(tool.string()) + u"\" \"a b\" c";
    STARTUPINFOW wsi{};
    wsi.cb = sizeof wsi;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               platform::fromUtf8(folder.string()).c_str(), &wsi, &pi));
    EXPECT_EQ(waitAndClose(pi), 7u);
    EXPECT_EQ(read(folder / "out.txt"), folder.string() + "\n2:a b:c\n");
}

TEST_F(Launch, FailuresNameTheirCause)
{
    fs::path plain = script("plain.txt", "not a program", false);
    fs::path noFormat = script("noformat", "\x01\x02garbage");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char environment[] = "A=B\0";
    struct Case {
        const char* name;
        std::string app;
        std::string dir;
        LPVOID env;
        DWORD error;
    } cases[] = {
        {"missing program", (folder / "missing").string(), "", nullptr, ERROR_FILE_NOT_FOUND},
        {"empty path", "", "", nullptr, ERROR_PATH_NOT_FOUND},
        {"not executable", plain.string(), "", nullptr, ERROR_ACCESS_DENIED},
        {"not a program format", noFormat.string(), "", nullptr, ERROR_BAD_EXE_FORMAT},
        {"missing working folder", plain.string(), (folder / "gone").string(), nullptr, ERROR_DIRECTORY},
        {"environment block", plain.string(), "", environment, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(c.app.c_str(), nullptr, nullptr, nullptr, FALSE, 0, c.env,
                                    c.dir.empty() ? nullptr : c.dir.c_str(), &si, &pi));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// A program started while the process has a state root of its own (a test's root, or a child
// role's) runs in that root, not in the one its inherited ZELK_ROOT names: a local server that
// activation starts must find the registry and run folder of its client. The rest of the
// environment passes unchanged; without a replaced root the child has ZELK_ROOT as it stands.
TEST_F(Launch, TheChildRunsInThisProcesssStateRoot)
{
    const std::string inherited = std::getenv("ZELK_ROOT") != nullptr ? std::getenv("ZELK_ROOT") : "";
    ASSERT_NE(inherited, root.path());
    fs::path tool = script("env.sh", "#!/bin/sh\necho \"$ZELK_ROOT|$PATH\" > \"$1\"\n");
    const auto run = [&](const std::string& out) {
        platform::SpawnRequest request;
        request.program = tool.string();
        request.arguments = {tool.string(), (folder / out).string()};
        HANDLE process = platform::spawnProcess(request, nullptr);
        EXPECT_NE(process, nullptr);
        if (process != nullptr) {
            EXPECT_EQ(WaitForSingleObject(process, limit), WAIT_OBJECT_0);
            CloseHandle(process);
        }
        return read(folder / out);
    };
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    EXPECT_EQ(run("replaced.txt"), root.path() + "|" + path + "\n");

    platform::setStateRoot({});
    const std::string followed = run("inherited.txt");
    platform::setStateRoot(root.path());
    EXPECT_EQ(followed, inherited + "|" + path + "\n");
}

// The request's entries override the replaced root and one another: of the entries naming one
// variable the last wins, a bare name removes, and the child sees each variable once.
TEST_F(Launch, TheRequestsLastEntryForANameWins)
{
    fs::path tool = script("env.sh", "#!/bin/sh\nenv | grep -E '^(ZELK_ROOT|ZELK_TEST_[A-C])=' | sort > \"$1\"\n");
    platform::SpawnRequest request;
    request.program = tool.string();
    request.arguments = {tool.string(), (folder / "env.txt").string()};
    request.environment = {"ZELK_ROOT=/elsewhere", "ZELK_TEST_A=1", "ZELK_TEST_A=2", "ZELK_TEST_B=1",
                           "ZELK_TEST_B",          "ZELK_TEST_C",   "ZELK_TEST_C=3"};
    HANDLE process = platform::spawnProcess(request, nullptr);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, limit), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_EQ(read(folder / "env.txt"), "ZELK_ROOT=/elsewhere\nZELK_TEST_A=2\nZELK_TEST_C=3\n");
}

TEST_F(Launch, TerminateGivesTheExitCode)
{
    char line[] = "sleep 1000"; // a bare name is looked up in PATH
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, limit), WAIT_OBJECT_0); // the main thread ends with it
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(waitAndClose(pi), 42u);
}

} // namespace ProcessLaunchTest_test
