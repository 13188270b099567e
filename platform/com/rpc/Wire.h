// The byte form of calls between processes: a growing output buffer and a bounds-checked input
// reader, both little-endian with fixed widths.
//
// Marshaling code reports a failure by throwing Com::Rpc::Failure with the HRESULT that the
// call answers; the proxy and stub boundaries catch it, so nothing of it reaches callers.
#pragma once

#include "com/Guid.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Com::Rpc {

static_assert(std::endian::native == std::endian::little, "the wire form is the host's little-endian form");

// The largest frame either side sends or accepts, header included: 256 times the largest that
// the system sends (a phone's packet of 64 KiB with its call). A frame announcing more is
// refused on its header, before any of its body is read.
constexpr size_t maxFrameSize = size_t{16} << 20;

struct Failure {
    HRESULT hr;
};

[[noreturn]] inline void fail(HRESULT hr)
{
    throw Failure{hr};
}

// Malformed or truncated input.
[[noreturn]] inline void invalidData()
{
    fail(RPC_E_INVALID_DATA);
}

class Writer {
public:
    Writer() = default;
    explicit Writer(size_t reserve) { m_bytes.reserve(reserve); }

    void bytes(const void* data, size_t size)
    {
        if (size == 0) {
            return;
        }
        if (size > maxFrameSize - m_bytes.size() || m_bytes.size() > maxFrameSize) {
            fail(RPC_E_OUT_OF_RESOURCES);
        }
        const size_t at = m_bytes.size();
        m_bytes.resize(at + size);
        std::memcpy(m_bytes.data() + at, data, size);
    }

    template<class T>
        requires std::is_arithmetic_v<T>
    void value(T v)
    {
        bytes(&v, sizeof v);
    }

    void u8(uint8_t v) { value(v); }
    void u16(uint16_t v) { value(v); }
    void u32(uint32_t v) { value(v); }
    void u64(uint64_t v) { value(v); }
    void i32(int32_t v) { value(v); }

    void guid(const GUID& g)
    {
        u32(g.Data1);
        u16(g.Data2);
        u16(g.Data3);
        bytes(g.Data4, sizeof g.Data4);
    }

    size_t size() const { return m_bytes.size(); }
    uint8_t* data() { return m_bytes.data(); }
    std::vector<uint8_t>& buffer() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The next `size` bytes, consumed.
    const uint8_t* take(size_t size)
    {
        if (size > m_size - m_at) {
            invalidData();
        }
        const uint8_t* at = m_data + m_at;
        m_at += size;
        return at;
    }

    void bytes(void* out, size_t size)
    {
        if (size != 0) {
            std::memcpy(out, take(size), size);
        }
    }

    template<class T>
        requires std::is_arithmetic_v<T>
    T value()
    {
        T v;
        bytes(&v, sizeof v);
        return v;
    }

    uint8_t u8() { return value<uint8_t>(); }
    uint16_t u16() { return value<uint16_t>(); }
    uint32_t u32() { return value<uint32_t>(); }
    uint64_t u64() { return value<uint64_t>(); }
    int32_t i32() { return value<int32_t>(); }

    // A byte that must be 0 or 1.
    bool flag()
    {
        uint8_t v = u8();
        if (v > 1) {
            invalidData();
        }
        return v == 1;
    }

    GUID guid()
    {
        GUID g;
        g.Data1 = u32();
        g.Data2 = u16();
        g.Data3 = u16();
        bytes(g.Data4, sizeof g.Data4);
        return g;
    }

    size_t remaining() const { return m_size - m_at; }

    // Fails unless `count` items of at least `minimumSize` bytes each can still follow, so that a
    // small frame cannot make the reader allocate much.
    void expectItems(uint64_t count, size_t minimumSize)
    {
        if (minimumSize != 0 && count > remaining() / minimumSize) {
            invalidData();
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace Com::Rpc
