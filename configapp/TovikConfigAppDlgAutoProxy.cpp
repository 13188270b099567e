/*
 * Stands in for the running program towards an automation client. The factory makes the object;
 * its constructor takes the application lock and links the object and the main dialog both ways,
 * and the destructor undoes both. The last release goes through OnFinalRelease, which prefers the
 * creating thread for the deletion. The IDispatch part reports no type information, names or
 * callable members.
 */
#include "TovikConfigAppDlgAutoProxy.h"

#include "TovikConfigAppDlg.h"

#include "com/NestedUnknown.h"
#include "ui/mfc/App.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

IMPLEMENT_DYNCREATE(CTovikConfigAppDlgAutoProxy, CCmdTarget)

BEGIN_INTERFACE_MAP(CTovikConfigAppDlgAutoProxy, CCmdTarget)
INTERFACE_PART(CTovikConfigAppDlgAutoProxy, DIID_ITovikConfigApp, Dispatch)
INTERFACE_PART(CTovikConfigAppDlgAutoProxy, IID_IDispatch, Dispatch)
END_INTERFACE_MAP()

CTovikConfigAppDlgAutoProxy::CTovikConfigAppDlgAutoProxy() : m_homeThread(GetCurrentThreadId())
{
    // Taken before the dialog is looked up, so the destructor can unlock without asking whether
    // one was found.
    AfxOleLockApp();
    CWinApp* app = AfxGetApp();
    // The cast gives null for a missing main window or one of another class; the object then lives
    // unattached.
    m_pDialog = app ? dynamic_cast<CTovikConfigAppDlg*>(app->m_pMainWnd) : nullptr;
    if (m_pDialog) {
        m_pDialog->m_pAutoProxy = this;
    }
}

CTovikConfigAppDlgAutoProxy::~CTovikConfigAppDlgAutoProxy()
{
    // After DetachDialog this is null, and the dialog that went first is not touched.
    if (m_pDialog) {
        m_pDialog->m_pAutoProxy = nullptr;
    }
    m_pDialog = nullptr;
    AfxOleUnlockApp();
}

void CTovikConfigAppDlgAutoProxy::OnFinalRelease()
{
    // From another thread the deletion is queued to the home thread, because the destructor writes
    // into the dialog. If the task cannot be posted, the object is deleted here, so that it and
    // its lock do not stay behind.
    if (GetCurrentThreadId() == m_homeThread || !platform::postTask(m_homeThread, [this] { delete this; })) {
        delete this;
    }
}

namespace {

// Made during static initialisation, destroyed at the program's exit.
COleObjectFactory factory(CLSID_TovikConfigApp, RUNTIME_CLASS(CTovikConfigAppDlgAutoProxy), TRUE,
                          _T("TovikConfigApp.Application"));

} // namespace

COleObjectFactory& tovikConfigAppFactory()
{
    return factory;
}

// ---- IDispatch: no members ----

COM_NESTED_UNKNOWN(CTovikConfigAppDlgAutoProxy, Dispatch)

HRESULT CTovikConfigAppDlgAutoProxy::XDispatch::GetTypeInfoCount(UINT* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT CTovikConfigAppDlgAutoProxy::XDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info) {
        *info = nullptr;
    }
    return DISP_E_BADINDEX;
}

HRESULT CTovikConfigAppDlgAutoProxy::XDispatch::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids)
{
    // IDispatch asks for DISPID_UNKNOWN in the slot of a name that is not found; a null array
    // skips the loop.
    for (UINT i = 0; ids && i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT CTovikConfigAppDlgAutoProxy::XDispatch::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                                       UINT*)
{
    return DISP_E_MEMBERNOTFOUND;
}
