/*
 * Implements the server object that clients talk to: its start and stop, client and component
 * registration, and the delivery of events. Events come in two ways: RequestEvent and
 * RequestEventEx queue them for DispatchEvents, which posts them in one batch, while the Fire_
 * methods post straight to the delivery object. Stage, the running and failed events and the count
 * of live servers are shared by all server objects, so a waiter sees the same start whichever
 * object it holds. A separate table ties client and component ids to the process that asked for
 * them, so they can be cleared away when that process vanishes.
 */
#include "ZelkServer.h"

#include "ComCallGuard.h"
#include "ItemComponent.h"
#include "PhoneLog.h"
#include "ServerEventQueue.h"
#include "ServerLifetime.h"
#include "ServerSwitches.h"
#include "ServerThreads.h"
#include "TaskWindow.h"
#include "TovikClient.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "Trace.h"
#include "win32/sync/Lock.h"

#include "com/Marshal.h"
#include "com/SafeArray.h"
#include "com/Stream.h"
#include "com/rpc/Connection.h"
#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/text/SystemMessage.h"
#include "win32/windows/Message.h"

#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace {

// The state that every server object shares.
struct SharedServerState {
    // Atomic and outside the lock, so get_ServerStatus can read the stage without waiting for a
    // thread that is creating or dropping the events.
    std::atomic<ServerStage> status{ServerStage::notStarted};
    platform::Lock lock{"server state lock"};
    // The manual-reset "running" event, and a manual-reset event of ours set when a start fails,
    // so that a client waiting for the server to run learns that it never will.
    std::shared_ptr<platform::KernelObject> runningEvent ZELK_GUARDED_BY(lock);
    std::shared_ptr<platform::KernelObject> failedEvent ZELK_GUARDED_BY(lock);
    // FinalConstruct raises this and FinalRelease lowers it; the events below zero servers have no
    // holder here, so the next server to be constructed makes new ones.
    int32_t liveServers ZELK_GUARDED_BY(lock) = 0;
};

SharedServerState& shared()
{
    static SharedServerState state;
    return state;
}

// Answers a shared copy, not the bare handle: a thread waiting on it keeps the handle open even if
// the last server is released meanwhile. Null when no server is alive.
std::shared_ptr<platform::KernelObject> runningEvent()
{
    SharedServerState& state = shared();
    platform::LockGuard guard(state.lock);
    return state.runningEvent;
}

std::shared_ptr<platform::KernelObject> failedEvent()
{
    SharedServerState& state = shared();
    platform::LockGuard guard(state.lock);
    return state.failedEvent;
}

std::shared_ptr<platform::KernelObject> newManualResetEvent()
{
    // Once set, the event stays set, so a wait that begins after the server runs returns at once
    // instead of missing the signal.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<platform::KernelObject>(event, &platform::HandleTraits::close); // closed by the last holder
}

// Posts the event that `make` makes to the server's clients; E_OUTOFMEMORY when it cannot be made.
template<class Make>
HRESULT postToClients(ZelkServer& server, Make&& make)
{
    // Building the event allocates, and only that failure is turned into a result here; another
    // exception passes on to the caller.
    try {
        return server.PostToClients(make());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The tray refresh for the task window; dropped while there is no task window.
void postTrayRefresh(WPARAM wParam, LPARAM lParam)
{
    const HWND window = serverModule.GetTaskWindow();
    if (window != nullptr) {
        // Posting returns without waiting for the window's thread, so a slow tray cannot hold up
        // the thread that requests an event.
        PostMessageW(window, trayRefreshMessage, wParam, lParam);
    }
}

// The component interface of a server component, or null.
template<class I>
Com::Ref<ITovikComponent> componentOf(const Com::Ref<I>& object)
{
    // A null object and an object without the interface both end as null, so callers such as Start
    // and Stop need a single test.
    Com::Ref<ITovikComponent> component;
    if (object) {
        component = Com::query<ITovikComponent>(object.get());
    }
    return component;
}

Com::Ref<ITovikResources> registryInterface()
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    return registry;
}

// The client processes: the clients that each other process registered and the components it
// made, so that they go when the process's last connection to the server closes without its
// ClientUnregister (the process was killed, or it crashed). The close itself triggers it
// (Com::Rpc::watchProcessConnections), so nothing polls.
class ClientProcesses {
public:
    struct Left {
        std::vector<SHORT> clients;
        std::vector<SHORT> components;
    };

    void rememberClient(DWORD process, SHORT id) { remember(process, id, &Entry::clients); }
    void rememberComponent(DWORD process, SHORT id) { remember(process, id, &Entry::components); }

    // The id is no longer a process's (unregistered or removed); a process left with nothing is
    // no longer watched.
    void forget(SHORT id)
    {
        platform::LockGuard guard(m_lock);
        // The id does not say whose it is, so the whole table is searched. If id 7 is the sole
        // entry of a process, removing it empties both lists, the watch is cancelled and the
        // record erased; erase answers the next position, which keeps the loop valid.
        for (auto it = m_processes.begin(); it != m_processes.end();) {
            Entry& entry = it->second;
            std::erase(entry.clients, id);
            std::erase(entry.components, id);
            if (entry.clients.empty() && entry.components.empty()) {
                Com::Rpc::cancelProcessWatch(entry.watch);
                it = m_processes.erase(it);
            } else {
                ++it;
            }
        }
    }

    // What the process left behind, taken out; nothing when the record is not this watch's.
    Left takeGone(DWORD process, uint64_t serial)
    {
        platform::LockGuard guard(m_lock);
        const auto found = m_processes.find(process);
        // Process ids are reused and records come and go. If process 40 was recorded with serial
        // 1, forgotten, and recorded again with serial 2, a late notice carrying serial 1 must not
        // take the newer record's clients.
        if (found == m_processes.end() || found->second.serial != serial) {
            return {};
        }
        // The lists are moved out and the record erased under the lock, so a second notice finds
        // nothing and the slow clean-up can run after the lock is released.
        Left left{std::move(found->second.clients), std::move(found->second.components)};
        m_processes.erase(found);
        return left;
    }

    // The server stops: nothing is watched any more.
    void clear()
    {
        platform::LockGuard guard(m_lock);
        for (const auto& [process, entry] : m_processes) {
            Com::Rpc::cancelProcessWatch(entry.watch);
        }
        m_processes.clear();
    }

private:
    struct Entry {
        uint64_t serial = 0; // tells this record from a later one of the same process id
        // Zero means that no watch has been set for this record; remember sets one with the first
        // id, and later ids of the process share it.
        uint64_t watch = 0;
        std::vector<SHORT> clients;
        std::vector<SHORT> components;
    };

    void remember(DWORD process, SHORT id, std::vector<SHORT> Entry::*list);

    platform::Lock m_lock{"process table lock"};
    std::map<DWORD, Entry> m_processes ZELK_GUARDED_BY(m_lock);
    uint64_t m_serial ZELK_GUARDED_BY(m_lock) = 0;
};

// Made once and never destroyed: a watch may run on a pool thread while the process ends.
ClientProcesses& clientProcesses()
{
    static auto* processes = new ClientProcesses;
    return *processes;
}

// ClientUnregister's steps after its check of the persistence object: the registry removes the
// client record (stopping it; event 5 with PortId 1), refusing an id that is no client's or, for
// a caller in another process, no client of that process's; once a client has gone, the run's
// lifetime decides whether the server stops for want of clients. The registry's answer; E_FAIL
// without a registry.
HRESULT unregisterClient(SHORT id)
{
    // This reference keeps the registry alive while the raw pointer below is in use.
    Com::Ref<ITovikResources> keepAlive;
    ComponentRegistry* registry = serverModule.GetResources(keepAlive);
    if (registry == nullptr) {
        return E_FAIL;
    }
    const HRESULT hr = registry->RemoveClient(id);
    // E_INVALIDARG alone counts as a refusal. Any other answer, a failure included, is taken to
    // mean that the client has gone, so the process table and the lifetime are brought up to date.
    if (hr == E_INVALIDARG) {
        return hr; // refused: nothing changed
    }
    clientProcesses().forget(id);
    ServerLifetime::instance().clientLeft();
    return hr;
}

// A process's last connection closed: the components it made are removed, then its clients are
// unregistered as ClientUnregister does.
void clientProcessGone(DWORD process, uint64_t serial)
{
    // This runs as a notification with no result to answer, so an exception is traced here and
    // goes no further.
    try {
        const ClientProcesses::Left left = clientProcesses().takeGone(process, serial);
        if (left.clients.empty() && left.components.empty()) {
            return;
        }
        TraceMessage("TOVIK Server: process %u has gone without unregistering", static_cast<unsigned>(process));
        // Components go before clients, because unregistering the last client may lead the
        // lifetime to stop the server.
        if (const Com::Ref<ITovikResources> registry = registryInterface()) {
            for (const SHORT id : left.components) {
                registry->Remove(id, 1);
            }
        }
        for (const SHORT id : left.clients) {
            // The same condition as in ClientUnregister, tested again for each client because the
            // persistence object may go away during the loop.
            if (GetPersistence() != nullptr) {
                unregisterClient(id); // in this process: any client's record
            }
        }
    } catch (...) {
        TraceMessage("TOVIK Server: the clients of process %u could not be unregistered",
                     static_cast<unsigned>(process));
    }
}

void ClientProcesses::remember(DWORD process, SHORT id, std::vector<SHORT> Entry::*list)
{
    if (process == 0 || id == 0) {
        return; // a caller in this process
    }
    platform::LockGuard guard(m_lock);
    // The lookup creates an empty record for a process seen for the first time; its zero watch is
    // what leads into the branch below.
    Entry& entry = m_processes[process];
    (entry.*list).push_back(id);
    if (entry.watch == 0) {
        // The serial is fixed before the watch is set, because the callback carries a copy of it.
        // The lock is still held, so a callback that fires at once on another thread waits in
        // takeGone until the record is complete.
        entry.serial = ++m_serial;
        const uint64_t serial = entry.serial;
        entry.watch =
            Com::Rpc::watchProcessConnections(process, [process, serial] { clientProcessGone(process, serial); });
    }
}

// Reports a failed step of Test as error information of this class and interface.
void reportTestStep(const char16_t* location, HRESULT hr)
{
    AtlReportError(CLSID_TovikServer, location, IID_IZelkTestableComponent, hr);
}

} // namespace

ZelkServerTestHooks& zelkServerTestHooks()
{
    static ZelkServerTestHooks hooks;
    return hooks;
}

void ResetServerStatusForTest()
{
    // Resets the stage alone; the running and failed events keep their state for as long as a
    // server is alive.
    shared().status.store(ServerStage::notStarted);
}

template<class T>
HRESULT CTovikServerEvents<T>::Fire_ServerEvent(enServerEvent event, SHORT PortId, SHORT Data)
{
    // The template is a base class of T, so the cast reaches the PostToClients of the object that
    // is firing.
    return postToClients(*static_cast<T*>(this),
                         [&] { return Server::DeliveredEvent::serverEvent(event, PortId, Data); });
}

template<class T>
HRESULT CTovikServerEvents<T>::Fire_TextMessage(BSTR text)
{
    return postToClients(*static_cast<T*>(this), [&] { return Server::DeliveredEvent::textMessage(text); });
}

template<class T>
HRESULT ZelkServerEventsExImpl<T>::Fire_ServerEventEx(enServerEvent event, VARIANT param1, VARIANT param2)
{
    return postToClients(*static_cast<T*>(this),
                         [&] { return Server::DeliveredEvent::serverEventEx(event, param1, param2); });
}

// The template bodies are in this source file, so these instantiations provide the code that other
// source files link to.
template class CTovikServerEvents<ZelkServer>;
template class ZelkServerEventsExImpl<ZelkServer>;

HRESULT ZelkServer::FinalConstruct()
{
    try {
        m_delivery = std::make_shared<Server::EventDelivery>(
            static_cast<Com::ConnectionPointLocator<&IID_ITovikServerEvents>&>(*this),
            static_cast<Com::ConnectionPointLocator<&IID_IZelkServerEventsEx>&>(*this));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    SharedServerState& state = shared();
    {
        platform::LockGuard guard(state.lock);
        // The first server makes the pair and later ones share it. Both events exist or neither
        // does: after a failure the two are cleared, so the next construction tries again from the
        // start.
        if (!state.runningEvent) {
            state.runningEvent = newManualResetEvent();
            state.failedEvent = newManualResetEvent();
            if (!state.runningEvent || !state.failedEvent) {
                state.runningEvent = nullptr;
                state.failedEvent = nullptr;
                return E_OUTOFMEMORY;
            }
        }
        ++state.liveServers;
    }
    // The server is made current last, so code that reaches it through the module finds its
    // delivery object and the shared events in place.
    serverModule.SetCurrentServer(this);
    return S_OK;
}

void ZelkServer::FinalRelease()
{
    // The reverse of construction: the module stops handing out this server before its delivery
    // object is detached from the connection points.
    serverModule.ClearCurrentServer(this);
    if (m_delivery) {
        m_delivery->detach();
    }
    SharedServerState& state = shared();
    // These locals are declared outside the guarded block so that a handle closed here is closed
    // after the lock is released. With two servers alive, the first release takes the count from 2
    // to 1 and keeps the events; the second takes it to 0 and moves them out.
    std::shared_ptr<platform::KernelObject> running;
    std::shared_ptr<platform::KernelObject> failed;
    {
        platform::LockGuard guard(state.lock);
        if (--state.liveServers == 0) {
            running = std::move(state.runningEvent); // closed when the last waiter lets go
            failed = std::move(state.failedEvent);
        }
    }
}

bool ZelkServer::AddRefIfAlive()
{
    // A refusal here means that no count was taken, so there is nothing to give back before
    // answering false.
    if (!InternalAddRefIfAlive()) {
        return false;
    }
    GetUnknown()->AddRef(); // the object's own AddRef (a module lock for the singleton's object)
    InternalRelease();      // the guard's count; the reference above keeps the count above 0
    return true;
}

void ZelkServer::SetServerStatus(ServerStage stage)
{
    // The stage is stored before the event is fired, so a client that hears the event and asks for
    // the status gets the new one.
    shared().status.store(stage);
    switch (stage) {
    case ServerStage::starting: Fire_ServerEvent(serverEventServerStarting, -1, 0); break;
    case ServerStage::running: {
        // The clients advised hear of it before their waits for the running event return; one
        // that does not answer holds the start for one call's deadline at most.
        Fire_ServerEvent(serverEventServerRunning, -1, 0);
        WaitForDeliveries(sinkCallMilliseconds);
        const std::shared_ptr<platform::KernelObject> event = runningEvent();
        if (event) {
            SetEvent(event.get());
        }
        break;
    }
    case ServerStage::stopping: Fire_ServerEvent(serverEventServerStopping, -1, 0); break;
    // Stages such as startingPorts, settling and ending change the stored stage without telling
    // the clients.
    default: break;
    }
}

HRESULT ZelkServer::Start()
{
    // The result is kept, not returned directly, so that every failed step inside passes the code
    // below, which wakes the clients waiting for the server to run.
    const HRESULT hr = guardedCall([&]() -> HRESULT {
        if (const auto& hook = zelkServerTestHooks().beforeStart) {
            hook();
        }
        SetServerStatus(ServerStage::starting);
        const Com::Ref<ITovikComponent> factory = componentOf(serverModule.GetFactory());
        const Com::Ref<ITovikComponent> registry = componentOf(registryInterface());
        // Factory and registry are both required; the port configuration further down is optional
        // and is skipped when there is none.
        if (!factory || !registry) {
            TraceMessage("TOVIK Server: no component factory or registry to start");
            return E_FAIL;
        }
        HRESULT hr = factory->Start();
        if (FAILED(hr)) {
            return hr;
        }
        hr = registry->Start();
        if (FAILED(hr)) {
            return hr;
        }
        SetServerStatus(ServerStage::startingPorts);
        if (const Com::Ref<ITovikComponent> portConfig = componentOf(serverModule.GetPortConfig())) {
            hr = portConfig->Start();
            if (FAILED(hr)) {
                return hr;
            }
        }
        // This answers nothing and keeps its exceptions to itself, so a server without a device
        // monitor still goes on to running.
        StartDeviceMonitor();
        SetServerStatus(ServerStage::running);
        return S_OK;
    });
    if (FAILED(hr)) {
        if (const std::shared_ptr<platform::KernelObject> failed = failedEvent()) {
            SetEvent(failed.get());
        }
    }
    return hr;
}

HRESULT ZelkServer::Stop()
{
    return guardedCall([&]() -> HRESULT {
        clientProcesses().clear(); // the clients' ends at shutdown unregister nothing
        if (const Com::Ref<ITovikComponent> portConfig = componentOf(serverModule.GetPortConfig())) {
            const HRESULT hr = portConfig->Stop();
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (const Com::Ref<ITovikComponent> registry = componentOf(registryInterface())) {
            const HRESULT hr = registry->Stop();
            if (FAILED(hr)) {
                return hr;
            }
        }
        StopDeviceMonitor();
        // Clients are told of the stop after the parts above have stopped. If one of them fails,
        // the early return leaves the stage as it was and no stopping event is fired. The two
        // stages that follow are stored at once and fire nothing.
        SetServerStatus(ServerStage::stopping);
        SetServerStatus(ServerStage::settling);
        SetServerStatus(ServerStage::ending);
        return S_OK;
    });
}

void ZelkServer::StartDeviceMonitor()
{
    try {
        m_deviceMonitorWork =
            Mem::SharedPointer<Zelk::Server::DeviceMonitorThreadWork>(new Zelk::Server::DeviceMonitorThreadWork());
        m_deviceMonitorThread = std::make_unique<System::Threading::Thread>(m_deviceMonitorWork.get());
        // The work object is given a reference to itself, so it outlives this server if the thread
        // is still running. If the thread never starts, that self-reference must be taken back, or
        // the object would never be freed.
        m_deviceMonitorWork->keepAliveWhileRunning(m_deviceMonitorWork);
        try {
            m_deviceMonitorThread->start();
        } catch (...) {
            m_deviceMonitorWork->keepAliveWhileRunning(nullptr);
            throw;
        }
    } catch (const std::exception& e) {
        // No device monitor: said where the user looks (the terminal, or the log when activation
        // started the server) and in the server's log.
        ServerLifetime::say(platform::withoutLineBreak(e.what()));
    } catch (...) {
        // No device monitor: no thread started.
    }
}

void ZelkServer::StopDeviceMonitor()
{
    // Nothing to stop when the monitor was never created or has been stopped already.
    if (!m_deviceMonitorThread) {
        return;
    }
    try {
        // Stopping is a request; the wait that follows is bounded, so a monitor that does not
        // react cannot hold the server's stop forever.
        m_deviceMonitorThread->stop();
        m_deviceMonitorThread->waitForStop(System::Time::Span(0, 0, 0, 10));
    } catch (...) {
        // It did not end in time: left to end on its own, keeping its monitor alive.
    }
    // Done whether or not the thread ended in time, so a second call returns at the top.
    m_deviceMonitorThread.reset();
}

HRESULT ZelkServer::get_Name(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    char text[128];
    // The date and time are those at which this source file was compiled. The text is 44
    // characters long, well within the buffer.
    std::snprintf(text, sizeof text, "ZELK: %d.%d.%d (Release %s %s)", 2, 7, 377, __DATE__, __TIME__);
    std::u16string wide(text, text + std::char_traits<char>::length(text)); // ASCII only
    *pVal = SysAllocString(wide.c_str());
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

// S_OK means that the running event was set. A failed start, a timeout and a missing server all
// answer E_FAIL, so the caller cannot tell them apart by the result.
HRESULT ZelkServer::WaitForServerRunning(int nMillSeconds)
{
    return guardedCall([&]() -> HRESULT {
        // Both events are held as shared copies, so they stay open through the wait even if the
        // last server is released.
        const std::shared_ptr<platform::KernelObject> running = runningEvent();
        const std::shared_ptr<platform::KernelObject> failed = failedEvent();
        if (!running || !failed) {
            return E_FAIL;
        }
        // Zero waits without limit, and so does -1, which converts to the value of INFINITE; 5000
        // waits five seconds.
        const DWORD limit = nMillSeconds == 0 ? INFINITE : static_cast<DWORD>(nMillSeconds);
        // A server that already runs is answered here, so the test hook below is called only when
        // the event was not yet set.
        if (WaitForSingleObject(running.get(), 0) == WAIT_OBJECT_0) {
            return S_OK;
        }
        if (const auto& hook = zelkServerTestHooks().waitingForRunning) {
            hook();
        }
        // Running wins over a failed start (the lower index is answered first).
        const HANDLE events[] = {running.get(), failed.get()};
        return WaitForMultipleObjects(2, events, FALSE, limit) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
    });
}

HRESULT ZelkServer::ClientRegister(BSTR ClientName, BSTR MachineName, LONG ProcessId, LONG, SHORT* ClientInstanceId)
{
    return guardedCall([&]() -> HRESULT {
        // A run that ends takes no client: the client goes on to the next server.
        ServerLifetime::Registration registration(ServerLifetime::instance());
        if (!registration) {
            TraceMessage("TOVIK Server: the server is stopping; process %u is not registered",
                         static_cast<unsigned>(CallingProcess()));
            return CO_E_SERVER_STOPPING;
        }
        // The component interface holds the client until it is registered (the registry's
        // reference keeps it afterwards); a failing step leaves it to nobody.
        Com::Ref<ITovikComponent> component;
        // A plain pointer to the same client, used for SetClientInfo; it holds no count and is
        // valid only while component or the registry holds the object.
        CTovikClient* client = nullptr;
        HRESULT hr = CTovikClient::CreateClient(client, component);
        if (FAILED(hr)) {
            return hr;
        }
        hr = client->SetClientInfo(ClientName, MachineName, ProcessId);
        if (FAILED(hr)) {
            return hr;
        }
        // The client is started before it is registered, so the registry is never given a client
        // whose Start failed.
        hr = component->Start();
        if (FAILED(hr)) {
            return hr;
        }
        hr = RegisterComponent(component.get(), ClientInstanceId);
        // Without an id pointer there is no id to record, so neither the lifetime nor the process
        // table is told.
        if (SUCCEEDED(hr) && ClientInstanceId != nullptr) {
            registration.registered();
            // The table uses the process that made this call, not the ProcessId argument, because
            // the watch follows that process's connections and the argument is merely what the
            // client reports.
            clientProcesses().rememberClient(CallingProcess(), *ClientInstanceId);
        }
        return hr;
    });
}

HRESULT ZelkServer::ClientUnregister(SHORT ClientInstanceId)
{
    return guardedCall([&]() -> HRESULT {
        if (GetPersistence() == nullptr) {
            return E_FAIL;
        }
        return unregisterClient(ClientInstanceId);
    });
}

HRESULT ZelkServer::ComponentCreate(BSTR ClassName, SHORT PortId, SHORT* ActiveObjectListId, ITovikComponent** pVal)
{
    return guardedCall([&]() -> HRESULT {
        const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
        const HRESULT hr = factory ? factory->CreateComponent(ClassName, PortId, ActiveObjectListId, pVal) : E_FAIL;
        // Recorded once the factory has succeeded, so that the component is removed if the calling
        // process disappears. A caller in this process is left out by remember.
        if (SUCCEEDED(hr) && ActiveObjectListId != nullptr) {
            clientProcesses().rememberComponent(CallingProcess(), *ActiveObjectListId);
        }
        return hr;
    });
}

HRESULT ZelkServer::ComponentRemove(SHORT ObjectId)
{
    return guardedCall([&]() -> HRESULT {
        const Com::Ref<ITovikResources> registry = registryInterface();
        const HRESULT hr = registry ? registry->Remove(ObjectId, 1) : E_FAIL;
        if (hr != E_INVALIDARG) {
            clientProcesses().forget(ObjectId); // not refused: no longer its process's
        }
        return hr;
    });
}

HRESULT ZelkServer::RequestServerShutdown()
{
    return guardedCall([&]() -> HRESULT {
        // The task window's stop request decides on the main thread; without a window the
        // request is dropped.
        const HWND window = serverModule.GetTaskWindow();
        if (window != nullptr) {
            PostMessageW(window, stopRequestMessage, 0, 0);
        }
        // S_OK says that the request was accepted, not that the server will stop, and it is the
        // answer without a window too.
        return S_OK;
    });
}

HRESULT ZelkServer::SendTextMessage(BSTR Message)
{
    return guardedCall([&] { return Fire_TextMessage(Message); });
}

HRESULT ZelkServer::GetITovikResources(ITovikResources** ppRes)
{
    return guardedCall([&]() -> HRESULT {
        if (ppRes == nullptr) {
            return E_POINTER;
        }
        // On success the reference held here passes to the caller, who must release it; on failure
        // ppRes is not written.
        Com::Ref<ITovikResources> registry = registryInterface();
        if (!registry) {
            return E_FAIL;
        }
        *ppRes = registry.detach();
        return S_OK;
    });
}

HRESULT ZelkServer::get_ListClients(ITovikListClients**)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::get_ListKeys(ITovikListKeys**)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::get_ListScriptObjects(ITovikListScriptObjects**)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::get_Object(SHORT, IDispatch**)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::get_Path(BSTR*)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::get_Phone(SHORT, IDispatch**)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::get_ServerStatus(enServerStatus* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    // The eight or so internal stages are folded into three public ones by their order in the
    // enumeration. From notStarted to startingPorts the answer is starting, running is itself, and
    // whatever lies outside, such as settling, is stopping; the place of a new stage therefore
    // decides what clients see.
    const ServerStage stage = shared().status.load();
    *pVal = stage >= ServerStage::notStarted && stage <= ServerStage::startingPorts ? serverStatusStarting
            : stage == ServerStage::running                                         ? serverStatusRunning
                                                                                    : serverStatusStopping;
    return S_OK;
}

HRESULT ZelkServer::GetProcessQueryHandle(ULONG, ULONG*, ULONG*, ULONG*)
{
    return E_NOTIMPL;
}

HRESULT ZelkServer::RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data)
{
    return guardedCall([&]() -> HRESULT {
        switch (Event) {
        case serverEventUpdatePhoneStatus:
            TraceMessage("** Event Phone Status on PortId %d\n", PortId);
            postTrayRefresh(0, 0);
            break;
        case serverEventUpdatePortStatus:
            TraceMessage("** Event Port Status on PortId %d\n", PortId);
            postTrayRefresh(0, 0);
            break;
        case serverEventUpdateListPortConfigs: postTrayRefresh(0, 0); break;
        case serverEventUpdatePhonePortStatus:
            // This event passes its values on: port 3 with data 1 arrives as wParam 3 and lParam
            // 1, while the other refreshes send two zeros.
            postTrayRefresh(static_cast<WPARAM>(PortId), static_cast<LPARAM>(Data));
            break;
        default: break;
        }
        // Phone events can be switched off; they are then dropped with S_OK, so the requester sees
        // no difference. Other events are queued regardless of the switch.
        if (Event == serverEventPhoneEvent && !bPhoneEventsEnabled.load()) {
            return S_OK;
        }
        auto record = std::make_unique<ServerEventRecord>();
        record->Event = static_cast<int32_t>(Event);
        record->PortId = PortId;
        record->Data = Data;
        // The queue takes over the record, and the pump is woken after the push so that it finds
        // the event when it looks.
        serverEventQueue().Push(std::move(record));
        WakeEventPump();
        return S_OK;
    });
}

HRESULT ZelkServer::ThreadStart(SHORT ComponentInstanceId, SHORT ThreadIndex)
{
    return guardedCall([&] { return StartComponentThread(ComponentInstanceId, ThreadIndex); });
}

HRESULT ZelkServer::TimerStart(SHORT, LONG, ITovikComponent*)
{
    return S_OK;
}

HRESULT ZelkServer::TimerStop(SHORT, ITovikComponent*)
{
    return S_OK;
}

HRESULT ZelkServer::put_bPhoneEventsEnabled(LONG newVal)
{
    // Any nonzero value switches phone events on, so both 1 and -1 work. Events already queued are
    // still delivered after a switch-off.
    bPhoneEventsEnabled.store(newVal != 0);
    return S_OK;
}

HRESULT ZelkServer::RequestEventEx(enServerEvent Event, VARIANT param1, VARIANT param2)
{
    return guardedCall([&]() -> HRESULT {
        // Extended events have a queue of their own, so their order relative to those of
        // RequestEvent is not kept.
        serverEventExQueue().Push(Rc::Heap<Server::ServerEventEx>::create(Event, param1, param2));
        WakeEventPump();
        return S_OK;
    });
}

void ZelkServer::DispatchEvents()
{
    // The pass's events, in its order, go to the clients' queues at once.
    std::vector<std::shared_ptr<const Server::DeliveredEvent>> pass;
    // Each event is built inside its own try, so running out of memory for one loses that event
    // and not the rest of the pass.
    const auto add = [&pass](auto&& make) {
        try {
            pass.push_back(make());
        } catch (const std::bad_alloc&) {
            TraceMessage("TOVIK Server: an event could not be queued for the clients");
        }
    };
    const auto& fired = zelkServerTestHooks().firedInPass;
    std::unique_ptr<ServerEventRecord> record;
    // The plain queue is emptied before the extended one is read, so within a pass all plain
    // events come first, even if an extended one was requested earlier.
    while (SUCCEEDED(serverEventQueue().Pop(record))) {
        const auto event = static_cast<enServerEvent>(record->Event);
        if (event == serverEventUpdatePhoneStatus) {
            // Written before the clients are told, so a client told of a ready phone finds it.
            Zelk::Server::logPhoneStatus(static_cast<SHORT>(record->PortId), static_cast<SHORT>(record->Data));
        }
        add([&] {
            return Server::DeliveredEvent::serverEvent(event, static_cast<SHORT>(record->PortId),
                                                       static_cast<SHORT>(record->Data));
        });
        // The record is freed before the hook runs; the hook gets event, which was copied out of
        // it above.
        record.reset();
        if (fired) {
            fired(event);
        }
    }
    for (const Rc::Pointer<Server::ServerEventEx>& event : serverEventExQueue().TakeAll()) {
        add([&] { return Server::DeliveredEvent::serverEventEx(event->Event(), event->Param1(), event->Param2()); });
        if (fired) {
            fired(event->Event());
        }
    }
    // The whole pass goes over in one post, and an empty pass posts nothing.
    if (!pass.empty() && m_delivery) {
        m_delivery->post(pass);
    }
}

HRESULT ZelkServer::PostToClients(const std::shared_ptr<const Server::DeliveredEvent>& event)
{
    // Without a delivery object there is nobody to tell, which counts as success.
    return m_delivery ? m_delivery->post(event) : S_OK;
}

bool ZelkServer::WaitForDeliveries(std::chrono::milliseconds limit)
{
    // True means that nothing is left to deliver, which also holds without a delivery object;
    // false means that the limit ran out first.
    return !m_delivery || m_delivery->waitIdle(limit);
}

void ZelkServer::SetDeliveryLimitsForTest(const Server::EventDelivery::Limits& limits)
{
    if (m_delivery) {
        m_delivery->setLimits(limits);
    }
}

HRESULT ZelkServer::GetThreadSnapshot(IUnknown** pUnkSnapshot)
{
    return pUnkSnapshot == nullptr ? E_POINTER : E_NOTIMPL;
}

HRESULT ZelkServer::Test(VARIANT parameters)
{
    return guardedCall([&]() -> HRESULT {
        HRESULT result = E_INVALIDARG;
        // The argument must be an array held in the VARIANT; anything else is refused before its
        // data is touched.
        if ((parameters.vt & VT_ARRAY) == 0 || parameters.parray == nullptr) {
            return E_INVALIDARG;
        }
        SAFEARRAY* array = parameters.parray;
        Com::Ref<IStream> stream;
        Com::Ref<ITovikPhone> phone;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            return E_INVALIDARG;
        }
        LONG lower = 0;
        // With lower 0 and upper -1 the array counts as empty, so a failed bounds call leads to no
        // element being read.
        LONG upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        if (upper >= lower && (parameters.vt & VT_TYPEMASK) == VT_VARIANT) {
            // Index 0 is the first element in memory, whatever the array's lower bound. An array
            // fresh from GetTestParameters holds empty VARIANTs, so it fails the next test and
            // Test answers E_INVALIDARG until the caller has put a phone in the first place.
            const VARIANT& first = static_cast<const VARIANT*>(data)[0];
            if (first.vt == VT_UNKNOWN && first.punkVal != nullptr &&
                SUCCEEDED(first.punkVal->QueryInterface(&phone)) &&
                SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
                // A strong table marshal can be unmarshaled more than once, which the three phone
                // steps below need, and it holds the phone until CoReleaseMarshalData is called.
                if (FAILED(CoMarshalInterface(stream.get(), IID_ITovikPhone, phone.get(), MSHCTX_INPROC, nullptr,
                                              MSHLFLAGS_TABLESTRONG))) {
                    // A null stream is the one sign of failure, so every path still reaches the
                    // unaccess call, which must match the successful access above.
                    stream = nullptr;
                }
            }
        }
        SafeArrayUnaccessData(array);
        if (!stream) {
            return result;
        }

        // Each step unmarshals the phone afresh from the stream's start.
        const auto unmarshal = [&](Com::Ref<ITovikPhone>& out) {
            LARGE_INTEGER start{};
            stream->Seek(start, STREAM_SEEK_SET, nullptr);
            return CoUnmarshalInterface(stream.get(), COM_IID_OUT(&out));
        };
        {
            Com::Ref<ITovikPhone> p;
            ULONG esn = 0;
            // A failed step is reported as error information and the test goes on; none of the
            // phone steps changes the result that Test answers.
            HRESULT hr = unmarshal(p);
            hr = SUCCEEDED(hr) ? p->get_Esn(&esn) : hr;
            if (FAILED(hr)) {
                reportTestStep(u".\\ZelkServer(1445) : ZelkServer::Test", hr);
            }
        }
        {
            Com::Ref<ITovikPhone> p;
            LONG model = 0;
            HRESULT hr = unmarshal(p);
            hr = SUCCEEDED(hr) ? p->get_MobileModel(&model) : hr;
            if (FAILED(hr)) {
                reportTestStep(u".\\ZelkServer(1450) : ZelkServer::Test", hr);
            }
        }
        {
            Com::Ref<ITovikPhone> p;
            HRESULT hr = unmarshal(p);
            // Unlike the two steps before it, this one changes the phone: it puts it in modeReset.
            hr = SUCCEEDED(hr) ? p->put_PhoneMode(modeReset) : hr;
            if (FAILED(hr)) {
                reportTestStep(u".\\ZelkServer(1454) : ZelkServer::Test", hr);
            }
        }
        enServerStatus status = serverStatusStarting;
        if (const HRESULT hr = get_ServerStatus(&status); FAILED(hr)) {
            reportTestStep(u".\\ZelkServer(1459) : ZelkServer::Test", hr);
        }
        Com::Ref<ITovikResources> registry;
        // This result alone becomes the answer of Test, replacing the initial E_INVALIDARG.
        result = GetITovikResources(&registry);
        if (FAILED(result)) {
            reportTestStep(u".\\ZelkServer(1464) : ZelkServer::Test", result);
        }
        // The last unmarshal left the position behind the marshaled data, so the stream is rewound
        // before the release reads it. Without the release, the table would go on holding its
        // reference to the phone.
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        CoReleaseMarshalData(stream.get());
        return result;
    });
}

HRESULT ZelkServer::GetTestParameters(VARIANT* parameters)
{
    return guardedCall([&]() -> HRESULT {
        if (parameters == nullptr) {
            return E_POINTER;
        }
        // Two elements counted from 0, so the bounds are 0 and 1.
        SAFEARRAYBOUND bound{2, 0};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        // VariantInit overwrites without freeing, so the caller must pass a VARIANT that owns
        // nothing, and must clear it afterwards to free the array. It is not touched when the
        // array cannot be made.
        VariantInit(parameters);
        parameters->vt = VT_ARRAY | VT_VARIANT;
        parameters->parray = array;
        return S_OK;
    });
}

HRESULT ZelkServer::ServerEventEx(enServerEvent, VARIANT, VARIANT)
{
    return S_OK;
}

HRESULT ZelkServer::GetStartId(GUID* startId)
{
    if (startId == nullptr) {
        return E_POINTER;
    }
    *startId = ServerLifetime::startId();
    return S_OK;
}

HRESULT ZelkServerClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    // Process 0 stands for a caller in this process, which may still get the server while it
    // stops. A null object pointer is left for the base class to deal with.
    if (object != nullptr && CallingProcess() != 0 && !ServerLifetime::instance().takesActivations()) {
        *object = nullptr;
        TraceMessage("TOVIK Server: the server is stopping; the activation of process %u is refused",
                     static_cast<unsigned>(CallingProcess()));
        return CO_E_SERVER_STOPPING;
    }
    return CComClassFactorySingleton<ZelkServer>::CreateInstance(outer, iid, object);
}

HRESULT ZelkServer::StartOutgoingDiagConnection(BSTR serverIp, SHORT ipPort, SHORT* pNewZelkPortId)
{
    return guardedCall([&]() -> HRESULT {
        const Com::Ref<ITovikPortConfig> portConfig = serverModule.GetPortConfig();
        if (!portConfig) {
            return E_FAIL;
        }
        // Outgoing connections are a separate interface of the port configuration; one that does
        // not offer it gives E_FAIL, as does having no port configuration.
        Com::Ref<IOutgoingPortConfig> outgoing;
        if (FAILED(portConfig->QueryInterface(&outgoing))) {
            return E_FAIL;
        }
        return outgoing->StartOutgoingDiagConnection(serverIp, ipPort, pNewZelkPortId);
    });
}
