// The server object (class TovikServer): the object every client talks to. A client waits until
// the server runs, registers itself, creates and removes components, reaches the component
// registry and receives the server's events through the object's two connection points. It is a
// component itself: its Start and Stop start and stop the rest of the server.
//
// Its class object is a singleton, and the start-up takes its object from that class object, so
// one server object serves the process; it is the module's current server from its construction
// until its FinalRelease, which clears that reference under the module's lock (users take a
// counted reference under the same lock, CTovikModule::CurrentServer).
//
// Events: the three server-state events (starting, running, stopping) are fired on the thread that
// runs Start or Stop, to this object's sinks, and text messages on the thread of SendTextMessage.
// Every other event is requested through ITovikServerInternal, queued (ServerEventQueue.h) and
// fired by the event pump thread (ServerThreads.h) to the sinks of the current server: plain
// events first, then extended ones.
//
// A fire calls no client: it appends the event to the delivery queue of each client advised on
// its point (EventDelivery.h), and each client's queue is delivered on a thread of its own, each
// call under a deadline of sinkCallMilliseconds. So a client that is slow or has stopped
// answering delays only itself: the others receive their events as fast as they take them, each
// client in the order the events were fired. A client that does not answer within the deadline
// keeps its events until it answers again. A client whose queue holds 1000 events, or whose
// oldest waits 30 s, when the next one comes gets one overflow mark (event 8) in their place and
// no more events (it is unadvised; a trace line says so). A sink whose call answers
// RPC_E_DISCONNECTED (its client has gone) is unadvised there and then, and a sink unadvised
// gets nothing of what was still queued for it.
//
// Every method catches every exception: an allocation failure answers E_OUTOFMEMORY, anything
// else E_FAIL.
#pragma once

#include "DeviceMonitorThreadWork.h"
#include "EventDelivery.h"
#include "RegistrationScripts.h"
#include "TovikComMtaComponent.h"

#include "com/atl/Atl.h"
#include "com/atl/ConnectionPoint.h"
#include "contract/ServerInterfaces.h"
#include "contract/TovikServerLib.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class ZelkServer;

// ServerEvent and TextMessage, the default source interface.
template<class T>
class CTovikServerEvents : public IConnectionPointImpl<T, &IID_ITovikServerEvents> {
public:
    HRESULT Fire_ServerEvent(enServerEvent event, SHORT PortId, SHORT Data);
    HRESULT Fire_TextMessage(BSTR text);
};

// ServerEventEx.
template<class T>
class ZelkServerEventsExImpl : public IConnectionPointImpl<T, &IID_IZelkServerEventsEx> {
public:
    HRESULT Fire_ServerEventEx(enServerEvent event, VARIANT param1, VARIANT param2);
};

// Test seams of the whole process: hooks a test sets before the server starts; empty in the
// program.
struct ZelkServerTestHooks {
    // Runs first in ZelkServer::Start, on the main thread.
    std::function<void()> beforeStart;
    // Runs when WaitForServerRunning is about to wait for a running event not yet set.
    std::function<void()> waitingForRunning;
    // Runs on the pump's thread inside a pass, after each event it fires (the event's number).
    std::function<void(enServerEvent)> firedInPass;
};
ZelkServerTestHooks& zelkServerTestHooks();

// The stages of the server's life, as the server status holds them. Start and Stop walk them in
// order; get_ServerStatus answers starting up to startingPorts, running at running, stopping
// after it.
enum class ServerStage : int32_t {
    notStarted = 0,    // no Start yet
    starting = 1,      // Start has begun (starting fired)
    startingPorts = 2, // the factory and the registry run; the ports and the device monitor start
    running = 3,       // running fired, the running event set
    stopping = 4,      // everything is stopped (stopping fired)
    settling = 6,      // the stop's last steps
    ending = 7,        // the process ends
};

// The class object of TovikServer: the framework's singleton, which refuses an activation from
// another process with CO_E_SERVER_STOPPING once the run has decided to stop (ServerLifetime.h).
class ZelkServerClassFactory : public CComClassFactorySingleton<ZelkServer> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
};

class ZelkServer : public CTovikComMtaComponent<ZelkServer, &CLSID_TovikServer, IDR_TOVIKSERVER, accServer>,
                   public ITovikServer,
                   public ITovikServerDebug,
                   public ITovikServerInternal,
                   public IThreadDebug,
                   public IZelkTestableComponent,
                   public IZelkServerEventsEx,
                   public IOutgoingPortConfig,
                   public IZelkServerRun,
                   public IConnectionPointContainerImpl<ZelkServer>,
                   public CTovikServerEvents<ZelkServer>,
                   public ZelkServerEventsExImpl<ZelkServer> {
public:
    DECLARE_CLASSFACTORY_EX(ZelkServerClassFactory)

    BEGIN_COM_MAP(ZelkServer)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikServer)
    COM_INTERFACE_ENTRY(ITovikServerDebug)
    COM_INTERFACE_ENTRY(ITovikServerInternal)
    COM_INTERFACE_ENTRY(IThreadDebug)
    COM_INTERFACE_ENTRY(IZelkTestableComponent)
    COM_INTERFACE_ENTRY(IZelkServerEventsEx)
    COM_INTERFACE_ENTRY(IOutgoingPortConfig)
    COM_INTERFACE_ENTRY(IZelkServerRun)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(ZelkServer)
    CONNECTION_POINT_ENTRY(IID_ITovikServerEvents)
    CONNECTION_POINT_ENTRY(IID_IZelkServerEventsEx)
    END_CONNECTION_POINT_MAP()

    ZelkServer() = default;
    ~ZelkServer() override = default;

    // Makes this object the current server; the first live server object creates the running
    // event.
    HRESULT FinalConstruct();
    // Stops being the current server (under the module's lock); the last live server object
    // lets go of the running event. The clients' queues are dropped (but overflow marks) without
    // waiting for a call under way.
    void FinalRelease();

    // A reference added only while the object lives (see CComObjectRootEx::InternalAddRefIfAlive);
    // the caller releases it through GetUnknown().
    bool AddRefIfAlive();

    // ITovikComponent: Start and Stop start and stop the server.
    //   Start: starting (fired); the factory's Start, the registry's Start; startingPorts;
    //   the port configuration's Start (skipped without one); the device monitor; running
    //   (fired, the running event set). A failing Start answers its HRESULT and leaves the stage
    //   at starting or startingPorts; E_FAIL without a factory or registry, or for an exception.
    //   Stop: the port configuration's Stop, the registry's Stop (a failure ends the stop with
    //   its HRESULT), the device monitor; stopping (fired), settling, ending, without a
    //   pause: a client that arrives meanwhile waits for nothing but the process's end. The factory is not stopped.
    HRESULT Start() override;
    HRESULT Stop() override;
    // "ZELK: 2.7.377 (Release <build date> <build time>)".
    HRESULT get_Name(BSTR* pVal) override;

    // ITovikServer.
    // 0: no limit; otherwise milliseconds (unsigned). S_OK once the server has run, E_FAIL on
    // time-out, and at once when the start has failed (a client waiting without limit would
    // otherwise wait for ever).
    HRESULT WaitForServerRunning(int nMillSeconds) override;
    //
    // A client whose process goes is unregistered by the server: when the last connection of the
    // process that registered it (or made a component through ComponentCreate) closes before its
    // ClientUnregister (ComponentRemove), the components it made are removed and its clients
    // unregistered as ClientUnregister does (events 5, automatic shutdown when it was the last).
    // The close triggers it, on a thread of the call layer's pool; callers in this process are
    // not followed, and nothing is after the server's Stop. CO_E_SERVER_STOPPING, nothing
    // registered, once the run has decided to stop (ServerLifetime.h).
    HRESULT ClientRegister(BSTR ClientName, BSTR MachineName, LONG ProcessId, LONG bShowOnClientListView,
                           SHORT* ClientInstanceId) override;
    // E_FAIL without a persistence object or a registry. Otherwise the registry's
    // RemoveClient(id): a client record only, and from another process only one that process
    // registered; anything else answers E_INVALIDARG and changes nothing. A caller in this
    // process (the server's own code, its components, tests) may unregister any client. Once a
    // client has gone, the run's lifetime decides whether the server stops for want of clients.
    HRESULT ClientUnregister(SHORT ClientInstanceId) override;
    HRESULT ComponentCreate(BSTR ClassName, SHORT PortId, SHORT* ActiveObjectListId, ITovikComponent** pVal) override;
    // The registry's Remove(id, stop): an entry from another process only by the process that
    // registered it, so a port's components only by the server (E_INVALIDARG otherwise).
    HRESULT ComponentRemove(SHORT ObjectId) override;
    // Posts the stop request (WM_USER+103) to the task window, which decides on the main thread;
    // without a window the request is dropped. S_OK at once.
    HRESULT RequestServerShutdown() override;
    // Queues TextMessage for every client advised and answers without waiting for them: S_OK,
    // E_OUTOFMEMORY when the message could not be queued for some client.
    HRESULT SendTextMessage(BSTR Message) override;
    HRESULT GetITovikResources(ITovikResources** ppRes) override;
    HRESULT get_ListClients(ITovikListClients** pVal) override;
    HRESULT get_ListKeys(ITovikListKeys** pVal) override;
    HRESULT get_ListScriptObjects(ITovikListScriptObjects** pVal) override;
    HRESULT get_Object(SHORT InstanceId, IDispatch** pVal) override;
    HRESULT get_Path(BSTR* pVal) override;
    HRESULT get_Phone(SHORT PortId, IDispatch** pVal) override;
    // Status 0 to 2: starting; 3: running; anything else: stopping.
    HRESULT get_ServerStatus(enServerStatus* pVal) override;

    // ITovikServerDebug.
    HRESULT GetProcessQueryHandle(ULONG idClientProc, ULONG* pQuery, ULONG* pIdServerProc, ULONG* pError) override;

    // ITovikServerInternal (the two below: ZelkServerConfiguration.cpp).
    // Traces "Loading Server Configuration"; E_FAIL at once without a persistence object.
    // Otherwise, each value read from the settings component after a getInstance call: the
    // settings initialised; the two switches; the six tool paths (Ostrel, ZELK Configuration,
    // Kessory, Almire, Tamsel, Yorrit); each configured port handed to the port configuration's
    // AddByServer(name, "", 38400, -1, not automatic); the TCP server's parameters, as its naming
    // mode (0 for any value above 1) and, when enabled, its port with the server enabled (address
    // 0) or its start on the address ("a.b.c.d", the port in decimal; low 32 bits of each). Each
    // step catches what it throws, traces a warning and leaves its values as they were; the load
    // goes on and answers E_FAIL at its end when a step failed, else S_OK. Without a port
    // configuration the port and TCP steps are traced and skipped.
    HRESULT ConfigurationLoad() override;
    // Traces "Saving Server Configuration"; the persistence object's save (when there is one),
    // then the settings' setAutoPortAdd and setAutoServerShutdown with the switches. Whatever a
    // step throws is traced and dropped; S_OK.
    HRESULT ConfigurationSave() override;
    // Events 3, 4 and 6 trace and refresh the tray, 14 refreshes it with (PortId, Data); event 7
    // is dropped while phone events are off; then the event is queued and the pump woken. S_OK.
    HRESULT RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data) override;
    HRESULT ThreadStart(SHORT ComponentInstanceId, SHORT ThreadIndex) override;
    HRESULT TimerStart(SHORT TimerIndex, LONG IntervalMilliseconds, ITovikComponent* pComp) override;
    HRESULT TimerStop(SHORT TimerIndex, ITovikComponent* pComp) override;
    HRESULT put_bPhoneEventsEnabled(LONG newVal) override;
    HRESULT RequestEventEx(enServerEvent Event, VARIANT param1, VARIANT param2) override;

    // IThreadDebug.
    HRESULT GetThreadSnapshot(IUnknown** pUnkSnapshot) override;

    // IZelkTestableComponent.
    HRESULT Test(VARIANT parameters) override;
    HRESULT GetTestParameters(VARIANT* parameters) override;

    // IZelkServerEventsEx, as an incoming interface: does nothing.
    HRESULT ServerEventEx(enServerEvent pVal, VARIANT param1, VARIANT param2) override;

    // IOutgoingPortConfig: forwarded to the port configuration.
    HRESULT StartOutgoingDiagConnection(BSTR serverIp, SHORT ipPort, SHORT* pNewZelkPortId) override;

    // IZelkServerRun: this process's start id (ServerLifetime::startId).
    HRESULT GetStartId(GUID* startId) override;

    // Stores the stage and fires what it stands for (starting; running, and the running event set
    // once the clients have it or after one call's deadline; stopping).
    void SetServerStatus(ServerStage stage);
    // Fires everything queued: plain events, then extended ones (the event pump's pass).
    void DispatchEvents();
    // Appends the event to the delivery queue of every client advised on its point (the fires).
    HRESULT PostToClients(const std::shared_ptr<const Server::DeliveredEvent>& event);
    // Waits until every client's queue has emptied and its last call returned (the shutdown, and
    // tests): false after `limit`.
    bool WaitForDeliveries(std::chrono::milliseconds limit);
    // The bounds of the clients' queues (tests).
    void SetDeliveryLimitsForTest(const Server::EventDelivery::Limits& limits);

    // Creates the device monitor (releasing an earlier one) and its thread, and starts it; a
    // failure (the monitor's construction included) is dropped, and the server runs without a
    // monitor.
    void StartDeviceMonitor();
    // Asks the monitor's thread to stop and waits for it up to 10 s (a thread still running is
    // left to end, never killed), then releases the thread; the monitor stays with this object.
    void StopDeviceMonitor();
    // The device monitor while this object has one (tests).
    Mem::SharedPointer<Zelk::Server::DeviceMonitorThreadWork> DeviceMonitor() const { return m_deviceMonitorWork; }

private:
    std::atomic<bool> bPhoneEventsEnabled{false};
    // Made by Start and used on its thread (the main thread) only; the thread is released by
    // Stop, the monitor with the object.
    Mem::SharedPointer<Zelk::Server::DeviceMonitorThreadWork> m_deviceMonitorWork;
    std::unique_ptr<System::Threading::Thread> m_deviceMonitorThread;
    // The clients' delivery queues over the two connection points; made by FinalConstruct,
    // detached by FinalRelease (the delivery threads may hold it longer).
    std::shared_ptr<Server::EventDelivery> m_delivery;
};

// A counted reference to a server object, taken while it lives (CTovikModule::CurrentServer).
class ZelkServerRef {
public:
    ZelkServerRef() = default;
    // Takes over a reference the caller added.
    static ZelkServerRef adopt(ZelkServer* server)
    {
        ZelkServerRef ref;
        ref.m_server = server;
        return ref;
    }
    ZelkServerRef(ZelkServerRef&& other) noexcept : m_server(std::exchange(other.m_server, nullptr)) {}
    ZelkServerRef& operator=(ZelkServerRef&& other) noexcept
    {
        std::swap(m_server, other.m_server);
        return *this;
    }
    ZelkServerRef(const ZelkServerRef&) = delete;
    ZelkServerRef& operator=(const ZelkServerRef&) = delete;
    ~ZelkServerRef()
    {
        if (m_server != nullptr) {
            m_server->GetUnknown()->Release();
        }
    }

    ZelkServer* operator->() const { return m_server; }
    ZelkServer* get() const { return m_server; }
    explicit operator bool() const { return m_server != nullptr; }

private:
    ZelkServer* m_server = nullptr;
};

// The module-wide state that every server object shares, for tests that make server objects of
// their own: the stage back to notStarted.
void ResetServerStatusForTest();
