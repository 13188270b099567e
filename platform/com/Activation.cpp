/*
 * Finds the class object for a CLSID and creates objects from it, and translates between ProgIDs
 * and CLSIDs through the registry. CoCreateInstance and CoCreateInstanceEx share createInstance,
 * which asks CoGetClassObject first and the installed activation extension second.
 * CoGetClassObject looks in the process class table, then at the registered in-process library,
 * then among the factories held in memory, and moves on only while the answer is
 * REGDB_E_CLASSNOTREG. The table, the library cache and the in-memory list have a lock apiece,
 * released before QueryInterface, a final Release or the extension is called, because those may
 * come back into this code.
 */
#include "com/Activation.h"

#include "com/TaskMem.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Lock.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD serverContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
constexpr DWORD remoteContexts = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr int progIdDepthLimit = 16;

std::atomic<DWORD> lastCookie{0};

// Serves both the class table and the in-memory classes. Zero is skipped because the register
// functions store 0 in *cookie when they fail: after 0xFFFFFFFF the increment gives 0, and the
// loop goes on to 1.
DWORD nextCookie()
{
    DWORD cookie = ++lastCookie;
    while (cookie == 0) {
        cookie = ++lastCookie;
    }
    return cookie;
}

// Null while no extension is installed. Users load it once into a local and test that copy, so a
// change between the test and the call cannot hand them a null pointer. No reference is taken on
// it.
std::atomic<Com::ActivationExtension*> activationExtension{nullptr};

// ---- The process class table -------------------------------------------------------------

struct Registration {
    DWORD cookie;
    CLSID clsid;
    // Holds one reference, taken by CoRegisterClassObject and given back by CoRevokeClassObject.
    IUnknown* classObject;
    DWORD context;
    DWORD flags;
    bool suspended;
    bool served = false; // a single-use class object that has served its activation
};

struct ClassTable {
    platform::Lock lock{"the registered class objects' lock"};
    std::vector<Registration> entries;
    // Separate from the flag of each entry: it also hides classes registered after
    // CoSuspendClassObjects, until CoResumeClassObjects clears both.
    bool suspended = false;
};

ClassTable& classTable()
{
    static ClassTable* table = new ClassTable; // lives as long as the process: class objects may be revoked late
    return *table;
}

// REGCLS_SINGLEUSE is 0, so it cannot be tested as a bit; it means that neither multiple-use bit
// is set. REGCLS_SUSPENDED is masked out and does not matter here.
bool singleUse(const Registration& r)
{
    return (r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == REGCLS_SINGLEUSE;
}

bool offers(const Registration& r, DWORD context)
{
    if (r.served) {
        return false;
    }
    DWORD offered = r.context;
    // A multiple-use local server is creatable in its own process too.
    if ((r.flags & REGCLS_MULTIPLEUSE) != 0 && (offered & CLSCTX_LOCAL_SERVER) != 0) {
        // For example, CLSCTX_LOCAL_SERVER (4) with REGCLS_MULTIPLEUSE becomes 5 and so matches a
        // request for CLSCTX_INPROC_SERVER (1). With REGCLS_MULTI_SEPARATE it stays 4 and does not
        // match.
        offered |= CLSCTX_INPROC_SERVER;
    }
    return (offered & context) != 0;
}

// The class object the table offers for the context, AddRef'd: S_OK, REGDB_E_CLASSNOTREG, or
// CO_E_SERVER_STOPPING when the class is there but suspended. `served` is set when a single-use
// class object was answered (it serves no other activation).
HRESULT tableClassObject(REFCLSID clsid, DWORD context, IUnknown** out, bool* served = nullptr)
{
    ClassTable& table = classTable();
    platform::LockGuard guard(table.lock);
    HRESULT hr = REGDB_E_CLASSNOTREG;
    // Entries are tried in registration order, so the oldest usable registration of a CLSID wins.
    for (Registration& r : table.entries) {
        if (!(r.clsid == clsid) || !offers(r, context)) {
            continue;
        }
        if (table.suspended || r.suspended) {
            // Remembered rather than returned, since a later entry for the same class may be live.
            hr = CO_E_SERVER_STOPPING;
            continue;
        }
        if (singleUse(r)) {
            if (served == nullptr) {
                continue; // only an activation from another process takes it
            }
            // Set under the table lock, so two activations at once cannot both take the same
            // single-use object.
            r.served = true;
            *served = true;
        }
        // The reference is taken while the lock is held; otherwise a concurrent
        // CoRevokeClassObject could release the last one before the caller has its own.
        r.classObject->AddRef();
        *out = r.classObject;
        return S_OK;
    }
    return hr;
}

// Callers release the table lock before this, so the extension can call localServerClasses from
// inside the notification.
void notifyLocalServersChanged()
{
    if (Com::ActivationExtension* extension = activationExtension.load()) {
        extension->localServersChanged();
    }
}

// ---- The registry --------------------------------------------------------------------------

// The default value of HKCR\<path> as text, without its terminating NULs. ERROR_FILE_NOT_FOUND
// also for a value that is not a text.
LSTATUS readDefaultText(const std::u16string& path, std::u16string& text)
{
    return Com::readClassesRootText(path, nullptr, text);
}

std::u16string clsidKey(REFCLSID clsid)
{
    return u"CLSID\\" + Com::guidToString(clsid);
}

// ---- In-process server libraries -------------------------------------------------------

struct LibraryCache {
    platform::Lock lock{"the server libraries' lock"};
    std::map<std::string, LPFNGETCLASSOBJECT> entries;
};

LibraryCache& libraryCache()
{
    static LibraryCache* cache = new LibraryCache; // libraries are never unloaded
    return *cache;
}

// DllGetClassObject of the library, loading it on first use.
HRESULT libraryEntry(const std::string& path, LPFNGETCLASSOBJECT& entry)
{
    LibraryCache& cache = libraryCache();
    {
        platform::LockGuard guard(cache.lock);
        auto it = cache.entries.find(path);
        if (it != cache.entries.end()) {
            entry = it->second;
            return S_OK;
        }
    }
    // Loaded without the lock: a library's initialisation may itself activate classes.
    // Two threads that load the same library at once get the same handle from the loader.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load is not cached, so the next activation of the class tries the file again.
    if (handle == nullptr) {
        return CO_E_DLLNOTFOUND;
    }
    void* symbol = ::dlsym(handle, "DllGetClassObject");
    if (symbol == nullptr) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    entry = reinterpret_cast<LPFNGETCLASSOBJECT>(symbol);
    platform::LockGuard guard(cache.lock);
    // If another thread stored the path meanwhile, emplace keeps its entry; both hold the same
    // address because the loader gave both threads the same library.
    cache.entries.emplace(path, entry);
    return S_OK;
}

// A missing InprocServer32 key gives REGDB_E_CLASSNOTREG, on which CoGetClassObject goes on to the
// in-memory classes. An empty path, or one that toNative cannot map, gives CO_E_DLLNOTFOUND and
// ends the search.
HRESULT registryClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    std::u16string text;
    LSTATUS e = readDefaultText(clsidKey(clsid) + u"\\InprocServer32", text);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
        return REGDB_E_CLASSNOTREG;
    }
    if (e != ERROR_SUCCESS) {
        return REGDB_E_READREGDB;
    }
    // The size test keeps a lone quote, which is both front and back, from reaching substr with a
    // length that wraps around. A quoted "a.dll" has 7 characters and becomes substr(1, 5).
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty()) {
        return CO_E_DLLNOTFOUND;
    }
    platform::NativePath native = platform::toNative(text);
    if (!native) {
        return CO_E_DLLNOTFOUND;
    }
    LPFNGETCLASSOBJECT entry = nullptr;
    HRESULT hr = libraryEntry(native.path, entry);
    if (FAILED(hr)) {
        return hr;
    }
    hr = entry(clsid, iid, object);
    if (FAILED(hr)) {
        *object = nullptr;
    }
    return hr;
}

// ---- Classes served from memory ------------------------------------------------------------

struct MemoryClass {
    DWORD cookie;
    CLSID clsid;
    // One reference per entry, taken in registerInprocClass and released in revokeInprocClass.
    IClassFactory* factory;
    std::vector<std::u16string> createdKeys; // deepest first, removed on revoke
};

struct MemoryClasses {
    platform::Lock lock{"the in-memory classes' lock"};
    std::vector<MemoryClass> entries;
};

MemoryClasses& memoryClasses()
{
    static MemoryClasses* classes = new MemoryClasses;
    return *classes;
}

HRESULT memoryClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    IClassFactory* factory = nullptr;
    {
        MemoryClasses& classes = memoryClasses();
        platform::LockGuard guard(classes.lock);
        for (const MemoryClass& c : classes.entries) {
            if (c.clsid == clsid) {
                factory = c.factory;
                // Keeps the factory alive once the lock is gone, even if revokeInprocClass removes
                // the entry before QueryInterface runs.
                factory->AddRef();
                break;
            }
        }
    }
    if (factory == nullptr) {
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

// Sets the default text of HKCR\<path>, noting the keys it creates (deepest first).
LSTATUS writeDefaultText(const std::u16string& path, const std::u16string& text, std::vector<std::u16string>& created)
{
    // Create the path one key at a time so that every key made here is known.
    std::vector<std::u16string> made;
    size_t pos = 0;
    platform::UniqueRegKey key;
    for (;;) {
        size_t next = path.find(u'\\', pos);
        // For App\CLSID the prefixes are App, then App\CLSID: on the last round next is npos and
        // substr returns the whole path.
        std::u16string prefix = path.substr(0, next);
        key.reset();
        HKEY opened = nullptr;
        DWORD disposition = 0;
        LSTATUS e = RegCreateKeyExW(HKEY_CLASSES_ROOT, prefix.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &opened, &disposition);
        if (e != ERROR_SUCCESS) {
            return e;
        }
        key.reset(opened);
        // Keys that existed before are left out of the list, so revoking the class does not delete
        // them.
        if (disposition == REG_CREATED_NEW_KEY) {
            made.push_back(prefix);
        }
        if (next == std::u16string::npos) {
            break;
        }
        pos = next + 1;
    }
    // The byte count includes the terminating NUL, as REG_SZ expects: a text of 3 characters is
    // written as 8 bytes.
    LSTATUS e = RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    key.reset();
    // Reversed and put in front, so the list stays deepest first over several calls, even when a
    // later path lies below a key that an earlier call created.
    created.insert(created.begin(), made.rbegin(), made.rend());
    return e;
}

// Relies on the deepest-first order: RegDeleteKeyW refuses a key that still has subkeys, so a
// parent can go only after the children made with it.
void removeKeys(const std::vector<std::u16string>& keys)
{
    for (const std::u16string& k : keys) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, k.c_str()); // a key that others filled stays
    }
}

// A ProgID is used as a single key name directly under HKCR; a backslash would make it a path to
// some deeper key.
bool validProgId(const std::u16string& progId)
{
    return !progId.empty() && progId.find(u'\\') == std::u16string::npos;
}

// Tries this process first, unless serverInfo names a machine, and then the extension. *object is
// null on every failure, whatever the factory or the extension left in it.
HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, REFIID iid,
                       void** object)
{
    *object = nullptr;
    if ((context & CLSCTX_ALL) == 0) {
        return E_INVALIDARG;
    }
    bool otherMachine = serverInfo != nullptr && serverInfo->pwszName != nullptr && serverInfo->pwszName[0] != 0;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (!otherMachine) {
        IClassFactory* factory = nullptr;
        hr = CoGetClassObject(clsid, context, nullptr, COM_IID_OUT(&factory));
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(outer, iid, object);
            factory->Release();
            if (FAILED(hr)) {
                *object = nullptr;
            }
            return hr;
        }
        // Only an unknown class goes on to the extension. A class that was found but failed, for
        // instance with CO_E_SERVER_STOPPING or a library that does not load, reports its own
        // error.
        if (hr != REGDB_E_CLASSNOTREG) {
            return hr;
        }
    }
    Com::ActivationExtension* extension = activationExtension.load();
    // Without an extension, or with a purely in-process context, hr is still REGDB_E_CLASSNOTREG,
    // also when another machine was named.
    if ((context & remoteContexts) != 0 && extension != nullptr) {
        hr = extension->createInstance(clsid, outer, context, serverInfo, iid, object);
        if (FAILED(hr)) {
            *object = nullptr;
        }
    }
    return hr;
}

} // namespace

// ---- The class table ------------------------------------------------------------------------

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie)
{
    if (cookie == nullptr) {
        return E_INVALIDARG;
    }
    *cookie = 0;
    // At least one server context is required and no other bit is accepted, so
    // CLSCTX_REMOTE_SERVER is refused even beside a valid one.
    if (classObject == nullptr || (context & serverContexts) == 0 || (context & ~serverContexts) != 0) {
        return E_INVALIDARG;
    }
    DWORD use = flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE);
    if ((flags & ~(REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE | REGCLS_SUSPENDED)) != 0 ||
        use == (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) {
        return E_INVALIDARG;
    }
    // tableClassObject gives single-use entries only to getLocalServerClassObject, which asks for
    // CLSCTX_LOCAL_SERVER; without that context the entry could never be handed out.
    if (use == REGCLS_SINGLEUSE && (context & CLSCTX_LOCAL_SERVER) == 0) {
        return E_NOTIMPL;
    }

    Registration r{nextCookie(), clsid, classObject, context, flags, (flags & REGCLS_SUSPENDED) != 0};
    ClassTable& table = classTable();
    // Taken before the entry becomes visible, so the table never lists an object it holds no
    // reference to.
    classObject->AddRef();
    try {
        platform::LockGuard guard(table.lock);
        table.entries.push_back(r);
    } catch (const std::bad_alloc&) {
        classObject->Release();
        return E_OUTOFMEMORY;
    }

    Com::ActivationExtension* extension = activationExtension.load();
    if ((context & CLSCTX_LOCAL_SERVER) != 0 && extension != nullptr) {
        // Announced after the entry is in the table, so that a request arriving at once finds it.
        // If the extension refuses, the revoke below removes the entry and its reference, and
        // *cookie stays 0.
        HRESULT hr = extension->localServerRegistered(clsid);
        if (FAILED(hr)) {
            CoRevokeClassObject(r.cookie);
            return hr;
        }
    }
    *cookie = r.cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    IUnknown* classObject = nullptr;
    bool local = false;
    {
        ClassTable& table = classTable();
        platform::LockGuard guard(table.lock);
        auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [cookie](const Registration& r) { return r.cookie == cookie; });
        if (it == table.entries.end()) {
            return CO_E_OBJNOTREG;
        }
        // The table's reference passes to this local when the entry is erased, and the Release at
        // the end gives it back. A second revoke with the same cookie finds nothing and returns
        // CO_E_OBJNOTREG.
        classObject = it->classObject;
        local = (it->context & CLSCTX_LOCAL_SERVER) != 0;
        table.entries.erase(it);
    }
    if (local) {
        notifyLocalServersChanged();
    }
    classObject->Release(); // outside the lock: the class object may end here
    return S_OK;
}

HRESULT CoSuspendClassObjects()
{
    {
        ClassTable& table = classTable();
        platform::LockGuard guard(table.lock);
        table.suspended = true;
    }
    notifyLocalServersChanged();
    return S_OK;
}

HRESULT CoResumeClassObjects()
{
    {
        ClassTable& table = classTable();
        platform::LockGuard guard(table.lock);
        table.suspended = false;
        // Also releases the entries that were registered with REGCLS_SUSPENDED, which wait for
        // this call even if CoSuspendClassObjects was never used.
        for (Registration& r : table.entries) {
            r.suspended = false;
        }
    }
    notifyLocalServersChanged();
    return S_OK;
}

// ---- Activation -----------------------------------------------------------------------------

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID iid, LPVOID* object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if ((context & CLSCTX_ALL) == 0) {
        return E_INVALIDARG;
    }
    IUnknown* classObject = nullptr;
    // No `served` pointer is passed, so single-use entries are skipped here and remain available
    // to getLocalServerClassObject.
    HRESULT hr = tableClassObject(clsid, context, &classObject);
    if (hr == S_OK) {
        hr = classObject->QueryInterface(iid, object);
        classObject->Release();
        return hr;
    }
    // A suspended class stops here with CO_E_SERVER_STOPPING instead of being replaced by a
    // registered library. The registry and the in-memory classes are in-process sources, so they
    // need CLSCTX_INPROC_SERVER.
    if (hr != REGDB_E_CLASSNOTREG || (context & CLSCTX_INPROC_SERVER) == 0) {
        return hr;
    }
    hr = registryClassObject(clsid, iid, object);
    if (hr != REGDB_E_CLASSNOTREG) {
        return hr;
    }
    return memoryClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    return createInstance(clsid, outer, context, nullptr, iid, object);
}

HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, DWORD count,
                           MULTI_QI* results)
{
    if (count == 0 || results == nullptr) {
        return E_INVALIDARG;
    }
    // All entries are checked before any is written, so E_INVALIDARG leaves the caller's array as
    // it was.
    for (DWORD i = 0; i < count; ++i) {
        if (results[i].pIID == nullptr) {
            return E_INVALIDARG;
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        results[i].pItf = nullptr;
        results[i].hr = E_NOINTERFACE;
    }
    IUnknown* created = nullptr;
    HRESULT hr = createInstance(clsid, outer, context, serverInfo, COM_IID_OUT(&created));
    if (FAILED(hr)) {
        for (DWORD i = 0; i < count; ++i) {
            results[i].hr = hr;
        }
        return hr;
    }
    DWORD answered = 0;
    for (DWORD i = 0; i < count; ++i) {
        results[i].hr = created->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
        if (SUCCEEDED(results[i].hr)) {
            ++answered;
        }
    }
    // Drops the creation reference; the interfaces answered above hold their own. If none was
    // answered, nothing here keeps the object alive.
    created->Release();
    if (answered == count) {
        return S_OK;
    }
    // With 2 of 3 interfaces answered the result is CO_S_NOTALLINTERFACES, which is a success
    // code, so a caller has to look at the hr of each entry.
    return answered > 0 ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

HRESULT OleRun(LPUNKNOWN object)
{
    return object == nullptr ? E_INVALIDARG : S_OK;
}

// ---- ProgIDs --------------------------------------------------------------------------------

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (clsid == nullptr) {
        return E_INVALIDARG;
    }
    *clsid = CLSID_NULL;
    if (progId == nullptr) {
        return E_INVALIDARG;
    }
    std::u16string name = progId;
    // Each round reads the name's CLSID and, if there is none, follows CurVer. If App has no CLSID
    // but its CurVer is App.2, the second round reads App.2\CLSID. At most 16 names are tried.
    for (int depth = 0; depth < progIdDepthLimit; ++depth) {
        // Checked on every round, since after the first one the name is text from the registry and
        // may be empty or contain a backslash.
        if (!validProgId(name)) {
            return CO_E_CLASSSTRING;
        }
        std::u16string text;
        LSTATUS e = readDefaultText(name + u"\\CLSID", text);
        if (e == ERROR_SUCCESS) {
            std::optional<GUID> found = Com::guidFromString(std::u16string_view(text));
            if (!found) {
                return CO_E_CLASSSTRING;
            }
            *clsid = *found;
            return S_OK;
        }
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
            return REGDB_E_READREGDB;
        }
        e = readDefaultText(name + u"\\CurVer", text);
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            return CO_E_CLASSSTRING;
        }
        if (e != ERROR_SUCCESS) {
            return REGDB_E_READREGDB;
        }
        name = text;
    }
    return CO_E_CLASSSTRING; // CurVer goes round in a circle, or too deep
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (progId == nullptr) {
        return E_INVALIDARG;
    }
    *progId = nullptr;
    std::u16string text;
    LSTATUS e = readDefaultText(clsidKey(clsid) + u"\\ProgID", text);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || (e == ERROR_SUCCESS && text.empty())) {
        return REGDB_E_CLASSNOTREG;
    }
    if (e != ERROR_SUCCESS) {
        return REGDB_E_READREGDB;
    }
    // Belongs to the caller, who frees it with CoTaskMemFree. The extra character is the NUL that
    // reading the registry text stripped.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    *progId = copy;
    return S_OK;
}

namespace Com {

LSTATUS readClassesRootText(const std::u16string& path, LPCWSTR valueName, std::u16string& text)
{
    HKEY opened = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &opened);
    if (e != ERROR_SUCCESS) {
        return e;
    }
    platform::UniqueRegKey key(opened);
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    // The first pass has no buffer and only learns the size. If the value grows before the next
    // read, ERROR_MORE_DATA brings the new size and another pass follows.
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        e = RegQueryValueExW(key.get(), valueName, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        // The size > 0 test matters for an empty value: without it the buffer would stay empty and
        // the loop would not end.
        if (e == ERROR_SUCCESS && data.empty() && size > 0) {
            data.resize(size); // the size query; read again with room for the value
            continue;
        }
        if (e == ERROR_MORE_DATA) {
            data.resize(size);
            continue;
        }
        // Cuts the buffer to the bytes actually read, because the value may have shrunk since the
        // size query.
        data.resize(e == ERROR_SUCCESS ? size : 0);
        break;
    }
    key.reset();
    if (e != ERROR_SUCCESS) {
        return e;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Whole characters only: 7 bytes give 3 characters and the odd last byte is dropped.
    text.assign(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    // A registry text may be stored with no terminating NUL, one or several; callers get the same
    // text in each case.
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return ERROR_SUCCESS;
}

void setActivationExtension(ActivationExtension* extension)
{
    // Takes effect from the next load; a call already under way goes on with the pointer it
    // loaded. Null uninstalls the extension.
    activationExtension.store(extension);
}

HRESULT getLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    IUnknown* classObject = nullptr;
    bool served = false;
    HRESULT hr = tableClassObject(clsid, CLSCTX_LOCAL_SERVER, &classObject, &served);
    if (FAILED(hr)) {
        return hr;
    }
    if (served) {
        // A served entry is no longer listed by localServerClasses, so the extension is told that
        // the set has changed.
        notifyLocalServersChanged();
    }
    hr = classObject->QueryInterface(iid, object);
    classObject->Release();
    return hr;
}

std::vector<CLSID> localServerClasses()
{
    std::vector<CLSID> classes;
    ClassTable& table = classTable();
    platform::LockGuard guard(table.lock);
    // Classes under a table-wide suspension are reported as absent, in line with tableClassObject,
    // which would not hand them out.
    if (table.suspended) {
        return classes;
    }
    for (const Registration& r : table.entries) {
        if ((r.context & CLSCTX_LOCAL_SERVER) == 0 || r.suspended || r.served) {
            continue;
        }
        // A CLSID registered twice is listed once.
        if (std::find(classes.begin(), classes.end(), r.clsid) == classes.end()) {
            classes.push_back(r.clsid);
        }
    }
    return classes;
}

HRESULT registerInprocClass(REFCLSID clsid, IClassFactory* factory, LPCOLESTR progId, DWORD* cookie)
{
    if (cookie == nullptr) {
        return E_INVALIDARG;
    }
    *cookie = 0;
    if (factory == nullptr || (progId != nullptr && !validProgId(progId))) {
        return E_INVALIDARG;
    }
    MemoryClass entry{nextCookie(), clsid, factory, {}};
    if (progId != nullptr) {
        // Covers both directions, ProgID to CLSID and CLSID to ProgID, so either both are written
        // or neither is.
        platform::registry::Transaction transaction;
        LSTATUS e = transaction.status();
        if (e == ERROR_SUCCESS) {
            e = writeDefaultText(std::u16string(progId) + u"\\CLSID", guidToString(clsid), entry.createdKeys);
        }
        if (e == ERROR_SUCCESS) {
            e = writeDefaultText(clsidKey(clsid) + u"\\ProgID", progId, entry.createdKeys);
        }
        if (e == ERROR_SUCCESS) {
            e = transaction.commit();
        }
        if (e != ERROR_SUCCESS) {
            return REGDB_E_WRITEREGDB; // the transaction undid whatever was written
        }
    }
    factory->AddRef();
    try {
        MemoryClasses& classes = memoryClasses();
        platform::LockGuard guard(classes.lock);
        // Copied rather than moved, because the handler below still needs entry.createdKeys if
        // push_back throws.
        classes.entries.push_back(entry);
    } catch (const std::bad_alloc&) {
        factory->Release();
        // The transaction has been committed by now, so the new keys have to be deleted one by
        // one.
        removeKeys(entry.createdKeys);
        return E_OUTOFMEMORY;
    }
    *cookie = entry.cookie;
    return S_OK;
}

HRESULT revokeInprocClass(DWORD cookie)
{
    MemoryClass entry{};
    {
        MemoryClasses& classes = memoryClasses();
        platform::LockGuard guard(classes.lock);
        auto it = std::find_if(classes.entries.begin(), classes.entries.end(),
                               [cookie](const MemoryClass& c) { return c.cookie == cookie; });
        if (it == classes.entries.end()) {
            return CO_E_OBJNOTREG;
        }
        // Moved out so that the registry work and the Release, which may destroy the factory, run
        // after the lock is released.
        entry = std::move(*it);
        classes.entries.erase(it);
    }
    removeKeys(entry.createdKeys);
    entry.factory->Release();
    return S_OK;
}

} // namespace Com
