// The console's control handlers (win32/ConsoleControl.h): SIGINT and SIGTERM reach the
// handlers on their reading thread; a signal that no handler takes ends the process as the
// signal does. Each case runs in a child process, since the handlers block the signals for good.
#include "win32/ConsoleControl.h"

#include "testing/Child.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/ProcessLaunch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>

namespace {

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

TEST(ConsoleControl, AHandlerTakesSigintAndSigtermOnItsReadingThread)
{
    const struct {
        int signal;
        char controlType;
    } cases[] = {{SIGINT, '0' + CTRL_C_EVENT}, {SIGTERM, '0' + CTRL_CLOSE_EVENT}};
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
    for (const char* mode : {"pass", "removed"}) {
        ZelkTest::Child child("console-control", mode);
        ASSERT_EQ(child.receive(), 'R');
        ASSERT_EQ(::kill(static_cast<pid_t>(GetProcessId(child.process())), SIGTERM), 0);
        child.send('S');
        EXPECT_EQ(child.finish(), 128u + SIGTERM) << mode;
    }
}

TEST(ConsoleControl, NullAndUnknownHandlersAreRefused)
{
    EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetConsoleCtrlHandler(passIt, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
