/*
 * Turns refused connections into a bounded number of log lines. A refusal either opens an entry
 * for its address and is written at once, or is only counted; flushLocked later writes the sums
 * and drops the finished entries, which makes room for other addresses. Time comes from the
 * callers, so a sum is written only when a refusal finds no running minute for its address or when
 * flush is called. Lines are written under m_lock, so a slow callback holds up other callers.
 */
#include "TcpServer/TcpRefusals.h"

namespace TcpServer {

std::string dottedAddress(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

TcpRefusals::TcpRefusals(std::function<void(const std::string&)> write) : m_write(std::move(write)) {}

void TcpRefusals::refused(uint32_t address, uint16_t port, const std::string& why, Clock::time_point now)
{
    platform::LockGuard guard(m_lock);
    auto found = m_addresses.find(address);
    if (found == m_addresses.end() || now - found->second.since >= window) {
        flushLocked(now, false); // the address's minute (and any other) is over
        if (m_addresses.size() < maxAddresses) {
            // The flush has erased any finished entry of this address, so this inserts a new one.
            m_addresses.emplace(address, Counted{now, 0, why});
            m_write("TOVIK Server: TCP peer " + dottedAddress(address) + ":" + std::to_string(port) +
                    " refused: " + why);
            return;
        }
        if (m_others == 0) {
            m_othersSince = now;
        }
        ++m_others;
        return;
    }
    ++found->second.more;
    found->second.why = why;
}

void TcpRefusals::flush(Clock::time_point now, bool everything)
{
    platform::LockGuard guard(m_lock);
    flushLocked(now, everything);
}

void TcpRefusals::flushLocked(Clock::time_point now, bool everything)
{
    for (auto at = m_addresses.begin(); at != m_addresses.end();) {
        const Counted& counted = at->second;
        if (!everything && now - counted.since < window) {
            ++at;
            continue;
        }
        // Five refusals give the first line and then "4 more times"; a single one needs no sum.
        if (counted.more != 0) {
            m_write("TOVIK Server: TCP peer " + dottedAddress(at->first) + " refused " + std::to_string(counted.more) +
                    " more times within a minute: " + counted.why);
        }
        at = m_addresses.erase(at);
    }
    if (m_others != 0 && (everything || now - m_othersSince >= window)) {
        m_write("TOVIK Server: " + std::to_string(m_others) +
                " connections of other TCP peers refused within a minute");
        m_others = 0;
    }
}

} // namespace TcpServer
