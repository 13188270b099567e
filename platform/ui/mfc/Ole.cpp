/*
 * Lets other processes create this program's objects through COM and asks the program to close
 * when they are done with it. Factories link themselves into one list under factoriesLock, and the
 * calls for all of them work on a copy of it. Once a class is registered, its objects are made on
 * the registering thread, which must keep handling its queue for requests that arrive elsewhere.
 * LockServer and AfxOleLockApp share one count, whose fall to 0 closes the main window unless the
 * user has control. COM must be initialised, as AfxOleInit does, before factories are registered.
 */
#include "ui/mfc/Ole.h"

#include "ui/mfc/App.h"

#include "com/Apartment.h"
#include "com/Guid.h"
#include "win32/process/System.h"
#include "win32/registry/Registry.h"
#include "win32/text/NameCase.h"

#include "win32/Unique.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Message.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

std::atomic<LONG> lockCount{0};
// True until AfxOleSetUserCtrl says otherwise, so by default the last unlock closes nothing.
std::atomic<bool> userControl{true};
bool oleInitialized = false;

// Every factory of the process, newest first; the program declares them statically.
platform::Lock& factoriesLock()
{
    // Made on first use, because factories in other source files may be constructed before this
    // file's statics.
    static platform::Lock lock{"factoriesLock()"};
    return lock;
}
COleObjectFactory*& firstFactory() ZELK_REQUIRES(factoriesLock())
{
    static COleObjectFactory* first = nullptr;
    return first;
}

template<class Call>
void forEachFactory(Call call)
{
    std::vector<COleObjectFactory*> all;
    {
        platform::LockGuard guard(factoriesLock());
        for (COleObjectFactory* f = firstFactory(); f; f = f->next()) {
            // The calls run after the lock is freed, as they reach into COM and the registry. The
            // copy holds plain pointers, so the factories must outlive the loop.
            all.push_back(f);
        }
    }
    for (COleObjectFactory* f : all) {
        call(*f);
    }
}

// Writes the default value of HKCR\<key>; false when it cannot.
bool writeClassesText(const std::u16string& key, const std::u16string& value)
{
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &created, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const platform::UniqueRegKey handle(created);
    // The registry counts a text's bytes with its terminator: two characters take (2 + 1) * 2 = 6.
    const LSTATUS e = RegSetValueExW(handle.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    return e == ERROR_SUCCESS;
}

std::u16string programPath()
{
    std::u16string path(4096, u'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

} // namespace

BOOL AfxOleInit()
{
    if (oleInitialized) {
        return TRUE;
    }
    // A thread already in a single-threaded apartment gives S_FALSE, which passes and still needs
    // its CoUninitialize; one in the multithreaded apartment fails.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return FALSE;
    }
    oleInitialized = true;
    return TRUE;
}

void AfxOleTerm()
{
    if (oleInitialized) {
        oleInitialized = false;
        CoUninitialize();
    }
}

void AfxOleLockApp()
{
    ++lockCount;
}

void AfxOleUnlockApp()
{
    // Going from 2 to 1 returns here; going from 1 to 0 continues only without user control.
    if (--lockCount != 0 || userControl) {
        return;
    }
    // The last automation object went and nobody else controls the program: it closes.
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd && app->m_pMainWnd->GetSafeHwnd()) {
        // Posted, not sent, so the unlocking call doesn't wait for the window to close.
        app->m_pMainWnd->PostMessage(WM_CLOSE);
    }
}

LONG AfxOleLockCount()
{
    return lockCount;
}

void AfxOleSetUserCtrl(BOOL control)
{
    userControl = control != FALSE;
}

BOOL AfxOleGetUserCtrl()
{
    return userControl ? TRUE : FALSE;
}

// Only reads the command line and starts nothing. Both prefixes count, so -Embedding and
// /Automation answer true, while a lone - is skipped.
bool AfxRunEmbeddedOrAutomated(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
            continue;
        }
        const std::string_view word = argument.substr(1);
        if (platform::sameAsciiName(word, "Embedding") || platform::sameAsciiName(word, "Automation")) {
            return true;
        }
    }
    return false;
}

// ---- COleObjectFactory ----

COleObjectFactory::COleObjectFactory(REFCLSID clsid, const CRuntimeClass* runtimeClass, BOOL multiInstance,
                                     LPCTSTR progId)
    : m_clsid(clsid), m_pRuntimeClass(runtimeClass), m_bMultiInstance(multiInstance), m_lpszProgID(progId)
{
    platform::LockGuard guard(factoriesLock());
    m_next = firstFactory();
    firstFactory() = this;
}

COleObjectFactory::~COleObjectFactory()
{
    // COM must stop handing out this factory before it goes.
    Revoke();
    platform::LockGuard guard(factoriesLock());
    // link is the address of the pointer that leads to each factory, so removing the first is no
    // special case.
    for (COleObjectFactory** link = &firstFactory(); *link; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            break;
        }
    }
}

BOOL COleObjectFactory::Register()
{
    // A cookie of 0 stands for not registered; a second call does nothing.
    if (m_dwRegister != 0) {
        return TRUE;
    }
    // Requests from other processes are handed to this thread's queue: it must exist before the
    // first one can come.
    platform::makeThreadQueue();
    DWORD cookie = 0;
    // REGCLS_SINGLEUSE lets one request use this process, so COM starts another for the next;
    // otherwise one process serves many.
    const DWORD flags = m_bMultiInstance ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE;
    if (FAILED(CoRegisterClassObject(m_clsid, this, CLSCTX_LOCAL_SERVER, flags, &cookie))) {
        return FALSE;
    }
    m_dwRegister = cookie;
    m_homeThread = GetCurrentThreadId();
    return TRUE;
}

void COleObjectFactory::Revoke()
{
    if (m_dwRegister != 0) {
        CoRevokeClassObject(m_dwRegister);
        m_dwRegister = 0;
    }
}

BOOL COleObjectFactory::UpdateRegistry(BOOL registering)
{
    const std::u16string progId = afx::toWide(m_lpszProgID.str());
    const std::u16string clsidKey = u"CLSID\\" + Com::guidToString(m_clsid);
    if (!registering) {
        // Both trees are tried even if the first deletion fails. A key that is already absent
        // counts as a failure.
        const bool classGone = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str()) == ERROR_SUCCESS;
        const bool progIdGone = progId.empty() || RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.c_str()) == ERROR_SUCCESS;
        return classGone && progIdGone ? TRUE : FALSE;
    }
    // Writing stops at the first failure and leaves the earlier keys in place. The switch after
    // the path is one that AfxRunEmbeddedOrAutomated looks for.
    bool written = writeClassesText(clsidKey, progId) &&
                   writeClassesText(clsidKey + u"\\LocalServer32", programPath() + u" /Automation");
    if (!progId.empty()) {
        written = written && writeClassesText(clsidKey + u"\\ProgID", progId) && writeClassesText(progId, progId) &&
                  writeClassesText(progId + u"\\CLSID", Com::guidToString(m_clsid));
    }
    return written ? TRUE : FALSE;
}

BOOL COleObjectFactory::RegisterAll()
{
    BOOL all = TRUE;
    forEachFactory([&](COleObjectFactory& f) {
        if (!f.Register()) {
            // One failure doesn't stop the rest, and nothing already registered is undone.
            all = FALSE;
        }
    });
    return all;
}

void COleObjectFactory::RevokeAll()
{
    forEachFactory([](COleObjectFactory& f) { f.Revoke(); });
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL registering)
{
    BOOL all = TRUE;
    forEachFactory([&](COleObjectFactory& f) {
        if (!f.UpdateRegistry(registering)) {
            all = FALSE;
        }
    });
    return all;
}

HRESULT COleObjectFactory::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG COleObjectFactory::AddRef()
{
    return static_cast<ULONG>(++m_references);
}

ULONG COleObjectFactory::Release()
{
    // Reaching 0 deletes nothing, as the factory's life doesn't depend on this count.
    return static_cast<ULONG>(--m_references);
}

HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // Waiting on the home thread itself would block the queue that the task needs, so the object
    // is made directly.
    if (m_homeThread == 0 || m_homeThread == GetCurrentThreadId()) {
        return createHere(iid, object);
    }
    // A request from another process arrives on a thread of the calls' layer: the object is made
    // on the thread that registered the class, where the program's windows live.
    struct Creation {
        platform::Lock lock{"a creation's lock"};
        platform::Condition done;
        bool finished ZELK_GUARDED_BY(lock) = false;
        bool abandoned ZELK_GUARDED_BY(lock) = false;
        HRESULT result ZELK_GUARDED_BY(lock) = E_FAIL;
        void* made ZELK_GUARDED_BY(lock) = nullptr;
    };
    // Shared by both sides: after a timeout the waiter is gone, but the late task still needs the
    // lock and flags.
    auto creation = std::make_shared<Creation>();
    // Copied because iid refers to the caller's memory, which may be gone when the task runs.
    const IID wanted = iid;
    const bool posted = platform::postTask(m_homeThread, [this, creation, wanted] {
        void* made = nullptr;
        const HRESULT hr = createHere(wanted, &made);
        platform::LockGuard guard(creation->lock);
        if (creation->abandoned) {
            // Nobody will collect the object any more, so its reference is dropped here.
            if (made) {
                static_cast<IUnknown*>(made)->Release();
            }
            return;
        }
        creation->result = hr;
        creation->made = made;
        creation->finished = true;
        creation->done.notifyAll();
    });
    if (!posted) {
        return CO_E_SERVER_STOPPING;
    }
    platform::ConditionGuard lock(creation->lock);
    // Fixed before the loop, so that spurious wakeups don't stretch the 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!creation->finished) {
        // finished is read again after a timeout, since the task may have ended while the lock was
        // being retaken.
        if (lock.waitUntil(creation->done, deadline) == std::cv_status::timeout && !creation->finished) {
            creation->abandoned = true;
            return RPC_E_TIMEOUT;
        }
    }
    *object = creation->made;
    return creation->result;
}

HRESULT COleObjectFactory::createHere(REFIID iid, void** object)
{
    CObject* made = m_pRuntimeClass ? m_pRuntimeClass->CreateObject() : nullptr;
    auto* target = dynamic_cast<CCmdTarget*>(made);
    if (!target) {
        delete made;
        return E_OUTOFMEMORY;
    }
    // The object starts with the count of its maker, which the query's reference replaces.
    const HRESULT hr = static_cast<HRESULT>(target->InternalQueryInterface(&iid, object));
    // The count goes 1, 2, 1 when the query succeeds; when it fails, the count drops from 1 to 0
    // and the object goes.
    target->InternalRelease();
    return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL lock)
{
    if (lock) {
        AfxOleLockApp();
    } else {
        // The last unlock may post the main window's close.
        AfxOleUnlockApp();
    }
    return S_OK;
}
