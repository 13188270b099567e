// The lines that the TCP diagnostic server writes about the peers it refuses, bounded whatever
// the peers do.
//
// The first refusal of a peer address in a minute is a line that names the peer and says why.
// The address's further refusals in that minute are counted, and once the minute is over one
// line sums them up. At most maxAddresses addresses have lines of their own at a time; the
// refusals of the others are counted together and summed up in one line a minute. So the
// events log grows by at most 2 * maxAddresses + 1 lines a minute, and this keeps at most
// maxAddresses addresses. Thread-safe.
#pragma once

#include "win32/sync/Lock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace TcpServer {

class TcpRefusals {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration window = std::chrono::minutes(1);
    static constexpr size_t maxAddresses = 32;

    // `write` takes each line (the caller's events log).
    explicit TcpRefusals(std::function<void(const std::string&)> write);

    // A refused connection of the peer at `address` (host byte order) and `port`, for `why`.
    void refused(uint32_t address, uint16_t port, const std::string& why, Clock::time_point now);
    // Sums up the minutes that are over (all of them with `everything`: the listener stops).
    void flush(Clock::time_point now, bool everything = false);

private:
    struct Counted {
        Clock::time_point since;
        uint64_t more = 0; // refusals after the first
        std::string why;   // the last one's
    };

    // Sums up what is over (everything with `everything`); under m_lock.
    void flushLocked(Clock::time_point now, bool everything) ZELK_REQUIRES(m_lock);

    platform::Lock m_lock{"TcpRefusals::m_lock"};
    std::function<void(const std::string&)> m_write;
    std::map<uint32_t, Counted> m_addresses ZELK_GUARDED_BY(m_lock);
    Clock::time_point m_othersSince ZELK_GUARDED_BY(m_lock);
    uint64_t m_others ZELK_GUARDED_BY(m_lock) = 0; // refusals of addresses past the bound
};

// An address in dotted form ("10.0.0.4").
std::string dottedAddress(uint32_t address);

} // namespace TcpServer
