#include "TovikModule.h"

#include "RegistrationScripts.h"
#include "TaskWindow.h"
#include "ThreadTraceSnapshot.h"
#include "TovikComClassFactory.h"
#include "TovikMobileIdent.h"
#include "Trace.h"

#include "Lang/Exception.h"
#include "Zelk/Client/Logger.h"
#include "com/rpc/LocalServer.h"
#include "win32/Message.h"
#include "win32/Registrar.h"
#include "win32/Resources.h"
#include "win32/Utf8.h"

CTovikModule serverModule;

namespace {

// A class of the table whose implementation this build does not hold yet: its registration
// script is applied and its class object registered like the others, but it creates nothing
// (CLASS_E_CLASSNOTAVAILABLE), so the start-up finds no such component.
template<UINT scriptId>
struct CClassNotBuilt {
    using ClassFactoryClass = CTovikComClassFactory;
    using CreatorClass = CComFailCreator<CLASS_E_CLASSNOTAVAILABLE>;
    DECLARE_REGISTRY_RESOURCEID(scriptId)
};

// The class table, in the order the classes are registered and their scripts applied.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TovikServer, CClassNotBuilt<IDR_TOVIKSERVER>)
OBJECT_ENTRY(CLSID_TovikServerFactory, CClassNotBuilt<IDR_TOVIKSERVERFACTORY>)
OBJECT_ENTRY(CLSID_TovikResources, CClassNotBuilt<IDR_TOVIKRESOURCES>)
OBJECT_ENTRY(CLSID_TovikPortConfig, CClassNotBuilt<IDR_TOVIKPORTCONFIG>)
OBJECT_ENTRY(CLSID_ThreadTraceSnapshot, CThreadTraceSnapshot)
OBJECT_ENTRY(CLSID_TovikMobileIdent, CTovikMobileIdent)
END_OBJECT_MAP()

std::atomic<SHORT> instanceIdCounter{20000};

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
    Com::moduleLock();
    const SHORT id = instanceIdCounter.fetch_add(1);
    Com::moduleUnlock();
    return id;
}

CTovikModule::~CTovikModule()
{
    DropServerComponents();
}

HRESULT CTovikModule::RegServer()
{
    declareRegistrationScripts();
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
    library.helpDirectory = separator == std::u16string::npos ? u"" : library.path.substr(0, separator);
    const LSTATUS status = platform::registerTypeLibrary(library);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

bool CTovikModule::RegisterClassObjects()
{
    if (FAILED(CComModule::RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) {
        TraceCode(300024);
        return false;
    }
    return true;
}

void CTovikModule::RevokeClassObjects()
{
    CComModule::RevokeClassObjects();
}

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
        std::lock_guard guard(m_componentsLock);
        component = spServerComponent;
    }
    if (!server || !component) {
        TraceMessage("TOVIK Server: no server object");
        return false;
    }
    Com::Ref<ITovikServerInternal> internal;
    if (SUCCEEDED(server->QueryInterface(IID_ITovikServerInternal, reinterpret_cast<void**>(&internal)))) {
        internal->ConfigurationLoad();
    }
    if (FAILED(component->Start())) {
        return false; // the status line stays
    }
    HideStatusWindow();
    return true;
}

bool CTovikModule::CreateServerComponents()
{
    if (!GetServerInterface()) {
        CreateServerComponent(CLSID_TovikServer);
    }
    Com::Ref<ITovikServer> server = GetServerInterface();
    if (!server) {
        return false;
    }
    Com::Ref<ITovikComponent> component;
    if (FAILED(server->QueryInterface(IID_ITovikComponent, reinterpret_cast<void**>(&component)))) {
        return false;
    }
    {
        std::lock_guard guard(m_componentsLock);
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
HRESULT CTovikModule::CreateInto(REFCLSID clsid, Com::Ref<I>& member)
{
    // A new object of the class, as its class object makes it.
    Com::Ref<IClassFactory> factory;
    Com::Ref<I> object;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, Com::uuidOf<I>(), reinterpret_cast<void**>(&object));
    }
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(m_componentsLock);
        member = std::move(object);
    }
    return hr;
}

HRESULT CTovikModule::CreateServerComponent(REFCLSID clsid)
{
    HRESULT hr = E_FAIL;
    if (clsid == CLSID_TovikServer) {
        hr = CreateInto(clsid, spServer); // the object the singleton class object hands to clients
    } else if (clsid == CLSID_TovikResources) {
        hr = CreateInto(clsid, spResources);
    } else if (clsid == CLSID_TovikServerFactory) {
        hr = CreateInto(clsid, spFactory);
    } else if (clsid == CLSID_TovikPortConfig) {
        hr = CreateInto(clsid, spPortConfig);
    } else if (clsid == CLSID_TovikMobileIdent) {
        Com::Ref<ITovikMobileIdent> mobileIdent;
        hr =
            CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ITovikMobileIdent, reinterpret_cast<void**>(&mobileIdent));
        if (SUCCEEDED(hr)) {
            std::lock_guard guard(m_componentsLock);
            spMobileIdent = std::move(mobileIdent);
        }
    }
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

void CTovikModule::RunMessageLoop()
{
    MSG message{};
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
        std::lock_guard guard(m_componentsLock);
        component = spServerComponent;
        server = spServer;
    }
    if (component) {
        component->Stop();
    }
    Com::Ref<ITovikServerInternal> internal;
    if (server && SUCCEEDED(server->QueryInterface(IID_ITovikServerInternal, reinterpret_cast<void**>(&internal)))) {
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
        std::lock_guard guard(m_componentsLock);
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
    bStop.store(true);
    const DWORD mainThread = dwMainThreadId.load();
    if (mainThread != 0) {
        PostThreadMessageW(mainThread, WM_NULL, 0, 0);
    }
}

LONG CTovikModule::Unlock()
{
    const LONG count = CComModule::Unlock();
    const DWORD mainThread = dwMainThreadId.load();
    if (count == 0 && mainThread != 0 && SUCCEEDED(CoSuspendClassObjects())) {
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    }
    return count;
}

ZelkServer* CTovikModule::GetServer() const
{
    std::lock_guard guard(m_componentsLock);
    return pServer;
}

void CTovikModule::SetCurrentServer(ZelkServer* server)
{
    std::lock_guard guard(m_componentsLock);
    pServer = server;
}

ComponentRegistry* CTovikModule::GetResources(Com::Ref<ITovikResources>& keepAlive) const
{
    std::lock_guard guard(m_componentsLock);
    if (pResources == nullptr || !spResources) {
        keepAlive = nullptr;
        return nullptr;
    }
    keepAlive = spResources;
    return pResources;
}

void CTovikModule::SetResources(ComponentRegistry* resources, ITovikResources* resourcesInterface)
{
    std::lock_guard guard(m_componentsLock);
    pResources = resources;
    spResources = resourcesInterface;
}

Com::Ref<ITovikServerFactory> CTovikModule::GetFactory() const
{
    std::lock_guard guard(m_componentsLock);
    return spFactory;
}

Com::Ref<ITovikServer> CTovikModule::GetServerInterface() const
{
    std::lock_guard guard(m_componentsLock);
    return spServer;
}

Com::Ref<ITovikPortConfig> CTovikModule::GetPortConfig() const
{
    std::lock_guard guard(m_componentsLock);
    return spPortConfig;
}

Com::Ref<ITovikMobileIdent> CTovikModule::GetMobileIdent() const
{
    std::lock_guard guard(m_componentsLock);
    return spMobileIdent;
}
