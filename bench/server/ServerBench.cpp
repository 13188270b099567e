// The server object as its clients use it: client registrations (a registration and its
// unregistration) against two null calls (ServerStatus) on the same connection to a server in a
// child process; and events requested through the server's queues and delivered by its pump to
// 1, 4 and 16 client processes, 64 at a time, against the same events fired directly, one call per
// client, from one thread (the fan-out of the calls between processes alone).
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
#include "win32/Root.h"

#include <benchmark/benchmark.h>


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* serverSwitch = "--server";
constexpr const char* clientSwitch = "--event-client";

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

// A sink that counts its events: a client's, and the one advised last in the benchmark's own
// process (once it has seen an event, every client before it has).
class CountingSink final : public ITovikServerEvents {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikServerEvents) {
            *object = static_cast<ITovikServerEvents*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; } // lives as long as its benchmark
    ULONG Release() override { return 1; }
    HRESULT ServerEvent(enServerEvent, SHORT, SHORT) override
    {
        std::lock_guard guard(m_lock);
        ++m_count;
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    bool waitFor(int64_t count)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_count >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_count = 0;
};

// The server object of this process with its clients' sinks advised.
class EventClients {
public:
    explicit EventClients(int count)
    {
        serverEventQueue().Clear();
        CComObject<ZelkServer>::CreateInstance(&server);
        if (server == nullptr) {
            return;
        }
        server->AddRef();
        server->FindConnectionPoint(IID_ITovikServerEvents, &point);
        for (int i = 0; i < count; ++i) {
            children.push_back(std::make_unique<ChildProcess>(clientSwitch));
            Com::Ref<ITovikServerEvents> sink;
            if (!children.back()->connection || children.back()->connection->getRoot(&sink) != S_OK) {
                return;
            }
            DWORD cookie = 0;
            point->Advise(sink.get(), &cookie);
            sinks.push_back(std::move(sink));
        }
        DWORD cookie = 0;
        point->Advise(&last, &cookie);
        ready = StartEventPumpThread();
    }
    ~EventClients()
    {
        StopEventPumpThread();
        point = nullptr;
        sinks.clear();
        children.clear();
        if (server != nullptr) {
            server->Release(); // lets the sinks go
        }
    }

    bool ready = false;
    CComObject<ZelkServer>* server = nullptr;
    Com::Ref<IConnectionPoint> point;
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<Com::Ref<ITovikServerEvents>> sinks;
    CountingSink last;
};

// Events go out in batches: each iteration requests (or fires) this many and ends once every
// client has them all.
constexpr int64_t eventsPerIteration = 64;

// Events requested through ITovikServerInternal and delivered by the pump.
void PumpedEvents(benchmark::State& state)
{
    EventClients clients(static_cast<int>(state.range(0)));
    if (!clients.ready) {
        state.SkipWithError("no clients");
        return;
    }
    int64_t requested = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < eventsPerIteration; ++i) {
            clients.server->RequestEvent(serverEventUpdatePortStatus, static_cast<SHORT>(requested), 0);
            ++requested;
        }
        if (!clients.last.waitFor(requested)) {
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
    }
    state.SetItemsProcessed(state.iterations() * eventsPerIteration * state.range(0));
}

BENCHMARK(Registration)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(TwoNullCalls)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(PumpedEvents)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DirectFanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// ---- The children ----

// A client: counts the events on its sink, offered as its connection's root.
int playClient(int descriptor)
{
    CountingSink sink;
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
    if (argc == 3 && std::strcmp(argv[1], clientSwitch) == 0) {
        return playClient(std::atoi(argv[2]));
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
        const std::string text = std::string("events through the queues and the pump / direct fan-out, ") + n +
                                 " client process(es)";
        ratio(std::string("PumpedEvents/") + n, std::string("DirectFanOut/") + n, text.c_str());
    }
    return 0;
}
