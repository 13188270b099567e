// A peer that writes and reads the frames of a connection by hand, for the tests of what a
// connection does with what a faulty peer (or another process) sends.
#pragma once

#include "com/rpc/Connection.h"
#include "com/rpc/Wire.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace RpcTest {

using Com::Rpc::Writer;

// The service each end offers under object id 0 (part of the wire protocol): slot 3 is GetRoot,
// slot 4 Ping.
inline constexpr IID serviceIid = Com::guidFromText("{6A57BC17-686C-42B9-BC61-0D1FC9C844B1}");
inline constexpr uint32_t pingSlot = 4;

class RawPeer {
public:
    explicit RawPeer(int descriptor) : m_descriptor(descriptor) {}
    ~RawPeer() { ::close(m_descriptor); }

    void write(const std::vector<uint8_t>& frame)
    {
        uint32_t length = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(::send(m_descriptor, &length, 4, MSG_NOSIGNAL), 4);
        ASSERT_EQ(::send(m_descriptor, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }

    void writeRaw(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(::send(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // A call frame (without its length prefix).
    static std::vector<uint8_t> call(uint32_t callId, uint64_t object, const IID& iid, uint32_t slot,
                                     const std::vector<uint8_t>& arguments)
    {
        Writer w;
        w.u8(1);
        w.u8(0);
        w.u16(0);
        w.u32(callId);
        w.u64(object);
        w.guid(iid);
        w.u32(slot);
        w.bytes(arguments.data(), arguments.size());
        return w.buffer();
    }

    // A reply frame (without its length prefix) to `call` (a call frame as read).
    static std::vector<uint8_t> replyTo(const std::vector<uint8_t>& call, HRESULT hr, uint8_t flags,
                                        const std::vector<uint8_t>& rest = {})
    {
        Writer w;
        w.u8(2);
        w.u8(flags);
        w.u16(0);
        w.bytes(call.data() + 4, 4);
        w.i32(hr);
        w.bytes(rest.data(), rest.size());
        return w.buffer();
    }

    // The length prefix and common header of a call frame whose length says `length`.
    static std::vector<uint8_t> headerAnnouncing(uint32_t length)
    {
        Writer w;
        w.u32(length);
        w.u8(1);
        w.u8(0);
        w.u16(0);
        w.u32(7);
        return w.buffer();
    }

    // The next frame after its length; empty at the end of the stream.
    std::vector<uint8_t> read()
    {
        uint32_t length = 0;
        if (!readAll(&length, 4)) {
            return {};
        }
        std::vector<uint8_t> frame(length);
        if (!readAll(frame.data(), length)) {
            return {};
        }
        return frame;
    }

    // The HRESULT of the reply to `callId`, and the bytes after it.
    HRESULT reply(uint32_t callId, std::vector<uint8_t>* rest = nullptr)
    {
        std::vector<uint8_t> frame = read();
        if (frame.size() < 12 || frame[0] != 2) {
            ADD_FAILURE() << "no reply";
            return E_UNEXPECTED;
        }
        uint32_t id;
        std::memcpy(&id, frame.data() + 4, 4);
        EXPECT_EQ(id, callId);
        HRESULT hr;
        std::memcpy(&hr, frame.data() + 8, 4);
        if (rest != nullptr) {
            rest->assign(frame.begin() + 12, frame.end());
        }
        return hr;
    }

    int descriptor() const { return m_descriptor; }

    bool atEnd()
    {
        uint8_t byte;
        return ::recv(m_descriptor, &byte, 1, 0) == 0;
    }

    // Whether the other end ends the connection within a generous limit (what comes before the
    // end is dropped).
    bool seesEnd()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pollfd ready{m_descriptor, POLLIN, 0};
            if (::poll(&ready, 1, 1000) != 1) {
                continue;
            }
            uint8_t bytes[4096];
            const ssize_t got = ::recv(m_descriptor, bytes, sizeof bytes, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                return true;
            }
        }
        return false;
    }

    // The other end answers a ping: it is open and serves.
    bool answersPing(uint32_t callId)
    {
        write(call(callId, 0, serviceIid, pingSlot, {}));
        return reply(callId) == S_OK;
    }

private:
    bool readAll(void* data, size_t size)
    {
        auto* at = static_cast<uint8_t*>(data);
        while (size > 0) {
            const ssize_t got = ::recv(m_descriptor, at, size, 0);
            if (got <= 0) {
                return false;
            }
            at += got;
            size -= size_t(got);
        }
        return true;
    }

    int m_descriptor;
};

// A connection opened with `options` and the raw peer at its other end.
struct Ends {
    std::shared_ptr<Com::Rpc::Connection> connection;
    std::unique_ptr<RawPeer> peer;
};
inline Ends openToRawPeer(const Com::Rpc::ConnectionOptions& options = {})
{
    int sockets[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    return {Com::Rpc::Connection::open(sockets[0], options), std::make_unique<RawPeer>(sockets[1])};
}

inline std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

template<class T>
inline std::vector<uint8_t> le(T value)
{
    std::vector<uint8_t> v(sizeof value);
    std::memcpy(v.data(), &value, sizeof value);
    return v;
}

inline std::vector<uint8_t> guidBytes(const GUID& g)
{
    Writer w;
    w.guid(g);
    return w.buffer();
}

} // namespace RpcTest
