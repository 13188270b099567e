// The main dialog's property sheet: Active Phones (page 0), Ports (1), Active Clients (2) and
// IP Server (3), added in this order by every constructor. The sheet is a child window of the
// main dialog; a page is made when it is first shown. A start page outside the four opens
// page 0.
//
// F1 (WM_HELP) anywhere in the sheet asks the application's main window for help (command
// ID_HELP) unless Shift, Ctrl or Alt is held; the request always counts as handled.
#pragma once

#include "IPDiagServer.h"
#include "TovikPages.h"

class CTovikPropSheet : public CPropertySheet {
    DECLARE_DYNAMIC(CTovikPropSheet)
    DECLARE_MESSAGE_MAP()
public:
    CTovikPropSheet();
    explicit CTovikPropSheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CTovikPropSheet(LPCTSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);

    // Adds WS_EX_CONTROLPARENT, so that dialog navigation enters the pages.
    BOOL OnInitDialog() override;
    BOOL OnHelpInfo(HELPINFO* info);
    // After every connection: the agent to the three list pages' controls that exist.
    void AttachAgent();
    // The Refresh command: phones, ports and clients, each while its control exists.
    void RefreshPages();
    // The server went: the three list pages' controls that exist show no row, at once.
    void ReleaseServer();

    CTabActiveClients m_activeClients;
    CTabActivePhones m_activePhones;
    CTabPorts m_ports;
    CIPDiagServer m_ipServer;

private:
    void AddPages();
};
