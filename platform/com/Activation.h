// Classes and their activation: the process class table, in-process servers, and the
// ProgID <-> CLSID mapping of the registry.
//
// CoCreateInstance looks for the class object in this order:
//   1. the process class table (CoRegisterClassObject). A class registered for
//      CLSCTX_LOCAL_SERVER with REGCLS_MULTIPLEUSE is also creatable in-process here; while the
//      table is suspended (CoSuspendClassObjects) its classes answer CO_E_SERVER_STOPPING;
//   2. for the in-process context, the registry: HKCR\CLSID\{clsid}\InprocServer32 names a shared
//      library whose DllGetClassObject is loaded (dlopen, once per library; the library stays
//      loaded for the life of the process);
//   3. for the in-process context, the classes registered in memory with
//      Com::registerInprocClass (tests and programs that serve a class without a library);
//   4. for the local and remote contexts, the activation extension that the layer of calls
//      between processes installs.
// A class found nowhere answers REGDB_E_CLASSNOTREG. Activation works on any thread, initialised
// for COM or not: inside a process there are no apartment boundaries.
//
// Library paths in the registry are Windows or Linux path texts (platform::toNative), optionally
// in double quotes; they are not expanded. In-process server libraries resolve the COM runtime
// from the program that loads them: the program exports its symbols (ENABLE_EXPORTS) so that one
// class table, one error slot per thread and one module count serve the whole process.
#pragma once

#include "com/Unknown.h"

#include <string>
#include <vector>

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IClassFactory = Com::guidFromText("{00000001-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IClassFactory, IID_IClassFactory);

using LPCLASSFACTORY = IClassFactory*;

// Execution contexts.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Registration flags of CoRegisterClassObject.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

// CoCreateInstanceEx succeeded for some of the interfaces asked for.
constexpr HRESULT CO_S_NOTALLINTERFACES = 0x00080012;

struct COSERVERINFO {
    DWORD dwReserved1;
    LPWSTR pwszName; // the machine; null or empty for this one
    void* pAuthInfo;
    DWORD dwReserved2;
};

struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

// The export of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, LPVOID* object);

// Enters a class object into the process class table, holding a reference to it until it is
// revoked, and answers a non-zero cookie. `context` is CLSCTX_INPROC_SERVER and/or
// CLSCTX_LOCAL_SERVER (a local-server registration is offered to other processes through the
// activation extension); `flags` is REGCLS_MULTIPLEUSE or REGCLS_MULTI_SEPARATE, optionally with
// REGCLS_SUSPENDED (not served until CoResumeClassObjects). REGCLS_SINGLEUSE is served for
// CLSCTX_LOCAL_SERVER only: the class object serves one activation from another process, after
// which this process no longer offers it. E_INVALIDARG for a null object or cookie or other
// contexts or flags; E_NOTIMPL for REGCLS_SINGLEUSE without CLSCTX_LOCAL_SERVER; the
// extension's failure when it cannot offer a local-server class (nothing is then registered).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie);
// Removes a registration and releases its class object; CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);
// From now on every class of the table answers new activations with CO_E_SERVER_STOPPING.
HRESULT CoSuspendClassObjects();
// Serves the table's classes again (also those registered with REGCLS_SUSPENDED).
HRESULT CoResumeClassObjects();

// The class object of a class, from the sources of the in-process side (steps 1 to 3 above).
// E_INVALIDARG for a context without a server context, E_POINTER for a null out pointer;
// REGDB_E_CLASSNOTREG when no source has the class for the context; CO_E_SERVER_STOPPING for a
// suspended class; CO_E_DLLNOTFOUND when the registered library cannot be loaded and
// CO_E_ERRORINDLL when it has no DllGetClassObject; the library's own answer otherwise.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID iid, LPVOID* object);

// A new object of the class, asked for `iid` (see above for the order of the sources). The
// out pointer is null on every failure.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
// The same for several interfaces at once: each MULTI_QI receives its interface and result.
// S_OK when all were answered, CO_S_NOTALLINTERFACES when some were, E_NOINTERFACE when none
// was; the creation's failure (in every entry) when no object was made. E_INVALIDARG for no
// entries. A server information with a machine name goes to the activation extension.
HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, DWORD count,
                           MULTI_QI* results);
// Puts an object into its running state: every object here runs from its creation (S_OK);
// E_INVALIDARG for null.
HRESULT OleRun(LPUNKNOWN object);

// The class id of a ProgID: HKCR\<progId>\CLSID, or, when that key is absent, the class id of
// the ProgID named by HKCR\<progId>\CurVer (followed to a depth of 16). CO_E_CLASSSTRING, with
// CLSID_NULL in *clsid, when the ProgID leads to no class id; REGDB_E_READREGDB when the
// registry cannot be read; E_INVALIDARG for null arguments.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// The ProgID of a class (HKCR\CLSID\{clsid}\ProgID) in memory from the task allocator, which the
// caller frees with CoTaskMemFree. REGDB_E_CLASSNOTREG (and null) when the class has none;
// E_OUTOFMEMORY; E_INVALIDARG for a null out pointer.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

namespace Com {

// Activation across processes, installed by that layer at start-up (null removes it).
class ActivationExtension {
public:
    // A class object was entered into the table for CLSCTX_LOCAL_SERVER; a failure undoes the
    // registration and is answered by CoRegisterClassObject.
    virtual HRESULT localServerRegistered(REFCLSID clsid) = 0;
    // A new object of a class that no in-process source has, for the local or remote context.
    virtual HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, REFIID iid,
                                   void** object) = 0;
    // The classes offered to other processes changed (see localServerClasses): a
    // local-server registration was revoked, the table was suspended or resumed, or a
    // single-use class served its activation. Called outside the table's lock.
    virtual void localServersChanged() {}

protected:
    ~ActivationExtension() = default;
};

void setActivationExtension(ActivationExtension* extension);

// A text value of HKCR\<path> (the default value for a null name), without its terminating
// NULs, for the registration readers of activation. Answers a registry status:
// ERROR_FILE_NOT_FOUND also for a value that is not a text.
LONG readClassesRootText(const std::u16string& path, LPCWSTR valueName, std::u16string& text);

// The class object that the table offers to other processes (registered for
// CLSCTX_LOCAL_SERVER), for the server side of activation across processes: REGDB_E_CLASSNOTREG
// when none, CO_E_SERVER_STOPPING while suspended. A single-use class object is answered once;
// the extension then hears localServersChanged.
HRESULT getLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object);

// The classes that this process offers to other processes now: registered for
// CLSCTX_LOCAL_SERVER, neither suspended nor a single-use class that has served. Each class once.
std::vector<CLSID> localServerClasses();

// An in-process class served from memory (step 3 above), until revoked. With a ProgID, it also
// writes HKCR\<progId>\CLSID and HKCR\CLSID\{clsid}\ProgID, so that CLSIDFromProgID and
// ProgIDFromCLSID know the class; revoking removes those keys again. The factory is held with a
// reference. E_INVALIDARG for a null factory or cookie, an empty ProgID or one with a backslash;
// REGDB_E_WRITEREGDB when the keys cannot be written (nothing is registered then).
HRESULT registerInprocClass(REFCLSID clsid, IClassFactory* factory, LPCOLESTR progId, DWORD* cookie);
// CO_E_OBJNOTREG for an unknown cookie.
HRESULT revokeInprocClass(DWORD cookie);

} // namespace Com
