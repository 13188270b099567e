// The mobile identification component: a copy of the whole table with every part, in process
// and from a client process, and one record's round trip against a null call on the same
// connection (ITovikComponent::Start, which does nothing here) and the row count.
#include "ChildConnection.h"
#include "MedianCollector.h"
#include "TovikMobileIdent.h"

#include "com/Ref.h"
#include "com/rpc/Connection.h"
#include "contract/Records.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// This program plays both sides. main first lets playServer look at the arguments: with the switch
// and a descriptor number the process serves a component until its connection closes, otherwise it
// runs the benchmarks. A Server object holds such a child and the remote root obtained from it.
// The two bulk copies share copyWholeTable and differ only in the object they pass, so their ratio
// shows the cost of crossing the process boundary. The three round trips each use a Server of
// their own, and main divides the record and count medians by the null call's.
constexpr const char* serveSwitch = "--serve";

// A failure is not reported here; the users test the reference for null.
Com::Ref<ITovikMobileIdent> createLocal()
{
    Com::Ref<ITovikMobileIdent> object;
    CTovikMobileIdent::CreateInstance(&object);
    return object;
}

// A child process that serves a component of its own over a socket.
class Server {
public:
    Server() : m_child("mobileident_bench", serveSwitch)
    {
        // Without a connection remote stays null, which the benchmarks report as a missing
        // component.
        if (m_child.connection) {
            m_child.connection->getRoot(&remote);
        }
    }
    // Members are destroyed in reverse order, m_child before remote, so the remote reference is
    // given up here while its connection still exists.
    ~Server() { remote = nullptr; }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Com::Ref<ITovikMobileIdent> remote;

private:
    ChildConnection m_child;
};

void copyWholeTable(benchmark::State& state, ITovikMobileIdent* object)
{
    ULONG count = 0;
    if (!object || object->get_DeviceCount(&count) != S_OK || count == 0) {
        state.SkipWithError("no component");
        return;
    }
    // Sized once, outside the timed loop, and reused by every iteration.
    std::vector<MobileId> records(count);
    for (auto _ : state) {
        ULONG fetched = 0;
        if (object->CoBulkStructCopy(0, count, records.data(), &fetched, 31) != S_OK) {
            state.SkipWithError("copy failed");
            break;
        }
        for (auto& r : records) {
            // Each record is freed before the next copy writes over it. This is inside the timed
            // loop, so both bulk benchmarks measure copy and release together.
            FreeMobileId(r);
        }
    }
}

void BulkCopyInProcess(benchmark::State& state)
{
    auto object = createLocal();
    copyWholeTable(state, object.get());
}

void BulkCopyFromClient(benchmark::State& state)
{
    // The child is started and connected before the loop, so its start-up is not measured.
    Server server;
    copyWholeTable(state, server.remote.get());
}

void RecordRoundTrip(benchmark::State& state)
{
    Server server;
    if (!server.remote) {
        state.SkipWithError("no component");
        return;
    }
    for (auto _ : state) {
        MobileId record{};
        if (server.remote->GetDeviceMobileId(1, 0, 31, &record) != S_OK) {
            state.SkipWithError("lookup failed");
            break;
        }
        FreeMobileId(record);
    }
}

void NullRoundTrip(benchmark::State& state)
{
    Server server;
    // Declared after server, so it is released first, while the connection is still open.
    Com::Ref<ITovikComponent> component;
    if (!server.remote || FAILED(server.remote->QueryInterface(&component))) {
        state.SkipWithError("no component");
        return;
    }
    for (auto _ : state) {
        if (component->Start() != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

void CountRoundTrip(benchmark::State& state)
{
    Server server;
    if (!server.remote) {
        state.SkipWithError("no component");
        return;
    }
    // Unlike the null call, this one brings a value back, but it leaves nothing to free.
    for (auto _ : state) {
        ULONG count = 0;
        if (server.remote->get_DeviceCount(&count) != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

// Real time, because a remote call is mostly spent waiting for the child, which this thread's CPU
// time would not show.
BENCHMARK(BulkCopyInProcess)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BulkCopyFromClient)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RecordRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(NullRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CountRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The child: serves a component until the parent closes the connection.
bool playServer(int argc, char** argv, int& exitCode)
{
    // Exactly three arguments: the program, the switch and the descriptor's number. Anything else
    // is left to the benchmark run.
    if (argc != 3 || std::strcmp(argv[1], serveSwitch) != 0) {
        return false;
    }
    // Held until the function returns, so it outlives the connection that offers it as root.
    auto object = createLocal();
    Com::Rpc::ConnectionOptions offer;
    offer.root = object.get();
    auto connection = object ? Com::Rpc::Connection::open(std::atoi(argv[2]), offer) : nullptr;
    if (connection == nullptr) {
        exitCode = 2;
        return true;
    }
    // Keeps the process, and with it the component, alive while the parent makes its calls.
    connection->waitClosed(INFINITE);
    exitCode = 0;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the benchmarks, or a child would start running them itself.
    if (int exitCode = 0; playServer(argc, argv, exitCode)) {
        return exitCode;
    }
    const std::map<std::string, double> median = runForMedians(argc, argv);
    auto local = median.find("BulkCopyInProcess");
    auto remote = median.find("BulkCopyFromClient");
    auto record = median.find("RecordRoundTrip");
    auto null = median.find("NullRoundTrip");
    auto count = median.find("CountRoundTrip");
    // A benchmark that was filtered out has no median, and then no ratios are printed and the exit
    // code is 1.
    if (local == median.end() || remote == median.end() || record == median.end() || null == median.end() ||
        count == median.end() || local->second <= 0 || null->second <= 0) {
        return 1;
    }
    std::printf("whole-table copy, client process / in process (medians): %.2f\n", remote->second / local->second);
    // A ratio of times, so higher is slower: 30 us against a null call of 10 us prints 3.00.
    std::printf("record round trip / null round trip: %.2f\n", record->second / null->second);
    std::printf("row-count round trip / null round trip: %.2f\n", count->second / null->second);
    return 0;
}
