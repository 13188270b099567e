/*
 * Runs a thread that sleeps in the kernel until a modem line changes and calls onChange when DSR
 * flips. start() takes the first state and launches run(); stop() raises the generation, signals
 * the thread out of its wait and joins it. The generations, thread handles and end mark are shared
 * under m_lock, which is not held during onChange, so the callback may itself call stop().
 */
#include "packet/DsrWatch.h"

#include "packet/Notifier.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Zelk::Outside {

namespace {

int interruptSignal()
{
    return SIGRTMIN + 4;
}

// Must be a real handler: an ignored signal would not break the wait, and the default action would
// end the process.
void ignoreInterrupt(int) {}

class KernelModemLines final : public ModemLines {
public:
    KernelModemLines()
    {
        struct sigaction action {};
        action.sa_handler = ignoreInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the interrupted ioctl ends with EINTR
        ::sigaction(interruptSignal(), &action, nullptr);
    }

    int read(int fd) override
    {
        int lines = 0;
        return ::ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
    }

    Wait waitForChange(int fd, int lines) override
    {
        // A new thread inherits its creator's signal mask; if the signal were blocked there,
        // interrupt() could not end the wait.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, interruptSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        if (::ioctl(fd, TIOCMIWAIT, lines) == 0) {
            return Wait::Changed;
        }
        return errno == EINTR ? Wait::Interrupted : Wait::Failed;
    }

    void interrupt(std::thread& thread) override { ::pthread_kill(thread.native_handle(), interruptSignal()); }
};

} // namespace

ModemLines& kernelModemLines()
{
    static KernelModemLines lines;
    return lines;
}

DsrWatch::~DsrWatch()
{
    stop();
    std::vector<std::thread> retired;
    {
        platform::LockGuard guard(m_lock);
        retired.swap(m_retired);
    }
    for (std::thread& thread : retired) {
        joinUnlessSelf(thread);
    }
}

bool DsrWatch::start(int fd, std::function<void(bool)> onChange, bool* dsr)
{
    stop();
    const int lines = fd >= 0 ? m_lines.read(fd) : -1;
    if (lines < 0) {
        return false;
    }
    // With a descriptor of its own, the thread is unaffected when the caller closes fd and its
    // number is reused.
    platform::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); // the watch thread's, closed when it ends
    if (!own) {
        return false;
    }
    const bool up = (lines & TIOCM_DSR) != 0;
    if (dsr != nullptr) {
        *dsr = up;
    }
    platform::LockGuard guard(m_lock);
    // Raised under the lock that also covers storing m_thread, so the new thread's first current()
    // waits until both are set.
    const uint64_t generation = ++m_generation;
    m_threadGeneration = generation;
    m_thread = std::thread([this, own = std::move(own), generation, up, onChange = std::move(onChange)]() mutable {
        run(std::move(own), generation, up, onChange);
    });
    return true;
}

void DsrWatch::run(platform::UniqueFd owned, uint64_t generation, bool dsr, const std::function<void(bool)>& onChange)
{
    const int fd = owned.get();
    auto current = [&] {
        platform::LockGuard guard(m_lock);
        return generation == m_generation;
    };
    while (current()) {
        const ModemLines::Wait wait = m_lines.waitForChange(fd, TIOCM_DSR | TIOCM_CD | TIOCM_CTS | TIOCM_RNG);
        if (wait == ModemLines::Wait::Failed) {
            break; // the device went: the port's reader sees that too
        }
        if (wait == ModemLines::Wait::Interrupted || !current()) {
            continue;
        }
        const int lines = m_lines.read(fd);
        if (lines < 0) {
            break;
        }
        const bool up = (lines & TIOCM_DSR) != 0;
        // Other lines wake the loop too: a CTS change while DSR stays up gives up == dsr and no
        // call.
        if (up != dsr) {
            dsr = up;
            onChange(up);
        }
    }
    owned.reset(); // closed before the end is told
    platform::LockGuard guard(m_lock);
    // With start, stop, start the threads have generations 1 and 3; if 1 ends after 3, the mark
    // stays 3.
    if (generation > m_endedGeneration) {
        m_endedGeneration = generation; // a thread let go from onChange may end after a later one
    }
    m_ended.notifyAll();
}

void DsrWatch::stop()
{
    std::thread thread;
    std::vector<std::thread> retired;
    {
        platform::ConditionGuard guard(m_lock);
        if (!m_thread.joinable()) {
            return;
        }
        // Raised before the first signal, so a woken thread finds itself outdated and leaves its
        // loop instead of waiting again.
        ++m_generation;
        const uint64_t generation = m_threadGeneration;
        thread = std::move(m_thread);
        if (thread.get_id() == std::this_thread::get_id()) {
            // From onChange: the loop sees the new generation and ends; a later stop or the
            // destructor joins it.
            m_retired.push_back(std::move(thread));
            return;
        }
        // The signal may come before the thread enters its wait: repeat it until the thread ends.
        while (m_endedGeneration < generation) {
            m_lines.interrupt(thread);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (m_endedGeneration < generation && guard.waitUntil(m_ended, deadline) != std::cv_status::timeout) {
            }
        }
        retired.swap(m_retired);
    }
    // Joined after the lock is released, since a retired thread still needs m_lock to finish
    // run().
    thread.join();
    for (std::thread& old : retired) {
        joinUnlessSelf(old);
    }
}

bool DsrWatch::running() const
{
    platform::LockGuard guard(m_lock);
    return m_thread.joinable();
}

} // namespace Zelk::Outside
