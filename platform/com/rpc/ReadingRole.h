// The reading of a connection's socket: which thread reads it, and whether that thread is
// reading or running a call it read. Not for use outside this folder (Reading.cpp).
//
// One thread at a time holds the reading: the watcher (a pool thread that the socket's
// readiness woke) or a caller that waits for its reply. The holder reads frames, and runs a
// call it read itself unless it is inside a call of its own; while it runs one (or lets go of
// objects the peer released) the watchdog may hand the reading on to another thread. Each take
// and each hand-on draws a new ticket; a thread holds the reading while the ticket it drew is
// the current one, so a holder that lost the reading finds out at its next look and stops.
//
// The socket is armed (one-shot) in the connection's epoll set while nobody holds the reading,
// so that its readiness wakes the watcher. A caller that takes the reading disarms it; the
// watcher takes it after the one-shot event, which disarmed it. Whole frames left in the input
// when the holder lets go do not make the socket readable: the holder hands them to another
// thread instead. Only the holder reads the input.
#pragma once

#include "com/rpc/FrameInput.h"
#include "win32/sync/Lock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace Com::Rpc {

class ReadingRole {
public:
    using Clock = std::chrono::steady_clock;
    // The watcher takes the reading when the socket's one-shot readiness woke it; any other
    // thread (a caller that waits for its reply, a pool thread given frames or a hand-on) takes
    // it when it is free.
    enum class Taker : uint8_t { Watcher, Other };

    // The reading of `socket`, which is in the epoll set `events`, with the limits of its input.
    ReadingRole(int events, int socket, InputLimits limits = {});
    ~ReadingRole();
    ReadingRole(const ReadingRole&) = delete;
    ReadingRole& operator=(const ReadingRole&) = delete;

    // --- The thread that takes, holds and lets go of the reading ---

    // Takes the reading when nobody holds it: this thread holds it from now on. What the thread
    // held before (this reading or another connection's) is forgotten; a ThreadScope gives it
    // back.
    bool take(Taker taker);
    // Whether this thread holds the reading.
    bool heldByMe();
    // The input; only for the thread that holds the reading.
    FrameInput& input();
    // Back to reading after a call: false when the reading was handed on meanwhile. Only for a
    // thread that took it.
    bool resume();
    // The holder runs a call or lets go of objects, so the watchdog times it. Nothing when this
    // thread does not hold the reading.
    void startRunning();
    // Lets go of the reading (nothing when it was handed on meanwhile). Only for a thread that
    // took it.
    enum class Released : uint8_t {
        NotHeld,      // handed on before
        Armed,        // the socket is armed for the watcher
        FramesWaiting // whole frames wait in the input: the caller gives them to another thread
    };
    Released release();
    // After FramesWaiting, when no thread can take the frames: they wait for the next input.
    void arm();
    // The descriptors are about to be given back: nothing touches the epoll set from now on.
    void retire();
    // The time by which the input must have a frame whole, when it awaits one; any thread may
    // ask (the watcher sleeps no longer).
    std::optional<Clock::time_point> stallDeadline() const { return m_input->deadline(); }

    // --- The watcher ---

    // Whether the watcher of `generation` is the current one. The first watcher is generation
    // 0; each hand-on from a watcher starts a new generation.
    bool isWatcher(uint64_t generation);

    // --- The watchdog ---

    // A hand-on: the ticket it took from the holder, who held it, and (from a watcher) the new
    // watcher's generation.
    struct HandOn {
        uint64_t ticket = 0;
        Taker from = Taker::Other;
        uint64_t generation = 0;
    };
    enum class Look : uint8_t {
        Idle,    // the holder does not run anything (or nobody holds the reading)
        Running, // the holder runs a call since less than `limit`
        HandedOn // the holder has run a call for `limit`: nobody holds the reading now, and a
                 // new thread must take it (as `handOn.from` did)
    };
    Look look(Clock::time_point now, Clock::duration limit, HandOn& handOn);
    // After HandedOn, when no thread could be started: the holder keeps the reading, unless
    // another thread has taken it meanwhile.
    void takeBack(const HandOn& handOn);

    // Keeps what this thread holds when it is made and gives it back when it ends: around a
    // take that may nest inside the reading of another connection (a call made from a call that
    // the thread runs).
    class ThreadScope {
    public:
        ThreadScope();
        ~ThreadScope();
        ThreadScope(const ThreadScope&) = delete;
        ThreadScope& operator=(const ThreadScope&) = delete;

    private:
        const ReadingRole* m_role;
        uint64_t m_ticket;
    };

private:
    enum class State : uint8_t {
        Free,    // nobody holds the reading
        Reading, // the holder reads
        Running  // the holder runs a call or lets go of objects, since m_runningSince
    };

    bool heldByMeLocked() const ZELK_REQUIRES(m_mutex);
    void armLocked(bool armed) ZELK_REQUIRES(m_mutex);

    const int m_events;
    const int m_socket;
    const std::unique_ptr<FrameInput> m_input;

    platform::Lock m_mutex{"the reading role's lock"};
    State m_state ZELK_GUARDED_BY(m_mutex) = State::Free;
    Taker m_taker ZELK_GUARDED_BY(m_mutex) = Taker::Other; // who took it, while somebody holds it
    uint64_t m_ticket ZELK_GUARDED_BY(m_mutex) = 0;        // the holder's ticket
    Clock::time_point m_runningSince ZELK_GUARDED_BY(m_mutex);
    uint64_t m_watcher ZELK_GUARDED_BY(m_mutex) = 0; // the generation of the current watcher
    bool m_retired ZELK_GUARDED_BY(m_mutex) = false;
};

} // namespace Com::Rpc
