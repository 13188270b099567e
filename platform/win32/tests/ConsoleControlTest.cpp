// The console's control handlers (win32/process/ConsoleControl.h): SIGINT, SIGTERM and SIGHUP reach the
// handlers on their reading thread; a signal that no handler takes ends the process as the
// signal does. Each case runs in a child process, since the handlers block the signals for good.
// A process that ignores broken pipes gets EPIPE from a write to a pipe without a reader.
#include "win32/process/ConsoleControl.h"

#include "testing/Child.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/process/ProcessLaunch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <string>
#include <unistd.h>

namespace ConsoleControlTest_test {

std::promise<DWORD>& heard()
{
    static std::promise<DWORD> promise;
    return promise;
}

BOOL takeIt(DWORD controlType)
{
    heard().set_value(controlType);
    return TRUE;
}

BOOL passIt(DWORD)
{
    return FALSE;
}

// "take": a handler takes the signal and the child reports its control type ('0' + type).
// "pass": the only handler passes it on, so the signal ends the child.
// "removed": the handler was removed again, so the signal ends the child.
const ZelkTest::ChildRole signalRole("console-control", [](const std::string& mode) {
    const PHANDLER_ROUTINE handler = mode == "take" ? takeIt : passIt;
    if (!SetConsoleCtrlHandler(handler, TRUE)) {
        return 1;
    }
    if (mode == "removed" && !SetConsoleCtrlHandler(handler, FALSE)) {
        return 2;
    }
    ZelkTest::toParent('R');
    if (ZelkTest::fromParent() != 'S') {
        return 3;
    }
    if (mode != "take") {
        ZelkTest::fromParent(); // the signal ends the process meanwhile
        return 4;
    }
    ZelkTest::toParent(static_cast<char>('0' + heard().get_future().get()));
    return 0;
});

// A write into a pipe whose reader has gone: 'E' when it failed with EPIPE and the process
// lives on (without the call, SIGPIPE ends the child).
const ZelkTest::ChildRole brokenPipeRole("broken-pipe", [](const std::string& mode) {
    if (mode == "ignored") {
        platform::ignoreBrokenPipes();
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        return 1;
    }
    ::close(ends[0]);
    const bool epipe = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
    ZelkTest::toParent(epipe ? 'E' : 'W');
    return 0;
});

TEST(ConsoleControl, AHandlerTakesSigintSigtermAndSighupOnItsReadingThread)
{
    const struct {
        int signal;
        char controlType;
    } cases[] = {{SIGINT, '0' + CTRL_C_EVENT}, {SIGTERM, '0' + CTRL_CLOSE_EVENT}, {SIGHUP, '0' + CTRL_CLOSE_EVENT}};
    for (const auto& c : cases) {
        ZelkTest::Child child("console-control", "take");
        ASSERT_EQ(child.receive(), 'R');
        ASSERT_EQ(::kill(static_cast<pid_t>(GetProcessId(child.process())), c.signal), 0);
        child.send('S');
        EXPECT_EQ(child.receive(), c.controlType) << c.signal;
        EXPECT_EQ(child.finish(), 0u) << c.signal;
    }
}

TEST(ConsoleControl, ASignalNoHandlerTakesEndsTheProcessAsTheSignalDoes)
{
    const struct {
        const char* mode;
        int signal;
    } cases[] = {{"pass", SIGTERM}, {"removed", SIGTERM}, {"pass", SIGHUP}};
    for (const auto& c : cases) {
        ZelkTest::Child child("console-control", c.mode);
        ASSERT_EQ(child.receive(), 'R');
        ASSERT_EQ(::kill(static_cast<pid_t>(GetProcessId(child.process())), c.signal), 0);
        child.send('S');
        EXPECT_EQ(child.finish(), 128u + c.signal) << c.mode << " " << c.signal;
    }
}

TEST(ConsoleControl, AProcessThatIgnoresBrokenPipesGetsEpipeAndLivesOn)
{
    ZelkTest::Child ignoring("broken-pipe", "ignored");
    EXPECT_EQ(ignoring.receive(), 'E');
    EXPECT_EQ(ignoring.finish(), 0u);
    ZelkTest::Child byDefault("broken-pipe", "default");
    EXPECT_EQ(byDefault.finish(), 128u + SIGPIPE);
}

TEST(ConsoleControl, NullAndUnknownHandlersAreRefused)
{
    EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetConsoleCtrlHandler(passIt, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace ConsoleControlTest_test
