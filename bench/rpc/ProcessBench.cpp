// Calls between processes: events from one server thread to 1, 4 and 16 client processes (each
// client a child of this program, reached over its own connection), multithreaded or
// single-threaded clients that pump their queues, a call that passes an interface pointer, and a
// D-Bus method call round trip through a private dbus-daemon, the mechanism one would otherwise
// reach for.
#include "BenchChild.h"

#include "com/Apartment.h"
#include "com/rpc/Rpc.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct IEventSink : IUnknown {
    virtual HRESULT Event(LONG code, LONG value) = 0;
    virtual HRESULT Take(IUnknown* object) = 0;

protected:
    ~IEventSink() = default;
};
inline constexpr IID IID_IEventSink = Com::guidFromText("{0E6B9C53-2F4A-4D8B-9E71-6A3C5D2B8F14}");

} // namespace

ZELK_INTERFACE_ID(IEventSink, IID_IEventSink);
#define ZELK_RPC_IEVENTSINK(M)                                                                                         \
    M(Event, In<LONG>, In<LONG>)                                                                                       \
    M(Take, In<IUnknown*>)
ZELK_RPC_INTERFACE(IEventSink, ZELK_RPC_IEVENTSINK);
ZELK_RPC_REMOTING(IEventSink);

namespace {

constexpr const char* clientSwitch = "--event-client";
constexpr const char* singleThreadedClientSwitch = "--single-threaded-event-client";

// A sink that lives as long as its benchmark or process: its references are not counted.
class UncountedSink : public IEventSink {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IEventSink) {
            *object = static_cast<IEventSink*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

protected:
    ~UncountedSink() = default;
};

class EventSink final : public UncountedSink {
public:
    HRESULT Event(LONG, LONG) override
    {
        ++events;
        return S_OK;
    }
    HRESULT Take(IUnknown* object) override { return object != nullptr ? S_OK : E_POINTER; }

    std::atomic<int64_t> events{0};
};

// A counted object that is passed to the peer.
class Passed final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    std::atomic<ULONG> references{1};
};

// The root that a single-threaded client hands its sink to, so that the sink is marshaled on
// the client's own thread and the events run there.
class SinkTaker final : public UncountedSink {
public:
    HRESULT Event(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT Take(IUnknown* object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        if (m_taken != nullptr) {
            return E_UNEXPECTED;
        }
        object->AddRef();
        m_taken = object;
        m_changed.notify_all();
        return S_OK;
    }
    // The client's sink, once it came (within a generous limit); null otherwise.
    IEventSink* sink()
    {
        IUnknown* taken = nullptr;
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_taken != nullptr; })) {
                return nullptr;
            }
            taken = std::exchange(m_taken, nullptr);
        }
        IEventSink* sink = nullptr;
        taken->QueryInterface(&sink);
        taken->Release();
        return sink;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    IUnknown* m_taken = nullptr;
};

// The client processes and the server's connections to them. A multithreaded client offers its
// sink as the root of its connection; a single-threaded one hands it over from its thread.
class Clients {
public:
    Clients(int count, bool singleThreaded) : takers(singleThreaded ? count : 0)
    {
        for (int i = 0; i < count; ++i) {
            int sockets[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
                return;
            }
            ::fcntl(sockets[0], F_SETFD, FD_CLOEXEC); // the child's end alone passes
            platform::SpawnRequest request;
            request.program = "/proc/self/exe";
            request.arguments = {"rpc_bench", singleThreaded ? singleThreadedClientSwitch : clientSwitch,
                                 std::to_string(sockets[1])};
            request.inheritDescriptors = true;
            HANDLE process = platform::spawnProcess(request, nullptr);
            ::close(sockets[1]);
            if (process == nullptr) {
                ::close(sockets[0]);
                return;
            }
            processes.push_back(process);
            Com::Rpc::ConnectionOptions options;
            if (singleThreaded) {
                options.root = &takers[size_t(i)];
            }
            auto connection = Com::Rpc::Connection::open(sockets[0], options);
            if (connection == nullptr) {
                return;
            }
            connections.push_back(connection);
            IEventSink* sink = nullptr;
            if (singleThreaded) {
                sink = takers[size_t(i)].sink();
            } else if (connection->getRoot(&sink) != S_OK) {
                sink = nullptr;
            }
            if (sink == nullptr) {
                return;
            }
            sinks.push_back(sink);
        }
        ready = true;
    }
    ~Clients()
    {
        for (IEventSink* sink : sinks) {
            sink->Release();
        }
        for (auto& connection : connections) {
            connection->close(); // the client ends with its connection
        }
        for (HANDLE process : processes) {
            if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
                TerminateProcess(process, 1);
            }
            CloseHandle(process);
        }
    }

    bool ready = false;
    std::vector<SinkTaker> takers; // roots of the connections: they outlive them
    std::vector<HANDLE> processes;
    std::vector<std::shared_ptr<Com::Rpc::Connection>> connections;
    std::vector<IEventSink*> sinks;
};

// One event to every client per iteration, fired in turn from one thread as a connection
// point fires.
void fireEvents(benchmark::State& state, bool singleThreaded)
{
    Clients clients(static_cast<int>(state.range(0)), singleThreaded);
    if (!clients.ready) {
        state.SkipWithError("no clients");
        return;
    }
    LONG value = 0;
    for (auto _ : state) {
        ++value;
        for (IEventSink* sink : clients.sinks) {
            if (sink->Event(1, value) != S_OK) {
                state.SkipWithError("event failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void EventsToClients(benchmark::State& state)
{
    fireEvents(state, false);
}

// The clients are single-threaded: each event runs on the client's thread while it dispatches
// its messages.
void EventsToSingleThreadedClients(benchmark::State& state)
{
    fireEvents(state, true);
}

// A call that carries an interface pointer: the object is exported, and its reference comes
// back in a release message.
void PointerCall(benchmark::State& state)
{
    EventSink sink;
    Com::Rpc::ConnectionOptions offer;
    offer.root = &sink;
    auto [server, client] = Com::Rpc::Connection::openPair(offer, {});
    IEventSink* remote = nullptr;
    if (!client || client->getRoot(&remote) != S_OK) {
        state.SkipWithError("no connection");
        return;
    }
    Passed passed;
    for (auto _ : state) {
        if (remote->Take(&passed) != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
    remote->Release();
    client->close();
    server->close();
}

// ---- D-Bus ---------------------------------------------------------------------------------

// A private message bus for one benchmark: a dbus-daemon of its own, ended with the object.
class PrivateBus {
public:
    PrivateBus()
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        platform::SpawnRequest request;
        request.program = "dbus-daemon";
        request.arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
        request.standardDescriptors[1] = out[1];
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC); // its notices about limits
        request.standardDescriptors[2] = quiet;
        daemon = platform::spawnProcess(request, nullptr);
        ::close(out[1]);
        if (quiet >= 0) {
            ::close(quiet);
        }
        if (daemon != nullptr) {
            char buffer[512];
            size_t size = 0;
            pollfd p{out[0], POLLIN, 0};
            while (size < sizeof buffer - 1 && ::poll(&p, 1, 10000) == 1) {
                const ssize_t got = ::read(out[0], buffer + size, sizeof buffer - 1 - size);
                if (got <= 0) {
                    break;
                }
                size += static_cast<size_t>(got);
                if (std::memchr(buffer, '\n', size) != nullptr) {
                    break;
                }
            }
            address.assign(buffer, size);
            while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) {
                address.pop_back();
            }
        }
        ::close(out[0]);
    }
    ~PrivateBus()
    {
        if (daemon != nullptr) {
            TerminateProcess(daemon, 0);
            WaitForSingleObject(daemon, 10000);
            CloseHandle(daemon);
        }
    }
    sd_bus* connect() const
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) {
            return nullptr;
        }
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

    HANDLE daemon = nullptr;
    std::string address;
};

constexpr const char* busName = "org.zelk.Bench";
constexpr const char* objectPath = "/org/zelk/Bench";

int answerNothing(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable benchVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Nothing", "", "", answerNothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

void DBusRoundTrip(benchmark::State& state)
{
    PrivateBus bus;
    sd_bus* service = bus.address.empty() ? nullptr : bus.connect();
    sd_bus* caller = service != nullptr ? bus.connect() : nullptr;
    if (caller == nullptr ||
        sd_bus_add_object_vtable(service, nullptr, objectPath, busName, benchVtable, nullptr) < 0 ||
        sd_bus_request_name(service, busName, 0) < 0) {
        state.SkipWithError("no private bus");
        if (service != nullptr) {
            sd_bus_unref(service);
        }
        return;
    }
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            const int r = sd_bus_process(service, nullptr);
            if (r < 0) {
                break;
            }
            if (r == 0) {
                sd_bus_wait(service, 100000); // wakes for stop at least every 0.1 s
            }
        }
    });
    for (auto _ : state) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(caller, busName, objectPath, busName, "Nothing", &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (r < 0) {
            state.SkipWithError("D-Bus call failed");
            break;
        }
    }
    stop = true;
    server.join();
    sd_bus_flush_close_unref(caller);
    sd_bus_flush_close_unref(service);
}

BENCHMARK(EventsToClients)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EventsToSingleThreadedClients)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(PointerCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DBusRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

namespace {

// A single-threaded client: hands its sink to the server's root from its thread, then
// dispatches its messages until its connection closes.
int playSingleThreadedClient(int descriptor)
{
    CoInitialize(nullptr);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue
    int exitCode = 0;
    {
        EventSink sink;
        auto connection = Com::Rpc::Connection::open(descriptor);
        IEventSink* taker = nullptr;
        if (connection == nullptr || connection->getRoot(&taker) != S_OK) {
            return 2;
        }
        if (Com::Rpc::notifyWhenClosed(taker, GetCurrentThreadId(), WM_QUIT) != S_OK || taker->Take(&sink) != S_OK) {
            exitCode = 3;
        }
        taker->Release();
        while (exitCode == 0 && GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        connection->close();
    }
    CoUninitialize();
    return exitCode;
}

} // namespace

bool playBenchChild(int argc, char** argv, int& exitCode)
{
    if (argc == 3 && std::strcmp(argv[1], singleThreadedClientSwitch) == 0) {
        exitCode = playSingleThreadedClient(std::atoi(argv[2]));
        return true;
    }
    if (argc != 3 || std::strcmp(argv[1], clientSwitch) != 0) {
        return false;
    }
    EventSink sink;
    Com::Rpc::ConnectionOptions offer;
    offer.root = &sink;
    auto connection = Com::Rpc::Connection::open(std::atoi(argv[2]), offer);
    if (connection == nullptr) {
        exitCode = 2;
        return true;
    }
    connection->waitClosed(INFINITE);
    exitCode = 0;
    return true;
}
