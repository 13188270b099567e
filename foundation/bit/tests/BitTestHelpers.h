// Small helpers of the bit-buffer tests: bits as text in position order, bytes as a vector.
#pragma once

#include "Bit/Buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BitTest {

// '0'/'1' for every position of the view, position 0 first.
inline std::string bitsOf(const Bit::Buffer& buffer)
{
    std::string text;
    for (uint32_t p = 0; p < buffer.getLength(); ++p) {
        uint8_t bit = 0;
        buffer.readBits(bit, p, 1);
        text += bit ? '1' : '0';
    }
    return text;
}

// A buffer holding the given bits, position 0 first.
inline Bit::Buffer fromBits(const std::string& bits)
{
    Bit::Buffer buffer;
    for (char c : bits) {
        buffer.writeBits(uint8_t(c == '1'), Bit::AtEnd, 1);
    }
    return buffer;
}

// The bytes that hold the view, from the one that holds its first bit.
inline std::vector<uint8_t> bytesOf(const Bit::Buffer& buffer)
{
    const uint8_t* data = buffer.getData();
    const uint32_t count = (buffer.getBitOffset() + buffer.getLength() + 7) / 8;
    return data ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>{};
}

} // namespace BitTest
