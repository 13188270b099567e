// A call with no arguments through a connection, from a multithreaded and from a
// single-threaded caller, against a raw ping-pong of the same sizes over the same kind of
// socket, in one run; prints the ratios of the round trips (the medians of five repetitions
// each, so that a busy machine disturbs the figure less).
#include "BenchChild.h"

#include "com/Apartment.h"
#include "com/rpc/Rpc.h"

#include "MedianCollector.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// The destructor is protected and not virtual, so a holder of an INull pointer can't delete
// through it and has to call Release.
struct INull : IUnknown {
    virtual HRESULT Nothing() = 0;

protected:
    ~INull() = default;
};
inline constexpr IID IID_INull = Com::guidFromText("{67372EDB-AAFF-4B61-B5F5-F5CC3396F47A}");

} // namespace

ZELK_INTERFACE_ID(INull, IID_INull);
#define ZELK_RPC_INULL(M) M(Nothing)
ZELK_RPC_INTERFACE(INull, ZELK_RPC_INULL);
ZELK_RPC_REMOTING(INull);

namespace {

class Null final : public INull {
public:
    // Hands out the pointer without counting a reference, since the counts here are constants. An
    // unknown iid sets *object to null before the error returns.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_INull) {
            *object = static_cast<INull*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The constant counts never reach zero and nothing is deleted: the object is a local of
    // NullCall and ends with its scope.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Nothing() override { return S_OK; }
};

// The frame sizes of that call: a call header and a reply header.
constexpr size_t requestSize = 40;
constexpr size_t replySize = 16;

// A stream socket may deliver a message in pieces, so this reads on until size bytes have arrived:
// a 40-byte request that comes as 24 and then 16 bytes takes size from 40 to 16 to 0. End of
// stream (0) and an error (-1) both give false, with the buffer possibly part filled.
bool readAll(int fd, void* data, size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= size_t(got);
    }
    return true;
}

void RawPingPong(benchmark::State& state)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    // The echo thread answers each full request with one reply and ends when readAll fails, which
    // the shutdown of the other end brings about.
    std::thread echo([fd = sockets[1]] {
        char request[requestSize];
        char reply[replySize] = {};
        while (readAll(fd, request, sizeof request)) {
            if (::write(fd, reply, sizeof reply) != ssize_t(sizeof reply)) {
                break;
            }
        }
    });
    char request[requestSize] = {};
    char reply[replySize];
    for (auto _ : state) {
        if (::write(sockets[0], request, sizeof request) != ssize_t(sizeof request) ||
            !readAll(sockets[0], reply, sizeof reply)) {
            state.SkipWithError("socket failed");
            break;
        }
    }
    ::shutdown(sockets[0], SHUT_RDWR);
    // The join relies on the shutdown before it, which wakes the thread from its blocking read.
    // The descriptors are closed only afterwards, so the thread never reads from a closed one.
    echo.join();
    ::close(sockets[0]);
    ::close(sockets[1]);
}

void NullCall(benchmark::State& state)
{
    // Declared before the connections, so it is destroyed after them and outlives the calls they
    // bring in.
    Null null;
    Com::Rpc::ConnectionOptions offer;
    offer.root = &null;
    auto [server, client] = Com::Rpc::Connection::openPair(offer, {});
    INull* remote = nullptr;
    if (!client || client->getRoot(&remote) != S_OK) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (remote->Nothing() != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
    // A failed call leaves the loop with break, not return, so the reference from getRoot is still
    // given back here, before the connection closes.
    remote->Release();
    client->close();
    server->close();
}

// The same call from a single-threaded caller: it never reads the socket, but waits for its
// reply while it takes the calls posted to its thread.
void SingleThreadedNullCall(benchmark::State& state)
{
    // Has to come before NullCall, so that the connection is opened and the root fetched on a
    // thread already in its single-threaded apartment.
    CoInitialize(nullptr);
    NullCall(state);
    CoUninitialize();
}

// Real time is measured because part of each round trip runs on another thread, which the caller's
// CPU time would leave out.
BENCHMARK(RawPingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(NullCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SingleThreadedNullCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // A process started as a child plays its role and exits here, before any benchmark runs.
    if (int exitCode = 0; playBenchChild(argc, argv, exitCode)) {
        return exitCode;
    }
    const std::map<std::string, double> median = runForMedians(argc, argv);
    auto raw = median.find("RawPingPong");
    auto call = median.find("NullCall");
    // The raw median divides nearly every figure below, so a run without it, or with zero, ends
    // with exit code 1.
    if (raw == median.end() || call == median.end() || raw->second <= 0) {
        return 1;
    }
    std::printf("null call / raw round trip (medians): %.2f\n", call->second / raw->second);
    if (auto single = median.find("SingleThreadedNullCall"); single != median.end()) {
        std::printf("single-threaded null call / raw round trip: %.2f\n", single->second / raw->second);
    }
    if (auto pointer = median.find("PointerCall"); pointer != median.end()) {
        std::printf("interface-pointer call / raw round trip: %.2f\n", pointer->second / raw->second);
    }
    if (auto dbus = median.find("DBusRoundTrip"); dbus != median.end()) {
        // Here the null call is the divisor, so a figure above 1 means that D-Bus is slower.
        std::printf("D-Bus round trip / null call: %.2f\n", dbus->second / call->second);
    }
    for (const char* kind : {"", "SingleThreaded"}) {
        for (const char* clients : {"1", "4", "16"}) {
            // Builds names such as "EventsToSingleThreadedClients/4"; a combination that did not
            // run is passed over.
            auto events = median.find(std::string("EventsTo") + kind + "Clients/" + clients);
            if (events != median.end() && events->second > 0) {
                // The median is in nanoseconds and covers one event to every client. With 4
                // clients, a median of 80,000 and a raw round trip of 10,000, this prints 4 * 1e9
                // / 80,000 = 50,000 per second and 80,000 / 4 / 10,000 = 2.00 round trips each.
                std::printf("events to %s %s client processes: %.0f per second (%.2f raw round trips each)\n", clients,
                            *kind != 0 ? "single-threaded" : "multithreaded", std::stod(clients) * 1e9 / events->second,
                            events->second / std::stod(clients) / raw->second);
            }
        }
    }
    return 0;
}
