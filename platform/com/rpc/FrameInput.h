// The buffered input of a connection's socket, read only by the thread that holds the reading
// (ReadingRole.h). Not for use outside this folder.
//
// What a peer can make the input hold is bounded:
//   - a frame whose length is out of bounds (below a header, or past maxFrameSize) ends the
//     connection before any byte of its body is read;
//   - the buffer grows with a frame's bytes as they arrive (doubling), never ahead of them to the
//     length the frame announces, and shrinks back once a large frame has been read; what the
//     buffers of all the process's connections hold past their first bufferSize bytes together
//     is capped at maxPendingFrameBytes, and a growth past the cap ends the connection;
//   - a frame must be whole within the stall limit of its first byte, and a connection that
//     awaits its first frame (one this process accepted) must have it whole within the stall
//     limit of its start; a stall ends the connection. A connection idle between frames has no
//     limit: a client may wait as long as it likes between its calls.
// The buffer is memory mapped for it alone, so what it held goes back to the system as soon as it
// shrinks, the connection ends (the input's End) or the input goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Com::Rpc {

// What a read of the input got: a whole frame, nothing yet (only when it does not wait), or the
// end of the stream.
enum class Got : uint8_t { Frame, Nothing, End };

// What all the inputs of the process may hold past their first buffer, together.
constexpr size_t maxPendingFrameBytes = size_t{64} << 20;

// The time limits of an input (zero: none).
struct InputLimits {
    // How long a frame may take from its first byte to its last.
    std::chrono::milliseconds stall{0};
    // Whether the first frame must also be whole within `stall` of the input's start.
    bool awaitsFirstFrame = false;
};

// Bytes that the inputs of the process hold past their first buffer now.
size_t pendingFrameBytes();

class FrameInput {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t bufferSize = size_t{64} << 10;

    // Throws std::bad_alloc when the buffer cannot be mapped.
    FrameInput(int descriptor, InputLimits limits = {});
    ~FrameInput();
    FrameInput(const FrameInput&) = delete;
    FrameInput& operator=(const FrameInput&) = delete;

    // The next frame, after its length: Got::Frame with the frame's bytes (valid until the next
    // call); Got::Nothing when no whole frame has come (only without `wait`); Got::End at the end
    // of the stream, on a read error, for a length out of bounds, past the cap, or on a stall.
    // After Got::End the buffer holds nothing.
    Got next(const uint8_t*& frame, size_t& size, bool wait);

    // A whole frame (or a malformed one) is buffered: the socket's readiness will not say so.
    bool holdsFrame() const { return buffered() != Buffered::Part; }

    // The time by which a frame must be whole, when one is awaited; any thread may ask.
    std::optional<Clock::time_point> deadline() const;

private:
    enum class Buffered { Part, Frame, Bad };

    Buffered buffered() const;
    // Room after the buffered bytes for more of the frame they begin: false past the cap.
    bool makeRoom();
    // Grows or shrinks the buffer to `size` bytes, within the cap: false when it cannot grow.
    bool resize(size_t size);
    // The connection ends: the buffer goes back to its first size, holding nothing.
    Got end();
    // A frame has been taken out of the buffer, or bytes begin one.
    void frameTaken();
    void frameBegun();
    bool stalled() const;
    // Waits until the socket is readable or the deadline passes: false on the deadline.
    bool readableInTime() const;
    void setDeadline(std::optional<Clock::time_point> deadline);

    const int m_descriptor;
    const InputLimits m_limits;
    uint8_t* m_data = nullptr; // mapped, m_mapped bytes (whole pages), of which m_size are used
    size_t m_size = 0;
    size_t m_mapped = 0;
    size_t m_start = 0;
    size_t m_end = 0;
    bool m_firstFrameSeen = false;
    // The deadline as a steady-clock count, or 0 for none: written by the holder, read by the
    // watcher to know how long it may sleep.
    std::atomic<int64_t> m_deadline{0};
};

} // namespace Com::Rpc
