// The server module: one per process (_Module). It holds the class table, the current server
// object, the server's own components (plain pointers to the objects and counted interfaces),
// the main thread's id and the stop flag of the message loop, and carries the start, run, stop
// and registration steps of the process.
//
// The components are set while the server starts and cleared together, under the module's
// lock, when it stops, after the class objects were suspended; every user takes them through
// the accessors below, which answer null once they are gone (and the user then answers E_FAIL).
#pragma once

#include "ItemComponent.h"

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Window.h"

#include <atomic>
#include <cstdint>
#include <string>

class ZelkServer;
class ZelkServerRef;
class CTovikServerFactory;
class CTovikPortConfig;

class CTovikModule : public CComModule {
public:
    CTovikModule() = default;
    ~CTovikModule() override;

    // Registration: the application id script, then every class's script in table order and the
    // type library. Traces 300003 on failure; answers the class scripts' and type library's result.
    HRESULT RegServer();
    // Removes the application id script, then every class's script; the type library stays.
    // Traces 200006 on failure.
    HRESULT UnregServer();

    // Registers every class object for CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE; the first failure
    // traces 300024 and answers why in words (the error information the registration left, else
    // the result); "" when every class is served.
    std::string RegisterClassObjects();
    void RevokeClassObjects();

    // Creates the components and starts the server object; false when no server object exists
    // afterwards or its Start fails.
    bool StartServer();
    bool CreateServerComponents();
    HRESULT CreateServerComponent(REFCLSID clsid);
    // Starts the event pump, then runs the message loop of the calling (main) thread until the
    // stop flag or WM_QUIT (at once when the pump cannot start).
    void RunMessageLoop();
    // Stops the server object, saves the configuration and releases the components.
    void StopServer();
    // Suspends the class objects (new activations fail with CO_E_SERVER_STOPPING), stops the
    // event pump and waits for it, then clears the components under the lock and releases them.
    void ReleaseServerComponents();
    // Asks the message loop to end: the run takes nobody new (ServerLifetime), the stop flag is
    // set and the main thread woken. Any thread.
    void RequestStop();
    bool StopRequested() const { return bStop.load(); }
    // Clears the stop flag and the run's lifetime (tests: a new run in the same process).
    void ClearStopRequest();

    // When the count reaches 0: suspends the class objects and posts WM_QUIT to the main thread.
    LONG Unlock() override;

    // The main thread (set by the start-up).
    void SetMainThreadId(DWORD threadId) { dwMainThreadId.store(threadId); }
    DWORD MainThreadId() const { return dwMainThreadId.load(); }

    // The current server object; every new server object makes itself current, and its
    // FinalRelease clears the reference (when it is still the current one). The plain pointer is
    // for a caller that holds the object alive otherwise; every other user takes a counted
    // reference under the module's lock: null when there is no live current server.
    ZelkServer* GetServer() const;
    void SetCurrentServer(ZelkServer* server);
    void ClearCurrentServer(ZelkServer* server);
    ZelkServerRef CurrentServer() const;
    Com::Ref<ITovikServerInternal> CurrentServerInternal() const;

    // The task window, which receives the tray refresh; null while there is none.
    HWND GetTaskWindow() const { return hTaskWindow.load(); }
    void SetTaskWindow(HWND window) { hTaskWindow.store(window); }
    // The registry object with a counted reference that keeps it alive while the caller uses it
    // (both null when there is none).
    ComponentRegistry* GetResources(Com::Ref<ITovikResources>& keepAlive) const;
    Com::Ref<ITovikServerFactory> GetFactory() const;
    Com::Ref<ITovikServer> GetServerInterface() const;
    Com::Ref<ITovikPortConfig> GetPortConfig() const;
    // The port configuration object with a counted reference that keeps it alive while the
    // caller uses it (both null when there is none).
    CTovikPortConfig* GetPortConfigObject(Com::Ref<ITovikPortConfig>& keepAlive) const;
    Com::Ref<ITovikMobileIdent> GetMobileIdent() const;

    // Sets the registry's object and interface (the start-up, and tests).
    void SetResources(ComponentRegistry* resources, ITovikResources* resourcesInterface);
    // Sets the server's interface (tests: a stand-in server).
    void SetServerInterface(ITovikServer* server);
    // Sets the port configuration (tests: a stand-in; null clears it).
    void SetPortConfig(CTovikPortConfig* portConfig);

protected:
    HRESULT RegisterTypeLib() override;

private:
    // Clears the pointers under the lock, then releases the interfaces in their order.
    void DropServerComponents();
    // A new object of a class of the table, asked for I, in `object` (no lock taken).
    template<class I>
    HRESULT CreateInto(REFCLSID clsid, Com::Ref<I>& object);

    mutable platform::Lock m_componentsLock{"m_componentsLock"};
    ZelkServer* pServer ZELK_GUARDED_BY(m_componentsLock) = nullptr;
    ComponentRegistry* pResources ZELK_GUARDED_BY(m_componentsLock) = nullptr;
    CTovikServerFactory* pFactory ZELK_GUARDED_BY(m_componentsLock) = nullptr;
    CTovikPortConfig* pPortConfig ZELK_GUARDED_BY(m_componentsLock) = nullptr;
    Com::Ref<ITovikResources> spResources ZELK_GUARDED_BY(m_componentsLock);
    Com::Ref<ITovikServerFactory> spFactory ZELK_GUARDED_BY(m_componentsLock);
    Com::Ref<ITovikPortConfig> spPortConfig ZELK_GUARDED_BY(m_componentsLock);
    Com::Ref<ITovikServer> spServer ZELK_GUARDED_BY(m_componentsLock);
    Com::Ref<ITovikMobileIdent> spMobileIdent ZELK_GUARDED_BY(m_componentsLock);
    Com::Ref<ITovikComponent> spServerComponent ZELK_GUARDED_BY(m_componentsLock);
    std::atomic<DWORD> dwMainThreadId{0};
    std::atomic<HWND> hTaskWindow{nullptr};
    std::atomic<bool> bStop{false};
};

// The class table of the server (the module is initialised with it).
Com::ObjectMapEntry* ServerObjectMap();

// The module of the process.
extern CTovikModule serverModule;

// The next instance id: 20000 first, then counting upward; an id that an entry of the registry
// holds is passed over, and after 32767 the count goes back to 20000, so every id answered is
// positive. 0 when every id of that range is in use. Each id tried is one atomic step of the
// counter; a module lock is taken and dropped around the whole.
SHORT NextInstanceId();
// The same over the port ids, from 10000: an id that the port configuration holds (a configured
// port, with components or without) or that a registered component carries as its port id is
// passed over, and after 32767 the count goes back to 10000.
SHORT NextPortId();
// Test seams: the value each counter tries next.
void SetNextInstanceIdForTest(uint16_t next);
void SetNextPortIdForTest(uint16_t next);
