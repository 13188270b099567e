#include "win32/process/ConsoleControl.h"

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/sync/Lock.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

struct ControlHandlers {
    platform::Lock lock{"the console control handlers' lock"};
    std::vector<PHANDLER_ROUTINE> handlers; // in the order they were added
    bool reading = false;
};

// Never destroyed: the reading thread may still look at it while the process ends.
ControlHandlers& controlHandlers()
{
    static ControlHandlers* handlers = new ControlHandlers;
    return *handlers;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ends the process as the signal ends it by default.
[[noreturn]] void endBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action ends the process
}

void readSignals(int descriptor)
{
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t got = ::read(descriptor, &info, sizeof info);
        if (got != static_cast<ssize_t>(sizeof info)) {
            continue; // interrupted; the descriptor is ours for the life of the process
        }
        const int signal = static_cast<int>(info.ssi_signo);
        std::vector<PHANDLER_ROUTINE> handlers;
        {
            platform::LockGuard guard(controlHandlers().lock);
            handlers = controlHandlers().handlers;
        }
        const DWORD controlType = signal == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
        const bool handled = std::any_of(handlers.rbegin(), handlers.rend(),
                                         [&](PHANDLER_ROUTINE handler) { return handler(controlType) != FALSE; });
        if (!handled) {
            endBySignal(signal);
        }
    }
}

// Blocks the signals in the calling thread and starts the reader; false when it cannot.
bool startReading()
{
    const sigset_t set = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    platform::UniqueFd descriptor(::signalfd(-1, &set, SFD_CLOEXEC));
    if (!descriptor) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    try {
        std::thread(readSignals, descriptor.get()).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    static_cast<void>(descriptor.release()); // the reader's, for the life of the process
    return true;
}

} // namespace

namespace platform {

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (handler == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ControlHandlers& all = controlHandlers();
    platform::LockGuard guard(all.lock);
    if (!add) {
        const auto found = std::find(all.handlers.rbegin(), all.handlers.rend(), handler);
        if (found == all.handlers.rend()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        all.handlers.erase(std::next(found).base());
        return TRUE;
    }
    if (!all.reading) {
        if (!startReading()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        all.reading = true;
    }
    all.handlers.push_back(handler);
    return TRUE;
}
