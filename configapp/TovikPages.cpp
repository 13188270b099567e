#include "TovikPages.h"

#include "Globals.h"
#include "Resource.h"
#include "SheetTemplates.h"

namespace {

// The template's id, once the templates are declared (a page reads its caption from it).
UINT declared(UINT templateId)
{
    declareSheetTemplates();
    return templateId;
}

// Whether the notification comes from the page's control window.
bool fromControl(LPARAM lParam, const CWnd& control)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    return header && control.m_hWnd && header->hwndFrom == control.m_hWnd;
}

UINT codeOf(LPARAM lParam)
{
    return reinterpret_cast<const NMHDR*>(lParam)->code;
}

// After the default handling of WM_SIZE: the control fills the page but for 4 pixels on every
// side, unless it has no window or the page was minimised.
void placeControl(CWnd& page, CWnd& control, UINT type)
{
    if (!control.m_hWnd || type == SIZE_MINIMIZED) {
        return;
    }
    RECT area{};
    page.GetClientRect(&area);
    control.MoveWindow(area.left + 4, area.top + 4, area.right - area.left - 8, area.bottom - area.top - 8);
}

// WM_DESTROY: the control's last call, then the base handling, which runs also when the call
// failed; the failure then goes on to the framework's report.
template<class LastCall>
void endPage(CPropertyPage& page, LastCall&& last)
{
    try {
        last();
    } catch (...) {
        page.CPropertyPage::OnDestroy();
        throw;
    }
    page.CPropertyPage::OnDestroy();
}

} // namespace

// ---- CTabActivePhones ----

IMPLEMENT_DYNCREATE(CTabActivePhones, CPropertyPage)

BEGIN_MESSAGE_MAP(CTabActivePhones, CPropertyPage)
ON_WM_DESTROY()
ON_WM_SIZE()
END_MESSAGE_MAP()

CTabActivePhones::CTabActivePhones() : CPropertyPage(declared(IDD_ACTIVE_PHONES)) {}

void CTabActivePhones::AttachAgent()
{
    if (m_list.m_hWnd) {
        m_list.SetAgent(configAgentUnknown().get());
    }
}

void CTabActivePhones::Refresh()
{
    if (m_list.m_hWnd) {
        m_list.Refresh();
    }
}

BOOL CTabActivePhones::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (fromControl(lParam, m_list)) {
        switch (codeOf(lParam)) {
        case 1: m_list.HandleNotify(); return TRUE;
        case 3: return TRUE;
        default: break;
        }
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

void CTabActivePhones::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_PHONE_LIST, m_list);
}

BOOL CTabActivePhones::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_list.SetAgent(configAgentUnknown().get());
    return TRUE;
}

void CTabActivePhones::OnDestroy()
{
    endPage(*this, [this] { m_list.Uninitialize(); });
}

void CTabActivePhones::OnSize(UINT type, int cx, int cy)
{
    CPropertyPage::OnSize(type, cx, cy);
    placeControl(*this, m_list, type);
}

// ---- CTabPorts ----

IMPLEMENT_DYNCREATE(CTabPorts, CPropertyPage)

BEGIN_MESSAGE_MAP(CTabPorts, CPropertyPage)
ON_WM_DESTROY()
ON_WM_SIZE()
END_MESSAGE_MAP()

CTabPorts::CTabPorts() : CPropertyPage(declared(IDD_PORTS)) {}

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

void CTabPorts::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_PORT_CONFIG, m_list);
}

BOOL CTabPorts::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_list.Initialize();
    m_list.SetServer(g_pTovikServer);
    m_list.SetServer(configAgentUnknown().get());
    return TRUE;
}

void CTabPorts::OnDestroy()
{
    endPage(*this, [this] { m_list.Uninitialize(); });
}

void CTabPorts::OnSize(UINT type, int cx, int cy)
{
    CPropertyPage::OnSize(type, cx, cy);
    placeControl(*this, m_list, type);
}

// ---- CTabActiveClients ----

IMPLEMENT_DYNCREATE(CTabActiveClients, CPropertyPage)

BEGIN_MESSAGE_MAP(CTabActiveClients, CPropertyPage)
ON_WM_DESTROY()
ON_WM_SIZE()
END_MESSAGE_MAP()

CTabActiveClients::CTabActiveClients() : CPropertyPage(declared(IDD_ACTIVE_CLIENTS)) {}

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

BOOL CTabActiveClients::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (fromControl(lParam, m_list) && codeOf(lParam) == 1) {
        m_list.HandleNotify();
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

void CTabActiveClients::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_CLIENT_LIST, m_list);
}

BOOL CTabActiveClients::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_list.Initialize();
    m_list.SetAgent(configAgentUnknown().get());
    return TRUE;
}

void CTabActiveClients::OnDestroy()
{
    endPage(*this, [this] { m_list.Uninitialize(); });
}

void CTabActiveClients::OnSize(UINT type, int cx, int cy)
{
    CPropertyPage::OnSize(type, cx, cy);
    placeControl(*this, m_list, type);
}

// ---- CTabTovikComs ----

IMPLEMENT_DYNCREATE(CTabTovikComs, CPropertyPage)

BEGIN_MESSAGE_MAP(CTabTovikComs, CPropertyPage)
ON_WM_DESTROY()
ON_WM_SIZE()
END_MESSAGE_MAP()

CTabTovikComs::CTabTovikComs() : CPropertyPage(declared(IDD_TOVIK_COMS)) {}

void CTabTovikComs::Refresh()
{
    if (m_list.m_hWnd) {
        m_list.Refresh();
    }
}

BOOL CTabTovikComs::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (fromControl(lParam, m_list) && codeOf(lParam) == 1) {
        m_list.HandleNotify();
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

void CTabTovikComs::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_OBJECT_LIST, m_list);
}

BOOL CTabTovikComs::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_list.Initialize();
    m_list.SetAgent(configAgentUnknown().get());
    return TRUE;
}

void CTabTovikComs::OnDestroy()
{
    endPage(*this, [this] { m_list.Uninitialize(); });
}

void CTabTovikComs::OnSize(UINT type, int cx, int cy)
{
    CPropertyPage::OnSize(type, cx, cy);
    placeControl(*this, m_list, type);
}

// ---- CTabActiveLogs ----

IMPLEMENT_DYNCREATE(CTabActiveLogs, CPropertyPage)

BEGIN_MESSAGE_MAP(CTabActiveLogs, CPropertyPage)
END_MESSAGE_MAP()

CTabActiveLogs::CTabActiveLogs() : CPropertyPage(declared(IDD_ACTIVE_LOGS)) {}

BOOL CTabActiveLogs::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    configAgentUnknown().reset();
    return TRUE;
}
