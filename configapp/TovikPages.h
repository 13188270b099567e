// The property sheet's list pages. Each hosts one outside list control, bound by data exchange,
// and does little more than hand it the configuration agent (g_pConfigAgent), size it, pass on
// its notifications and the main window's refresh; the lists are the controls' work.
//
// A page's window, and with it its control, is made when the page is first shown: OnInitDialog
// then gives the control what it needs. Until then AttachAgent and Refresh do nothing. The
// agent a control receives is g_pConfigAgent's IUnknown, or null without an agent.
//
// Each list page's WM_DESTROY calls the control's last method (dispid 2) and then the base
// handling, which runs even when that call failed (its dispatch exception is reported after).
// WM_SIZE places the control at the page's client rectangle less 4 pixels on every side.
// A notification that the page takes must come from its own control's window; any other goes
// to the base handling.
#pragma once

#include "TovikControls.h"

#include "ui/mfc/Sheet.h"

// Page 0 of the sheet (template 107): the active phones.
class CTabActivePhones : public CPropertyPage {
    DECLARE_DYNCREATE(CTabActivePhones)
    DECLARE_MESSAGE_MAP()
public:
    CTabActivePhones();
    // Dispid 3 with the agent.
    void AttachAgent();
    // Dispid 14.
    void Refresh();

    CTovikPhoneList m_list;

protected:
    // Code 1: dispid 13; code 3: taken with no call.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    // Dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
};

// Page 1 (template 108): the server's port configuration.
class CTabPorts : public CPropertyPage {
    DECLARE_DYNCREATE(CTabPorts)
    DECLARE_MESSAGE_MAP()
public:
    CTabPorts();
    // Dispid 3 with the agent.
    void AttachAgent();
    // Dispid 4.
    void Refresh();

    CTovikPortConfigCtrl m_list;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    // Dispid 1, dispid 3 with g_pTovikServer (only here), dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
};

// Page 2 (template 109): the clients registered with the server.
class CTabActiveClients : public CPropertyPage {
    DECLARE_DYNCREATE(CTabActiveClients)
    DECLARE_MESSAGE_MAP()
public:
    CTabActiveClients();
    // Dispid 3 with the agent.
    void AttachAgent();
    // Dispid 6.
    void Refresh();

    CTovikClientList m_list;

protected:
    // Code 1: dispid 5.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    // Dispid 1, then dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
};

// The server's active components (template 110); built, never added to the sheet.
class CTabTovikComs : public CPropertyPage {
    DECLARE_DYNCREATE(CTabTovikComs)
    DECLARE_MESSAGE_MAP()
public:
    CTabTovikComs();
    // Dispid 6.
    void Refresh();

    CTovikObjectList m_list;

protected:
    // Code 1: dispid 7.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    // Dispid 1, then dispid 3 with the agent.
    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
};

// The server's logs (template 106, no controls); built, never added to the sheet. Its view is
// never made.
class CTabActiveLogs : public CPropertyPage {
    DECLARE_DYNCREATE(CTabActiveLogs)
    DECLARE_MESSAGE_MAP()
public:
    CTabActiveLogs();

    CViewActiveLogs m_view;

protected:
    // Asks the agent for its IUnknown and lets it go.
    BOOL OnInitDialog() override;
};
