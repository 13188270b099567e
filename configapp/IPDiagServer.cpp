/*
 * Moves the listener's settings between the agent and the page's controls, with the data members
 * in between. Towards the screen, readState fills the members from the agent, and a data exchange
 * copies them into the controls; towards the server, a click on the check box exchanges the other
 * way and then calls the agent. Each path that reads the state also calls UpdateControlStates,
 * since m_accept decides which controls are enabled. The agent's interface is fetched anew for
 * each operation, so a changed connection is picked up without any notice to the page.
 */
#include "IPDiagServer.h"

#include "Globals.h"
#include "Resource.h"
#include "SheetTemplates.h"

#include "com/ComError.h"
#include "com/OwnedBstr.h"
#include "win32/windows/WindowHooks.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns a failed call into an exception, so that LoadSettings can list its reads in a row and stop
// at the first failure.
void check(HRESULT hr)
{
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
}

// Takes the length from the BSTR itself; a null one has length 0 and becomes an empty text.
CString textOf(const Com::OwnedBstr& text)
{
    BSTR value = text.get();
    return CString(afx::fromWide(std::u16string_view(value ? value : u"", SysStringLen(value))));
}

// The caller must keep the returned object alive for as long as the callee uses its pointer.
Com::OwnedBstr bstrOf(const CString& text)
{
    std::u16string wide = afx::toWide(text.str());
    return Com::OwnedBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

// A listener on the wildcard address accepts on every address of the PC: said so, rather than
// shown as the address 0.0.0.0, which no client can reach.
constexpr const char* wildcardAddress = "0.0.0.0";
constexpr const char* allAddressesText = "all addresses";

// OnInitDialog turns this text back into the address before it parses it, so both must use the
// same constant.
CString shownAddress(const CString& address)
{
    return address == wildcardAddress ? CString(allAddressesText) : address;
}

// The settings controls, enabled only while the server does not accept connections.
constexpr int settingsControls[] = {IDC_USE_PC_ADDRESS,  IDC_USE_GIVEN_ADDRESS,       IDC_IP_ADDRESS,
                                    IDC_USE_SYSTEM_PORT, IDC_USE_GIVEN_PORT,          IDC_PORT_NUMBER,
                                    IDC_NAME_BY_ADDRESS, IDC_NAME_BY_ADDRESS_AND_PORT};

} // namespace

IMPLEMENT_DYNCREATE(CIPDiagServer, CPropertyPage)

BEGIN_MESSAGE_MAP(CIPDiagServer, CPropertyPage)
ON_BN_CLICKED(IDC_ACCEPT_CONNECTIONS, OnAcceptClientConnections)
ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()

CIPDiagServer::CIPDiagServer() : CPropertyPage(declaredTemplate(IDD_IP_SERVER)) {}

void CIPDiagServer::OnGetMinMaxInfo(MINMAXINFO* info)
{
    Default();
    // The extent of the controls with a margin as wide as the template's left one.
    POINT extent{0, 0};
    // -1 means that no control has been measured yet; the first one sets the margin and later ones
    // can only lower it.
    POINT margin{-1, -1};
    for (HWND child : platform::windowChildren(m_hWnd)) {
        RECT rect{};
        ::GetWindowRect(child, &rect);
        // The child's origin is mapped into page coordinates, while its size comes from the screen
        // rectangle. A single control at (7, 7) of 100 by 14 gives an extent of 107 by 21 and,
        // with the margin, a least size of 114 by 28.
        POINT origin{0, 0};
        MapWindowPoints(child, m_hWnd, &origin, 1);
        extent.x = std::max(extent.x, origin.x + rect.right - rect.left);
        extent.y = std::max(extent.y, origin.y + rect.bottom - rect.top);
        margin.x = margin.x < 0 ? origin.x : std::min(margin.x, origin.x);
        margin.y = margin.y < 0 ? origin.y : std::min(margin.y, origin.y);
    }
    // Without child windows the size that Default left stays in force.
    if (info && extent.x > 0) {
        info->ptMinTrackSize = POINT{extent.x + std::max(margin.x, LONG{0}), extent.y + std::max(margin.y, LONG{0})};
    }
}

void CIPDiagServer::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_NAME_BY_ADDRESS, m_nameByAddress);
    DDX_Control(dx, IDC_IP_ADDRESS, m_address);
    DDX_Text(dx, IDC_SERVER_NAME, m_serverName);
    DDX_Text(dx, IDC_SERVER_ADDRESS, m_serverAddress);
    DDX_Text(dx, IDC_PORT_IN_USE, m_portInUse);
    DDX_Check(dx, IDC_ACCEPT_CONNECTIONS, m_accept);
    DDX_Radio(dx, IDC_USE_PC_ADDRESS, m_addressChoice);
    DDX_Radio(dx, IDC_USE_SYSTEM_PORT, m_portChoice);
    DDX_Text(dx, IDC_PORT_NUMBER, m_port);
    // Must directly follow the exchange of the port, since the check applies to the control
    // exchanged last. A port of 70000 makes UpdateData(TRUE) fail, and the click handler then
    // sends nothing.
    DDV_MinMaxUInt(dx, m_port, 0, 65535);
    DDX_Radio(dx, IDC_NAME_BY_ADDRESS, m_namingChoice);
    DDX_Control(dx, IDC_NAME_BY_ADDRESS_AND_PORT, m_nameByAddressAndPort);
}

void CIPDiagServer::ClearFields()
{
    m_serverName.Empty();
    m_serverAddress.Empty();
    m_portInUse = 0;
}

// Leaves m_namingChoice as it was.
void CIPDiagServer::SetDefaults()
{
    ClearFields();
    m_addressChoice = 0;
    m_portChoice = 1;
    m_port = 2500;
}

void CIPDiagServer::LoadSettings()
{
    Com::Ref<IIpServerConfig> ip = configAgentIpServer();
    if (!ip) {
        return;
    }
    try {
        LONG answered = 0;
        check(ip->get_TcpIpServerMode(&answered));
        const auto mode = static_cast<TcpListenerMode>(answered);
        // A mode outside the known range leaves both choices as they were. Within it, the mode
        // splits into two independent choices: givenAddressSystemPort sets the address choice to 1
        // and the port choice to 0.
        if (mode >= TcpListenerMode::off && mode <= TcpListenerMode::givenAddressGivenPort) {
            // Off shows the PC's address and a system port, as the first mode does.
            const bool givenAddress =
                mode == TcpListenerMode::givenAddressSystemPort || mode == TcpListenerMode::givenAddressGivenPort;
            const bool givenPort =
                mode == TcpListenerMode::anyAddressGivenPort || mode == TcpListenerMode::givenAddressGivenPort;
            m_addressChoice = givenAddress ? 1 : 0;
            m_portChoice = givenPort ? 1 : 0;
        }
        ULONG portInUse = 0;
        check(ip->get_TcpIpServerActualPort(&portInUse));
        m_portInUse = portInUse;
        Com::OwnedBstr address;
        check(ip->get_TcpIpServerAddress(&address));
        m_serverAddress = shownAddress(textOf(address));
        Com::OwnedBstr name;
        check(ip->get_TcpIpServerName(&name));
        m_serverName = textOf(name);
        ULONG port = 0;
        check(ip->get_TcpIpServerPort(&port));
        m_port = port;
        LONG naming = 0;
        check(ip->get_TcpIpPortNamingMode(&naming));
        m_namingChoice = naming;
    } catch (const _com_error&) {
        // What was read stays.
    }
}

void CIPDiagServer::readState()
{
    Com::Ref<IIpServerConfig> ip = configAgentIpServer();
    LONG enabled = 0;
    // Here the address, port and naming choices keep their last values; only the flag and the
    // fields about the running server are reset.
    if (!ip || FAILED(ip->get_TcpIpServerEnabled(&enabled))) {
        m_accept = FALSE;
        ClearFields();
        return;
    }
    m_accept = enabled != 0;
    if (m_accept) {
        LoadSettings();
    } else {
        SetDefaults();
    }
}

void CIPDiagServer::UpdateControlStates()
{
    for (int id : settingsControls) {
        ::EnableWindow(::GetDlgItem(m_hWnd, id), !m_accept);
    }
}

BOOL CIPDiagServer::OnInitDialog()
{
    // Comes before the base call, whose data exchange shows the members for the first time. The
    // address control is filled only after that call, because the exchange is also what attaches
    // m_address to its window.
    readState();
    CPropertyPage::OnInitDialog();
    if (m_addressChoice == 1) {
        // Each number taken as its low byte; fewer than four numbers leave the control empty.
        unsigned parts[4] = {};
        const CString address = m_serverAddress == allAddressesText ? CString(wildcardAddress) : m_serverAddress;
        if (std::sscanf(address.str().c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
            m_address.SetAddress(static_cast<BYTE>(parts[0]), static_cast<BYTE>(parts[1]), static_cast<BYTE>(parts[2]),
                                 static_cast<BYTE>(parts[3]));
        }
    } else if (m_addressChoice == 0) {
        m_address.SetAddress(placeholderAddress);
    }
    UpdateControlStates();
    return TRUE;
}

BOOL CIPDiagServer::OnSetActive()
{
    // Read before the base call, so that the members are up to date when the base class shows
    // them.
    readState();
    UpdateControlStates();
    return CPropertyPage::OnSetActive();
}

void CIPDiagServer::Refresh()
{
    if (!m_hWnd) {
        return;
    }
    try {
        readState();
        UpdateControlStates();
        UpdateData(FALSE);
    } catch (CException* failure) {
        // MFC exceptions are thrown as pointers, and Delete frees them in the way they were
        // allocated.
        failure->Delete();
        ClearFields();
    } catch (...) {
        ClearFields();
    }
}

void CIPDiagServer::OnAcceptClientConnections()
{
    // After this, m_accept holds the state the user has just asked for, not the server's.
    if (!UpdateData(TRUE)) {
        return;
    }
    Com::Ref<IIpServerConfig> ip = configAgentIpServer();
    if (!ip) {
        m_accept = FALSE;
        ClearFields();
        // With its cause: no server connected, or an agent without the IP server's settings.
        AfxMessageBox(g_pConfigAgent == nullptr
                          ? _T("Failed to connect to server. No ZELK Server is connected.")
                          : _T("Failed to connect to server. The configuration agent has no IP server settings."),
                      MB_OK);
        UpdateData(FALSE);
        return;
    }
    // The port goes first because put_TcpIpServerEnabled carries only the flag. Port 0 asks for a
    // system-assigned one.
    if (m_portChoice == 0) {
        ip->put_TcpIpServerPort(0);
    } else if (m_portChoice == 1) {
        ip->put_TcpIpServerPort(m_port);
    }
    if (m_accept) {
        ip->put_TcpIpPortNamingMode(m_namingChoice);
    }
    // Stays E_FAIL if neither address button is chosen (the radio exchange then gives -1), so that
    // case ends in the error message.
    HRESULT result = E_FAIL;
    if (m_addressChoice == 0) {
        result = ip->put_TcpIpServerEnabled(m_accept);
    } else if (m_addressChoice == 1 && m_accept) {
        DWORD address = 0;
        m_address.GetAddress(address);
        CString addressText;
        addressText.Format(_T("%u.%u.%u.%u"), FIRST_IPADDRESS(address), SECOND_IPADDRESS(address),
                           THIRD_IPADDRESS(address), FOURTH_IPADDRESS(address));
        // This call takes the port as text, with "0" again for the system's choice.
        CString portText(_T("0"));
        if (m_portChoice == 1) {
            portText.Format(_T("%u"), m_port);
        }
        // Named locals keep both strings allocated until the call has returned.
        Com::OwnedBstr addressArgument = bstrOf(addressText);
        Com::OwnedBstr portArgument = bstrOf(portText);
        result = ip->StartTcpIpServerOnAddress(addressArgument.get(), portArgument.get());
    } else if (m_addressChoice == 1) {
        // Stopping needs no address, so the one in the control is not read.
        result = ip->put_TcpIpServerEnabled(FALSE);
    }
    if (FAILED(result)) {
        CString message;
        message.Format(_T("Failed to change TCP/IP server state - error number 0x%08x"), static_cast<unsigned>(result));
        AfxMessageBox(message, MB_OK);
    }
    UpdateData(FALSE);
}
