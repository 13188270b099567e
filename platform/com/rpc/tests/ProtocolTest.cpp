// What a connection does with frames that a faulty or hostile peer writes: malformed calls
// are answered with an error and the connection goes on; a frame that is not of this protocol
// ends it. The peer here writes its frames by hand.
#include "TestInterfaces.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace RpcTest;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;
using Com::Rpc::Writer;

namespace {

// The service each end offers under object id 0 (part of the wire protocol).
constexpr IID serviceIid = Com::guidFromText("{6A57BC17-686C-42B9-BC61-0D1FC9C844B1}");

uint32_t slotOf(const char* method)
{
    const Com::Rpc::InterfaceInfo& info = Com::Rpc::Remoting<ISample>::info();
    for (uint32_t i = 0; i < info.methodCount; ++i)
        if (std::string(info.methods[i]) == method)
            return 3 + i;
    ADD_FAILURE() << method;
    return 0;
}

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

    // The next frame after its length; empty at the end of the stream.
    std::vector<uint8_t> read()
    {
        uint32_t length = 0;
        if (!readAll(&length, 4))
            return {};
        std::vector<uint8_t> frame(length);
        if (!readAll(frame.data(), length))
            return {};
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
        if (rest != nullptr)
            rest->assign(frame.begin() + 12, frame.end());
        return hr;
    }

    bool atEnd()
    {
        uint8_t byte;
        return ::recv(m_descriptor, &byte, 1, 0) == 0;
    }

private:
    bool readAll(void* data, size_t size)
    {
        auto* at = static_cast<uint8_t*>(data);
        while (size > 0) {
            const ssize_t got = ::recv(m_descriptor, at, size, 0);
            if (got <= 0)
                return false;
            at += got;
            size -= size_t(got);
        }
        return true;
    }

    int m_descriptor;
};

struct Ends {
    std::shared_ptr<Connection> connection;
    std::unique_ptr<RawPeer> peer;
};

// A connection that offers `sample` (or no root), and the raw peer at its other end.
Ends open(Sample* sample = nullptr)
{
    int sockets[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ConnectionOptions offer;
    if (sample != nullptr)
        offer.root = static_cast<ISample2*>(sample);
    return {Connection::open(sockets[0], offer), std::make_unique<RawPeer>(sockets[1])};
}

// Lets go of the proxy of the peer's root (its reference goes back) and closes the connection.
void releaseRootAndClose(ISample* remote, Ends& ends)
{
    remote->Release();
    std::vector<uint8_t> release = ends.peer->read();
    ASSERT_FALSE(release.empty());
    EXPECT_EQ(release[0], 3) << "the root's reference goes back";
    ends.connection->close();
    EXPECT_TRUE(ends.peer->atEnd());
}

std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

template <class T>
std::vector<uint8_t> le(T value)
{
    std::vector<uint8_t> v(sizeof value);
    std::memcpy(v.data(), &value, sizeof value);
    return v;
}

std::vector<uint8_t> guidBytes(const GUID& g)
{
    Writer w;
    w.guid(g);
    return w.buffer();
}

std::vector<uint8_t> nestedVariants(int depth)
{
    // VT_ARRAY | VT_VARIANT, present, one dimension of one element, then the element.
    std::vector<uint8_t> all;
    for (int i = 0; i < depth; ++i)
        all = bytes({all, le<uint16_t>(VT_ARRAY | VT_VARIANT), {1}, le<uint16_t>(1), le<uint32_t>(1), le<int32_t>(0)});
    return bytes({all, le<uint16_t>(VT_EMPTY)});
}

} // namespace

TEST(RpcProtocol, MalformedCallsAreAnsweredAndTheConnectionGoesOn)
{
    auto* sample = new Sample;
    Ends ends = open(sample);
    ASSERT_TRUE(ends.connection);
    RawPeer& peer = *ends.peer;

    // The root's object id, through the service.
    Writer root;
    root.guid(IID_ISample);
    root.u8(1);
    peer.write(RawPeer::call(1, 0, serviceIid, 3, root.buffer()));
    std::vector<uint8_t> rest;
    ASSERT_EQ(peer.reply(1, &rest), S_OK);
    ASSERT_EQ(rest.size(), 1u + 8 + 16);
    ASSERT_EQ(rest[0], 1) << "the sender's own object";
    uint64_t object;
    std::memcpy(&object, rest.data() + 1, 8);

    const std::vector<uint8_t> present{1};
    struct Case {
        const char* name;
        uint64_t object;
        uint32_t slot;
        std::vector<uint8_t> arguments;
        HRESULT expected;
    } cases[] = {
        {"array count other than its size parameter", object, slotOf("Transfer"),
         bytes({le<uint32_t>(4), present, le<uint32_t>(16), std::vector<uint8_t>(16), present, le<uint32_t>(8), present}),
         RPC_E_INVALID_DATA},
        {"array longer than the frame", object, slotOf("Transfer"),
         bytes({le<uint32_t>(100), present, le<uint32_t>(100), std::vector<uint8_t>(5)}), RPC_E_INVALID_DATA},
        {"capacity no reply could carry", object, slotOf("Items"),
         bytes({le<uint32_t>(0xFFFFFFFF), present, present}), RPC_E_INVALID_DATA},
        {"string longer than the frame", object, slotOf("Fail"),
         bytes({le<int32_t>(E_FAIL), present, le<uint32_t>(1000), {'a', 0}}), RPC_E_INVALID_DATA},
        {"flag that is not 0 or 1", object, slotOf("Fail"), bytes({le<int32_t>(E_FAIL), {7}}), RPC_E_INVALID_DATA},
        {"unknown VARIANT type", object, slotOf("Echo"), bytes({le<uint16_t>(0x7777), present}),
         RPC_E_INVALID_DATA},
        {"VARIANTs nested too deep", object, slotOf("Echo"), bytes({nestedVariants(40), present}),
         RPC_E_INVALID_DATA},
        {"array of 2^31 elements in a small frame", object, slotOf("Echo"),
         bytes({le<uint16_t>(VT_ARRAY | VT_I4), present, le<uint16_t>(1), le<uint32_t>(0x80000000u), le<int32_t>(0),
                present}),
         RPC_E_INVALID_DATA},
        {"a reference to an object of the receiver it does not have", object, slotOf("Keep"),
         bytes({{2}, le<uint64_t>(999), std::vector<uint8_t>(16)}), RPC_E_INVALID_DATA},
        {"an unknown reference form", object, slotOf("Keep"), bytes({{3}, le<uint64_t>(1), std::vector<uint8_t>(16)}),
         RPC_E_INVALID_DATA},
        {"truncated arguments", object, slotOf("Numbers"), le<int32_t>(5), RPC_E_INVALID_DATA},
        {"a method past the interface", object, 3 + 17, {}, RPC_E_INVALIDMETHOD},
        {"an IUnknown slot", object, 1, {}, RPC_E_INVALIDMETHOD},
        {"an object never exported", 12345, slotOf("Nothing"), {}, CO_E_OBJNOTCONNECTED},
    };
    uint32_t callId = 10;
    for (const Case& c : cases) {
        peer.write(RawPeer::call(++callId, c.object, c.slot == 1 ? IID_IUnknown : IID_ISample, c.slot, c.arguments));
        EXPECT_EQ(peer.reply(callId), c.expected) << c.name;
    }

    // Still serving.
    peer.write(RawPeer::call(++callId, object, IID_ISample, slotOf("Nothing"), {}));
    EXPECT_EQ(peer.reply(callId), S_OK);
    EXPECT_FALSE(ends.connection->isClosed());
    ends.connection->close();
    sample->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

TEST(RpcProtocol, FramesOfAnotherProtocolEndTheConnection)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // with the length prefix
    } cases[] = {
        {"unknown kind", bytes({le<uint32_t>(8), {9, 0, 0, 0}, le<uint32_t>(1)})},
        {"length below a header", bytes({le<uint32_t>(3), {1, 0, 0}})},
        {"length past the limit", bytes({le<uint32_t>(0xFFFFFFF0u), {1, 0, 0, 0}})},
    };
    for (const Case& c : cases) {
        auto* sample = new Sample;
        Ends ends = open(sample);
        ASSERT_TRUE(ends.connection);
        ends.peer->writeRaw(c.bytes);
        EXPECT_TRUE(ends.peer->atEnd()) << c.name;
        EXPECT_TRUE(ends.connection->waitClosed(30000)) << c.name;
        sample->Release();
        EXPECT_TRUE(LiveObjects::instance().waitFor(0)) << c.name;
    }
}

TEST(RpcProtocol, MalformedRepliesFailTheCallAndLeaveNothingBehind)
{
    Ends ends = open();
    ASSERT_TRUE(ends.connection);
    Connection* connection = ends.connection.get();
    RawPeer& peer = *ends.peer;

    // Answers the next call with `outs` (after an S_OK), and gives back its frame.
    auto answer = [&](const std::vector<uint8_t>& outs) {
        std::vector<uint8_t> call = peer.read();
        EXPECT_GE(call.size(), 36u);
        EXPECT_EQ(call[0], 1);
        Writer reply;
        reply.u8(2);
        reply.u8(1);
        reply.u16(0);
        reply.bytes(call.data() + 4, 4); // the call id
        reply.i32(S_OK);
        reply.bytes(outs.data(), outs.size());
        peer.write(reply.buffer());
        return call;
    };

    ISample* remote = nullptr;
    HRESULT hr = E_FAIL;
    std::thread getRoot([&] { hr = connection->getRoot(&remote); });
    answer(bytes({{1}, le<uint64_t>(7), guidBytes(IID_ISample)}));
    getRoot.join();
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(remote, nullptr);

    const std::vector<uint8_t> noObject{0};
    struct Case {
        const char* name;
        std::vector<uint8_t> outs;
        HRESULT expected;
    } cases[] = {
        {"more elements than the caller has room for", bytes({le<uint32_t>(3), noObject, noObject, noObject, le<ULONG>(3)}),
         RPC_E_INVALID_DATA},
        {"truncated", bytes({le<uint32_t>(1), noObject}), RPC_E_INVALID_DATA},
        {"an object of the caller's that it never sent",
         bytes({le<uint32_t>(1), {2}, le<uint64_t>(999), guidBytes(IID_IUnknown), le<ULONG>(1)}), RPC_E_INVALID_DATA},
        {"the peer's object", bytes({le<uint32_t>(1), {1}, le<uint64_t>(8), guidBytes(IID_IUnknown), le<ULONG>(1)}),
         S_OK},
    };
    for (const Case& c : cases) {
        IUnknown* items[2] = {};
        ULONG fetched = 9;
        std::thread caller([&] { hr = remote->Items(2, items, &fetched); });
        answer(c.outs);
        caller.join();
        EXPECT_EQ(hr, c.expected) << c.name;
        if (FAILED(c.expected)) {
            EXPECT_EQ(items[0], nullptr) << c.name;
            EXPECT_EQ(fetched, 0u) << c.name;
        } else {
            ASSERT_NE(items[0], nullptr);
            EXPECT_EQ(fetched, 1u);
            items[0]->Release(); // the reference it was given goes back
            std::vector<uint8_t> release = peer.read();
            ASSERT_EQ(release.size(), 8u + 4 + 16);
            EXPECT_EQ(release[0], 3);
            uint64_t id, count;
            std::memcpy(&id, release.data() + 12, 8);
            std::memcpy(&count, release.data() + 20, 8);
            EXPECT_EQ(id, 8u);
            EXPECT_EQ(count, 1u);
        }
    }
    releaseRootAndClose(remote, ends);
}

// A reply can make its caller ask the peer something before the reply is read to its end (an
// object that came as another interface than the caller's is asked for the caller's). The
// caller then reads the peer's answer into the buffer that holds the reply: what follows in
// the reply must still arrive as it was sent.
TEST(RpcProtocol, AQuestionAskedWhileReadingAReplyLeavesTheRestOfTheReplyWhole)
{
    Ends ends = open();
    ASSERT_TRUE(ends.connection);
    Connection* connection = ends.connection.get();
    RawPeer& peer = *ends.peer;

    // A reply to `call` (S_OK) with `outs`, and error information that describes it as `text`.
    auto reply = [](const std::vector<uint8_t>& call, const std::vector<uint8_t>& outs, const char16_t* text) {
        Writer w;
        w.u8(2);
        w.u8(outs.empty() ? 2 : 3);
        w.u16(0);
        w.bytes(call.data() + 4, 4); // the call id
        w.i32(S_OK);
        w.bytes(outs.data(), outs.size());
        w.guid(GUID_NULL);
        Com::Rpc::writeBstr(w, nullptr);
        BSTR description = SysAllocString(text);
        Com::Rpc::writeBstr(w, description);
        SysFreeString(description);
        Com::Rpc::writeBstr(w, nullptr);
        w.u32(0);
        return w.buffer();
    };

    ISample* remote = nullptr;
    HRESULT hr = E_FAIL;
    std::u16string description;
    std::thread getRoot([&] {
        hr = connection->getRoot(&remote);
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
            BSTR text = nullptr;
            info->GetDescription(&text);
            if (text != nullptr)
                description = text;
            SysFreeString(text);
            info->Release();
        }
    });
    // The root arrives as IUnknown, and the caller wants ISample.
    const std::vector<uint8_t> call = peer.read();
    ASSERT_GE(call.size(), 8u);
    peer.write(reply(call, bytes({{1}, le<uint64_t>(7), guidBytes(IID_IUnknown)}), u"the root"));
    // So the caller asks the object for ISample, and reads the answer while it reads the reply.
    const std::vector<uint8_t> query = peer.read();
    ASSERT_EQ(query.size(), 8u + 8 + 16 + 4 + 16);
    EXPECT_EQ(query[0], 1);
    uint64_t object;
    std::memcpy(&object, query.data() + 8, 8);
    EXPECT_EQ(object, 7u);
    EXPECT_EQ(std::vector<uint8_t>(query.begin() + 36, query.end()), guidBytes(IID_ISample));
    peer.write(reply(query, {}, std::u16string(300, u'x').c_str()));
    getRoot.join();

    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(description, u"the root");
    ASSERT_NE(remote, nullptr);
    releaseRootAndClose(remote, ends);
}
