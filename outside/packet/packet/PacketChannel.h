// The exchange engine of a port component: one open descriptor (a tty or a connected socket),
// one reader thread for it, and one request/response exchange at a time.
//
// An exchange frames the request (packet/Frame.h) with the next sequence number, writes it and
// waits for the frame of the same kind and number; frames that match no waiting exchange (a
// late answer to a request that timed out, noise) are dropped. Callers that arrive while an
// exchange runs queue for their turn. The results are those of IPacketTransport method 4:
//
//   S_OK                                            *responseLength = the response's length
//   HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)   the response did not fit: *responseLength =
//                                                   its length, the buffer untouched
//   HRESULT_FROM_WIN32(ERROR_TIMEOUT)               no response in time: *responseLength = 0
//   HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)  no descriptor, or it was lost (at once, also
//                                                   for an exchange already waiting)
//   HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED)     cut short by abort() (the component's Stop), or
//                                                   an exchange of a group that ended (below)
//   E_INVALIDARG                                    no request, an empty one, one larger than a
//                                                   packet, a kind other than 1 or 5
//   E_POINTER                                       no length or no response buffer
//
// Exchanges may belong to a group: the phone on the port carries its exchanges (its own probing
// and its clients') in one, so that its Stop cuts them short without touching the device or the
// exchanges made on the port itself (group 0). A channel has one live group at a time; an
// exchange of a group that is no longer live fails at once, queued, running or not yet begun.
//
// The reader thread is woken for stop through an eventfd. A hang-up, end of stream or read
// error marks the channel lost: waiting exchanges fail at once, the lost handler runs once,
// on the reader thread, with no lock of the channel held, and then the descriptor is closed
// (a TCP peer that closed its end sees ours close, and nothing stays half-open).
#pragma once

#include "packet/Frame.h"

#include "com/HResult.h"
#include "win32/Types.h"
#include "win32/Unique.h"
#include "win32/sync/Lock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Zelk::Outside {

inline constexpr LONG packetKindDiagnostic = 1;
inline constexpr LONG packetKindDownload = 5;

// What went over the line since the channel was made.
struct TrafficCounts {
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t crcErrors = 0; // frames dropped by the decoder (bad CRC, broken, short, oversized)
    uint64_t unmatched = 0; // good frames that no waiting exchange wanted
};

class PacketChannel {
public:
    enum class State { Closed, Open, Lost };

    PacketChannel() = default;
    ~PacketChannel();
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    // Serves the descriptor from now on (the channel owns it and closes it) and starts its reader
    // thread. A descriptor served before is closed first. The descriptor is made non-blocking.
    // When no eventfd can be made to stop its reader, the descriptor is closed and the channel
    // stays closed.
    void attach(int fd);
    // Ends the reader thread and closes the descriptor: waiting exchanges fail as on a lost line.
    void close();
    // Fails every waiting and queued exchange with ERROR_OPERATION_ABORTED, then closes.
    void abort();

    State state() const;
    // Called on the reader thread when the line is lost.
    void setLostHandler(std::function<void()> handler);
    // Runs fn with the descriptor under the channel's lock (-1 when none is open), for line
    // settings; fn must not block.
    void withDescriptor(const std::function<void(int fd)>& fn) const;

    HRESULT exchange(ULONG requestLength, const BYTE* request, LONG kind, ULONG timeoutMs, ULONG* responseLength,
                     BYTE* response, uint64_t group = 0);

    // Ends the live group (its exchanges fail) and answers a new live one, never 0.
    uint64_t beginGroup();
    // Ends the live group, leaving none.
    void endGroup();

    // Exchanges queued behind the running one, and the running one.
    SHORT waitingExchanges() const;

    // With a label, every frame sent and received is written to the debugger output.
    void setTrace(std::string label);
    TrafficCounts counts() const;

private:
    struct Pending {
        uint8_t kind = 0;
        uint16_t sequence = 0;
        bool answered = false;
        std::vector<uint8_t> payload;
    };

    void readerLoop(int fd, int wakeFd, uint64_t generation);
    void markLost(uint64_t generation);
    // On the reader thread, after the lost handler: the lost descriptor is closed at once (a
    // socket whose peer has gone would otherwise stay half-open until the next attach), the
    // state staying Lost.
    void closeLost(uint64_t generation);
    void deliver(std::vector<Frame>& frames) ZELK_REQUIRES(m_lock);
    enum class WriteResult { Done, TimedOut, Failed };
    WriteResult writeAll(int fd, int wakeFd, const std::vector<uint8_t>& bytes,
                         std::chrono::steady_clock::time_point deadline);
    // Stops the reader, waits until no exchange writes, closes the descriptor; lets the lock go
    // while it waits for the reader.
    void shut(platform::ConditionGuard<platform::Lock>& guard) ZELK_REQUIRES(m_lock);
    // Whether an exchange begun in abort epoch `epoch`, of group `group`, is cut short.
    bool cutShort(uint64_t epoch, uint64_t group) const ZELK_REQUIRES(m_lock);
    void trace(const char* direction, const Frame& frame) ZELK_REQUIRES(m_lock);

    mutable platform::Lock m_lock{"a packet channel's lock"};
    platform::Condition m_changed;
    State m_state ZELK_GUARDED_BY(m_lock) = State::Closed;
    platform::UniqueFd m_fd ZELK_GUARDED_BY(m_lock);
    platform::UniqueFd m_wakeFd ZELK_GUARDED_BY(m_lock);
    uint64_t m_generation ZELK_GUARDED_BY(m_lock) = 0; // one per attach
    uint64_t m_abortEpoch ZELK_GUARDED_BY(m_lock) = 0; // one per abort
    uint64_t m_groups ZELK_GUARDED_BY(m_lock) = 0;     // groups begun
    uint64_t m_liveGroup ZELK_GUARDED_BY(m_lock) = 0;  // 0: none
    int m_writers ZELK_GUARDED_BY(m_lock) = 0;         // exchanges writing to m_fd
    bool m_busy ZELK_GUARDED_BY(m_lock) = false;       // an exchange runs
    SHORT m_waiting ZELK_GUARDED_BY(m_lock) = 0;
    uint16_t m_nextSequence ZELK_GUARDED_BY(m_lock) = 1;
    Pending* m_pending ZELK_GUARDED_BY(m_lock) = nullptr; // the running exchange's
    std::thread m_reader ZELK_GUARDED_BY(m_lock);
    std::function<void()> m_onLost ZELK_GUARDED_BY(m_lock);
    std::string m_trace ZELK_GUARDED_BY(m_lock);
    TrafficCounts m_counts ZELK_GUARDED_BY(m_lock);
    FrameDecoder m_decoder; // the reader thread's
};

} // namespace Zelk::Outside
