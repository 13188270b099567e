// The automation object of ZelkConfigApp ("TovikConfigApp.Application"): it has no methods or
// properties of its own and lets an automation client hold the running program. While it is
// attached, closing the main dialog only hides it. Each object takes the automation lock while
// it lives, so a program started for automation ends when its last object is released.
#pragma once

#include "ui/mfc/Ole.h"

class CTovikConfigAppDlg;

// The class id of the automation class and the dispatch interface of its objects.
inline constexpr CLSID CLSID_TovikConfigApp = Com::guidFromText("{68378DD3-EC38-11D1-885C-00805F0D391E}");
inline constexpr IID DIID_ITovikConfigApp = Com::guidFromText("{68378DD5-EC38-11D1-885C-00805F0D391E}");
inline constexpr char16_t tovikConfigAppProgId[] = u"TovikConfigApp.Application";

class CTovikConfigAppDlgAutoProxy : public CCmdTarget {
    DECLARE_DYNCREATE(CTovikConfigAppDlgAutoProxy)
public:
    // Attaches to the application's main window (when it is the main dialog).
    CTovikConfigAppDlgAutoProxy();
    ~CTovikConfigAppDlgAutoProxy() override;
    CTovikConfigAppDlgAutoProxy(const CTovikConfigAppDlgAutoProxy&) = delete;
    CTovikConfigAppDlgAutoProxy& operator=(const CTovikConfigAppDlgAutoProxy&) = delete;

    // The dialog goes first: the proxy forgets it.
    void DetachDialog() { m_pDialog = nullptr; }
    CTovikConfigAppDlg* Dialog() const { return m_pDialog; }

    // The last release runs on the thread that made the object (the dialog's).
    void OnFinalRelease() override;

protected:
    // IDispatch without members.
    BEGIN_INTERFACE_PART(Dispatch, IDispatch)
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;
    END_INTERFACE_PART(Dispatch)
    DECLARE_INTERFACE_MAP()

private:
    CTovikConfigAppDlg* m_pDialog = nullptr;
    DWORD m_homeThread;
};

// The program's one factory of the class: single use (a process for each object).
COleObjectFactory& tovikConfigAppFactory();
