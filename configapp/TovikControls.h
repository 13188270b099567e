// The program's wrappers of its outside controls: the client, phone, port configuration and
// component lists, the two server selectors, and the log view (declared, never created). Each
// is a CWnd bound to the control's window that adds no fields; its methods call the control by
// dispatch id through InvokeHelper, and a failed call throws COleDispatchException (a new
// object, deleted by its catcher). Strings travel as narrow text that the framework turns into
// BSTRs and back through the ANSI code page.
#pragma once

#include "com/Dispatch.h"
#include "ui/mfc/Wnd.h"

inline constexpr CLSID CLSID_TovikClientList = Com::guidFromText("{73E704F4-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikPhoneList = Com::guidFromText("{73E704E2-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikPortConfigCtrl = Com::guidFromText("{73E704F1-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikObjectList = Com::guidFromText("{73E704F7-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerCombo = Com::guidFromText("{73E704EA-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerButton = Com::guidFromText("{73E704E7-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_ViewActiveLogs = Com::guidFromText("{E7EE425B-14FC-11D2-886E-00805F0D391E}");

// The two ways to make a wrapper's control as a child of the parent, by the wrapper's class id:
// the window's plain Create, and the one with a persistence file, storage flag and licence key.
#define DECLARE_TOVIK_CONTROL(theClass)                                                                                \
    DECLARE_DYNCREATE(theClass)                                                                                        \
public:                                                                                                                \
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,           \
                CCreateContext* context = nullptr) override;                                                           \
    BOOL Create(LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, CFile* persist,              \
                BOOL storage = FALSE, BSTR licenseKey = nullptr);

// The Active Clients page's list (control 1008).
class CTovikClientList : public CWnd {
    DECLARE_TOVIK_CONTROL(CTovikClientList)

    // 1: before the agent is given.
    void Initialize();
    // 2: the last call before the page's window goes.
    void Uninitialize();
    // 3: the configuration agent (null: none).
    void SetAgent(IUnknown* agent);
    // 4.
    void SetObject(IUnknown* object);
    // 5: the control sent its page notification code 1.
    void HandleNotify();
    // 6: rereads the list.
    void Refresh();
};

// The Active Phones page's list (control 1020).
class CTovikPhoneList : public CWnd {
    DECLARE_TOVIK_CONTROL(CTovikPhoneList)

    void Initialize();
    void Uninitialize();
    void SetAgent(IUnknown* agent);
    // 4.
    void GetSelection(LONG* first, LONG* second);
    // Properties 5 to 10: whether each of the six columns shows (port id, port label, status,
    // mode, ESN, model).
    LONG GetShowPortId();
    void SetShowPortId(LONG show);
    LONG GetShowPortLabel();
    void SetShowPortLabel(LONG show);
    LONG GetShowStatus();
    void SetShowStatus(LONG show);
    LONG GetShowMode();
    void SetShowMode(LONG show);
    LONG GetShowEsn();
    void SetShowEsn(LONG show);
    LONG GetShowModel();
    void SetShowModel(LONG show);
    // 11.
    void GetSelectedPhone(IUnknown** phone);
    // 12.
    void SelectPhone(IUnknown* phone);
    // 13: the control sent its page notification code 1.
    void HandleNotify();
    // 14: rereads the list.
    void Refresh();
    // 15.
    LONG GetCount();

private:
    LONG getColumn(DISPID id);
    void setColumn(DISPID id, LONG show);
};

// The Ports page's port configuration (control 1017).
class CTovikPortConfigCtrl : public CWnd {
    DECLARE_TOVIK_CONTROL(CTovikPortConfigCtrl)

    void Initialize();
    void Uninitialize();
    // 3: the server, or the configuration agent.
    void SetServer(IUnknown* serverOrAgent);
    // 4: rereads the list.
    void Refresh();
};

// The server properties dialog's (control 1030) and the Active Components page's (control
// 1027) list of the server's components.
class CTovikObjectList : public CWnd {
    DECLARE_TOVIK_CONTROL(CTovikObjectList)

    void Initialize();
    void Uninitialize();
    void SetAgent(IUnknown* agent);
    // 4.
    void SetObject(IUnknown* object);
    // 5.
    void GetSelectedObject(IUnknown** object);
    // 6: rereads the list.
    void Refresh();
    // 7: the control sent its page notification code 1.
    void HandleNotify();
};

// The main dialog's server name selector (control 1021, hidden). Event 1 carries a machine name.
class CTovikServerCombo : public CWnd {
    DECLARE_TOVIK_CONTROL(CTovikServerCombo)

    // Property 1: the machine name shown.
    CString GetServerName();
    void SetServerName(LPCTSTR name);
    // Property 2: the height the control wants, in pixels.
    LONG GetHeight();
};

// The main dialog's server button (control 1022, hidden): no methods; event 1 carries a
// machine name.
class CTovikServerButton : public CWnd {
    DECLARE_TOVIK_CONTROL(CTovikServerButton)
};

// The Active Logs page's log view; the program never makes it.
class CViewActiveLogs : public CWnd {
    DECLARE_TOVIK_CONTROL(CViewActiveLogs)

    // 1.
    SCODE SetAgent(IUnknown* agent);
    // 2.
    SCODE Start();
    // 3.
    SCODE Stop();
    void AboutBox();
};
