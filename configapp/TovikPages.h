// The property sheet's list pages. Each hosts one outside list control, bound by data exchange,
// and does little more than hand it the configuration agent (g_pConfigAgent), size it, pass on
// its notifications and the main window's refresh; the lists are the controls' work.
//
// A page's window, and with it its control, is made when the page is first shown: OnInitDialog
// then gives the control what it needs. Until then AttachAgent and Refresh do nothing. The
// agent a control receives is g_pConfigAgent's IUnknown, or null without an agent.
#pragma once

#include "TovikControls.h"

#include "ui/mfc/Sheet.h"

// What the list pages share. WM_DESTROY calls the control's last method (dispid 2) and then the
// base handling, which runs even when that call failed (its dispatch exception is reported
// after). WM_SIZE places the control at the page's client rectangle less 4 pixels on every
// side, unless the page was minimised. A notification that the page takes must come from its
// own control's window; any other goes to the base handling.
//
// A page that reads its rows when its control says the server changed (code 1) reads them once a
// burst of such notifications has settled: `settleMilliseconds` after the first (timer 1), so a
// burst of server events costs one reading, not one each.
class CTovikListPage : public CPropertyPage {
    DECLARE_DYNAMIC(CTovikListPage)
    DECLARE_MESSAGE_MAP()
public:
    static constexpr UINT_PTR serverChangedTimerId = 1;
    static constexpr UINT settleMilliseconds = 200;

    // The server went: the control lets go of it and its agent and shows no row (dispid 2), at
    // once, and a reading still pending is dropped. Nothing while the control does not exist.
    void ReleaseServer();

protected:
    // `control` is the page's wrapper, bound to the template's `controlId`.
    CTovikListPage(UINT templateId, int controlId, CWnd& control);

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    // A notification of the page's control: TRUE when the page took it.
    virtual BOOL OnControlNotify(UINT) { return FALSE; }
    // Code 1 taken: OnServerChanged once the burst settled.
    void ServerChangedLater();
    virtual void OnServerChanged() {}
    void OnTimer(UINT_PTR id);
    // The control's last call (dispid 2).
    virtual void UninitializeControl() = 0;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);

private:
    int m_controlId;
    CWnd& m_control;
    bool m_serverChanged = false; // timer 1 runs
};

// Page 0 of the sheet (template 107): the active phones.
class CTabActivePhones : public CTovikListPage {
    DECLARE_DYNCREATE(CTabActivePhones)
public:
    CTabActivePhones();
    // Dispid 3 with the agent.
    void AttachAgent();
    // Dispid 14.
    void Refresh();

    CTovikPhoneList m_list;

protected:
    // Code 1: dispid 13 (once the burst settled); code 3: taken with no call.
    BOOL OnControlNotify(UINT code) override;
    void OnServerChanged() override;
    // Dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void UninitializeControl() override { m_list.Uninitialize(); }
};

// Page 1 (template 108): the server's port configuration. It takes no notification.
class CTabPorts : public CTovikListPage {
    DECLARE_DYNCREATE(CTabPorts)
public:
    CTabPorts();
    // Dispid 3 with the agent.
    void AttachAgent();
    // Dispid 4.
    void Refresh();

    CTovikPortConfigCtrl m_list;

protected:
    // Dispid 1, dispid 3 with g_pTovikServer (only here), dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void UninitializeControl() override { m_list.Uninitialize(); }
};

// Page 2 (template 109): the clients registered with the server.
class CTabActiveClients : public CTovikListPage {
    DECLARE_DYNCREATE(CTabActiveClients)
public:
    CTabActiveClients();
    // Dispid 3 with the agent.
    void AttachAgent();
    // Dispid 6.
    void Refresh();

    CTovikClientList m_list;

protected:
    // Code 1: dispid 5 (once the burst settled).
    BOOL OnControlNotify(UINT code) override;
    void OnServerChanged() override;
    // Dispid 1, then dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void UninitializeControl() override { m_list.Uninitialize(); }
};

// The server's active components (template 110); built, never added to the sheet.
class CTabTovikComs : public CTovikListPage {
    DECLARE_DYNCREATE(CTabTovikComs)
public:
    CTabTovikComs();
    // Dispid 6.
    void Refresh();

    CTovikObjectList m_list;

protected:
    // Code 1: dispid 7 (once the burst settled).
    BOOL OnControlNotify(UINT code) override;
    void OnServerChanged() override;
    // Dispid 1, then dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void UninitializeControl() override { m_list.Uninitialize(); }
};

// The server's logs (template 106, no controls); built, never added to the sheet. Its view is
// never made.
class CTabActiveLogs : public CPropertyPage {
    DECLARE_DYNCREATE(CTabActiveLogs)
public:
    CTabActiveLogs();

    CViewActiveLogs m_view;

protected:
    // Asks the agent for its IUnknown and lets it go.
    BOOL OnInitDialog() override;
};
