// The server object as its clients use it: client registrations (a registration and its
// unregistration) against two null calls (ServerStatus) on the same connection to a server in a
// child process; events requested through the server's queues and pump and delivered by the
// clients' queues to 1, 4 and 16 client processes, 64 at a time, against the same events fired
// directly, one call per client, from one thread (the fan-out of the calls between processes
// alone); and the latency of one event to 15 client processes with and without a 16th that takes
// 4 s an event. The clients count what they receive on a semaphore they share with the benchmark.
#include "ChildConnection.h"
#include "MedianCollector.h"

#include "ServerEventQueue.h"
#include "ServerSwitches.h"
#include "ServerThreads.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikResources.h"
#include "ZelkServer.h"

#include "com/Ref.h"
#include "com/rpc/Connection.h"
#include "win32/process/Root.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* serverSwitch = "--server";
constexpr const char* clientSwitch = "--event-client";
constexpr const char* slowClientSwitch = "--slow-event-client";

// A child of this program in one of the two roles.
class ChildProcess : public ChildConnection {
public:
    explicit ChildProcess(const char* role) : ChildConnection("server_bench", role) {}
};

// ---- Registrations ----

void Registration(benchmark::State& state)
{
    ChildProcess server(serverSwitch);
    Com::Ref<ITovikServer> remote;
    if (!server.connection || server.connection->getRoot(&remote) != S_OK) {
        state.SkipWithError("no server");
        return;
    }
    BSTR name = SysAllocString(u"bench client");
    for (auto _ : state) {
        SHORT id = 0;
        if (remote->ClientRegister(name, nullptr, 1, 0, &id) != S_OK || remote->ClientUnregister(id) != S_OK) {
            state.SkipWithError("registration failed");
            break;
        }
    }
    SysFreeString(name);
    state.SetItemsProcessed(state.iterations());
}

void TwoNullCalls(benchmark::State& state)
{
    ChildProcess server(serverSwitch);
    Com::Ref<ITovikServer> remote;
    if (!server.connection || server.connection->getRoot(&remote) != S_OK) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        enServerStatus status = serverStatusStarting;
        if (remote->get_ServerStatus(&status) != S_OK || remote->get_ServerStatus(&status) != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

// ---- Events ----

// What the clients share with the benchmark: a semaphore each client posts once per event it has
// received, in a file of the state root that every process maps.
struct SharedCounts {
    sem_t received;
};

std::string sharedCountsPath()
{
    return std::string(std::getenv("ZELK_ROOT")) + "/event-counts";
}

// The benchmark's own mapping of the file, made before the children start.
class SharedCountsFile {
public:
    SharedCountsFile()
    {
        const int descriptor = ::open(sharedCountsPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (descriptor < 0 || ::ftruncate(descriptor, sizeof(SharedCounts)) != 0) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            return;
        }
        void* mapped = ::mmap(nullptr, sizeof(SharedCounts), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        ::close(descriptor);
        if (mapped == MAP_FAILED) {
            return;
        }
        counts = static_cast<SharedCounts*>(mapped);
        ::sem_init(&counts->received, 1, 0);
    }
    ~SharedCountsFile()
    {
        if (counts != nullptr) {
            ::sem_destroy(&counts->received);
            ::munmap(counts, sizeof(SharedCounts));
        }
    }
    SharedCountsFile(const SharedCountsFile&) = delete;
    SharedCountsFile& operator=(const SharedCountsFile&) = delete;

    // Waits until the clients have received `events` more events: false after a minute.
    bool waitReceived(int64_t events)
    {
        timespec until{};
        ::clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 60;
        for (int64_t i = 0; i < events; ++i) {
            while (::sem_timedwait(&counts->received, &until) != 0) {
                if (errno != EINTR) {
                    return false;
                }
            }
        }
        return true;
    }

    SharedCounts* counts = nullptr;
};

// The server object of this process with its clients' sinks advised: `slow` clients (advised
// first) whose sinks take 4 s an event, then `count` clients that count their events.
class EventClients {
public:
    EventClients(int count, int slow = 0)
    {
        serverEventQueue().Clear();
        CComObject<ZelkServer>::CreateInstance(&server);
        if (server == nullptr || shared.counts == nullptr) {
            return;
        }
        server->AddRef();
        server->FindConnectionPoint(IID_ITovikServerEvents, &point);
        for (int i = 0; i < slow + count; ++i) {
            children.push_back(std::make_unique<ChildProcess>(i < slow ? slowClientSwitch : clientSwitch));
            Com::Ref<ITovikServerEvents> sink;
            if (!children.back()->connection || children.back()->connection->getRoot(&sink) != S_OK) {
                return;
            }
            DWORD cookie = 0;
            if (point->Advise(sink.get(), &cookie) != S_OK) {
                return;
            }
            sinks.push_back(std::move(sink));
        }
        ready = StartEventPumpThread();
    }
    ~EventClients()
    {
        // The children first: a slow one's call under way ends with its connection.
        sinks.clear();
        children.clear();
        StopEventPumpThread();
        point = nullptr;
        if (server != nullptr) {
            server->Release(); // lets the sinks go
        }
    }

    bool ready = false;
    SharedCountsFile shared;
    CComObject<ZelkServer>* server = nullptr;
    Com::Ref<IConnectionPoint> point;
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<Com::Ref<ITovikServerEvents>> sinks;
};

// Events go out in batches: each iteration requests (or fires) this many and ends once every
// client has them all.
constexpr int64_t eventsPerIteration = 64;

// Events requested through ITovikServerInternal, fired by the pump and delivered by the clients'
// queues.
void PumpedEvents(benchmark::State& state)
{
    EventClients clients(static_cast<int>(state.range(0)));
    if (!clients.ready) {
        state.SkipWithError("no clients");
        return;
    }
    SHORT value = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < eventsPerIteration; ++i) {
            clients.server->RequestEvent(serverEventUpdatePortStatus, value++, 0);
        }
        if (!clients.shared.waitReceived(eventsPerIteration * state.range(0))) {
            state.SkipWithError("events lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * eventsPerIteration * state.range(0));
}

// The same events fired directly, one call per client, from this thread.
void DirectFanOut(benchmark::State& state)
{
    EventClients clients(static_cast<int>(state.range(0)));
    if (!clients.ready) {
        state.SkipWithError("no clients");
        return;
    }
    SHORT value = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < eventsPerIteration; ++i) {
            ++value;
            for (const auto& sink : clients.sinks) {
                if (sink->ServerEvent(serverEventUpdatePortStatus, value, 0) != S_OK) {
                    state.SkipWithError("event failed");
                    return;
                }
            }
        }
        if (!clients.shared.waitReceived(eventsPerIteration * state.range(0))) {
            state.SkipWithError("events lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * eventsPerIteration * state.range(0));
}

// The latency of one event to 15 clients: from its request until the last of them has it, with
// (argument 1) and without (0) a 16th client that takes 4 s an event. The iterations are few
// enough that the slow client stays below its queue's bounds, so it is never dropped.
constexpr int fastClients = 15;
constexpr int64_t latencyIterations = 300;

void EventLatency(benchmark::State& state)
{
    EventClients clients(fastClients, static_cast<int>(state.range(0)));
    if (!clients.ready) {
        state.SkipWithError("no clients");
        return;
    }
    SHORT value = 0;
    for (auto _ : state) {
        clients.server->RequestEvent(serverEventUpdatePortStatus, value++, 0);
        if (!clients.shared.waitReceived(fastClients)) {
            state.SkipWithError("events lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Registration)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(TwoNullCalls)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(PumpedEvents)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DirectFanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EventLatency)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(latencyIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- The children ----

// A client's sink: it posts the shared semaphore for each event it receives, or, for a slow
// client (no semaphore), takes 4 s an event.
class ClientSink final : public ITovikServerEvents {
public:
    explicit ClientSink(SharedCounts* counts) : m_counts(counts) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikServerEvents) {
            *object = static_cast<ITovikServerEvents*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; } // lives as long as its process
    ULONG Release() override { return 1; }
    HRESULT ServerEvent(enServerEvent, SHORT, SHORT) override
    {
        if (m_counts == nullptr) {
            std::this_thread::sleep_for(std::chrono::seconds(4)); // the client's own slowness
        } else {
            ::sem_post(&m_counts->received);
        }
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

private:
    SharedCounts* m_counts;
};

// A client: posts the shared semaphore for each event on its sink, offered as its connection's
// root; a slow one takes 4 s an event and posts nothing.
int playClient(int descriptor, bool slow)
{
    const int file = ::open(sharedCountsPath().c_str(), O_RDWR | O_CLOEXEC);
    void* mapped =
        file < 0 ? MAP_FAILED : ::mmap(nullptr, sizeof(SharedCounts), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (file >= 0) {
        ::close(file);
    }
    if (mapped == MAP_FAILED) {
        return 2;
    }
    ClientSink sink(slow ? nullptr : static_cast<SharedCounts*>(mapped));
    Com::Rpc::ConnectionOptions offer;
    offer.root = &sink;
    auto connection = Com::Rpc::Connection::open(descriptor, offer);
    if (connection == nullptr) {
        return 2;
    }
    connection->waitClosed(INFINITE);
    return 0;
}

// A server: the server object with a component registry, offered as the connection's root.
int playServer(int descriptor)
{
    SetPersistence(std::make_unique<Zelk::Registry>());
    AutoServerShutdown.store(false);
    Com::Ref<ITovikResources> registry;
    if (FAILED(CTovikResources::CreateInstance(&registry))) {
        return 2;
    }
    serverModule.SetResources(static_cast<CTovikResources*>(static_cast<ITovikResources2*>(registry.get())),
                              registry.get());
    CComObject<ZelkServer>* server = nullptr;
    CComObject<ZelkServer>::CreateInstance(&server);
    if (server == nullptr) {
        return 2;
    }
    const Com::Ref<ITovikServer> held(server);
    Com::Rpc::ConnectionOptions offer;
    offer.root = held.get();
    auto connection = Com::Rpc::Connection::open(descriptor, offer);
    if (connection == nullptr) {
        return 2;
    }
    connection->waitClosed(INFINITE);
    serverModule.SetResources(nullptr, nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::strcmp(argv[1], clientSwitch) == 0 || std::strcmp(argv[1], slowClientSwitch) == 0)) {
        return playClient(std::atoi(argv[2]), std::strcmp(argv[1], slowClientSwitch) == 0);
    }
    if (argc == 3 && std::strcmp(argv[1], serverSwitch) == 0) {
        return playServer(std::atoi(argv[2]));
    }
    // A state root of the run's own (the registry's named lock lives there), for the children too.
    char folder[] = "/tmp/zelk-server-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 1;
    }
    ::setenv("ZELK_ROOT", folder, 1);
    platform::setStateRoot(folder);
    const std::map<std::string, double> median = runForMedians(argc, argv);
    std::filesystem::remove_all(folder);

    const auto ratio = [&](const std::string& a, const std::string& b, const char* text) {
        const auto x = median.find(a);
        const auto y = median.find(b);
        if (x != median.end() && y != median.end() && y->second > 0) {
            std::printf("%s: %.2f\n", text, x->second / y->second);
        }
    };
    ratio("Registration", "TwoNullCalls", "registration with its unregistration / two null calls (medians)");
    for (const char* n : {"1", "4", "16"}) {
        const std::string text =
            std::string("events through the queues and the pump / direct fan-out, ") + n + " client process(es)";
        ratio(std::string("PumpedEvents/") + n, std::string("DirectFanOut/") + n, text.c_str());
    }
    ratio("EventLatency/1", "EventLatency/0",
          "latency of an event to 15 clients beside one that takes 4 s an event / without it (medians)");
    return 0;
}
