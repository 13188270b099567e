// What a connection does with frames that a faulty or hostile peer writes: malformed calls
// are answered with an error and the connection goes on; a frame that is not of this protocol
// ends it. The peer here writes its frames by hand.
#include "RawPeer.h"
#include "TestInterfaces.h"

#include "com/rpc/ThreadPool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace ProtocolTest_test {

using namespace RpcTest;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;
using Com::Rpc::Writer;

uint32_t slotOf(const char* method)
{
    const Com::Rpc::InterfaceInfo& info = Com::Rpc::Remoting<ISample>::info();
    for (uint32_t i = 0; i < info.methodCount; ++i) {
        if (std::string(info.methods[i]) == method) {
            return 3 + i;
        }
    }
    ADD_FAILURE() << method;
    return 0;
}

// A connection that offers `sample` (or no root), and the raw peer at its other end.
Ends open(Sample* sample = nullptr, ConnectionOptions offer = {})
{
    if (sample != nullptr) {
        offer.root = static_cast<ISample2*>(sample);
    }
    return openToRawPeer(offer);
}

// The object id of the connection's root, asked for through the service.
uint64_t rootObject(RawPeer& peer, uint32_t callId, const IID& iid = IID_ISample)
{
    Writer root;
    root.guid(iid);
    root.u8(1);
    peer.write(RawPeer::call(callId, 0, serviceIid, 3, root.buffer()));
    std::vector<uint8_t> rest;
    EXPECT_EQ(peer.reply(callId, &rest), S_OK);
    // The reference, then the list of what the reply exported: the same object, once.
    uint64_t object = 0;
    if (rest.size() == 1u + 8 + 16 + 8 + 4 && rest[0] == 1) {
        std::memcpy(&object, rest.data() + 1, 8);
        uint64_t listed;
        uint32_t count;
        std::memcpy(&listed, rest.data() + 25, 8);
        std::memcpy(&count, rest.data() + 33, 4);
        EXPECT_EQ(listed, object);
        EXPECT_EQ(count, 1u);
    } else {
        ADD_FAILURE() << "no root in the reply";
    }
    return object;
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

std::vector<uint8_t> nestedVariants(int depth)
{
    // VT_ARRAY | VT_VARIANT, present, one dimension of one element, then the element.
    std::vector<uint8_t> all;
    for (int i = 0; i < depth; ++i) {
        all = bytes({all, le<uint16_t>(VT_ARRAY | VT_VARIANT), {1}, le<uint16_t>(1), le<uint32_t>(1), le<int32_t>(0)});
    }
    return bytes({all, le<uint16_t>(VT_EMPTY)});
}

TEST(RpcProtocol, MalformedCallsAreAnsweredAndTheConnectionGoesOn)
{
    auto* sample = new Sample;
    Ends ends = open(sample);
    ASSERT_TRUE(ends.connection);
    RawPeer& peer = *ends.peer;

    const uint64_t object = rootObject(peer, 1);
    ASSERT_NE(object, 0u);

    const std::vector<uint8_t> present{1};
    struct Case {
        const char* name;
        uint64_t object;
        uint32_t slot;
        std::vector<uint8_t> arguments;
        HRESULT expected;
        const IID* iid = nullptr; // IID_IUnknown for slot 1, else IID_ISample
    } cases[] = {
        {"array count other than its size parameter", object, slotOf("Transfer"),
         bytes(
             {le<uint32_t>(4), present, le<uint32_t>(16), std::vector<uint8_t>(16), present, le<uint32_t>(8), present}),
         RPC_E_INVALID_DATA},
        {"array longer than the frame", object, slotOf("Transfer"),
         bytes({le<uint32_t>(100), present, le<uint32_t>(100), std::vector<uint8_t>(5)}), RPC_E_INVALID_DATA},
        {"capacity no reply could carry", object, slotOf("Items"), bytes({le<uint32_t>(0xFFFFFFFF), present, present}),
         RPC_E_INVALID_DATA},
        {"string longer than the frame", object, slotOf("Fail"),
         bytes({le<int32_t>(E_FAIL), present, le<uint32_t>(1000), {'a', 0}}), RPC_E_INVALID_DATA},
        {"flag that is not 0 or 1", object, slotOf("Fail"), bytes({le<int32_t>(E_FAIL), {7}}), RPC_E_INVALID_DATA},
        {"unknown VARIANT type", object, slotOf("Echo"), bytes({le<uint16_t>(0x7777), present}), RPC_E_INVALID_DATA},
        {"VARIANTs nested too deep", object, slotOf("Echo"), bytes({nestedVariants(40), present}), RPC_E_INVALID_DATA},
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
        {"a query of an object never exported", 12345, 0, std::vector<uint8_t>(16), CO_E_OBJNOTCONNECTED,
         &IID_IUnknown},
        {"an interface the object was not exported with", object, 3, {}, E_NOINTERFACE, &IID_ISample2},
        {"the service's object under another interface", 0, 3, {}, E_NOINTERFACE, &IID_ISample},
        {"a slot of IUnknown's under the interface", object, 2, {}, RPC_E_INVALIDMETHOD},
    };
    uint32_t callId = 10;
    for (const Case& c : cases) {
        const IID& iid = c.iid != nullptr ? *c.iid : c.slot == 1 ? IID_IUnknown : IID_ISample;
        peer.write(RawPeer::call(++callId, c.object, iid, c.slot, c.arguments));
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

// A local-only method never crosses; a peer that asks for it all the same is answered
// E_NOTIMPL, the object is not called, and the reply says that the arguments stayed unread,
// so that the caller takes back the reference they carried.
TEST(RpcProtocol, ALocalOnlyMethodIsRefusedWithItsArgumentsUnread)
{
    auto* local = new LocalCalls;
    ConnectionOptions offer;
    offer.root = local;
    Ends ends = open(nullptr, offer);
    ASSERT_TRUE(ends.connection);
    RawPeer& peer = *ends.peer;
    const uint64_t object = rootObject(peer, 1, IID_ILocalCalls);
    ASSERT_NE(object, 0u);

    // Peek(one of the peer's objects, out pointer): slot 4.
    const std::vector<uint8_t> owner = bytes({{1}, le<uint64_t>(77), guidBytes(IID_IUnknown)});
    peer.write(RawPeer::call(2, object, IID_ILocalCalls, 4, bytes({owner, {1}})));
    const std::vector<uint8_t> reply = peer.read();
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(reply[0], 2);
    EXPECT_NE(reply[1] & 4, 0) << "the arguments are reported unread";
    EXPECT_EQ(reply[1] & 1, 0) << "no [out] values";
    HRESULT hr;
    std::memcpy(&hr, reply.data() + 8, 4);
    EXPECT_EQ(hr, E_NOTIMPL);
    EXPECT_EQ(local->calls, 0);

    // The methods around it are served.
    peer.write(RawPeer::call(3, object, IID_ILocalCalls, 5, {1}));
    std::vector<uint8_t> rest;
    EXPECT_EQ(peer.reply(3, &rest), S_OK);
    EXPECT_EQ(rest, le<LONG>(4));
    EXPECT_EQ(local->calls, 1);
    ends.connection->close();
    local->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

TEST(RpcProtocol, FramesOfAnotherProtocolEndTheConnection)
{
    const std::vector<uint8_t> unknownKind = bytes({le<uint32_t>(8), {9, 0, 0, 0}, le<uint32_t>(1)});
    const std::vector<uint8_t> belowHeader = bytes({le<uint32_t>(3), {1, 0, 0}});
    const std::vector<uint8_t> pastLimit = bytes({le<uint32_t>(0xFFFFFFF0u), {1, 0, 0, 0}});
    const std::vector<uint8_t> release = bytes({le<uint32_t>(12), {3, 0, 0, 0}, le<uint32_t>(0), le<uint32_t>(0)});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // with the length prefix
    } cases[] = {
        {"unknown kind", unknownKind},
        {"length below a header", belowHeader},
        {"length past the limit", pastLimit},
        // What follows the frame that ends the connection in the same write stays unread.
        {"unknown kind, then whole frames", bytes({unknownKind, release, release})},
        {"unknown kind, then a malformed frame", bytes({unknownKind, pastLimit})},
        {"a whole frame, then a malformed one", bytes({release, belowHeader})},
    };
    for (const Case& c : cases) {
        auto pool = std::make_shared<Com::Rpc::ThreadPool>();
        auto* sample = new Sample;
        ConnectionOptions offer;
        offer.pool = pool;
        Ends ends = open(sample, offer);
        ASSERT_TRUE(ends.connection);
        ends.peer->writeRaw(c.bytes);
        EXPECT_TRUE(ends.peer->atEnd()) << c.name;
        EXPECT_TRUE(ends.connection->waitClosed(30000)) << c.name;
        sample->Release();
        EXPECT_TRUE(LiveObjects::instance().waitFor(0)) << c.name;
        // Nothing of the ended connection goes on running, and nothing else holds it.
        EXPECT_TRUE(pool->waitIdle(std::chrono::seconds(30))) << c.name;
        const std::weak_ptr<Connection> ended = ends.connection;
        ends.connection.reset();
        EXPECT_TRUE(ended.expired()) << c.name;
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
        {"more elements than the caller has room for",
         bytes({le<uint32_t>(3), noObject, noObject, noObject, le<ULONG>(3)}), RPC_E_INVALID_DATA},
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

// A peer of this layer sends every reference as the interface it is read as. A reference sent
// as another one would make the reader ask the peer for the interface in the middle of the
// reply (reading more input into the buffer that holds the reply): it is invalid data, and
// nothing is asked, kept or left behind. A large frame that follows (as an answer to such a
// question would be) changes nothing.
TEST(RpcProtocol, AReferenceSentAsAnotherInterfaceIsInvalidData)
{
    Ends ends = open();
    ASSERT_TRUE(ends.connection);
    Connection* connection = ends.connection.get();
    RawPeer& peer = *ends.peer;

    // A reply to `call` (S_OK) with `outs`, and error information that describes it as `text`.
    auto reply = [](uint32_t callId, const std::vector<uint8_t>& outs, const char16_t* text) {
        Writer w;
        w.u8(2);
        w.u8(outs.empty() ? 2 : 3);
        w.u16(0);
        w.u32(callId);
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
    std::thread getRoot([&] { hr = connection->getRoot(&remote); });
    // The root arrives as IUnknown, and the caller wants ISample.
    const std::vector<uint8_t> call = peer.read();
    ASSERT_GE(call.size(), 8u);
    uint32_t callId;
    std::memcpy(&callId, call.data() + 4, 4);
    peer.write(reply(callId, bytes({{1}, le<uint64_t>(7), guidBytes(IID_IUnknown)}), u"the root"));
    peer.write(reply(callId + 1, {}, std::u16string(100000, u'x').c_str()));
    getRoot.join();

    EXPECT_EQ(hr, RPC_E_INVALID_DATA);
    EXPECT_EQ(remote, nullptr);
    EXPECT_FALSE(connection->isClosed());
    uint8_t byte;
    EXPECT_EQ(::recv(peer.descriptor(), &byte, 1, MSG_DONTWAIT), -1) << "the peer was asked something";
    EXPECT_EQ(connection->importedObjects(), 0u);
    EXPECT_EQ(connection->exportedObjects(), 0u);
    // A round trip after the large frame: the connection has read it, and asks nothing else.
    HRESULT pinged = E_FAIL;
    std::thread ping([&] { pinged = connection->ping(); });
    const std::vector<uint8_t> next = peer.read();
    ASSERT_EQ(next.size(), 8u + 8 + 16 + 4);
    EXPECT_EQ(std::vector<uint8_t>(next.begin() + 16, next.begin() + 32), guidBytes(serviceIid)) << "a ping";
    peer.write(RawPeer::replyTo(next, S_OK, 0));
    ping.join();
    EXPECT_EQ(pinged, S_OK);
    connection->close();
    EXPECT_TRUE(connection->waitClosed(30000));
}

// A peer cannot make this side run more calls at once, or hold more bytes for them, than the
// connection allows: past the limits its calls are refused at once, and the connection goes on
// serving and calling.
TEST(RpcProtocol, APeerPastTheLimitsIsRefusedAndTheConnectionGoesOn)
{
    auto* sample = new Sample;
    ConnectionOptions limits;
    limits.maxRunningCalls = 4;
    limits.maxHeldBytes = size_t{1} << 20;
    Ends ends = open(sample, limits);
    ASSERT_TRUE(ends.connection);
    RawPeer& peer = *ends.peer;
    const uint64_t object = rootObject(peer, 1);
    ASSERT_NE(object, 0u);

    // Room for [out] arrays that a few request bytes ask for counts against the budget.
    const std::vector<uint8_t> present{1};
    struct Case {
        const char* name;
        uint32_t slot;
        std::vector<uint8_t> arguments;
        HRESULT expected;
    } cases[] = {
        {"room for a million references", slotOf("Items"), bytes({le<uint32_t>(1000000), present, present}),
         E_OUTOFMEMORY},
        {"room for 2 MiB of bytes", slotOf("Transfer"),
         bytes({le<uint32_t>(0), present, le<uint32_t>(0), present, le<uint32_t>(2u << 20), present}), E_OUTOFMEMORY},
        {"room within the budget", slotOf("Transfer"),
         bytes({le<uint32_t>(0), present, le<uint32_t>(0), present, le<uint32_t>(1000), present}), S_OK},
    };
    uint32_t callId = 10;
    for (const Case& c : cases) {
        peer.write(RawPeer::call(++callId, object, IID_ISample, c.slot, c.arguments));
        EXPECT_EQ(peer.reply(callId), c.expected) << c.name;
    }

    // Four calls block; the next three are refused, in the order they came.
    for (uint32_t i = 0; i < 4; ++i) {
        peer.write(RawPeer::call(100 + i, object, IID_ISample, slotOf("Block"), {}));
    }
    ASSERT_TRUE(sample->gate.waitEntered(4));
    for (uint32_t i = 0; i < 3; ++i) {
        peer.write(RawPeer::call(200 + i, object, IID_ISample, slotOf("Nothing"), {}));
        std::vector<uint8_t> frame = peer.read();
        ASSERT_GE(frame.size(), 12u);
        EXPECT_EQ(frame[0], 2);
        EXPECT_NE(frame[1] & 4, 0) << "the reply says that the arguments were not read";
        uint32_t id;
        HRESULT hr;
        std::memcpy(&id, frame.data() + 4, 4);
        std::memcpy(&hr, frame.data() + 8, 4);
        EXPECT_EQ(id, 200 + i);
        EXPECT_EQ(hr, RPC_E_OUT_OF_RESOURCES);
    }
    // This side's own calls to the peer go on meanwhile.
    HRESULT pinged = E_FAIL;
    std::thread ping([&] { pinged = ends.connection->ping(); });
    std::vector<uint8_t> call = peer.read();
    ASSERT_GE(call.size(), 8u);
    peer.write(RawPeer::replyTo(call, S_OK, 0));
    ping.join();
    EXPECT_EQ(pinged, S_OK);

    // Once the blocked calls end, calls run again.
    sample->gate.open();
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> frame = peer.read();
        ASSERT_GE(frame.size(), 12u);
        HRESULT hr;
        std::memcpy(&hr, frame.data() + 8, 4);
        EXPECT_EQ(hr, S_OK);
    }
    peer.write(RawPeer::call(300, object, IID_ISample, slotOf("Nothing"), {}));
    EXPECT_EQ(peer.reply(300), S_OK);
    ends.connection->close();
    sample->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

// A call refused before its arguments were read gives the caller back the references its
// request carried: the sink it passed is released at once, not when the connection ends.
TEST(RpcProtocol, ARefusedCallGivesBackTheReferencesItCarried)
{
    Ends ends = open();
    ASSERT_TRUE(ends.connection);
    Connection* connection = ends.connection.get();
    RawPeer& peer = *ends.peer;

    ISample* remote = nullptr;
    HRESULT hr = E_FAIL;
    std::thread getRoot([&] { hr = connection->getRoot(&remote); });
    std::vector<uint8_t> call = peer.read();
    ASSERT_GE(call.size(), 8u);
    peer.write(RawPeer::replyTo(call, S_OK, 1, bytes({{1}, le<uint64_t>(7), guidBytes(IID_ISample)})));
    getRoot.join();
    ASSERT_EQ(hr, S_OK);

    for (const bool unread : {true, false}) {
        SCOPED_TRACE(unread ? "refused unread" : "read, then failed");
        auto* sink = new Sink;
        std::thread keep([&] { hr = remote->Keep(sink); });
        call = peer.read();
        ASSERT_GE(call.size(), 8u);
        peer.write(RawPeer::replyTo(call, CO_E_OBJNOTCONNECTED, unread ? 4 : 0));
        keep.join();
        EXPECT_EQ(hr, CO_E_OBJNOTCONNECTED);
        sink->Release();
        // Read, the reference stays with the peer until it gives it back.
        EXPECT_EQ(connection->exportedObjects(), unread ? 0u : 1u);
        EXPECT_TRUE(LiveObjects::instance().waitFor(unread ? 0 : 1));
    }
    releaseRootAndClose(remote, ends);
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

// The connection makes the socket it takes over blocking (a waiting caller sleeps in recv
// rather than spinning) and close-on-exec (a program started later holds no connection).
TEST(RpcProtocol, TheSocketIsMadeBlockingAndCloseOnExec)
{
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sockets), 0);
    auto connection = Connection::open(sockets[0]);
    ASSERT_TRUE(connection);
    EXPECT_EQ(::fcntl(sockets[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(sockets[0], F_GETFD) & FD_CLOEXEC, 0);
    connection->close();
    ::close(sockets[1]);
}

// A call that outlives its deadline answers RPC_E_TIMEOUT; its reply, when it comes, is
// discarded, and the references that it lists as exported go back to the peer at once.
TEST(RpcProtocol, ALateReplyGivesBackTheReferencesItCarries)
{
    Ends ends = open();
    ASSERT_TRUE(ends.connection);
    Connection* connection = ends.connection.get();
    RawPeer& peer = *ends.peer;

    HRESULT hr = S_OK;
    ISample* remote = nullptr;
    {
        const Com::Rpc::CallDeadline deadline(std::chrono::milliseconds(100));
        hr = connection->getRoot(&remote);
    }
    EXPECT_EQ(hr, RPC_E_TIMEOUT);
    EXPECT_EQ(remote, nullptr);
    const std::vector<uint8_t> call = peer.read();
    ASSERT_GE(call.size(), 8u);
    // The reply: the root as object 7, and the list of what it exported.
    peer.write(RawPeer::replyTo(
        call, S_OK, 1 | 8, bytes({{1}, le<uint64_t>(7), guidBytes(IID_ISample), le<uint64_t>(7), le<uint32_t>(1)})));
    const std::vector<uint8_t> release = peer.read();
    ASSERT_EQ(release.size(), 8u + 4 + 16);
    EXPECT_EQ(release[0], 3);
    uint64_t id, count;
    std::memcpy(&id, release.data() + 12, 8);
    std::memcpy(&count, release.data() + 20, 8);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(connection->importedObjects(), 0u);
    EXPECT_FALSE(connection->isClosed());
    connection->close();
    EXPECT_TRUE(peer.atEnd());
}

} // namespace ProtocolTest_test
