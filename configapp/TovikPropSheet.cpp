/*
 * Every constructor ends in AddPages, which hands the base sheet pointers to the page members, so
 * the pages live exactly as long as the sheet. The agent, refresh and release calls then run over
 * the phone, port and client pages in that order and leave m_ipServer out. Help goes the other
 * way, from the sheet up to the thread's main window.
 */
#include "TovikPropSheet.h"

#include "Resource.h"

#include "ui/mfc/App.h"

IMPLEMENT_DYNAMIC(CTovikPropSheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CTovikPropSheet, CPropertySheet)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CTovikPropSheet::CTovikPropSheet()
{
    AddPages();
}

CTovikPropSheet::CTovikPropSheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(captionId, parent, selectPage)
{
    AddPages();
}

CTovikPropSheet::CTovikPropSheet(LPCTSTR caption, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage)
{
    AddPages();
}

void CTovikPropSheet::AddPages()
{
    AddPage(&m_activePhones);
    AddPage(&m_ports);
    AddPage(&m_activeClients);
    AddPage(&m_ipServer);
}

// The style is merged into the bits already set, so none is lost; this needs the window handle,
// which exists by now.
BOOL CTovikPropSheet::OnInitDialog()
{
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongW(m_hWnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    return CPropertySheet::OnInitDialog();
}

BOOL CTovikPropSheet::OnHelpInfo(HELPINFO*)
{
    CWinThread* thread = AfxGetThread();
    CWnd* mainWindow = thread ? thread->m_pMainWnd : nullptr;
    // The high bit of GetKeyState means the key is down; the low bit is its toggle state and must
    // not count.
    bool modified =
        (::GetKeyState(VK_SHIFT) & 0x8000) || (::GetKeyState(VK_CONTROL) & 0x8000) || (::GetKeyState(VK_MENU) & 0x8000);
    if (mainWindow && mainWindow->m_hWnd && !modified) {
        mainWindow->SendMessage(WM_COMMAND, ID_HELP);
    }
    return TRUE;
}

void CTovikPropSheet::AttachAgent()
{
    m_activePhones.AttachAgent();
    m_ports.AttachAgent();
    m_activeClients.AttachAgent();
}

void CTovikPropSheet::ReleaseServer()
{
    m_activePhones.ReleaseServer();
    m_ports.ReleaseServer();
    m_activeClients.ReleaseServer();
}

void CTovikPropSheet::RefreshPages()
{
    m_activePhones.Refresh();
    m_ports.Refresh();
    m_activeClients.Refresh();
}
