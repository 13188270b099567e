/*
 * Turns a kind, a sequence number and a payload into a flagged, byte-stuffed frame, and a received
 * byte stream back into such frames. encodeFrame runs one CRC over header and payload and stuffs
 * what lies between the flags. FrameDecoder::feed unstuffs into m_body, and a flag hands that body
 * to endFrame, which checks length and CRC before it appends a frame. State and body stay in the
 * decoder between calls, so a frame may be split over several feeds.
 */
#include "packet/Frame.h"

#include "win32/Check.h"

namespace Zelk::Outside {

namespace {

constexpr size_t headerSize = 3;  // kind and sequence
constexpr size_t trailerSize = 2; // CRC
// Largest body between two flags once unstuffed: 3 + 65536 + 2 = 65541 bytes.
constexpr size_t maxBody = headerSize + maxPayload + trailerSize;

void putStuffed(uint8_t byte, std::vector<uint8_t>& out)
{
    if (byte == frameFlag || byte == frameEscape) {
        out.push_back(frameEscape);
        out.push_back(static_cast<uint8_t>(byte ^ frameEscapeXor));
    } else {
        out.push_back(byte);
    }
}

} // namespace

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc)
{
    // Undoing the final inversion of the CRC passed in restores the running register, so crc16(b,
    // crc16(a)) is the CRC of a followed by b. The default 0 becomes the initial 0xFFFF.
    crc = static_cast<uint16_t>(~crc);
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

void encodeFrame(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload, std::vector<uint8_t>& out)
{
    ZELK_ASSERT(payload.size() <= maxPayload, "a packet larger than the framing carries");
    const uint8_t header[headerSize] = {kind, static_cast<uint8_t>(sequence & 0xFF),
                                        static_cast<uint8_t>(sequence >> 8)};
    uint16_t crc = crc16(header);
    crc = crc16(payload, crc);
    // The 12 covers both flags and the five header and CRC bytes if each is stuffed (2 + 2 * 5). A
    // payload with more than one stuffed byte in eight still fits, as push_back grows the vector.
    out.reserve(out.size() + payload.size() + payload.size() / 8 + 12);
    out.push_back(frameFlag);
    for (uint8_t byte : header) {
        putStuffed(byte, out);
    }
    for (uint8_t byte : payload) {
        putStuffed(byte, out);
    }
    putStuffed(static_cast<uint8_t>(crc & 0xFF), out);
    putStuffed(static_cast<uint8_t>(crc >> 8), out);
    out.push_back(frameFlag);
}

std::vector<uint8_t> encodeFrame(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    encodeFrame(kind, sequence, payload, out);
    return out;
}

void FrameDecoder::reset()
{
    m_state = State::Outside;
    m_body.clear();
}

void FrameDecoder::endFrame(std::vector<Frame>& out)
{
    if (m_state == State::Escaped) {
        ++m_counts.crcErrors;
    } else if (m_state == State::Overflow) {
        ++m_counts.oversized;
    } else if (m_body.empty()) {
        // two flags in a row
    } else if (m_body.size() < headerSize + trailerSize) {
        ++m_counts.shortFrames;
    } else {
        const size_t dataSize = m_body.size() - trailerSize;
        const uint16_t sent = static_cast<uint16_t>(m_body[dataSize] | (m_body[dataSize + 1] << 8));
        if (crc16(std::span<const uint8_t>(m_body.data(), dataSize)) != sent) {
            ++m_counts.crcErrors;
        } else {
            Frame frame;
            frame.kind = m_body[0];
            frame.sequence = static_cast<uint16_t>(m_body[1] | (m_body[2] << 8));
            frame.payload.assign(m_body.begin() + headerSize, m_body.begin() + static_cast<std::ptrdiff_t>(dataSize));
            out.push_back(std::move(frame));
            ++m_counts.frames;
        }
    }
    m_body.clear();
    // The flag that ends one frame also opens the next, so frames that share a single flag decode
    // too.
    m_state = State::Inside;
}

void FrameDecoder::feed(std::span<const uint8_t> bytes, std::vector<Frame>& out)
{
    for (uint8_t byte : bytes) {
        if (byte == frameFlag) {
            if (m_state == State::Outside) {
                m_state = State::Inside;
            } else {
                endFrame(out);
            }
            continue;
        }
        switch (m_state) {
        case State::Outside: ++m_counts.skippedBytes; break;
        case State::Overflow: break;
        case State::Escaped:
            m_body.push_back(static_cast<uint8_t>(byte ^ frameEscapeXor));
            m_state = State::Inside;
            break;
        case State::Inside:
            if (byte == frameEscape) {
                m_state = State::Escaped;
            } else {
                m_body.push_back(byte);
            }
            break;
        }
        // Bounds the memory a line without flags can take. Later bytes are ignored until the next
        // flag, where endFrame counts the frame as oversized.
        if (m_body.size() > maxBody) {
            m_body.clear();
            m_body.shrink_to_fit();
            m_state = State::Overflow;
        }
    }
}

} // namespace Zelk::Outside
