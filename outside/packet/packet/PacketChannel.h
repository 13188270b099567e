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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
    uint64_t crcErrors = 0;    // frames dropped by the decoder (bad CRC, broken, short, oversized)
    uint64_t unmatched = 0;    // good frames that no waiting exchange wanted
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
    void deliver(std::vector<Frame>& frames, uint64_t generation);
    enum class WriteResult { Done, TimedOut, Failed };
    WriteResult writeAll(int fd, int wakeFd, const std::vector<uint8_t>& bytes,
                         std::chrono::steady_clock::time_point deadline);
    void shut(std::unique_lock<std::mutex>& lock);
    void trace(const char* direction, const Frame& frame);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Closed;   // guarded by m_lock
    int m_fd = -1;                   // guarded by m_lock
    int m_wakeFd = -1;               // guarded by m_lock
    uint64_t m_generation = 0;       // one per attach; guarded by m_lock
    uint64_t m_abortEpoch = 0;       // one per abort; guarded by m_lock
    uint64_t m_groups = 0;           // groups begun; guarded by m_lock
    uint64_t m_liveGroup = 0;        // 0: none; guarded by m_lock
    int m_writers = 0;               // exchanges writing to m_fd; guarded by m_lock
    bool m_busy = false;             // an exchange runs; guarded by m_lock
    SHORT m_waiting = 0;             // guarded by m_lock
    uint16_t m_nextSequence = 1;     // guarded by m_lock
    Pending* m_pending = nullptr;    // the running exchange's; guarded by m_lock
    std::thread m_reader;            // guarded by m_lock
    std::function<void()> m_onLost;  // guarded by m_lock
    std::string m_trace;             // guarded by m_lock
    TrafficCounts m_counts;          // guarded by m_lock
    FrameDecoder m_decoder;          // the reader thread's
};

} // namespace Zelk::Outside
