// Following the DSR line of an open serial device, for the serial port's mobile-detection modes
// mobileDetectDSR and mobileDetectPollDSR: a thread of its own blocks in TIOCMIWAIT until a modem
// line changes, reads the lines (TIOCMGET) and reports each change of DSR.
//
// TIOCMIWAIT has no time-out and closing the descriptor does not wake it, so stop() interrupts
// the thread with a signal of our own (SIGRTMIN + 4, whose handler does nothing and is
// installed without SA_RESTART, so the call ends with EINTR), repeated until the thread has
// seen the stop. The watch works on a duplicate of the descriptor, closed by stop(): it never
// outlives the device's other users, and never waits on a descriptor closed under it.
//
// A device without modem lines (a pseudo-terminal) has no DSR to follow: start() answers false.
// The calls on the line are a ModemLines, which tests replace.
#pragma once

#include "win32/Unique.h"
#include "win32/sync/Lock.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace Zelk::Outside {

// The modem-line calls on a device.
class ModemLines {
public:
    enum class Wait { Changed, Interrupted, Failed };

    virtual ~ModemLines() = default;
    // The lines (TIOCM_* bits), or -1 when the device has none.
    virtual int read(int fd) = 0;
    // Blocks until one of `lines` changes (Changed), the waiting thread is interrupted, or the
    // device fails (it went).
    virtual Wait waitForChange(int fd, int lines) = 0;
    // Wakes a waitForChange running on the thread, or makes the next one end at once.
    virtual void interrupt(std::thread& thread) = 0;
};

// The kernel's: ioctl TIOCMGET and TIOCMIWAIT, and the signal that interrupts the wait.
ModemLines& kernelModemLines();

class DsrWatch {
public:
    explicit DsrWatch(ModemLines& lines = kernelModemLines()) : m_lines(lines) {}
    ~DsrWatch();
    DsrWatch(const DsrWatch&) = delete;
    DsrWatch& operator=(const DsrWatch&) = delete;

    // Follows DSR on (a duplicate of) fd, stopping a watch that runs: onChange(dsr) is called on
    // the watch's thread, with no lock held, for each change after the state read now, which
    // *dsr receives. False, and nothing started, when the device has no modem lines.
    bool start(int fd, std::function<void(bool dsr)> onChange, bool* dsr);
    // Ends the watch and closes its descriptor; from onChange it lets the thread end on its own,
    // joined by a later stop or the destructor.
    void stop();
    bool running() const;

private:
    void run(platform::UniqueFd fd, uint64_t generation, bool dsr, const std::function<void(bool)>& onChange);

    ModemLines& m_lines;
    mutable platform::Lock m_lock{"a DSR watch's lock"};
    platform::Condition m_ended;
    uint64_t m_generation ZELK_GUARDED_BY(m_lock) = 0;       // one per start and per stop
    uint64_t m_threadGeneration ZELK_GUARDED_BY(m_lock) = 0; // the running thread's start
    uint64_t m_endedGeneration ZELK_GUARDED_BY(m_lock) = 0;  // the last thread that ended
    std::thread m_thread ZELK_GUARDED_BY(m_lock);
    std::vector<std::thread> m_retired ZELK_GUARDED_BY(m_lock); // stopped from their own callback, joined later
};

} // namespace Zelk::Outside
