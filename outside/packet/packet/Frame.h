// The framing of packets between the port components and a phone, on a serial line or a TCP
// connection. A frame is
//
//     0x7E | kind | sequence (2 bytes, little-endian) | payload | CRC-16 (2 bytes, little-endian) | 0x7E
//
// with every byte between the two flags stuffed: 0x7E is sent as 0x7D 0x5E and 0x7D as
// 0x7D 0x5D. The CRC is CRC-16/X-25 (the HDLC frame check: polynomial 0x1021 reflected, initial
// value and final XOR 0xFFFF) over kind, sequence and payload. The phone echoes the sequence
// number of a request in its response, so a response is matched to its request and a late
// answer is never taken for a later request. The payload holds at most maxPayload bytes.
//
// The decoder takes bytes as they arrive, in pieces of any size. A frame with a bad CRC, a
// broken escape, fewer than five bytes or more than the largest packet is dropped, and bytes
// outside a frame are skipped: garbage never becomes a frame, and reading resynchronises at the
// next flag. Two flags in a row are an empty frame and count for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Zelk::Outside {

inline constexpr uint8_t frameFlag = 0x7E;
inline constexpr uint8_t frameEscape = 0x7D;
inline constexpr uint8_t frameEscapeXor = 0x20;
inline constexpr size_t maxPayload = 64 * 1024;

// CRC-16/X-25 of the bytes, continuing from the CRC of the bytes before them (0 for none;
// "123456789" gives 0x906E).
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = 0);

struct Frame {
    uint8_t kind = 0;
    uint16_t sequence = 0;
    std::vector<uint8_t> payload;

    bool operator==(const Frame&) const = default;
};

// The frame's bytes on the wire, flags included, appended to out. The payload must not exceed
// maxPayload (checked).
void encodeFrame(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload, std::vector<uint8_t>& out);
std::vector<uint8_t> encodeFrame(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload);

// What a decoder has seen so far.
struct FrameCounts {
    uint64_t frames = 0;       // good frames handed out
    uint64_t crcErrors = 0;    // dropped: bad CRC or broken escape
    uint64_t shortFrames = 0;  // dropped: fewer than five bytes between two flags
    uint64_t oversized = 0;    // dropped: longer than the largest packet
    uint64_t skippedBytes = 0; // bytes outside any frame
};

class FrameDecoder {
public:
    // Decodes the bytes, appending each complete good frame to out.
    void feed(std::span<const uint8_t> bytes, std::vector<Frame>& out);
    // Forgets a frame begun, as after a reopened line (counts stay).
    void reset();

    const FrameCounts& counts() const { return m_counts; }

private:
    void endFrame(std::vector<Frame>& out);

    enum class State { Outside, Inside, Escaped, Overflow };
    State m_state = State::Outside;
    std::vector<uint8_t> m_body; // unstuffed bytes since the last flag
    FrameCounts m_counts;
};

} // namespace Zelk::Outside
