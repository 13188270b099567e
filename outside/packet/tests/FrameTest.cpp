// The framing (packet/Frame.h): the CRC's check value, the exact bytes of a stuffed frame, and
// the decoder as a table of byte streams with the frames and counts each must give.
#include "packet/Frame.h"

#include <gtest/gtest.h>

#include <string>

namespace FrameTest_test {

using Zelk::Outside::crc16;
using Zelk::Outside::encodeFrame;
using Zelk::Outside::Frame;
using Zelk::Outside::FrameCounts;
using Zelk::Outside::FrameDecoder;
using Zelk::Outside::maxPayload;
using Bytes = std::vector<uint8_t>;

// Takes the left operand by value, so the result is built in that copy and neither stream being
// joined changes.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Frame frame(uint8_t kind, uint16_t sequence, Bytes payload)
{
    return Frame{kind, sequence, std::move(payload)};
}

// The decoder cases get their good frames from the encoder, so they check a round trip; the exact
// bytes are pinned separately by the stuffing test.
Bytes wire(const Frame& f)
{
    return encodeFrame(f.kind, f.sequence, f.payload);
}

TEST(Framing, TheCrcIsX25)
{
    const std::string check = "123456789";
    EXPECT_EQ(crc16(Bytes(check.begin(), check.end())), 0x906E);
    // With no input, the start value 0xFFFF meets the final inversion and gives 0.
    EXPECT_EQ(crc16({}), 0x0000);
}

TEST(Framing, FlagAndEscapeBytesAreStuffedEverywhereBetweenTheFlags)
{
    // Sequence 0x7D7E puts both special bytes into the header too.
    const Bytes payload = {0x01, 0x7E, 0x02, 0x7D, 0x5E};
    const Bytes encoded = encodeFrame(0x7E, 0x7D7E, payload);
    // The bytes before stuffing: kind, then the sequence low byte first, so 0x7D7E becomes 0x7E,
    // 0x7D.
    Bytes body = {0x7E, 0x7E, 0x7D};
    body.insert(body.end(), payload.begin(), payload.end());
    // The CRC covers the unstuffed bytes. It goes out low byte first and is itself stuffed where
    // needed, as the loop below allows for.
    const uint16_t crc = crc16(body);
    // A special byte becomes 0x7D and the byte XOR 0x20: 0x7E gives 0x7D 0x5E, 0x7D gives 0x7D
    // 0x5D. The payload's own 0x5E stays single.
    Bytes expected = {0x7E, 0x7D, 0x5E, 0x7D, 0x5E, 0x7D, 0x5D, 0x01, 0x7D, 0x5E, 0x02, 0x7D, 0x5D, 0x5E};
    for (uint8_t byte : {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}) {
        if (byte == 0x7E || byte == 0x7D) {
            expected.push_back(0x7D);
            expected.push_back(static_cast<uint8_t>(byte ^ 0x20));
        } else {
            expected.push_back(byte);
        }
    }
    expected.push_back(0x7E);
    EXPECT_EQ(encoded, expected);
}

// A count that a row leaves out is expected to be zero, so each row also checks that nothing else
// was counted.
struct DecoderCase {
    const char* name;
    std::vector<Bytes> reads; // as the reader gets them
    std::vector<Frame> frames;
    FrameCounts counts;
};

// One read per byte puts an escape and the byte it alters into different feed calls, so the
// decoder must remember the escape between them.
std::vector<Bytes> byteByByte(const Bytes& bytes)
{
    std::vector<Bytes> reads;
    for (uint8_t b : bytes) {
        reads.push_back({b});
    }
    return reads;
}

Bytes withBadCrc(const Frame& f)
{
    Bytes bytes = wire(f);
    bytes[bytes.size() - 2] ^= 0x01; // the CRC's last byte (never a special byte here)
    return bytes;
}

TEST(Framing, TheDecoderHandsOutGoodFramesOnlyAndResynchronisesAtTheNextFlag)
{
    const Frame a = frame(1, 7, {0x10, 0x7E, 0x7D, 0x20});
    const Frame b = frame(5, 0xFFFF, {});
    const Frame big = frame(1, 3, Bytes(maxPayload, 0x7E)); // every byte stuffed
    const Bytes aWire = wire(a);
    // One payload byte over the limit, with 0x55 needing no stuffing. The row expects oversized =
    // 1 and crcErrors = 0, so length alone must reject it, whatever the two CRC bytes are.
    Bytes tooBigWire = {0x7E, 1, 4, 0};
    tooBigWire.insert(tooBigWire.end(), maxPayload + 1, 0x55);
    tooBigWire = tooBigWire + Bytes{0x12, 0x34, 0x7E};

    // Kind, sequence and CRC take five bytes, so four between flags count as short, while adjacent
    // flags count as nothing. In the cut-off case the opening flag of b both ends the broken
    // frame, as a CRC error, and starts b.
    const DecoderCase cases[] = {
        {"one frame", {wire(a)}, {a}, {.frames = 1}},
        {"an empty payload", {wire(b)}, {b}, {.frames = 1}},
        {"split byte by byte", byteByByte(wire(a)), {a}, {.frames = 1}},
        {"two frames in one read", {wire(a) + wire(b)}, {a, b}, {.frames = 2}},
        {"garbage before a flag", {Bytes{0x01, 0x02, 0x7D, 0x03} + wire(a)}, {a}, {.frames = 1, .skippedBytes = 4}},
        {"a bad CRC, then a good frame", {withBadCrc(a) + wire(b)}, {b}, {.frames = 1, .crcErrors = 1}},
        {"an escape before the closing flag",
         {Bytes{0x7E, 1, 2, 3, 4, 5, 0x7D, 0x7E} + wire(a)},
         {a},
         {.frames = 1, .crcErrors = 1}},
        {"fewer than five bytes", {Bytes{0x7E, 1, 2, 3, 4, 0x7E} + wire(a)}, {a}, {.frames = 1, .shortFrames = 1}},
        {"flags in a row", {Bytes{0x7E, 0x7E, 0x7E} + wire(a) + Bytes{0x7E}}, {a}, {.frames = 1}},
        {"the largest packet", {wire(big)}, {big}, {.frames = 1}},
        {"an oversized frame, then a good one", {tooBigWire + wire(a)}, {a}, {.frames = 1, .oversized = 1}},
        {"a frame cut off by a hang-up, then a new frame",
         {Bytes(aWire.begin(), aWire.end() - 3), wire(b)},
         {b},
         {.frames = 1, .crcErrors = 1}},
    };
    for (const DecoderCase& c : cases) {
        FrameDecoder decoder;
        std::vector<Frame> frames;
        for (const Bytes& read : c.reads) {
            decoder.feed(read, frames);
        }
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(decoder.counts().frames, c.counts.frames) << c.name;
        EXPECT_EQ(decoder.counts().crcErrors, c.counts.crcErrors) << c.name;
        EXPECT_EQ(decoder.counts().shortFrames, c.counts.shortFrames) << c.name;
        EXPECT_EQ(decoder.counts().oversized, c.counts.oversized) << c.name;
        EXPECT_EQ(decoder.counts().skippedBytes, c.counts.skippedBytes) << c.name;
    }
}

TEST(Framing, ResetForgetsAFrameBegun)
{
    const Frame a = frame(1, 9, {1, 2, 3});
    const Bytes bytes = wire(a);
    FrameDecoder decoder;
    std::vector<Frame> frames;
    decoder.feed(Bytes(bytes.begin(), bytes.begin() + 4), frames);
    // The four bytes fed so far are the flag, kind and sequence. Without the reset the tail would
    // complete the frame, and it would come out twice.
    decoder.reset();
    decoder.feed(Bytes(bytes.begin() + 4, bytes.end()), frames); // the tail's closing flag opens a frame
    decoder.feed(bytes, frames);
    EXPECT_EQ(frames, std::vector<Frame>{a});
}

} // namespace FrameTest_test
