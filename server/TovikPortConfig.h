// The port configuration (class TovikPortConfig, "ListPortConfigs"): the configured ports of the
// machine, each an ItemPortConfig keyed by its 16-bit port id, with its name, label, rate and
// state; the per-port settings forwarded to a running port's components; and the internal
// operations the rest of the server calls (adding ports found by the configuration load and the
// device monitor, the endpoint map of TCP ports, connecting phones to ports).
//
// Locks. The port-map lock (recursive) guards the port map, the endpoint map and the phone map.
// It is taken before the server's event queue lock and before the waiting-port queue's lock,
// never after them: events are requested once it is released, except inside AddByServer, which
// holds it over its settings calls. An item found under the lock is then used through its own
// counted reference; its state and object ids are atomic, its names and label are read and
// written under the port-map lock only.
//
// Port lifecycle. StartPort creates a port's components through the factory (the serial-port
// component, then the phone), opens the device and connects the phone; StopPort undoes that. A
// start claims its port (the item's start flag): a second StartPort meanwhile answers E_FAIL and
// one on a running port S_OK, neither creating anything; the claim is a flag, never waited on.
// Every component id is set to 0 as its component is removed. Serial ports whose device is absent
// (not listed under HKLM "HARDWARE\DEVICEMAP\SERIALCOMM") wait in the waiting-port queue: the port
// monitor thread, which Start starts and Stop joins, and the device-change handlers start them
// once their device is listed, each after a pause of 1000 ms. The monitor holds a counted
// reference to the object for its life, and its waits, the pause included, end on the stop event.
//
// Every method of the contract answers E_POINTER for a null result pointer before anything
// changes, and no exception leaves one: a COM error (CAtlException, _com_error) answers its
// HRESULT, std::bad_alloc E_OUTOFMEMORY, anything else (the settings component throws on
// failure) E_FAIL. The operations that write the settings (Add, AddByServer, Remove,
// SetPortLabel) answer E_FAIL and change nothing while the process has no persistence object.
#pragma once

#include "CookieLock.h"
#include "RegistrationScripts.h"
#include "RegistryValueMap.h"
#include "TcpServer/TcpRefusals.h"
#include "TcpServer/WinSocket.h"
#include "Threading/CriticalSectionWrapper.h"
#include "TovikComMtaComponent.h"

#include "App/Event.h"
#include "Mem/RefCount.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PortInterfaces.h"
#include "contract/ServerInterfaces.h"
#include "contract/TovikServerLib.h"
#include "win32/Unique.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One configured port. Shared through Rc::Pointer; the count is atomic.
class ItemPortConfig : public Rc::IRefCount {
public:
    // The name of a state ("portConfigStopped" ...), "portConfigUNKNOWN" for any other value.
    static const char* stateName(enPortConfigStatus state) noexcept;

    SHORT portId = -1;
    std::atomic<SHORT> portObjectId{0};  // the port component's instance id; 0 when none
    std::atomic<SHORT> phoneObjectId{0}; // the phone component's instance id; 0 when none
    // rate and label: guarded by the port-map lock, which the configuration owns (an item has no
    // path to it that the analysis could name).
    LONG rate = 0;
    std::atomic<enPortConfigStatus> state{portConfigStopped};
    CComBSTR label;         // guarded by the port-map lock, as rate
    CComBSTR physicalName;  // set before the item is shared; then read only
    bool autoAdded = false; // set before the item is shared
    int32_t socket = -1;    // -1 for a serial port
    // Set while a StartPort creates the port's components (the start's claim).
    std::atomic<bool> startClaimed{false};
    // A running serial port whose device went (the serial-port map lost it at a device event);
    // cleared when the map lists it again and at each start, which opened the device.
    std::atomic<bool> deviceGone{false};
};

// The ports whose device is absent, first in first out. An id may stand in it more than once.
// Each operation holds the queue's own lock for its run only.
class WaitingPortQueue {
public:
    void push(SHORT portId);
    // Takes the first id; false (portId untouched) when the queue is empty.
    bool popFront(SHORT& portId);
    // Takes every occurrence of portId out; the others keep their order.
    void remove(SHORT portId);
    size_t count() const;

private:
    mutable platform::Lock m_lock{"WaitingPortQueue::m_lock"};
    std::deque<SHORT> m_ids ZELK_GUARDED_BY(m_lock);
};

class CTovikPortConfig
    : public CTovikComMtaComponent<CTovikPortConfig, &CLSID_TovikPortConfig, IDR_TOVIKPORTCONFIG, accServer>,
      public ITovikPortConfig3,
      public IPortConfigCookieEvent,
      public IOutgoingPortConfig,
      public IFindPortIdByUid,
      public IThreadDebug {
public:
    BEGIN_COM_MAP(CTovikPortConfig)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPortConfig)
    COM_INTERFACE_ENTRY(ITovikPortConfig2)
    COM_INTERFACE_ENTRY(ITovikPortConfig3)
    COM_INTERFACE_ENTRY(IPortConfigCookieEvent)
    COM_INTERFACE_ENTRY(IOutgoingPortConfig)
    COM_INTERFACE_ENTRY(IFindPortIdByUid)
    COM_INTERFACE_ENTRY(IThreadDebug)
    END_COM_MAP()

    // Subscribes the device-arrival and device-removal handlers to the process's publisher.
    CTovikPortConfig();
    // Unsubscribes them (waiting for a dispatch that runs one of them).
    ~CTovikPortConfig() override;

    // Trace line; the two events; the SERIALCOMM key (the key-open flag says whether it opened).
    // Always S_OK.
    HRESULT FinalConstruct();
    // Trace line; closes the events and thread handles.
    void FinalRelease();

    // ITovikComponent.
    // With the SERIALCOMM key open: reloads the serial-port map and starts the port monitor (a
    // monitor still running from an earlier Start serves this one too). Then, under the port-map
    // lock, starts every serial port whose device is present (every one when the key is not
    // open); an absent port that is neither disabled nor pending disable waits in the queue, or,
    // with automatic port addition on, leaves the port map without an event. A port absent wakes
    // the monitor. TCP ports are left as they are: they live on their connections. Always S_OK.
    HRESULT Start() override;
    // Ends the port monitor (stop event; joined for at most 30000 ms, then left to end), then,
    // under the port-map lock, stops every port in ascending id order. The items stay. Always S_OK.
    HRESULT Stop() override;
    HRESULT get_Name(BSTR* pVal) override { return AnswerComponentName(u"ListPortConfigs", pVal); }

    // ITovikPortConfig.
    // Adds a serial port under a new id and starts it. E_FAIL without a persistence object and for
    // a name configured already (compared as Windows-1252 text without regard to case), both with
    // nothing changed. The name check, the new id and the insertion happen under one hold of the
    // port-map lock, so two Adds of one name never both insert. The id is written before it is
    // checked (E_FAIL for an id not above 0). Then the label is saved (event 4) and the port
    // started: a failed start takes the entry out again (no event) and is answered; otherwise the
    // name joins the settings' port list and events 6 and the extended 6 (id, name) follow.
    HRESULT Add(BSTR bstrPortName, BSTR bstrLabel, LONG PortRate, SHORT* PortId) override;
    // An enumerator of every port id in ascending order and their number; with no ports one
    // that was never given a list.
    HRESULT GetPortIds(IEnumTovikHandles** ppHandles, SHORT* pNumReturned) override;
    // The settings component's names of that kind (0 all, 1 disabled), in its order.
    HRESULT GetPortNames(enPortStateType state, IEnumTovikNames** ppPortNames) override;
    // "Brevanta.TovikSerialPort.1" for any id.
    HRESULT GetPortClassName(SHORT PortId, BSTR* pClassName) override;
    HRESULT GetPortLabel(SHORT PortId, BSTR* pLabel) override;
    HRESULT GetPortName(SHORT PortId, BSTR* pName) override;
    HRESULT GetPortRate(SHORT PortId, LONG* pPortRate) override;
    // The first port in ascending id order whose name equals bstrName as Windows-1252 text
    // without regard to case; E_FAIL when none.
    HRESULT GetPortIdByPortName(BSTR bstrName, SHORT* pID) override;
    // Takes the port out of the settings (unless added automatically) and out of the map; a
    // running port is stopped first (events 6, then the stop's, then 6 for the removal).
    HRESULT Remove(SHORT PortId) override;
    // S_OK at once for a running port; E_FAIL for an unknown one or without a persistence object,
    // and for a TCP port whose components are gone (StopPort), which stays as it is. Takes the
    // name out of the settings' disabled list and into their port list (unless added
    // automatically). A TCP port with its components runs at once; a serial port whose device is
    // absent waits (queued, the monitor woken); any other port is started (a disabled one from
    // portConfigStopped). Event 6 in every case but the refused TCP port; S_OK when the port ends
    // running or waiting, E_FAIL otherwise.
    HRESULT Enable(SHORT PortId) override;
    // S_OK at once for a disabled or pending-disable port; E_FAIL for an unknown one or without
    // a persistence object. Enters the name in the settings' disabled list (unless added
    // automatically). A waiting serial port becomes disabled and leaves the queue; any other
    // serial port is stopped and reads portConfigStopped; a TCP port becomes disabled and keeps
    // its components. Then event 6.
    HRESULT Disable(SHORT PortId) override;
    // Stores the rate for the next start; neither saved nor given to a running port.
    HRESULT SetPortRate(SHORT PortId, LONG PortRate) override;
    // Sets the label, saves it in the settings unless the port was added automatically, and
    // requests event 4.
    HRESULT SetPortLabel(SHORT PortId, BSTR Label) override;
    // Creates the serial-port component, opens the device (the item's name, at its rate),
    // creates the phone and connects it: S_OK with the port running (event 4). E_FAIL for an
    // unknown, disabled or pending-disable port without components, for a port whose start is
    // under way, and for any failed step, whose components are removed again (their ids 0).
    // S_OK with nothing done for a running port; a pending-disable port that has its
    // components runs again without an event.
    HRESULT StartPort(SHORT PortId) override;
    // A running or pending-disable port becomes stopped (event 4): its phone is disconnected, both
    // components stopped and removed (their ids 0). S_OK with nothing done in any other state;
    // E_FAIL for an unknown id. An exception on the way is traced (300022) and answered S_OK.
    HRESULT StopPort(SHORT PortId) override;
    HRESULT get_Count(SHORT* pVal) override;
    HRESULT get_status(SHORT PortId, enPortConfigStatus* pVal) override;

    // ITovikPortConfig2: forwarded to the running port's ISerialPortSettings (and, for put
    // TraceCategory, to its phone's IPhoneTraceSettings). E_POINTER for a null result, E_FAIL for
    // an unknown id, S_OK with nothing done on a port that is not running.
    HRESULT get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable) override;
    HRESULT put_CTSRTSFlowControl(SHORT PortId, LONG newVal) override;
    HRESULT get_MobileDetection(SHORT PortId, mobileDetect* pMode) override;
    HRESULT put_MobileDetection(SHORT PortId, mobileDetect newVal) override;
    HRESULT get_TraceCategory(SHORT PortId, LONG* pTrace) override;
    HRESULT put_TraceCategory(SHORT PortId, LONG newVal) override;
    HRESULT get_PortShutdownOption(SHORT PortId, portShutdown* pOption) override;
    HRESULT put_PortShutdownOption(SHORT PortId, portShutdown newVal) override;
    HRESULT SendStreamCloseLog(SHORT PortId) override;

    // ITovikPortConfig3: the TCP diagnostic server (TovikPortConfigTcp*.cpp) and the port
    // extension. Each takes the port-map lock; a null result pointer answers E_POINTER.
    // The running flag.
    HRESULT get_TcpIpServerEnabled(LONG* pVal) override;
    // Switches the listener on every local address on (at the requested port; mode 1 for port 0,
    // else 2) or off (the incoming ports are stopped and removed, the name counter goes back to
    // 30001). Switching on while running or off while off changes nothing and raises no event;
    // otherwise event 13 follows. A listener that does not start answers E_FAIL with mode 0.
    // The settings receive (enabled, requested port, 0), or (false, 0, 0).
    HRESULT put_TcpIpServerEnabled(LONG newVal) override;
    HRESULT get_TcpIpServerPort(LONG* pVal) override;
    // The requested port of the next start, also while running.
    HRESULT put_TcpIpServerPort(LONG newVal) override;
    // The running listener's dotted address, and its host name (modes 1 and 2: the machine's
    // name; 3 and 4: the address asked for).
    HRESULT get_TcpIpServerAddress(BSTR* pVal) override;
    HRESULT get_TcpIpServerActualPort(LONG* pVal) override;
    HRESULT get_TcpIpServerName(BSTR* pVal) override;
    // Starts the listener on the address at the port text (empty or 0: the system chooses; mode
    // 3, else 4). S_OK with nothing done while running. The settings receive (true, port, the
    // address packed as a.b.c.d), or (false, 0, 0) with E_FAIL when it does not start. Event 13.
    HRESULT StartTcpIpServerOnAddress(BSTR address, BSTR port) override;
    HRESULT get_TcpIpServerMode(LONG* pVal) override;
    HRESULT get_TcpIpPortNamingMode(LONG* pVal) override;
    // 0, 1 or 2 while the listener does not run; E_INVALIDARG otherwise.
    HRESULT put_TcpIpPortNamingMode(LONG newVal) override;
    // IPortExtension method 1 or 2 of a running port's component: E_INVALIDARG for an unknown
    // id, S_OK with nothing done for a port that is not running, E_NOINTERFACE for a component
    // without the interface. The call runs under the port-map lock.
    HRESULT PortExtensionCall1(SHORT PortId, LONG value) override;
    HRESULT PortExtensionCall2(SHORT PortId, LONG value) override;

    // IOutgoingPortConfig: connects to a diagnostic endpoint (an IPv4 address or a name that has
    // one; E_INVALIDARG otherwise) at ipPort (unsigned 16 bits) and makes the connection a port
    // named from COM40001. The name is reserved before the connect, so calls at once get names of
    // their own; a call that fails frees its name. The connect waits at most 10 s (less when the
    // calling thread's call deadline ends first). A socket failure answers its Windows Sockets
    // number | 0x80000000 (WSAETIMEDOUT when the peer did not answer in time).
    HRESULT StartOutgoingDiagConnection(BSTR serverIp, SHORT ipPort, SHORT* pNewZelkPortId) override;
    // IThreadDebug: E_POINTER for a null argument, else E_NOTIMPL.
    HRESULT GetThreadSnapshot(IUnknown** pUnkSnapshot) override;

    // Phone recognition by session cookie (TovikPortConfigCookies.cpp).
    //
    // The port components report their phone's state through IPortConfigCookieEvent; a ready
    // phone in diagnostic or download mode becomes a pending entry (port id -> mode, the latest
    // mode wins). The cookie thread, started by FinalConstruct, takes the pending entries at
    // most every 100 ms and handles them in ascending port id order: it reads the phone's cookie
    // (download mode), or reads it and writes it back, or writes a new one when this server does
    // not know it (diagnostic mode), and records which port holds which cookie. A known cookie
    // read in download mode on another port raises serverEventUpdatePhonePortStatus (old port
    // id, new port id) and moves the record; in diagnostic mode the record moves silently.
    //
    // Locks: the port-map lock may be held when the cookie lock is taken, never the reverse, so
    // the thread looks its phone up before it takes the cookie lock. The thread holds the cookie
    // lock through its exchanges (1500 ms each, two for a diagnostic phone), so the callback may
    // wait that long: the port components call it from a thread without packet traffic.
    // FinalRelease ends the thread (stop flag, wake event) and joins it, unless it runs on it.

    // IPortConfigCookieEvent: records a pending entry for a ready phone in diagnostic or
    // download mode (status 5, mode 2 or 3); ignores anything else. Always S_OK.
    HRESULT cookieEventCallBack(enPhoneStatus PhoneStatus, enPhoneMode PhoneMode, LONG PortId) override;
    // IFindPortIdByUid: the configured port whose phone holds the cookie. The uid is a BSTR of
    // exactly 8 characters before its first NUL (the low byte of each, first the least
    // significant), or an array of plain values whose first 8 bytes of data are the cookie
    // (E_INVALIDARG otherwise, and for a configuration without ports). First the recorded
    // cookies of the configured ports, then each port's phone asked directly (2000 ms). With no
    // match, the last failure the search met, else E_FAIL; *pPortId is written only on S_OK.
    HRESULT GetPortIdByUid(VARIANT uid, SHORT* pPortId) override;

    // The cookie thread's routine: one CookieCycle, then a pause of 100 ms that the wake event
    // ends, until the stop flag is set or the cookie lock is reported abandoned. Its apartment
    // is a single-threaded one of its own for its whole run.
    static unsigned CookieThread(void* context);
    // One cycle: takes the pending entries under the cookie lock and handles each. False when
    // the thread must end (the lock abandoned); a wait that fails otherwise handles nothing.
    bool CookieCycle();
    // Looks up the port's phone, then handles it under the cookie lock by its mode.
    void HandleCookieEvent(LONG portId, enPhoneMode mode);
    // Called with the cookie lock held; every failure leaves the maps as they were.
    void ReadDownloadCookie(LONG portId, ITovikComponent* phone) ZELK_REQUIRES(m_cookieLock);
    void ReadOrWriteDiagCookie(LONG portId, ITovikComponent* phone) ZELK_REQUIRES(m_cookieLock);
    // The first entry of the cookie map (ascending port id) that holds this cookie, or end.
    std::map<int32_t, uint64_t>::iterator FindCookieOwner(uint64_t cookie) ZELK_REQUIRES(m_cookieLock);
    // A new cookie from a GUID: Data1 << 32, plus (Data2 << 16) taken as a signed 32-bit
    // value, plus Data3, modulo 2^64.
    static uint64_t CookieFromGuid(const GUID& guid);
    // Enters the port's phone in the phone map (replacing an older entry of the port).
    void EnterPhone(SHORT portId, ITovikComponent* phone);
    // Starts the cookie thread unless it runs (FinalConstruct; tests after EndCookieThread).
    void StartCookieThread();
    // Sets the stop flag, wakes the thread and joins it (FinalRelease; tests that drive
    // CookieCycle themselves). Never joins from the cookie thread itself.
    void EndCookieThread();
    // Test views under the cookie lock (empty when its wait fails).
    std::map<int32_t, enPhoneMode> PendingCookiesForTest();
    std::map<int32_t, uint64_t> CookiesForTest();
    // Test seam: replaces the thread's waits (on the cookie lock, INFINITE; on the wake event,
    // 100 ms) while the thread is not running.
    void setCookieWaitForTest(std::function<DWORD(HANDLE handle, DWORD milliseconds)> wait)
    {
        m_cookieWait = std::move(wait);
    }
    HANDLE cookieLockForTest() const { return m_cookieLock.handle(); }

    // Internal operations.

    // Adds a port without starting it (the configuration load, the device monitor). E_FAIL
    // without a persistence object. A name already configured, compared by its exact UTF-16
    // units, answers S_OK with *id untouched and nothing changed. Otherwise a new item under a
    // new id, disabled when the settings list the name as disabled, labelled with label or, when
    // that is empty, with the label the settings keep for the name; the id is written to *id
    // (E_FAIL for one not above 0), the item entered and event 6 requested. The whole runs under
    // the port-map lock, the settings calls included.
    // (Virtual for the stand-ins of the configuration load's tests.)
    virtual HRESULT AddByServer(BSTR name, BSTR label, LONG rate, SHORT* id, bool autoAdded);
    // Tells the running component of the port of that name (as GetPortIdByPortName finds it) that
    // its device is back (IPortPresence). Nothing for an unknown name or a port without component.
    void NotifyPortPresent(const std::u16string& name);
    // The item, or null.
    Rc::Pointer<ItemPortConfig> FindPortItem(SHORT portId);
    // Erases the entry without an event; whether it existed.
    bool RemovePortItem(SHORT portId);
    // Enters the item under an id the map does not hold: S_OK; E_FAIL (map unchanged) otherwise.
    HRESULT StorePortItem(const Rc::Pointer<ItemPortConfig>& item, SHORT portId);
    // Erases the port and the first endpoint naming it, then requests event 6. E_FAIL for an
    // unknown id. The cookie map and the phone map keep their entries.
    HRESULT ErasePort(SHORT portId);
    // The endpoint map of TCP ports: inserts only a new key (answers whether it inserted).
    bool RememberEndpoint(uint64_t namingKey, SHORT portId);
    bool FindPortByEndpoint(uint64_t namingKey, SHORT* portId);
    // Empties the endpoint map and erases every port that an entry named (no events); the erased
    // ids in the endpoint map's order (an entry whose port is gone counts for nothing).
    std::vector<SHORT> RemoveAllTcpPorts();
    // ITovikPhone::ConnectToPort / DisconnectFromPort of the phone; E_POINTER for a null argument,
    // E_NOINTERFACE for a phone without ITovikPhone. A failed disconnection is traced (200013).
    HRESULT ConnectPhoneToPort(ITovikComponent* port, ITovikComponent* phone);
    HRESULT DisconnectPhoneFromPort(ITovikComponent* port, ITovikComponent* phone);
    // Advises this object's IPortConfigCookieEvent on the port component's connection point of
    // that interface; the advice stays. The component's failure (no IConnectionPointContainer,
    // no such connection point) is answered.
    HRESULT AdviseCookieEvents(SHORT portId, ITovikComponent* port);
    // The TCP diagnostic server (TovikPortConfigTcp*.cpp).
    // Makes a port of a connected socket: a new item named `name`, the TCP client component given
    // the socket (method 24), a phone connected to it; running, event 4. *ownershipPassed says
    // whether the component took the socket (the caller closes it only when not); a failure
    // after that removes what was made, the component closing the socket. E_FAIL for a name that
    // is taken.
    HRESULT AddTcpPort(SOCKET socket, const std::u16string& name, SHORT* id, bool* ownershipPassed);
    // Starts the accept thread on the current TCP server; the thread shares the server and holds
    // a counted reference on this object until it ends. False when no thread could start (or one
    // is stored already, or there is no server).
    bool StartTcpAcceptThread() ZELK_REQUIRES(m_portMapLock);
    // Aborts the TCP server's accepts and waits (at most 30000 ms) for the accept thread, whose
    // handle is then forgotten; a thread that outlives the wait ends by itself. Never called
    // with the port-map lock held, and never waits for the calling thread itself.
    void StopTcpAcceptThread();
    // The accept thread's routine (its context is heap-allocated and taken over).
    static unsigned TcpAcceptThread(void* context);
    // Test seam: called on the accept thread before each accept; what it throws counts as a
    // failed accept.
    void setBeforeAcceptHookForTest(std::function<void()> hook) { m_beforeAccept = std::move(hook); }
    // The accept thread's handle (null when none is stored); the object keeps it.
    HANDLE acceptThread();
    // Saves again the TCP server's parameters whose save failed when the listener changed (the
    // configuration save at the stop calls it); nothing when none wait. What the settings throw
    // passes on, and the parameters keep waiting.
    void SaveUnsavedTcpServerParameters();
    // Test seam: how long a switch-off or a stop waits for the accept thread (30000 ms).
    void setAcceptStopLimitForTest(DWORD milliseconds) { m_acceptStopLimitMs = milliseconds; }
    // Test seam: how long an incoming port stays after its peer has gone (gonePortLimitMs).
    void setGonePortLimitForTest(DWORD milliseconds) { m_gonePortLimitMs = milliseconds; }
    // An incoming port whose peer has been gone this long is removed (its components stopped,
    // event 6), so that the bound on incoming ports counts the peers that are there.
    static constexpr DWORD gonePortLimitMs = 5 * 60 * 1000;
    // How a TCP port finds that its peer has gone without a word (its machine or its link went):
    // keep-alive probes after idleS seconds without traffic, every intervalS seconds, the line
    // lost after `count` unanswered ones; data left unacknowledged for userTimeoutMs ends it too.
    // By default a dead peer is found within 45 s.
    struct TcpPeerWatch {
        int idleS = 20;
        int intervalS = 5;
        int count = 4;
        int userTimeoutMs = 45000;
    };
    // Test seam: the watch of the connections made from now on.
    void setTcpPeerWatchForTest(const TcpPeerWatch& watch);

    // Traces every port's state, one line a port in ascending id order ("    PortId 10001:
    // portConfigRunning"); the task window calls it after its About box.
    void TracePortStates();

    // The port monitor thread's function: 1 for a null context; otherwise WaitForPorts in the
    // multithreaded apartment, whose result it answers, and the thread's counted reference to the
    // object (taken by Start) is given back.
    static unsigned PortMonitorThread(void* context);
    // The monitor's loop: waits for the stop event (0) or the wake event, which sets the
    // monitor-active flag and processes the waiting ports; 0 once the queue is empty or a stop
    // was seen during a pause, 2 when a wait fails.
    DWORD WaitForPorts();
    // Takes every id from the waiting-port queue: an id without item is dropped; a port whose
    // device is listed is started after a pause of 1000 ms if it still waits (else dropped);
    // the others go back into the queue in their order. True when any went back. A Stop
    // meanwhile ends the run before its next start, its id left queued.
    bool ProcessWaitingPorts();
    // The device handlers (the event's content is not looked at): both run OnDeviceChange,
    // which reloads the serial-port map and, once the monitor has handled a wake, processes the
    // waiting ports. A device removal stops no running port (its components wait for the device
    // to come back); a running serial port whose device went or came back has event 4, since its
    // state as `get_status` answers it changed.
    void OnDeviceArrival(const Rc::Pointer<App::Event>& event);
    void OnDeviceRemoval(const Rc::Pointer<App::Event>& event);
    void OnDeviceChange();

    WaitingPortQueue& waitingPorts() { return m_waitingPorts; }
    // Whether FinalConstruct could open the SERIALCOMM key.
    bool serialCommKeyOpen() const { return m_serialCommKeyOpen; }
    // The port monitor's thread handle (null when none was started); the object keeps it.
    HANDLE monitorThread() const;
    bool monitorActive() const { return m_monitorActive.load(); }
    // Test seams: a function called with the port id on the thread that is about to pause before
    // a start, and one called on the monitor thread each time it takes a wake (both set before the
    // object is started); the pause's length (at any time); the monitor's stop event.
    void setBeforePauseHookForTest(std::function<void(SHORT)> hook) { m_beforePause = std::move(hook); }
    void setWakeHookForTest(std::function<void()> hook) { m_onWake = std::move(hook); }
    void setStartPauseForTest(DWORD milliseconds) { m_startPauseMs = milliseconds; }
    HANDLE stopEventForTest() const { return m_stopEvent.get(); }

private:
    // Requests an event of the server; nothing without a server.
    void requestEvent(enServerEvent event, SHORT portId, SHORT data = 0);
    // Whether the port's device is present: listed in the serial-port map, or not tested because
    // the SERIALCOMM key is not open.
    bool devicePresent(const ItemPortConfig& item) const;
    // The state as clients are told it: a running serial port whose device went waits for its
    // port.
    enPortConfigStatus reportedState(const ItemPortConfig& item) const;
    // StartPort's creation steps, for a port whose start the caller has claimed.
    // `why` gets the failure in words where the port's device could not be opened.
    HRESULT startClaimedPort(ItemPortConfig& item, SHORT portId, std::u16string& why);
    // ProcessWaitingPorts; on the monitor thread the pause also ends on the stop event, which
    // sets stopSeen.
    bool processWaitingPorts(bool onMonitor, bool& stopSeen);
    // The pause before a waiting port's start; false when the object is being stopped.
    bool pauseBeforeStart(bool onMonitor, SHORT portId);
    // Starts the monitor thread, holding a counted reference for it.
    void startMonitor();
    // Signals the stop event to a running monitor and waits for it (at most 30000 ms).
    void endMonitor();
    // Under the port-map lock: the first id whose item's name equals `name` as Windows-1252 text
    // without regard to case, or 0.
    SHORT findByNameNoCase(BSTR name);
    // Looks up the running item for ITovikPortConfig2 and calls `call` with its port's
    // ISerialPortSettings.
    template<class Call>
    HRESULT forwardToPort(SHORT portId, Call call);
    // A get (E_POINTER first for a null result) and a put forwarded that way.
    template<class T>
    HRESULT forwardGet(SHORT portId, T* out, HRESULT (ISerialPortSettings::*get)(T*));
    template<class T>
    HRESULT forwardPut(SHORT portId, T value, HRESULT (ISerialPortSettings::*put)(T));
    template<class Lookup>
    HRESULT readItem(SHORT portId, Lookup lookup);

    // TCP diagnostic server helpers (TovikPortConfigTcp*.cpp).
    struct AcceptContext;
    // One iteration's connection: handed to the port of its peer, made a new port, refused or
    // closed, as the refusal policy (TcpServer/TcpAdmission.h) decides.
    void serveTcpConnection(AcceptContext& context, std::unique_ptr<CClientConnection> connection);
    // Makes a new incoming port of the connection, named by nameNumber (the name's counter goes
    // past it) and remembered under the peer's naming key; a failure closes the connection.
    void makeIncomingTcpPort(CDiagTCPServer& server, std::unique_ptr<CClientConnection> connection, uint64_t key,
                             uint32_t nameNumber);
    // The accept thread's look at its incoming ports, when due: the ports whose peer has been
    // gone for gonePortLimitMs are removed, and the refusals of the minutes that are over are
    // summed up. How long the thread may wait for a connection before it looks again.
    DWORD tendIncomingTcpPorts(AcceptContext& context);
    // Whether the incoming port's TCP client has its peer's connection (state 1).
    bool tcpPeerConnected(SHORT portId);
    // Removes an incoming port whose peer has gone: stopped, then erased (events 4 and 6); the
    // log line says whether a new peer takes its place. Whether the port went.
    bool reclaimTcpPort(SHORT portId, std::chrono::steady_clock::duration gone, bool forNewPeer = false);
    // At the full bound: the incoming port whose peer has been gone longest gives way to a new
    // peer. Whether one did.
    bool makeRoomForTcpPeer(AcceptContext& context);
    // Sets the keep-alive and the user time-out of a TCP port's connection (TcpPeerWatch).
    void watchTcpPeer(int fd) const;
    // An incoming port's components go: a running one is stopped (event 4), a disabled one's
    // components are released without an event.
    void stopIncomingPort(SHORT portId);
    static void logTcpEvent(const std::string& line);
    // The settings' TCP server parameters, while a persistence object exists.
    void persistTcpServer(bool enabled, uint32_t port, uint32_t address) ZELK_REQUIRES(m_portMapLock);
    // What a start of the listener answered.
    struct StartedListener {
        std::string hostName;
        std::string addressText;
        uint16_t actualPort;
        TcpListenerMode mode;
    };
    // Whether an accept thread's handle is stored.
    bool acceptThreadStored();
    // The end of a start, under the port-map lock: for a start that answered 0, the accept
    // thread, the listener's state and the saved parameters (savedPort, savedAddress); otherwise
    // (or when the thread cannot start) mode off and (false, 0, 0). S_OK or E_FAIL; the caller
    // then lets the lock go and requests event 13.
    HRESULT finishListenerStart(int started, const StartedListener& listener, uint32_t savedPort, uint32_t savedAddress)
        ZELK_REQUIRES(m_portMapLock);
    // Stops every incoming port (components disconnected, closed, stopped and removed; event 4
    // for a running one), then erases them: the erased ids.
    std::vector<SHORT> stopIncomingTcpPorts();
    // AddTcpPort's components for the stored item: the TCP client given the socket, the phone
    // started and connected to it; *ownershipPassed as AddTcpPort's. The caller removes what was
    // made when this fails.
    HRESULT makeTcpPortComponents(ItemPortConfig& item, SOCKET socket, const CComBSTR& portName, bool* ownershipPassed);
    // StopPort's release of a port's components: the phone disconnected, the port closed, both
    // stopped and removed (their ids 0).
    void releasePortComponents(SHORT portId, ItemPortConfig& item);
    template<HRESULT (IPortExtension::*call)(LONG)>
    HRESULT portExtensionCall(SHORT portId, LONG value);
    // The number of an outgoing connection's name: the counter's, or past it the first that no
    // connection under way holds. Released when the connection is a port (`used`: the counter
    // goes past it) or has failed (the name is free again).
    uint32_t reserveOutgoingName();
    void releaseOutgoingName(uint32_t number, bool used);

    using PortMap = std::map<SHORT, Rc::Pointer<ItemPortConfig>>;

    Zelk::Threading::CriticalSectionWrapper m_portMapLock;
    PortMap m_ports ZELK_GUARDED_BY(m_portMapLock);
    platform::UniqueRegKey m_serialCommKey;
    bool m_serialCommKeyOpen = false;
    CRegistryValueMap m_serialPorts;
    platform::UniqueHandle m_stopEvent;
    platform::UniqueHandle m_wakeEvent;
    mutable platform::Lock m_monitorLock{"m_monitorLock"}; // guards the monitor thread's handle and id
    platform::UniqueHandle m_monitorThread ZELK_GUARDED_BY(m_monitorLock);
    unsigned m_monitorThreadId ZELK_GUARDED_BY(m_monitorLock) = 0;
    WaitingPortQueue m_waitingPorts;
    platform::UniqueHandle m_acceptThread ZELK_GUARDED_BY(m_acceptLock);
    std::atomic<bool> m_monitorActive{false}; // set by the monitor's first wake; stays set
    std::atomic<bool> m_stopping{false};      // from Stop to the next Start: no waiting port starts
    std::function<void(SHORT)> m_beforePause;
    std::function<void()> m_onWake;
    std::atomic<DWORD> m_startPauseMs{1000}; // the pause before a waiting port starts
    std::map<uint64_t, SHORT> m_endpoints ZELK_GUARDED_BY(m_portMapLock);
    std::map<int32_t, Com::Ref<ITovikComponent>> m_phones ZELK_GUARDED_BY(m_portMapLock);

    // Phone recognition by session cookie.
    // Records the cookie for the port (a different one of the port is erased first).
    void recordCookie(int32_t portId, uint64_t cookie) ZELK_REQUIRES(m_cookieLock);
    // Writes the cookie into the phone; whether it stored it (status 0).
    bool writeDiagCookie(ITovikComponent* phone, uint64_t cookie);
    // Waits on the cookie lock (the thread's wait goes through the seam).
    DWORD waitCookie(HANDLE handle, DWORD milliseconds);
    CookieLock m_cookieLock;
    std::map<int32_t, enPhoneMode> m_pendingCookies ZELK_GUARDED_BY(m_cookieLock);
    std::map<int32_t, uint64_t> m_cookies ZELK_GUARDED_BY(m_cookieLock); // written by the thread
    platform::UniqueHandle m_cookieWake;                                 // auto-reset: ends the thread's pause
    std::atomic<bool> m_cookieStop{false};
    platform::Lock m_cookieThreadLock{"m_cookieThreadLock"}; // guards the thread's handle and id
    platform::UniqueHandle m_cookieThread ZELK_GUARDED_BY(m_cookieThreadLock);
    unsigned m_cookieThreadId ZELK_GUARDED_BY(m_cookieThreadLock) = 0;
    std::function<DWORD(HANDLE, DWORD)> m_cookieWait; // set while the thread is not running

    // The TCP diagnostic server. The listener's state is kept under m_portMapLock; the accept
    // thread reads it under that lock.
    std::shared_ptr<CDiagTCPServer> m_tcpServer ZELK_GUARDED_BY(m_portMapLock); // shared by the accept thread
    LONG m_tcpRunning ZELK_GUARDED_BY(m_portMapLock) = 0;
    bool m_tcpSwitchingOff ZELK_GUARDED_BY(m_portMapLock) = false;
    CComBSTR m_tcpAddress ZELK_GUARDED_BY(m_portMapLock);
    CComBSTR m_tcpHostName ZELK_GUARDED_BY(m_portMapLock);
    LONG m_tcpActualPort ZELK_GUARDED_BY(m_portMapLock) = 0;
    LONG m_tcpRequestedPort ZELK_GUARDED_BY(m_portMapLock) = 0;
    TcpListenerMode m_tcpMode ZELK_GUARDED_BY(m_portMapLock) = TcpListenerMode::off;
    LONG m_tcpNamingMode ZELK_GUARDED_BY(m_portMapLock) = 0;
    uint32_t m_incomingName ZELK_GUARDED_BY(m_portMapLock) = 30001;
    uint32_t m_tcpPortLimit ZELK_GUARDED_BY(m_portMapLock) = 64; // incoming ports at most
    platform::Lock m_outgoingLock{"m_outgoingLock"};
    uint32_t m_outgoingName ZELK_GUARDED_BY(m_outgoingLock) = 40001;       // the next outgoing name's number
    std::set<uint32_t> m_outgoingReserved ZELK_GUARDED_BY(m_outgoingLock); // names of connections under way
    struct TcpParameters {
        bool enabled;
        uint32_t port;
        uint32_t address;
        uint32_t namingMode;
    };
    platform::Lock m_unsavedTcpLock{"m_unsavedTcpLock"};
    std::optional<TcpParameters>
        m_unsavedTcp ZELK_GUARDED_BY(m_unsavedTcpLock); // the parameters whose save failed last
    platform::Lock m_acceptLock{"m_acceptLock"};        // guards the accept thread's handle and id
    unsigned m_acceptThreadId ZELK_GUARDED_BY(m_acceptLock) = 0;
    std::function<void()> m_beforeAccept;
    std::atomic<DWORD> m_acceptStopLimitMs{30000};
    std::atomic<DWORD> m_gonePortLimitMs{gonePortLimitMs};
    std::atomic<int> m_peerIdleS{TcpPeerWatch{}.idleS};
    std::atomic<int> m_peerIntervalS{TcpPeerWatch{}.intervalS};
    std::atomic<int> m_peerProbes{TcpPeerWatch{}.count};
    std::atomic<int> m_peerUserTimeoutMs{TcpPeerWatch{}.userTimeoutMs};
    TcpServer::TcpRefusals m_tcpRefusals{&CTovikPortConfig::logTcpEvent}; // the lines of refused peers
};
