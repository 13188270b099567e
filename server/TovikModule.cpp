/*
 * Runs the life of the server around one global module object: it registers the classes, builds
 * the components, starts the server object, pumps messages until a stop is asked for, then saves
 * the configuration and releases everything. StartServer comes first, then RunMessageLoop, then
 * StopServer. The component pointers share m_componentsLock; StartServer and StopServer copy them
 * out under it and make their calls after letting it go, so a call that comes back into the module
 * finds the lock free. Ids for instances and ports come from two atomic counters that skip values
 * in use.
 */
#include "TovikModule.h"

#include "RegistrationScripts.h"
#include "ServerLifetime.h"
#include "ServerThreads.h"
#include "TaskWindow.h"
#include "ThreadTraceSnapshot.h"
#include "TovikComClassFactory.h"
#include "TovikMobileIdent.h"
#include "TovikPortConfig.h"
#include "TovikResources.h"
#include "TovikServerFactory.h"
#include "Trace.h"
#include "ZelkServer.h"

#include "Lang/Exception.h"
#include "Zelk/Client/Logger.h"
#include "com/ErrorInfo.h"
#include "com/rpc/LocalServer.h"
#include "win32/modules/Resources.h"
#include "win32/registry/Registrar.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <cstdio>

CTovikModule serverModule;

namespace {

// The class table, in the order the classes are registered and their scripts applied.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TovikServer, ZelkServer)
OBJECT_ENTRY(CLSID_TovikServerFactory, CTovikServerFactory)
OBJECT_ENTRY(CLSID_TovikResources, CTovikResources)
OBJECT_ENTRY(CLSID_TovikPortConfig, CTovikPortConfig)
OBJECT_ENTRY(CLSID_ThreadTraceSnapshot, CThreadTraceSnapshot)
OBJECT_ENTRY(CLSID_TovikMobileIdent, CTovikMobileIdent)
END_OBJECT_MAP()

// The id counters: unsigned 16-bit, as they have always been; the value each tries next.
constexpr uint16_t instanceIdBase = 20000;
// Both ranges end at 32767, so a port id and an instance id may be the same number; each counter
// is checked by its own test only.
constexpr uint16_t portIdBase = 10000;
constexpr uint16_t highestId = 32767;
std::atomic<uint16_t> instanceIdCounter{instanceIdBase};
std::atomic<uint16_t> portIdCounter{portIdBase};

// The counter's next positive id that `inUse` does not claim, from its value on; back to `base`
// after 32767 (or when the counter holds no positive id). 0 when none of [base, 32767] is free.
template<class InUse>
SHORT takeId(std::atomic<uint16_t>& counter, uint16_t base, InUse inUse)
{
    Com::moduleLock();
    SHORT found = 0;
    // Enough tries for one full turn of the range: 12768 from base 20000, 22768 from base 10000.
    // The limit ends the search when every id is taken.
    for (int tries = highestId - base + 1; tries > 0 && found == 0; --tries) {
        uint16_t current = counter.load();
        uint16_t id = 0;
        // The exchange claims id and moves the counter on in one step, so threads drawing at the
        // same time get different ids. When it fails, current holds the counter's new value and id
        // is worked out again. With base 20000, a counter at 32767 gives 32767 and becomes 20000;
        // one at 40000 gives 20000 and becomes 20001.
        do {
            id = current >= 1 && current <= highestId ? current : base;
        } while (!counter.compare_exchange_weak(current, id == highestId ? base : static_cast<uint16_t>(id + 1)));
        if (!inUse(static_cast<SHORT>(id))) {
            found = static_cast<SHORT>(id);
        }
    }
    Com::moduleUnlock();
    return found;
}

// Whether the server's registry answers true to `ask` (false without a registry).
template<class Ask>
bool registryHolds(Ask ask)
{
    // Holds the registry while ask runs, which happens after GetResources has let the module's
    // lock go.
    Com::Ref<ITovikResources> keepAlive;
    ComponentRegistry* registry = serverModule.GetResources(keepAlive);
    return registry != nullptr && ask(*registry);
}

// The program's own path, as its LocalServer32 names it.
std::u16string programPath()
{
    return platform::fromUtf8(platform::resources::modulePath(nullptr));
}

} // namespace

Com::ObjectMapEntry* ServerObjectMap()
{
    return ObjectMap;
}

SHORT NextInstanceId()
{
    return takeId(instanceIdCounter, instanceIdBase, [](SHORT id) {
        return registryHolds([id](ComponentRegistry& registry) { return registry.ContainsObjectId(id); });
    });
}

SHORT NextPortId()
{
    // Must live as long as the search, because the lambda below uses the plain pointer ports. An
    // id counts as taken when either the port configuration or the registry knows it.
    Com::Ref<ITovikPortConfig> keepAlive;
    CTovikPortConfig* ports = serverModule.GetPortConfigObject(keepAlive);
    return takeId(portIdCounter, portIdBase, [ports](SHORT id) {
        return (ports != nullptr && ports->FindPortItem(id)) ||
               registryHolds([id](ComponentRegistry& registry) { return registry.ContainsPortId(id); });
    });
}

void SetNextInstanceIdForTest(uint16_t next)
{
    instanceIdCounter.store(next);
}

void SetNextPortIdForTest(uint16_t next)
{
    portIdCounter.store(next);
}

CTovikModule::~CTovikModule()
{
    // Releases what is still held when StopServer did not run; after StopServer the references are
    // already empty.
    DropServerComponents();
}

HRESULT CTovikModule::RegServer()
{
    declareRegistrationScripts();
    // The result of this script is not looked at: the answer of RegServer depends on the class
    // registration alone.
    UpdateRegistryFromResource(IDR_TOVIKSERVER_APPID, TRUE);
    const HRESULT hr = RegisterServer(TRUE);
    if (FAILED(hr)) {
        TraceCode(300003);
    }
    return hr;
}

HRESULT CTovikModule::UnregServer()
{
    declareRegistrationScripts();
    UpdateRegistryFromResource(IDR_TOVIKSERVER_APPID, FALSE);
    const HRESULT hr = UnregisterServer(FALSE);
    if (FAILED(hr)) {
        TraceCode(200006);
    }
    return hr;
}

HRESULT CTovikModule::RegisterTypeLib()
{
    platform::TypeLibraryRegistration library;
    library.libid = u"{73E70491-EED3-11D3-A096-00805F9B0C38}";
    library.majorVersion = TovikServerLibMajorVersion;
    library.minorVersion = TovikServerLibMinorVersion;
    library.locale = TovikServerLibLocale;
    library.helpString = TovikServerLibHelpString;
    library.path = programPath();
    const size_t separator = library.path.find_last_of(u"\\/");
    // The folder of the program without its last separator: "C:\Srv\a.exe" gives "C:\Srv". A path
    // without a separator gives an empty help directory.
    library.helpDirectory = separator == std::u16string::npos ? u"" : library.path.substr(0, separator);
    const LSTATUS status = platform::registerTypeLibrary(library);
    // A Win32 code is wrapped into a failing HRESULT, for example 5 into 0x80070005.
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

std::string CTovikModule::RegisterClassObjects()
{
    const HRESULT hr = CComModule::RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    if (SUCCEEDED(hr)) {
        return {};
    }
    TraceCode(300024);
    // The listener says why it cannot listen; without its words the result is all there is.
    std::string why = platform::toUtf8(takeErrorDescription());
    // An empty answer means success to the caller, so a failure without a description must still
    // produce some text.
    if (why.empty()) {
        char text[32];
        std::snprintf(text, sizeof text, "HR = 0x%08X", static_cast<unsigned>(hr));
        why = text;
    }
    return why;
}

void CTovikModule::RevokeClassObjects()
{
    CComModule::RevokeClassObjects();
}

// The configuration is loaded after the components are built and before Start, so the server
// object starts with it in place. A false answer takes nothing down: the components built so far
// stay until they are dropped.
bool CTovikModule::StartServer()
{
    // Without a window the server runs on; without its device registration it runs on without
    // device events.
    try {
        CreateTaskWindow(nullptr);
    } catch (const Lang::Exception& exception) {
        Zelk::Client::Logger::getInstance()->logException(exception);
    }
    ShowStatusWindow("Starting server", -1);
    CreateServerComponents(); // a component not built does not end the start: the server object decides
    Com::Ref<ITovikServer> server = GetServerInterface();
    Com::Ref<ITovikComponent> component;
    {
        platform::LockGuard guard(m_componentsLock);
        component = spServerComponent;
    }
    if (!server || !component) {
        TraceMessage("TOVIK Server: no server object");
        return false;
    }
    Com::Ref<ITovikServerInternal> internal;
    if (SUCCEEDED(server->QueryInterface(&internal))) {
        internal->ConfigurationLoad();
    }
    if (FAILED(component->Start())) {
        return false; // the status line stays
    }
    HideStatusWindow();
    return true;
}

// A server object that already exists is kept, while the other components are made anew on each
// call. The first failure ends the work and leaves the components made before it in place.
bool CTovikModule::CreateServerComponents()
{
    if (!GetServerInterface()) {
        // The result is not needed here: the pointer is fetched again below, and a null one tells
        // of the failure.
        CreateServerComponent(CLSID_TovikServer);
    }
    Com::Ref<ITovikServer> server = GetServerInterface();
    if (!server) {
        return false;
    }
    Com::Ref<ITovikComponent> component;
    if (FAILED(server->QueryInterface(&component))) {
        return false;
    }
    {
        platform::LockGuard guard(m_componentsLock);
        // The same server object seen through ITovikComponent. It is stored before the other
        // components are made, so StartServer can start the server even when one of them fails.
        spServerComponent = component;
    }
    for (const CLSID* clsid :
         {&CLSID_TovikServerFactory, &CLSID_TovikResources, &CLSID_TovikPortConfig, &CLSID_TovikMobileIdent}) {
        if (FAILED(CreateServerComponent(*clsid))) {
            return false;
        }
    }
    return true;
}

template<class I>
HRESULT CTovikModule::CreateInto(REFCLSID clsid, Com::Ref<I>& object)
{
    // A new object of the class, as its class object makes it.
    Com::Ref<IClassFactory> factory;
    HRESULT hr = GetClassObject(clsid, COM_IID_OUT(&factory));
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, COM_IID_OUT(&object));
    }
    return hr;
}

HRESULT CTovikModule::CreateServerComponent(REFCLSID clsid)
{
    // Each object is made without the lock and stored, with its class pointer, in one hold.
    HRESULT hr = E_FAIL;
    if (clsid == CLSID_TovikServer) {
        Com::Ref<ITovikServer> server;
        hr = CreateInto(clsid, server); // the object the singleton class object hands to clients
        if (SUCCEEDED(hr)) {
            platform::LockGuard guard(m_componentsLock);
            spServer = std::move(server);
        }
    } else if (clsid == CLSID_TovikResources) {
        Com::Ref<ITovikResources> resources;
        hr = CreateInto(clsid, resources);
        if (SUCCEEDED(hr)) {
            // The class table's class object made it: the interface is a CTovikResources.
            platform::LockGuard guard(m_componentsLock);
            // Read before the move on the next line empties resources. The class pointer holds no
            // reference and is valid only while spResources keeps the object, which is why the two
            // change in the same hold; the factory and the port configuration follow the same
            // rule.
            pResources = static_cast<CTovikResources*>(static_cast<ITovikResources2*>(resources.get()));
            spResources = std::move(resources);
        }
    } else if (clsid == CLSID_TovikServerFactory) {
        Com::Ref<ITovikServerFactory> factory;
        hr = CreateInto(clsid, factory);
        if (SUCCEEDED(hr)) {
            platform::LockGuard guard(m_componentsLock);
            pFactory = static_cast<CTovikServerFactory*>(factory.get());
            spFactory = std::move(factory);
        }
    } else if (clsid == CLSID_TovikPortConfig) {
        Com::Ref<ITovikPortConfig> portConfig;
        hr = CreateInto(clsid, portConfig);
        if (SUCCEEDED(hr)) {
            // The class table's class object made it: the interface is a CTovikPortConfig.
            platform::LockGuard guard(m_componentsLock);
            pPortConfig = static_cast<CTovikPortConfig*>(portConfig.get());
            spPortConfig = std::move(portConfig);
        }
    } else if (clsid == CLSID_TovikMobileIdent) {
        Com::Ref<ITovikMobileIdent> mobileIdent;
        // This one is created through COM's own activation, not through CreateInto. CLSCTX_ALL
        // lets COM choose where the object lives, so the interface may be a proxy, and no class
        // pointer is derived from it.
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, COM_IID_OUT(&mobileIdent));
        if (SUCCEEDED(hr)) {
            platform::LockGuard guard(m_componentsLock);
            spMobileIdent = std::move(mobileIdent);
        }
    }
    // Callers see only S_OK or E_FAIL. A class that no branch names also ends here as E_FAIL, the
    // starting value of hr.
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

void CTovikModule::RunMessageLoop()
{
    if (!StartEventPumpThread()) {
        TraceMessage("TOVIK Server: the event pump cannot start");
        return;
    }
    MSG message{};
    // The flag is read before each wait. RequestStop sets it and posts WM_NULL, which does nothing
    // except end the wait so that the flag is read again; Unlock posts WM_QUIT, for which
    // GetMessageW answers 0.
    while (!bStop.load()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            return; // WM_QUIT, or no queue to wait on
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void CTovikModule::StopServer()
{
    ShowStatusWindow("Shutting down server", -1);
    Com::Ref<ITovikComponent> component;
    Com::Ref<ITovikServer> server;
    {
        platform::LockGuard guard(m_componentsLock);
        component = spServerComponent;
        server = spServer;
    }
    // The order is stop, save, release: the save still needs the server object, which
    // ReleaseServerComponents gives up.
    if (component) {
        component->Stop();
    }
    Com::Ref<ITovikServerInternal> internal;
    // A removed state root gets nothing written into it: a save would make it again.
    if (server && !ServerLifetime::instance().rootRemoved() && SUCCEEDED(server->QueryInterface(&internal))) {
        internal->ConfigurationSave();
    }
    HideStatusWindow();
    DestroyTaskWindow();
    ReleaseServerComponents();
}

void CTovikModule::ReleaseServerComponents()
{
    // New activations now fail with CO_E_SERVER_STOPPING, and calls through proxies that clients
    // hold find no component: the pointers are cleared before anything is released.
    CoSuspendClassObjects();
    StopEventPumpThread();
    DropServerComponents();
}

void CTovikModule::DropServerComponents()
{
    Com::Ref<ITovikPortConfig> portConfig;
    Com::Ref<ITovikServerFactory> factory;
    Com::Ref<ITovikResources> resources;
    Com::Ref<ITovikMobileIdent> mobileIdent;
    Com::Ref<ITovikComponent> serverComponent;
    Com::Ref<ITovikServer> server;
    {
        // The references move into locals, and the plain pointers are cleared, in one hold. A
        // destructor that calls back into the module, for example into ClearCurrentServer, then
        // finds the lock free and no component left to reach.
        platform::LockGuard guard(m_componentsLock);
        portConfig = std::move(spPortConfig);
        factory = std::move(spFactory);
        resources = std::move(spResources);
        mobileIdent = std::move(spMobileIdent);
        serverComponent = std::move(spServerComponent);
        server = std::move(spServer);
        pServer = nullptr;
        pResources = nullptr;
        pFactory = nullptr;
        pPortConfig = nullptr;
    }
    // Released in this order, outside the lock.
    portConfig = nullptr;
    factory = nullptr;
    resources = nullptr;
    mobileIdent = nullptr;
    serverComponent = nullptr;
    server = nullptr;
}

void CTovikModule::RequestStop()
{
    ServerLifetime::instance().stopDecided(); // nobody new from now on
    // Set before the message is posted. The other way round, the loop could wake, still read false
    // and go back to waiting. Without a recorded main thread, only the flag is set.
    bStop.store(true);
    const DWORD mainThread = dwMainThreadId.load();
    if (mainThread != 0) {
        PostThreadMessageW(mainThread, WM_NULL, 0, 0);
    }
}

void CTovikModule::ClearStopRequest()
{
    // Needed before another run in the same process: with the flag still set, RunMessageLoop would
    // return without reading a message.
    bStop.store(false);
    ServerLifetime::instance().reset();
}

LONG CTovikModule::Unlock()
{
    const LONG count = CComModule::Unlock();
    const DWORD mainThread = dwMainThreadId.load();
    // The class objects are suspended before the quit message is posted, so no new client can
    // activate a class between the count reaching zero and the end of the loop. If suspending
    // fails, the server keeps running.
    if (count == 0 && mainThread != 0 && SUCCEEDED(CoSuspendClassObjects())) {
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    }
    return count;
}

ZelkServer* CTovikModule::GetServer() const
{
    platform::LockGuard guard(m_componentsLock);
    // A plain pointer without a reference: the caller must know by other means that the server
    // object lives. CurrentServer gives one that is held.
    return pServer;
}

void CTovikModule::SetCurrentServer(ZelkServer* server)
{
    platform::LockGuard guard(m_componentsLock);
    pServer = server;
}

void CTovikModule::ClearCurrentServer(ZelkServer* server)
{
    platform::LockGuard guard(m_componentsLock);
    // Only the current server is cleared, so an older one that ends late does not remove its
    // successor: with B current, a call for A changes nothing.
    if (pServer == server) {
        pServer = nullptr;
    }
}

ZelkServerRef CTovikModule::CurrentServer() const
{
    platform::LockGuard guard(m_componentsLock);
    // pServer holds no reference, so the object may already be ending; a false answer then counts
    // as no server. The reference is taken under the lock, so ClearCurrentServer cannot come in
    // between, and adopt takes that reference over.
    if (pServer == nullptr || !pServer->AddRefIfAlive()) {
        return {};
    }
    return ZelkServerRef::adopt(pServer);
}

Com::Ref<ITovikServerInternal> CTovikModule::CurrentServerInternal() const
{
    const ZelkServerRef server = CurrentServer();
    // The local server keeps the object alive until the returned reference has been built.
    return Com::Ref<ITovikServerInternal>(server ? static_cast<ITovikServerInternal*>(server.get()) : nullptr);
}

ComponentRegistry* CTovikModule::GetResources(Com::Ref<ITovikResources>& keepAlive) const
{
    platform::LockGuard guard(m_componentsLock);
    // SetResources may be given one of the two without the other. A registry with no interface to
    // keep it alive is not handed out.
    if (pResources == nullptr || !spResources) {
        keepAlive = nullptr;
        return nullptr;
    }
    // The caller may use the returned pointer only as long as it keeps this reference.
    keepAlive = spResources;
    return pResources;
}

void CTovikModule::SetResources(ComponentRegistry* resources, ITovikResources* resourcesInterface)
{
    platform::LockGuard guard(m_componentsLock);
    pResources = resources;
    spResources = resourcesInterface;
}

void CTovikModule::SetServerInterface(ITovikServer* server)
{
    platform::LockGuard guard(m_componentsLock);
    spServer = server;
}

void CTovikModule::SetPortConfig(CTovikPortConfig* portConfig)
{
    // Declared before the guard because locals are destroyed in reverse order: the guard lets the
    // lock go first, and then the old configuration is released.
    Com::Ref<ITovikPortConfig> previous;
    platform::LockGuard guard(m_componentsLock);
    previous = std::move(spPortConfig); // released after the lock
    pPortConfig = portConfig;
    spPortConfig = portConfig;
}

Com::Ref<ITovikServerFactory> CTovikModule::GetFactory() const
{
    platform::LockGuard guard(m_componentsLock);
    return spFactory;
}

Com::Ref<ITovikServer> CTovikModule::GetServerInterface() const
{
    platform::LockGuard guard(m_componentsLock);
    return spServer;
}

CTovikPortConfig* CTovikModule::GetPortConfigObject(Com::Ref<ITovikPortConfig>& keepAlive) const
{
    platform::LockGuard guard(m_componentsLock);
    // Reference and pointer are read in one hold, so they belong together. The pointer may be
    // null, which NextPortId tests before using it.
    keepAlive = spPortConfig;
    return pPortConfig;
}

Com::Ref<ITovikPortConfig> CTovikModule::GetPortConfig() const
{
    platform::LockGuard guard(m_componentsLock);
    return spPortConfig;
}

Com::Ref<ITovikMobileIdent> CTovikModule::GetMobileIdent() const
{
    platform::LockGuard guard(m_componentsLock);
    // The returned copy has a reference of its own, so the caller can go on using the object after
    // DropServerComponents has cleared the member. It is null before the component is made and
    // after it is dropped.
    return spMobileIdent;
}
