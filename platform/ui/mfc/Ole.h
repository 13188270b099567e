// The framework's automation support for a program that serves its own objects: the
// process's COM initialisation (AfxOleInit), the lock that keeps an automation-started program
// alive while its objects live, and COleObjectFactory, the class object of one automation
// class.
//
// A factory is declared as a static object of the program: its class id, the run-time class
// of the objects it makes (dynamically creatable, derived from CCmdTarget), whether each
// object needs a process of its own (multiple instance), and its ProgID. RegisterAll offers
// every declared factory to other processes as a local server; a multiple-instance factory is
// registered single-use, so it serves one activation and the next client starts a new process.
// UpdateRegistryAll writes each factory's registration: HKCR\<ProgID>\CLSID, HKCR\CLSID\{clsid}
// with its ProgID and LocalServer32 (the running program's path followed by "/Automation").
//
// The lock: every automation object takes it while it lives (AfxOleLockApp). When the count
// comes back to zero and the user does not control the program (AfxOleSetUserCtrl(FALSE),
// which an automation start leaves), the main window is closed, which ends the program.
#pragma once

#include "ui/mfc/Wnd.h"

#include "com/Activation.h"

// CoInitializeEx for a single-threaded apartment; FALSE when it fails. The matching
// CoUninitialize runs at AfxOleTerm (the program calls it on its way out).
BOOL AfxOleInit();
void AfxOleTerm();
// The automation lock of the process.
void AfxOleLockApp();
void AfxOleUnlockApp();
LONG AfxOleLockCount();
// Whether the user controls the program (a program started by hand does; one started for
// automation does not, until the user takes it over).
void AfxOleSetUserCtrl(BOOL userControl);
BOOL AfxOleGetUserCtrl();

class COleObjectFactory : public IClassFactory {
public:
    COleObjectFactory(REFCLSID clsid, const CRuntimeClass* runtimeClass, BOOL multiInstance, LPCTSTR progId);
    // Revokes a registration still in force.
    virtual ~COleObjectFactory();
    COleObjectFactory(const COleObjectFactory&) = delete;
    COleObjectFactory& operator=(const COleObjectFactory&) = delete;

    // Offers the class object to other processes; TRUE when it is (or already was) offered.
    BOOL Register();
    void Revoke();
    BOOL IsRegistered() const { return m_dwRegister != 0; }
    // The factory declared before this one (null for the first).
    COleObjectFactory* next() const { return m_next; }
    // Writes (or, with FALSE, removes) the class's registration; TRUE when it succeeded.
    virtual BOOL UpdateRegistry(BOOL registering = TRUE);

    // Every factory of the process.
    static BOOL RegisterAll();
    static void RevokeAll();
    static BOOL UpdateRegistryAll(BOOL registering = TRUE);

    // IClassFactory. The class object lives as long as its static declaration; its count only
    // follows the references others hold. Objects are made on the thread that registered the
    // class (a request from another thread waits up to 30 s for it: RPC_E_TIMEOUT).
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

    const CLSID m_clsid;
    const CRuntimeClass* const m_pRuntimeClass;
    const BOOL m_bMultiInstance;
    const CString m_lpszProgID;

private:
    HRESULT createHere(REFIID iid, void** object);

    DWORD m_dwRegister = 0;
    DWORD m_homeThread = 0; // the thread that registered the class object
    std::atomic<LONG> m_references{0};
    COleObjectFactory* m_next = nullptr;
};

// Whether the command line asks for automation: "-Embedding", "/Embedding", "-Automation" or
// "/Automation" in any letter case among the arguments.
bool AfxRunEmbeddedOrAutomated(int argc, const char* const* argv);
