/*
 * Runs the list pages of the property sheet: a shared base handles binding, sizing, notifications
 * and teardown, and each derived page adds the calls its control understands. The base
 * OnInitDialog runs the data exchange that binds the wrapper to its window, so a page talks to its
 * control only after that call, and the m_hWnd checks elsewhere test for this binding. A change
 * notification goes from OnNotify through OnControlNotify to ServerChangedLater, and the timer
 * then leads to OnServerChanged. The log page derives from CPropertyPage directly and shares none
 * of this.
 */
#include "TovikPages.h"

#include "Globals.h"
#include "Resource.h"
#include "SheetTemplates.h"

#include <utility>

// ---- CTovikListPage ----

IMPLEMENT_DYNAMIC(CTovikListPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CTovikListPage, CPropertyPage)
ON_WM_DESTROY()
ON_WM_SIZE()
ON_WM_TIMER()
END_MESSAGE_MAP()

CTovikListPage::CTovikListPage(UINT templateId, int controlId, CWnd& control)
    : CPropertyPage(declaredTemplate(templateId)), m_controlId(controlId), m_control(control)
{}

BOOL CTovikListPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Without the m_hWnd test, a header with a null sender would match a control not yet bound. A
    // code that the page declines falls through to the base handling.
    if (header && m_control.m_hWnd && header->hwndFrom == m_control.m_hWnd && OnControlNotify(header->code)) {
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

void CTovikListPage::ServerChangedLater()
{
    // The first of a burst sets the time; the later ones do not put it off.
    if (!m_serverChanged) {
        // SetTimer returns 0 on failure, so the flag is true only when a timer was started.
        // Notifications at 0, 50 and 150 ms lead to one reading about 200 ms after the first; one
        // at 250 ms starts a new wait.
        m_serverChanged = SetTimer(serverChangedTimerId, settleMilliseconds) != 0;
        if (!m_serverChanged) {
            OnServerChanged(); // no timer: read now
        }
    }
}

void CTovikListPage::ReleaseServer()
{
    if (!m_control.m_hWnd) {
        return;
    }
    // Clears the flag and learns from its old value whether there is a timer to stop; left set, it
    // would keep later notifications from starting one.
    if (std::exchange(m_serverChanged, false)) {
        KillTimer(serverChangedTimerId);
    }
    try {
        UninitializeControl();
    } catch (CException* e) {
        e->Delete(); // a control that cannot answer shows nothing of the server either
    }
}

void CTovikListPage::OnTimer(UINT_PTR id)
{
    if (id != serverChangedTimerId) {
        return;
    }
    // A window timer repeats until it is killed. Clearing the flag before the reading lets a
    // notification that arrives meanwhile start a new timer, and an exception from the control
    // cannot leave the flag set.
    KillTimer(serverChangedTimerId);
    m_serverChanged = false;
    OnServerChanged();
}

void CTovikListPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, m_controlId, m_control);
}

void CTovikListPage::OnDestroy()
{
    try {
        // WM_DESTROY reaches the page before its child windows are destroyed, so the control can
        // still be called here.
        UninitializeControl();
    } catch (...) {
        CPropertyPage::OnDestroy();
        throw;
    }
    CPropertyPage::OnDestroy();
}

void CTovikListPage::OnSize(UINT type, int cx, int cy)
{
    CPropertyPage::OnSize(type, cx, cy);
    // A size message can arrive before the data exchange has bound the control.
    if (!m_control.m_hWnd || type == SIZE_MINIMIZED) {
        return;
    }
    RECT area{};
    GetClientRect(&area);
    // MoveWindow takes a width and height, so the margin counts twice: a client area of 300 by 200
    // puts the control at 4, 4 with 292 by 192.
    m_control.MoveWindow(area.left + 4, area.top + 4, area.right - area.left - 8, area.bottom - area.top - 8);
}

// ---- CTabActivePhones ----

IMPLEMENT_DYNCREATE(CTabActivePhones, CTovikListPage)

CTabActivePhones::CTabActivePhones() : CTovikListPage(IDD_ACTIVE_PHONES, IDC_PHONE_LIST, m_list) {}

void CTabActivePhones::AttachAgent()
{
    if (m_list.m_hWnd) {
        // get() lends the pointer without giving up the reference; by COM's rules a control that
        // keeps the agent takes its own.
        m_list.SetAgent(configAgentUnknown().get());
    }
}

void CTabActivePhones::Refresh()
{
    if (m_list.m_hWnd) {
        m_list.Refresh();
    }
}

BOOL CTabActivePhones::OnControlNotify(UINT code)
{
    switch (code) {
    case 1: ServerChangedLater(); return TRUE;
    case 3: return TRUE;
    default: return FALSE;
    }
}

void CTabActivePhones::OnServerChanged()
{
    // Needs no window check: only a bound control's notification leads here, and the timer belongs
    // to the page's window.
    m_list.HandleNotify();
}

BOOL CTabActivePhones::OnInitDialog()
{
    CTovikListPage::OnInitDialog();
    m_list.SetAgent(configAgentUnknown().get());
    return TRUE;
}

// ---- CTabPorts ----

IMPLEMENT_DYNCREATE(CTabPorts, CTovikListPage)

CTabPorts::CTabPorts() : CTovikListPage(IDD_PORTS, IDC_PORT_CONFIG, m_list) {}

void CTabPorts::AttachAgent()
{
    if (m_list.m_hWnd) {
        m_list.SetServer(configAgentUnknown().get());
    }
}

void CTabPorts::Refresh()
{
    if (m_list.m_hWnd) {
        m_list.Refresh();
    }
}

BOOL CTabPorts::OnInitDialog()
{
    CTovikListPage::OnInitDialog();
    m_list.Initialize();
    // The server and the agent go through the same dispatch id, the agent last. A later
    // AttachAgent repeats only the agent's call.
    m_list.SetServer(g_pTovikServer);
    m_list.SetServer(configAgentUnknown().get());
    return TRUE;
}

// ---- CTabActiveClients ----

IMPLEMENT_DYNCREATE(CTabActiveClients, CTovikListPage)

CTabActiveClients::CTabActiveClients() : CTovikListPage(IDD_ACTIVE_CLIENTS, IDC_CLIENT_LIST, m_list) {}

void CTabActiveClients::AttachAgent()
{
    if (m_list.m_hWnd) {
        m_list.SetAgent(configAgentUnknown().get());
    }
}

void CTabActiveClients::Refresh()
{
    if (m_list.m_hWnd) {
        m_list.Refresh();
    }
}

BOOL CTabActiveClients::OnControlNotify(UINT code)
{
    if (code != 1) {
        // FALSE sends the notification on to the base handling in OnNotify.
        return FALSE;
    }
    ServerChangedLater();
    return TRUE;
}

void CTabActiveClients::OnServerChanged()
{
    m_list.HandleNotify();
}

BOOL CTabActiveClients::OnInitDialog()
{
    CTovikListPage::OnInitDialog();
    m_list.Initialize();
    m_list.SetAgent(configAgentUnknown().get());
    return TRUE;
}

// ---- CTabTovikComs ----

IMPLEMENT_DYNCREATE(CTabTovikComs, CTovikListPage)

CTabTovikComs::CTabTovikComs() : CTovikListPage(IDD_TOVIK_COMS, IDC_OBJECT_LIST, m_list) {}

void CTabTovikComs::Refresh()
{
    if (m_list.m_hWnd) {
        m_list.Refresh();
    }
}

BOOL CTabTovikComs::OnControlNotify(UINT code)
{
    if (code != 1) {
        return FALSE;
    }
    ServerChangedLater();
    return TRUE;
}

void CTabTovikComs::OnServerChanged()
{
    m_list.HandleNotify();
}

BOOL CTabTovikComs::OnInitDialog()
{
    CTovikListPage::OnInitDialog();
    m_list.Initialize();
    // This page has no AttachAgent, so its control gets the agent that is current when the window
    // is made.
    m_list.SetAgent(configAgentUnknown().get());
    return TRUE;
}

// ---- CTabActiveLogs ----

IMPLEMENT_DYNCREATE(CTabActiveLogs, CPropertyPage)

CTabActiveLogs::CTabActiveLogs() : CPropertyPage(declaredTemplate(IDD_ACTIVE_LOGS)) {}

BOOL CTabActiveLogs::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    configAgentUnknown().reset();
    return TRUE;
}
