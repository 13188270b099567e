// The property sheet's IP Server page (template 154): shows and changes the server's TCP
// listener for diagnostic clients through the configuration agent's IIpServerConfig, which it
// asks g_pConfigAgent for at each operation and lets go at its end.
//
// Reading the state (at the first show, every activation and every Refresh): without the
// interface the fields are empty and the box unchecked; otherwise slot 38 says whether the
// server accepts connections. Accepting, LoadSettings reads what the server uses; not
// accepting, the page proposes the PC's address, a specified port and 2500. A failed slot
// raises _com_error: it ends LoadSettings with what was read so far, and a failed slot 38
// reads as no interface.
//
// The settings can be changed only while the server does not accept connections (the eight
// settings controls are enabled exactly then). Clicking "Accept client connections" applies
// them: the port (slot 41), the naming choice when starting (slot 52), then the start or stop
// (slot 39, or slot 45 with the given address). The page does not read back: the server
// reports the change as event 13, and the main dialog then calls Refresh.
//
// While the page uses the PC's own address, its IP address control shows a placeholder
// (192.168.1.1), which is never sent.
#pragma once

#include "ui/mfc/Sheet.h"

class CIPDiagServer : public CPropertyPage {
    DECLARE_DYNCREATE(CIPDiagServer)
    DECLARE_MESSAGE_MAP()
public:
    // The address the IP address control shows with the PC-address choice.
    static constexpr DWORD placeholderAddress = 0xC0A80101; // 192.168.1.1

    CIPDiagServer();

    // Reads the state again and shows it; only while the page's window exists. A failure
    // clears the fields.
    void Refresh();

    BOOL OnSetActive() override;

    // Members, in the order of the data exchange's controls.
    CButton m_nameByAddress;        // 1042
    CIPAddressCtrl m_address;       // 1038
    CString m_serverName;           // 1032
    CString m_serverAddress;        // 1035
    UINT m_portInUse = 0;           // 1034
    BOOL m_accept = FALSE;          // 1031
    int m_addressChoice = 0;        // 1036: 0 the PC's address, 1 the address given
    int m_portChoice = 0;           // 1040: 0 system-assigned, 1 the port given
    UINT m_port = 0;                // 1039, 0 to 65535
    int m_namingChoice = 0;         // 1042: 0 by IP address only, 1 by address and port
    CButton m_nameByAddressAndPort; // 1043

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // The check box was clicked: applies the settings.
    void OnAcceptClientConnections();
    // The page's least size: all of its controls, which keep their template's places (a sheet
    // smaller than that scrolls over the page).
    void OnGetMinMaxInfo(MINMAXINFO* info);

    // Reads the accept flag and then the settings or the defaults.
    void readState();
    // Slots 48 (mode into the choices), 43, 42, 44, 40 and 51, in this order.
    void LoadSettings();
    // The fields cleared, the PC's address, a specified port and port 2500.
    void SetDefaults();
    // Both texts empty and the port in use 0.
    void ClearFields();
    // The settings controls are enabled exactly while the server does not accept connections.
    void UpdateControlStates();
};
