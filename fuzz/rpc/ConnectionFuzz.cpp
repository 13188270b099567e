// Arbitrary frames to a connection, from a peer that writes them by hand: as calls to the
// objects it offers, as replies to a call that waits, as releases of its references, or as a
// raw stream. An input is a mode byte, a selector byte (the call that waits for a reply) and a
// frame after its length (the mode sets its kind, and a reply its call id).
//
// Run with `--write-seeds <folder>` it writes seeds instead: the frames that two ends of a
// connection exchange for the calls of the tests, taken off the socket between them.
#include "TestInterfaces.h"

#include "com/rpc/ThreadPool.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;

namespace {

enum Mode : uint8_t { AsCall, AsReply, AsRelease, AsStream, modeCount };

constexpr IID serviceIid = Com::guidFromText("{6A57BC17-686C-42B9-BC61-0D1FC9C844B1}");

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz harness: %s\n", what);
        std::abort();
    }
}

bool writeAll(int descriptor, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(descriptor, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

bool readAll(int descriptor, uint8_t* data, size_t size)
{
    while (size > 0) {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            return false;
        }
        const ssize_t got = ::recv(descriptor, data, size, 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= size_t(got);
    }
    return true;
}

// One frame: its length, then `frame`.
bool writeFrame(int descriptor, const std::vector<uint8_t>& frame)
{
    const auto length = static_cast<uint32_t>(frame.size());
    uint8_t prefix[4];
    std::memcpy(prefix, &length, 4);
    return writeAll(descriptor, prefix, 4) && writeAll(descriptor, frame.data(), frame.size());
}

// The next frame after its length; empty when none comes.
std::vector<uint8_t> readFrame(int descriptor)
{
    uint32_t length = 0;
    if (!readAll(descriptor, reinterpret_cast<uint8_t*>(&length), 4) || length > (64u << 20)) {
        return {};
    }
    std::vector<uint8_t> frame(length);
    if (!readAll(descriptor, frame.data(), length)) {
        return {};
    }
    return frame;
}

std::vector<uint8_t> header(uint8_t kind, uint8_t flags, const uint8_t* callId)
{
    std::vector<uint8_t> frame{kind, flags, 0, 0, 0, 0, 0, 0};
    std::memcpy(frame.data() + 4, callId, 4);
    return frame;
}

// The root as the peer's object 7, in answer to `call` (a getRoot).
void answerRoot(int peer, const std::vector<uint8_t>& call)
{
    const std::vector<uint8_t> head = header(2, 1, call.data() + 4);
    Com::Rpc::Writer outs;
    outs.i32(S_OK);
    outs.u8(1);
    outs.u64(7);
    outs.guid(RpcTest::IID_ISample);
    const auto& body = outs.buffer();
    std::vector<uint8_t> reply(head.size() + body.size());
    std::memcpy(reply.data(), head.data(), head.size());
    std::memcpy(reply.data() + head.size(), body.data(), body.size());
    writeFrame(peer, reply);
}

// The calls that wait for a reply, by selector; each frees what it received.
constexpr int waitingCalls = 7;
void makeCall(int selector, Connection& connection, RpcTest::ISample* remote)
{
    switch (selector) {
    case 0: {
        RpcTest::ISample* root = nullptr;
        if (SUCCEEDED(connection.getRoot(&root)) && root != nullptr) {
            root->Release();
        }
        return;
    }
    case 1: {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        remote->Echo(in, &out);
        VariantClear(&out);
        return;
    }
    case 2: {
        IUnknown* items[3] = {};
        ULONG fetched = 0;
        remote->Items(3, items, &fetched);
        for (IUnknown* item : items) {
            if (item != nullptr) {
                item->Release();
            }
        }
        return;
    }
    case 3: {
        RpcTest::TestIdentity identity{};
        remote->Identify(1, &identity);
        RpcTest::freeIdentity(identity);
        return;
    }
    case 4: {
        BSTR text = SysAllocString(u"text");
        BSTR copy = nullptr;
        ULONG length = 0;
        LONG wasNull = 0;
        remote->Text(text, &copy, &length, &wasNull);
        SysFreeString(text);
        SysFreeString(copy);
        return;
    }
    case 5: {
        RpcTest::TestIdentity identities[2] = {};
        ULONG fetched = 0;
        remote->Identities(0, 2, identities, &fetched);
        for (RpcTest::TestIdentity& identity : identities) {
            RpcTest::freeIdentity(identity);
        }
        return;
    }
    default: {
        BYTE request[4] = {1, 2, 3, 4};
        BYTE response[16] = {};
        ULONG length = sizeof response;
        remote->Transfer(sizeof request, request, &length, response);
        return;
    }
    }
}

void runOne(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return;
    }
    const auto mode = static_cast<Mode>(data[0] % modeCount);
    const int selector = data[1] % waitingCalls;
    std::vector<uint8_t> frame(data + 2, data + size);

    int sockets[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0, "socketpair");
    const int peer = sockets[1];
    auto* sample = new RpcTest::Sample;
    sample->gate.open(); // no call blocks
    ConnectionOptions offer;
    offer.root = static_cast<RpcTest::ISample2*>(sample);
    offer.maxHeldBytes = size_t{16} << 20;
    std::shared_ptr<Connection> connection = Connection::open(sockets[0], offer);
    check(connection != nullptr, "open");
    sample->Release();

    std::thread caller;
    if (mode == AsCall || mode == AsRelease) {
        if (frame.size() < 8) {
            frame.resize(8);
        }
        frame[0] = mode == AsCall ? 1 : 3;
        if (mode == AsRelease) { // first the root, so that there is something to release
            Com::Rpc::Writer root;
            const uint8_t id[4] = {1, 0, 0, 0};
            std::vector<uint8_t> call = header(1, 0, id);
            root.u64(0);
            root.guid(serviceIid);
            root.u32(3);
            root.guid(RpcTest::IID_ISample);
            root.u8(1);
            call.insert(call.end(), root.buffer().begin(), root.buffer().end());
            writeFrame(peer, call);
            readFrame(peer);
        }
        writeFrame(peer, frame);
    } else if (mode == AsReply) {
        caller = std::thread([&connection, selector] {
            RpcTest::ISample* remote = nullptr;
            if (selector != 0 && (FAILED(connection->getRoot(&remote)) || remote == nullptr)) {
                return;
            }
            makeCall(selector, *connection, remote);
            if (remote != nullptr) {
                remote->Release();
            }
        });
        std::vector<uint8_t> call = readFrame(peer);
        if (selector != 0 && call.size() >= 8) {
            answerRoot(peer, call);
            call = readFrame(peer);
        }
        if (call.size() >= 8) {
            if (frame.size() < 12) {
                frame.resize(12);
            }
            frame[0] = 2;
            std::memcpy(frame.data() + 4, call.data() + 4, 4);
            writeFrame(peer, frame);
        }
    } else {
        writeAll(peer, frame.data(), frame.size());
    }
    // The end of the stream ends the connection: whatever still waits fails.
    ::shutdown(peer, SHUT_WR);
    if (caller.joinable()) {
        caller.join();
    }
    check(connection->waitClosed(30000), "the connection did not end");
    connection.reset();
    ::close(peer);
    check(RpcTest::LiveObjects::instance().waitFor(0), "objects outlived their connection");
    // The pool's tasks of this input (calls to the offered objects, releases) free what they
    // hold before the next input starts, so the fuzzer sees this input's allocations balanced
    // and does not stop for a leak search after every one.
    check(Com::Rpc::ThreadPool::shared()->waitIdle(std::chrono::seconds(30)), "the pool's tasks did not end");
}

// --- Seeds ------------------------------------------------------------------------------------

// Copies one direction of a socket pair to the other, writing each frame it carries as a seed.
struct Recorder {
    std::string folder;
    std::atomic<int> selector{0};
    std::atomic<int> count{0};

    void save(uint8_t mode, const std::vector<uint8_t>& frame)
    {
        const char head[] = {static_cast<char>(mode), static_cast<char>(selector.load())};
        std::ofstream out(folder + "/seed-" + std::to_string(count++), std::ios::binary);
        out.write(head, sizeof head);
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }

    void relay(int from, int to)
    {
        for (;;) {
            std::vector<uint8_t> frame = readFrame(from);
            if (frame.empty()) {
                break;
            }
            save(frame[0] == 1 ? AsCall : frame[0] == 2 ? AsReply : AsRelease, frame);
            if (!writeFrame(to, frame)) {
                break;
            }
        }
        ::shutdown(to, SHUT_WR);
    }
};

int writeSeeds(const char* folder)
{
    Recorder recorder{folder};
    int a[2], b[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a) == 0, "socketpair");
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b) == 0, "socketpair");
    std::thread there([&] { recorder.relay(a[1], b[1]); });
    std::thread back([&] { recorder.relay(b[1], a[1]); });
    auto* sample = new RpcTest::Sample;
    sample->gate.open();
    ConnectionOptions offer;
    offer.root = static_cast<RpcTest::ISample2*>(sample);
    auto server = Connection::open(b[0], offer);
    auto client = Connection::open(a[0]);
    sample->Release();
    RpcTest::ISample* remote = nullptr;
    check(client->getRoot(&remote) == S_OK, "getRoot");
    for (int selector = 0; selector < waitingCalls; ++selector) {
        recorder.selector = selector;
        makeCall(selector, *client, remote);
    }
    // Calls the waiting ones do not make: interfaces both ways, nested callbacks, arrays.
    auto* sink = new RpcTest::Sink(remote);
    LONG answer = 0;
    remote->Call(sink, 3, &answer);
    remote->Keep(sink);
    IUnknown* back1 = nullptr;
    remote->GiveBack(&back1);
    if (back1 != nullptr) {
        back1->Release();
    }
    sink->Release();
    SAFEARRAYBOUND bound{2, 0};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_ARRAY | VT_BSTR;
    in.parray = array;
    remote->Echo(in, &out);
    VariantClear(&in);
    VariantClear(&out);
    remote->Release();
    client->ping();
    client->close();
    server->close();
    there.join();
    back.join();
    ::close(a[1]);
    ::close(b[1]);
    check(RpcTest::LiveObjects::instance().waitFor(0), "objects outlived their connection");
    std::printf("%d seeds\n", recorder.count.load());
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i + 1 < *argc; ++i) {
        if (std::strcmp((*argv)[i], "--write-seeds") == 0) {
            std::exit(writeSeeds((*argv)[i + 1]));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    runOne(data, size);
    return 0;
}
