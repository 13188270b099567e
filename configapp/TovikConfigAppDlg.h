// ZelkConfigApp's main window: a resizable dialog (template 102, menu 128) that connects to
// the server of this computer, registers the program as its client, has the server make the
// configuration agent, follows the server's events and shows the counts and the server's
// state in its status bar.
//
// One thread. Server events arrive as incoming calls on the dialog's thread; the sink only maps
// each event to a command and posts it, so all work runs later from the dialog's own loop.
// When the server goes down (its stop event, its connection closing, or a call answering
// RPC_E_DISCONNECTED) the dialog disconnects. After the server's stop event it polls every 5 s
// for a server task window on this computer, then connects again. A server that ended without
// that event (killed, crashed) is replaced: 1 s later the dialog connects through activation,
// which starts one new server however many clients ask at once, and registers with it; while
// that fails it tries again at each tick of the poll, quietly. Told to retry until connected (a
// run without a user, who could not choose "Start ZELK Server"), a first connection that failed
// is tried again every 5 s, quietly, and the one that succeeds says so on standard error. A
// "server gone" command carries the connection it was posted for: one that arrives after that
// connection ended (a new one may already run) is dropped.
//
// Below the menu: the property sheet (a child window, opened on the saved page) over the status
// bar. The menu bar's "Start &Clients" popup becomes the client-tool menu.
#pragma once

#include "ClientMenu.h"
#include "ClientRegisterHelper.h"
#include "Globals.h"
#include "ServerProps.h"
#include "TovikControls.h"
#include "TovikPropSheet.h"
#include "TovikStatBar.h"

#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "contract/ConfigAgent.h"
#include "contract/TovikServerLib.h"
#include "ui/Accelerator.h"
#include "ui/mfc/Wnd.h"

#include <cstdint>
#include <deque>
#include <memory>

class CTovikConfigAppDlgAutoProxy;
class HeadlessLists;
class ServerEventRelay;

class CTovikConfigAppDlg : public CDialog {
    DECLARE_DYNAMIC(CTovikConfigAppDlg)
public:
    // The system calls the connection makes, replaceable for tests: the computer name, the task
    // window and the server's activation (the registration helper gets the same).
    using Services = ClientRegisterServices;

    static constexpr UINT_PTR pollTimerId = 1;
    // Ends a burst of list events: the lists without a display are read then.
    static constexpr UINT_PTR listsTimerId = 2;
    static constexpr UINT pollMilliseconds = 5000;
    // The pause after a crash before the dialog connects through activation.
    static constexpr UINT restartMilliseconds = 1000;
    static constexpr int serverStartLimitMs = 30000;
    static constexpr char agentProgId[] = "Brevanta.TovikConfigAgent.1";
    // Posted to the dialog when the connection numbered lParam closed under it.
    static constexpr UINT connectionClosedMessage = WM_APP + 0x47;
    // Posted to the dialog by a signal's handler: close without asking.
    static constexpr UINT closeNowMessage = WM_APP + 0x48;
    // DoModal's answer when a signal closed the dialog before it ever reached a server.
    static constexpr INT_PTR endedNeverConnected = IDABORT;

    explicit CTovikConfigAppDlg(CWnd* parent = nullptr, Services services = Services());
    ~CTovikConfigAppDlg() override;

    // The command a server event is posted as (0: none).
    static UINT CommandForEvent(enServerEvent event);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Accelerator table 128 (F5: Refresh): the modal loop's filter and the application's loop
    // offer the dialog's keys here.
    BOOL TranslateAccelerators(MSG* message);
    BOOL PreTranslateMessage(MSG* message) override;
    // Commands the dialog does not take go to the application (help, the log folder).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The help contents: the user guide, as the help command opens it.
    virtual void WinHelp(DWORD_PTR data, UINT command);

    // The connection. ConnectToServerOrReport reports a failure in a message box and answers
    // E_FAIL; the others answer the failing step's HRESULT.
    HRESULT ConnectToServerOrReport(const CString& name);
    // Before the dialog runs: a failed first connection is tried again every 5 s until one
    // succeeds (see above).
    void RetryUntilConnected(bool on) { m_retryUntilConnected = on; }
    // Before the dialog runs: the lists are written as lines on standard output (HeadlessLists.h)
    // as in a run without a display.
    void WriteListLines(bool on) { m_writeListLines = on; }
    HRESULT ConnectToServer(const CString& name);
    HRESULT CreateConfigAgent();
    HRESULT AdviseServerEvents();
    HRESULT DisconnectFromServer();

    void UpdateServerMenu(BOOL notConnected);
    // What the title says: whether a server is connected, and which.
    enum class TitleState { noServer = 0, connected = 2 };
    // noServer: "No ZELK Server Connected"; connected: "ZELK Configuration (<server name>)".
    void UpdateTitle(TitleState state);
    void UpdateCounts();
    // This computer's name in lower case, empty when it cannot be read.
    CString GetLocalMachineName() const;

    // HKCU "SOFTWARE\BREVANTA\ZELK Configuration": TRUE when "WindowPos" was read (16 bytes, a
    // rectangle of positive size); `page` is set when "ActivePage" was read (4 bytes).
    BOOL LoadWindowPlacement(RECT& rect, int& page);
    void SaveWindowPlacement();
    // TRUE when no automation proxy is attached; otherwise hides the window.
    BOOL CanExit();

    // The state the tests and the program look at.
    BOOL IsConnected() const { return m_server ? TRUE : FALSE; }
    BOOL IsClosing() const { return m_bClosing; }
    const CString& ServerName() const { return m_strServerName; }
    SHORT AgentObjectId() const { return m_agentObjectId; }
    CTovikStatBar& StatusBar() { return m_statusBar; }
    // The page the sheet opens on: the saved one (0 to 3), else 0.
    int StartPage() const { return m_startPage; }
    CTovikPropSheet& Sheet() { return m_sheet; }

    // From any thread (a signal's handler): the running main dialog closes without asking; a
    // dialog still starting closes once it has started. False when no dialog runs or starts.
    static bool RequestCloseNow();
    // Whether a main dialog whose first connection fails because the server could not start (its
    // program ended or failed before it ran, or never ran) closes after the message, ending the
    // program with 1: a run with no one to start the server again (headless, not for
    // automation). Off unless set.
    static void SetEndWhenTheServerCannotStart(bool on);

    // The attached automation proxy (none normally).
    CTovikConfigAppDlgAutoProxy* m_pAutoProxy = nullptr;

protected:
    // The nested sink of the server's events; its count is the dialog's.
    BEGIN_INTERFACE_PART(TovikServerSink, ITovikServerEvents)
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override;
    HRESULT TextMessage(BSTR message) override;
    END_INTERFACE_PART(TovikServerSink)
    DECLARE_INTERFACE_MAP()
    DECLARE_MESSAGE_MAP()

    // The dialog lives on its maker's stack: its COM count never deletes it.
    void OnFinalRelease() override {}

    // The property sheet's steps. The sheet is made once the first connection was tried, so a
    // step that comes earlier (the first connection's agent) does nothing; its pages read the
    // agent when they are made.
    void CreateSheet(int startPage);
    void AttachSheetAgent();
    void RefreshSheet();
    // The sheet's active page; the start page while there is no sheet.
    int SheetActivePage() const;
    CWnd* SheetWindow() { return &m_sheet; }
    // The IP Server page's refresh (ID_IPSERVER_CHANGED), while the page exists.
    void RefreshIpServerPage();
    // The client-tool menu, the About box and the server properties dialog.
    void InsertClientMenu();
    void ShowAboutBox();
    void ShowServerProperties();
    // The server went down while the properties dialog runs: it is told WM_CLOSE.
    void CloseServerProperties();
    void LaunchClient(UINT id);

    // Handlers.
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnClose();
    void OnSize(UINT type, int cx, int cy);
    void OnTimer(UINT_PTR id);
    void OnFileExit();
    void OnStopServer();
    void OnStartServer();
    void OnAbout();
    void OnServerShuttingDown();
    void OnServerStatusChanged();
    void OnCountsChanged();
    // A run without a display: the lists' changes as lines, read again whole at the connection's
    // start and end; a server event that changes them (ID_LISTS_CHANGED, posted at the first of a
    // burst) has the noted changes read once the burst settled (timer 2).
    void OnListsChanged();
    void OnListEvents();
    // "ZelkConfigApp: connected to the ZELK Server '<name>'".
    static std::string connectedLine(const CString& name);
    void OnLaunchClient(UINT id);
    void OnRefresh();
    void OnIpServerChanged();
    void OnServerProperties();
    void OnHelpFinder();
    // F1 (WM_HELP that no child took): the help contents.
    BOOL OnHelpInfo(HELPINFO* info);
    void OnServerSelectedCombo(LPCTSTR name);
    void OnServerSelectedButton(LPCTSTR name);
    LRESULT OnConnectionClosed(WPARAM, LPARAM connection);
    LRESULT OnCloseNow(WPARAM, LPARAM);
    // Message 0x0313 (a taskbar's request for the system menu): no meaning here.
    LRESULT OnPopupSystemMenu(WPARAM, LPARAM) { return Default(); }

    DECLARE_EVENTSINK_MAP()

private:
    // The closing steps shared by every way out: the flag, the timer, the placement.
    void BeginClosing();
    // Posts ID_SERVER_SHUTTING_DOWN for the current connection (nothing while closing or disconnecting).
    void PostServerGone();
    // Connects through activation after a crash (the poll's tick); on failure the poll tries
    // again.
    void RestartAfterCrash();
    // A call's result: RPC_E_DISCONNECTED on the current connection posts ID_SERVER_SHUTTING_DOWN.
    HRESULT Checked(HRESULT hr);
    // ConnectToServerOrReport, whose failure is told only when `report` is set (answering the
    // failing step's HRESULT otherwise).
    HRESULT Connect(const CString& name, bool report);
    void Layout(int cx, int cy);

    Services m_services;
    CTovikServerButton m_serverButton;
    CTovikServerCombo m_serverCombo;

protected:
    // Set when the window starts to close: the sink then drops every event.
    BOOL m_bClosing = FALSE;

private:
    CTovikStatBar m_statusBar;
    CTovikPropSheet m_sheet;
    CClientMenu m_clientMenu;
    CServerProps* m_pServerProps = nullptr; // while the properties dialog runs
    HICON m_hIcon = nullptr;
    Com::Ref<ITovikServer> m_server;
    CString m_strServerName;
    SHORT m_agentObjectId = 0;
    std::unique_ptr<ClientRegisterHelper> m_pRegisterHelper;
    BOOL m_bPropertiesOpen = FALSE;
    Com::Ref<IConnectionPoint> m_connectionPoint;
    Com::Ref<IConnectionPointContainer> m_container;
    DWORD m_adviseCookie = 0;
    int m_startPage = 0;

    // The number of the current connection (0: none), and the connections the "server gone"
    // commands still in the queue were posted for, oldest first.
    uint32_t m_connection = 0;
    std::deque<uint32_t> m_goneCommands;
    bool m_disconnecting = false;
    bool m_stopAnnounced = false;     // the current connection's server sent its stop event
    bool m_restartAfterCrash = false; // the poll connects through activation, not on a window
    // The last connection failed because the server could not start.
    bool m_serverCannotStart = false;
    // Whether a failed first connection is tried again every 5 s, and whether any connection
    // succeeded yet.
    bool m_retryUntilConnected = false;
    bool m_everConnected = false;
    bool m_writeListLines = false;
    HWND m_closeTarget = nullptr; // this dialog's window, when a signal closes it
    // What the server is advised of: a counted object of its own that hands the events to the
    // sink while the dialog lives, since the calls' layer may let go of its reference after the
    // dialog has gone (a killed server's connection is cleaned up later, on this thread).
    Com::Ref<ServerEventRelay> m_relay;
    HACCEL m_hAccelTable = nullptr;
    HHOOK m_filterHook = nullptr;
    // Without a display: the lists' lines (made at OnInitDialog); null with one.
    std::unique_ptr<HeadlessLists> m_headlessLists;
};
