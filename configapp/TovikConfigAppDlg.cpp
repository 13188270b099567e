/*
 * Runs the main window: it connects to the server, shows its state and counts, hosts the property
 * sheet and finds a server again after one went. Connect creates the server object, waits until it
 * runs, makes the configuration agent and subscribes to events; DisconnectFromServer undoes this
 * and may be called at any stage. Events and broken connections are posted as commands, so the
 * work is done from the message loop. One timer drives the reconnecting, and m_connection tells a
 * current connection from an ended one. g_pTovikServer and g_pConfigAgent are shared with the
 * other windows and are valid only while connected.
 */
#include "TovikConfigAppDlg.h"

#include "AboutDlg.h"
#include "ConfigAppResources.h"
#include "ConfigAppStrings.h"
#include "HeadlessLists.h"
#include "HeadlessUser.h"
#include "Resource.h"
#include "TovikConfigAppDlgAutoProxy.h"

#include "Lang/Diagnostics.h"
#include "contract/NotRegistered.h"

#include "com/Bstr.h"
#include "com/ErrorInfo.h"
#include "com/NestedUnknown.h"
#include "com/OwnedBstr.h"
#include "com/rpc/Connection.h"
#include "com/rpc/ConnectionEnd.h"
#include "ui/Accelerator.h"
#include "ui/Input.h"
#include "ui/mfc/App.h"
#include "ui/mfc/Sheet.h"
#include "win32/Unique.h"
#include "win32/process/DebugOutput.h"
#include "win32/process/Thread.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr UINT WM_POPUPSYSTEMMENU = 0x0313;

// A child window's top left corner in the client coordinates of one of its ancestors.
POINT originIn(HWND child, HWND ancestor)
{
    // The child's own corner is (0, 0) in its client area; mapping it gives the position
    // MoveWindow expects when the ancestor is the direct parent.
    POINT origin{0, 0};
    MapWindowPoints(child, ancestor, &origin, 1);
    return origin;
}
constexpr UINT helpContents = 3; // HELP_CONTENTS
// Limits the start page read from the registry to 0 to 3.
constexpr int pageCount = 4;
constexpr int statusBarHeight = 22;

CString loadString(UINT id)
{
    declareConfigAppStrings();
    CString text;
    text.LoadString(id);
    return text;
}

// The main dialog of this thread whose accelerators the modal loop's filter translates.
thread_local CTovikConfigAppDlg* acceleratedDialog = nullptr;

// A hook procedure gets no pointer of its own, so the dialog comes from the thread's variable.
// Answering 1 tells the modal loop that the message is used up. IsChild does not follow owners, so
// keys typed in the About box or the properties dialog, which are separate windows, are not taken
// as accelerators.
LRESULT acceleratorFilter(int code, WPARAM, LPARAM lParam)
{
    auto* message = reinterpret_cast<MSG*>(lParam);
    CTovikConfigAppDlg* dialog = acceleratedDialog;
    if (code != MSGF_DIALOGBOX || !dialog || !message || !dialog->GetSafeHwnd()) {
        return 0;
    }
    HWND window = dialog->GetSafeHwnd();
    if (message->hwnd != window && !IsChild(window, message->hwnd)) {
        return 0;
    }
    return dialog->TranslateAccelerators(message) ? 1 : 0;
}

} // namespace

// Hands the server's events to a dialog's sink while the dialog lives; counted on its own.
class ServerEventRelay final : public ITovikServerEvents {
public:
    explicit ServerEventRelay(ITovikServerEvents* sink) : m_sink(sink) {}
    // The server may hold its reference longer than the dialog lives. From here on events are
    // answered with S_OK and dropped.
    void Detach() { m_sink = nullptr; }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        if (iid != IID_IUnknown && iid != IID_ITovikServerEvents) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<ITovikServerEvents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_count); }
    ULONG Release() override
    {
        const ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override
    {
        // Loaded once, so that the test and the call use the same pointer even when Detach comes
        // between them.
        ITovikServerEvents* sink = m_sink;
        return sink ? sink->ServerEvent(event, portId, data) : S_OK;
    }
    HRESULT TextMessage(BSTR message) override
    {
        ITovikServerEvents* sink = m_sink;
        return sink ? sink->TextMessage(message) : S_OK;
    }

private:
    // Starts at 1 for the creator, whose Ref takes that reference over with attach and does not
    // add another.
    std::atomic<ULONG> m_count{1};
    std::atomic<ITovikServerEvents*> m_sink;
};

namespace {

// The main dialog that a signal closes, and whether a close was asked for while it started.
// One lock over the three: a signal's request and the end of a dialog's start each see the
// other whole, so a request made while the start ends is neither refused nor lost.
platform::Lock closeLock("closeLock");
// The window that takes the close request. The first dialog to finish its start claims it, and a
// later one leaves it alone while it is set.
HWND closeTarget ZELK_GUARDED_BY(closeLock) = nullptr;
bool closeRequested ZELK_GUARDED_BY(closeLock) = false;
int dialogsStarting ZELK_GUARDED_BY(closeLock) = 0;
std::atomic<bool> endWhenTheServerCannotStart{false};

// What the calls' layer said about the failure of the call just made ("" when nothing).
std::string errorDescription()
{
    return platform::toAnsi(takeErrorDescription());
}

} // namespace

void CTovikConfigAppDlg::SetEndWhenTheServerCannotStart(bool on)
{
    endWhenTheServerCannotStart = on;
}

// Called from the signal's thread, so it does not touch the dialog but posts to its window. The
// lock is held across the post, which keeps the destructor from withdrawing the target in the
// middle. False tells the caller that nobody will act on the request.
bool CTovikConfigAppDlg::RequestCloseNow()
{
    const platform::LockGuard hold(closeLock);
    if (closeTarget) {
        return PostMessageW(closeTarget, closeNowMessage, 0, 0) != FALSE;
    }
    if (dialogsStarting == 0) {
        return false; // no dialog runs or starts: the caller ends the process
    }
    closeRequested = true; // the dialog takes it at the end of its start
    return true;
}

// Server events have command ids of their own here. The sink posts them as WM_COMMAND, so their
// handlers run from the message loop after the server's call has returned, where they may call the
// server or drop the connection.
IMPLEMENT_DYNAMIC(CTovikConfigAppDlg, CDialog)

BEGIN_MESSAGE_MAP(CTovikConfigAppDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_CLOSE()
ON_WM_SIZE()
ON_WM_TIMER()
ON_WM_HELPINFO()
ON_MESSAGE(WM_POPUPSYSTEMMENU, OnPopupSystemMenu)
ON_MESSAGE(CTovikConfigAppDlg::connectionClosedMessage, OnConnectionClosed)
ON_MESSAGE(CTovikConfigAppDlg::closeNowMessage, OnCloseNow)
ON_COMMAND(ID_FILE_EXIT, OnFileExit)
ON_COMMAND(ID_STOP_SERVER, OnStopServer)
ON_COMMAND(ID_START_SERVER, OnStartServer)
ON_COMMAND(IDM_ABOUTBOX, OnAbout)
ON_COMMAND(ID_SERVER_SHUTTING_DOWN, OnServerShuttingDown)
ON_COMMAND(ID_SERVER_STATUS_CHANGED, OnServerStatusChanged)
ON_COMMAND(ID_COUNTS_CHANGED, OnCountsChanged)
ON_COMMAND(ID_LISTS_CHANGED, OnListEvents)
ON_COMMAND_RANGE(ID_CLIENT_FIRST, ID_CLIENT_LAST, OnLaunchClient)
ON_COMMAND(ID_REFRESH, OnRefresh)
ON_COMMAND(ID_IPSERVER_CHANGED, OnIpServerChanged)
ON_COMMAND(ID_SERVER_PROPERTIES, OnServerProperties)
END_MESSAGE_MAP()

BEGIN_INTERFACE_MAP(CTovikConfigAppDlg, CDialog)
INTERFACE_PART(CTovikConfigAppDlg, IID_ITovikServerEvents, TovikServerSink)
END_INTERFACE_MAP()

BEGIN_EVENTSINK_MAP(CTovikConfigAppDlg, CDialog)
ON_EVENT(CTovikConfigAppDlg, IDC_SERVER_COMBO, 1, OnServerSelectedCombo, VTS_BSTR)
ON_EVENT(CTovikConfigAppDlg, IDC_SERVER_BUTTON, 1, OnServerSelectedButton, VTS_BSTR)
END_EVENTSINK_MAP()

CTovikConfigAppDlg::CTovikConfigAppDlg(CWnd* parent, Services services)
    : CDialog(IDD_TOVIKCONFIGAPP_DIALOG, parent), m_services(std::move(services))
{
    // Strings and resources have to be declared before the icon is loaded below and before DoModal
    // looks for the dialog's template.
    declareConfigAppStrings();
    declareConfigAppResources();
    m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
}

CTovikConfigAppDlg::~CTovikConfigAppDlg()
{
    // Only the dialog that set the hook holds a handle to it, so a second dialog on the thread
    // leaves the first one's accelerators working.
    if (m_filterHook) {
        UnhookWindowsHookEx(m_filterHook);
        acceleratedDialog = nullptr;
    }
    if (m_closeTarget) {
        const platform::LockGuard hold(closeLock);
        if (closeTarget == m_closeTarget) {
            closeTarget = nullptr;
        }
    }
    // An exception must not leave a destructor, so it is only traced.
    try {
        DisconnectFromServer();
    } catch (...) {
        platform::traceStep("disconnecting from the server at the dialog's end failed: " +
                            Lang::currentExceptionMessage());
    }
    // After disconnecting, because events may still arrive until the subscription has ended.
    if (m_relay) {
        m_relay->Detach();
    }
    if (m_pAutoProxy) {
        m_pAutoProxy->DetachDialog();
        m_pAutoProxy = nullptr;
    }
}

// Answers 0 for an event that needs no command. Phone, port and object list changes share one
// command, because each is met by reading the counts again.
UINT CTovikConfigAppDlg::CommandForEvent(enServerEvent event)
{
    switch (event) {
    case serverEventServerStarting:
    case serverEventServerRunning: return ID_SERVER_STATUS_CHANGED;
    case serverEventServerStopping: return ID_SERVER_SHUTTING_DOWN;
    case serverEventUpdatePhoneStatus:
    case serverEventUpdatePortStatus:
    case serverEventUpdateListActiveObjects: return ID_COUNTS_CHANGED;
    case serverEventUpdateIpServer: return ID_IPSERVER_CHANGED;
    default: return 0;
    }
}

void CTovikConfigAppDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // The selectors are bound only where the template holds them.
    if (::GetDlgItem(m_hWnd, IDC_SERVER_BUTTON)) {
        DDX_Control(dx, IDC_SERVER_BUTTON, m_serverButton);
    }
    if (::GetDlgItem(m_hWnd, IDC_SERVER_COMBO)) {
        DDX_Control(dx, IDC_SERVER_COMBO, m_serverCombo);
    }
}

// The dialog's own map has the first chance; what it leaves goes to the application object, which
// holds the help and log folder commands.
BOOL CTovikConfigAppDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CDialog::OnCommand(wParam, lParam)) {
        return TRUE;
    }
    CWinApp* app = AfxGetApp();
    // An accelerator sends a high word of 1 and no window, while a control's notification carries
    // its window in lParam. Turning that 1 into CN_COMMAND lets the application's ON_COMMAND
    // entries match the shortcut.
    const UINT code = lParam == 0 && HIWORD(wParam) == 1 ? CN_COMMAND : HIWORD(wParam); // an accelerator's
    return app ? app->OnCmdMsg(WM_COMMAND, LOWORD(wParam), code, wParam, lParam, nullptr) : FALSE;
}

void CTovikConfigAppDlg::WinHelp(DWORD_PTR, UINT)
{
    OnHelpFinder();
}

BOOL CTovikConfigAppDlg::OnHelpInfo(HELPINFO*)
{
    // F1 goes from here through WinHelp and OnHelpFinder to the application's ID_HELP handler.
    // WinHelp ignores its arguments, so no help file in the old format is opened.
    WinHelp(0, helpContents);
    return TRUE;
}

void CTovikConfigAppDlg::OnHelpFinder()
{
    CWinApp* app = AfxGetApp();
    if (app) {
        app->OnCmdMsg(WM_COMMAND, ID_HELP, CN_COMMAND, ID_HELP, 0, nullptr);
    }
}

BOOL CTovikConfigAppDlg::OnInitDialog()
{
    {
        // Counted before anything slow happens: from here until the count drops at the end, a
        // signal's request is remembered instead of ending the process.
        const platform::LockGuard hold(closeLock);
        ++dialogsStarting;
    }
    CDialog::OnInitDialog();
    int page = -1;
    RECT rect{};
    const BOOL placed = LoadWindowPlacement(rect, page);
    RECT current{};
    GetWindowRect(&current);
    if (placed) {
        SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, SWP_NOZORDER);
    } else {
        // Without a stored place the window is centred at its template size: 600 pixels wide on a
        // screen of 1024, it starts at 212.
        const int width = current.right - current.left;
        const int height = current.bottom - current.top;
        SetWindowPos(nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                     width, height, SWP_NOZORDER);
    }
    // The stored number may be anything: 7 or -1 opens page 0.
    m_startPage = page >= 0 && page < pageCount ? page : 0;

    const CString about = loadString(IDS_ABOUTBOX);
    if (CMenu* system = GetSystemMenu(FALSE); system && !about.IsEmpty()) {
        system->AppendMenu(MF_SEPARATOR);
        system->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    InsertClientMenu();
    m_hAccelTable = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
    // One dialog per thread owns the filter, as there is one variable for it to read.
    if (m_hAccelTable && !acceleratedDialog) {
        m_filterHook = SetWindowsHookExW(WH_MSGFILTER, &acceleratorFilter, nullptr, GetCurrentThreadId());
        acceleratedDialog = this;
    }

    // The model's status bar keeps the height it is made with: that of a status bar in the
    // system font.
    const RECT bar{0, 0, 0, statusBarHeight};
    m_statusBar.Create(_T("msctls_statusbar32"), nullptr, WS_CHILD | WS_VISIBLE, bar, this, IDC_STATUS_BAR);
    m_statusBar.Init();
    UpdateCounts();

    // Made before the connection, since Connect writes its line and the first lists through this
    // object.
    if (m_writeListLines || HeadlessUser::inPlace()) {
        m_headlessLists = std::make_unique<HeadlessLists>();
    }
    // The connection comes before the sheet, so the pages are created with the agent already in
    // place when there is one. AttachSheetAgent does nothing until the sheet has a window.
    if (FAILED(ConnectToServerOrReport(GetLocalMachineName()))) {
        if (m_serverCannotStart && endWhenTheServerCannotStart.load()) {
            // The TRUE arrives as the wParam of OnCloseNow, which then ends the dialog with -1,
            // and the program exits with 1. Posting lets the start finish first.
            PostMessage(closeNowMessage, TRUE); // said; no one is there to start it again
        } else if (m_retryUntilConnected) {
            SetTimer(pollTimerId, pollMilliseconds);
        }
    }
    CreateSheet(m_startPage);

    // The selector gets its full height but stays hidden, so Layout gives its space to the sheet.
    if (m_serverCombo.GetSafeHwnd()) {
        RECT comboRect{};
        m_serverCombo.GetWindowRect(&comboRect);
        const POINT topLeft = originIn(m_serverCombo.m_hWnd, m_hWnd);
        const LONG height = m_serverCombo.GetHeight();
        m_serverCombo.MoveWindow(topLeft.x, topLeft.y, comboRect.right - comboRect.left, height);
        m_serverCombo.ShowWindow(SW_HIDE);
    }
    RECT client{};
    GetClientRect(&client);
    // Needs the status bar and the sheet, so it follows the creation of both.
    Layout(client.right, client.bottom);
    // Held to the end of the function. Claiming the target, lowering the count and taking a
    // waiting request form one step: a signal either set closeRequested before it, and is served
    // here, or finds closeTarget after it.
    const platform::LockGuard hold(closeLock);
    if (!closeTarget) {
        closeTarget = m_hWnd;
        m_closeTarget = m_hWnd;
    }
    --dialogsStarting;
    if (std::exchange(closeRequested, false)) {
        PostMessage(closeNowMessage);
    }
    return TRUE;
}

BOOL CTovikConfigAppDlg::TranslateAccelerators(MSG* message)
{
    return m_hAccelTable && TranslateAcceleratorW(m_hWnd, m_hAccelTable, message) ? TRUE : FALSE;
}

BOOL CTovikConfigAppDlg::PreTranslateMessage(MSG* message)
{
    return TranslateAccelerators(message) || CDialog::PreTranslateMessage(message);
}

// ---- The sheet, the client-tool menu and the two dialogs ----

void CTovikConfigAppDlg::CreateSheet(int startPage)
{
    // Must be set before Create, which shows the start page.
    m_sheet.m_nStartPage = static_cast<UINT>(startPage);
    m_sheet.Create(this, WS_CHILD | WS_VISIBLE | WS_TABSTOP);
}

void CTovikConfigAppDlg::AttachSheetAgent()
{
    if (m_sheet.GetSafeHwnd()) {
        m_sheet.AttachAgent();
    }
}

void CTovikConfigAppDlg::RefreshSheet()
{
    if (m_sheet.GetSafeHwnd()) {
        m_sheet.RefreshPages();
    }
}

int CTovikConfigAppDlg::SheetActivePage() const
{
    // While the sheet does not exist the start page stands in, so closing early does not overwrite
    // the remembered page with another.
    return m_sheet.GetSafeHwnd() ? m_sheet.GetActiveIndex() : m_startPage;
}

void CTovikConfigAppDlg::RefreshIpServerPage()
{
    m_sheet.m_ipServer.Refresh();
}

void CTovikConfigAppDlg::InsertClientMenu()
{
    if (CMenu* bar = GetMenu()) {
        ::InsertClientMenu(*bar, m_clientMenu, this);
    }
}

void CTovikConfigAppDlg::LaunchClient(UINT id)
{
    ::LaunchClient(m_clientMenu, id, this);
}

void CTovikConfigAppDlg::ShowAboutBox()
{
    CAboutDlg about(this);
    about.DoModal();
}

void CTovikConfigAppDlg::ShowServerProperties()
{
    CServerProps properties(this);
    properties.SetAgent(g_pConfigAgent);
    // Points to a local dialog while its modal loop runs, so that OnServerShuttingDown can close
    // it from there; cleared before the object goes.
    m_pServerProps = &properties;
    properties.DoModal();
    m_pServerProps = nullptr;
}

void CTovikConfigAppDlg::CloseServerProperties()
{
    if (m_pServerProps && m_pServerProps->GetSafeHwnd()) {
        // Sent and not posted: the dialog has dealt with the request before the caller goes on to
        // drop the server.
        m_pServerProps->SendMessage(WM_CLOSE);
    }
}

// ---- The connection ----

CString CTovikConfigAppDlg::GetLocalMachineName() const
{
    // Room for a computer name of 15 characters and its NUL. strnlen keeps the read inside the
    // buffer, and a failed call gives an empty name.
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    if (!m_services.computerName(buffer, &size)) {
        return CString();
    }
    return CString(std::string(buffer, strnlen(buffer, sizeof buffer)).c_str());
}

HRESULT CTovikConfigAppDlg::ConnectToServerOrReport(const CString& name)
{
    m_restartAfterCrash = false; // a connection asked for takes over from the restarts
    return Connect(name, true);
}

// Drops the old connection, then creates, waits and subscribes; the window shows a connection only
// after these steps have succeeded. With report a failure brings a message box and E_FAIL, without
// it just a trace line and the real code. What a failed attempt had set up stays until the next
// DisconnectFromServer, with which each new attempt begins.
HRESULT CTovikConfigAppDlg::Connect(const CString& name, bool report)
{
    // Stopped first, so that no timer starts another attempt while this one waits or shows its
    // message. Callers that want a further try set it again.
    KillTimer(pollTimerId);
    DisconnectFromServer();
    UpdateServerMenu(TRUE);

    auto failed = [&](HRESULT hr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        platform::traceStep("no server on " + std::string(static_cast<LPCTSTR>(name)) + ", HR = " + code);
        if (!report) {
            return hr;
        }
        CString text;
        text.Format(IDS_SERVER_NOT_FOUND, static_cast<LPCTSTR>(name), static_cast<unsigned>(hr));
        // With why, where it is known.
        std::string why = hr == REGDB_E_CLASSNOTREG ? Zelk::serverNotRegisteredText() : errorDescription();
        // The connection broke while WaitForServerRunning waited; the bare code would not tell the
        // user that the server itself had ended.
        if (why.empty() && hr == RPC_E_DISCONNECTED && m_serverCannotStart) {
            why = "ZelkServer ended before it ran";
        }
        if (!why.empty()) {
            text += CString((". " + why).c_str());
        }
        // A connection that never came up is not one that goes down: its end starts no search
        // for a new server.
        if (m_connection != 0) {
            Com::Rpc::forgetEnd(m_connection);
            m_connection = 0;
        }
        MessageBox(text, loadString(IDS_ERROR_CAPTION), MB_ICONERROR);
        return E_FAIL;
    };
    // Clears what an earlier call left, so that errorDescription gives the reason for this failure
    // and not an old one.
    SetErrorInfo(0, nullptr);
    HRESULT hr = ConnectToServer(name);
    if (FAILED(hr)) {
        return failed(hr);
    }
    hr = AdviseServerEvents();
    if (FAILED(hr)) {
        return failed(hr);
    }
    // Stays true for the rest of the dialog's life: it ends the retrying of a first connection and
    // makes a closing signal count as a normal end.
    m_everConnected = true;
    AttachSheetAgent();
    UpdateTitle(TitleState::connected);
    UpdateServerMenu(FALSE);
    // What happened before the subscription brought no event, so the state and the counts are read
    // once here.
    OnServerStatusChanged();
    UpdateCounts();
    if (m_headlessLists) {
        HeadlessLists::say(connectedLine(name));
    }
    OnListsChanged();
    platform::traceStep("connected to the server on " + std::string(static_cast<LPCTSTR>(name)));
    return S_OK;
}

void CTovikConfigAppDlg::RestartAfterCrash()
{
    KillTimer(pollTimerId);
    if (SUCCEEDED(Connect(GetLocalMachineName(), false))) {
        m_restartAfterCrash = false;
        return;
    }
    // A failed attempt may have got as far as holding the server, so it is cleared away.
    // m_restartAfterCrash stays set, and the next tick comes back here.
    DisconnectFromServer();
    UpdateServerMenu(TRUE);
    UpdateCounts();
    SetTimer(pollTimerId, pollMilliseconds);
}

HRESULT CTovikConfigAppDlg::ConnectToServer(const CString& name)
{
    MULTI_QI query{&IID_ITovikServer, nullptr, S_OK};
    HRESULT hr = m_services.createInstanceEx(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                             nullptr, 1, &query);
    // Final: a server that ended without serving, and a denied access (a state root of another
    // user's, a folder that cannot be made private), which trying again never mends.
    m_serverCannotStart = hr == CO_E_SERVER_EXEC_FAILURE || hr == E_ACCESSDENIED;
    // The outcome stands in two places, the call's own result and that of the one interface asked
    // for. The first failure is returned, and success without a pointer becomes E_NOINTERFACE.
    if (FAILED(hr) || FAILED(query.hr) || !query.pItf) {
        if (query.pItf) {
            query.pItf->Release();
        }
        m_strServerName = loadString(IDS_NO_SERVER_CONNECTED);
        return FAILED(hr) ? hr : (FAILED(query.hr) ? query.hr : E_NOINTERFACE);
    }
    Com::Ref<IUnknown> created;
    // Takes over the reference that the activation returned, without adding one.
    created.attach(query.pItf);
    hr = created->QueryInterface(&m_server);
    if (FAILED(hr)) {
        return hr;
    }
    m_strServerName = name;
    m_stopAnnounced = false;
    m_connection = Com::Rpc::newConnectionNumber();
    // Asked for before the wait below, so that a server dying during its start is noticed too. The
    // closing message carries the number of its connection, by which OnConnectionClosed can ignore
    // an old one.
    Com::Rpc::tellEndTo(m_connection, m_hWnd, connectionClosedMessage);
    // A server that ends without its stop event is noticed through its connection.
    Com::Rpc::followEnd(m_server.get(), m_connection);

    hr = m_server->WaitForServerRunning(serverStartLimitMs);
    if (FAILED(hr)) {
        m_serverCannotStart = true; // it failed its start, ended in it, or did not run in time
        return hr;
    }
    // Set only once the server runs. The global holds no reference of its own: m_server keeps the
    // object alive, and DisconnectFromServer clears both together.
    g_pTovikServer = m_server.get();
    const CString clientName = loadString(IDS_CONFIG_TITLE);
    m_pRegisterHelper = std::make_unique<ClientRegisterHelper>(clientName, m_services);
    m_pRegisterHelper->Register();
    CreateConfigAgent();
    return S_OK;
}

HRESULT CTovikConfigAppDlg::CreateConfigAgent()
{
    if (!m_server) {
        return E_FAIL;
    }
    Com::OwnedBstr className(SysAllocString(u"Brevanta.TovikConfigAgent.1"));
    Com::Ref<ITovikComponent> component;
    HRESULT hr = Checked(m_server->ComponentCreate(className.get(), -1, &m_agentObjectId, &component));
    if (FAILED(hr)) {
        return hr;
    }
    if (!component) {
        return E_POINTER;
    }
    // This reference belongs to the global pointer, so it must be released by hand, as
    // DisconnectFromServer does.
    return component->QueryInterface(&g_pConfigAgent);
}

HRESULT CTovikConfigAppDlg::AdviseServerEvents()
{
    if (!m_server) {
        return E_FAIL;
    }
    HRESULT hr = m_server->QueryInterface(&m_container);
    if (FAILED(hr)) {
        m_container.reset();
        return hr;
    }
    hr = m_container->FindConnectionPoint(IID_ITovikServerEvents, &m_connectionPoint);
    if (FAILED(hr)) {
        m_connectionPoint.reset();
        m_container.reset();
        return hr;
    }
    // The cast below relies on the interface map: its one part is the sink, so that is what a
    // request for IUnknown finds.
    LPUNKNOWN sink = GetInterface(&IID_IUnknown);
    if (!sink) {
        m_connectionPoint.reset();
        return E_NOINTERFACE;
    }
    // Made at the first subscription and used again by later ones, since it depends on the dialog
    // and not on a server.
    if (!m_relay) {
        m_relay.attach(new ServerEventRelay(static_cast<ITovikServerEvents*>(sink)));
    }
    hr = m_connectionPoint->Advise(m_relay.get(), &m_adviseCookie);
    if (FAILED(hr)) {
        MessageBox(_T("IConnectionPoint::Advise failed"), _T("Warning"), MB_ICONWARNING);
        m_connectionPoint.reset();
        // No subscription exists, so neither the point nor a cookie may remain for
        // DisconnectFromServer to use.
        m_adviseCookie = 0;
    }
    return hr;
}

HRESULT CTovikConfigAppDlg::DisconnectFromServer()
{
    // Nothing said here posts "server gone": the connection is being let go of anyway.
    m_disconnecting = true;
    HRESULT result = S_OK;
    try {
        // These calls need the server, so they come before the references are dropped. An
        // exception skips the rest of them and turns the result into E_FAIL, but the local
        // clearing below still happens. With nothing connected the whole method passes through
        // without a call.
        if (m_server) {
            m_server->ComponentRemove(m_agentObjectId);
            m_agentObjectId = 0;
            if (m_pRegisterHelper) {
                m_pRegisterHelper->UnRegister();
                m_pRegisterHelper.reset();
            }
        }
        if (m_connectionPoint) {
            m_connectionPoint->Unadvise(m_adviseCookie);
            m_adviseCookie = 0;
        }
    } catch (...) {
        result = E_FAIL;
    }
    m_pRegisterHelper.reset();
    m_connectionPoint.reset();
    m_container.reset();
    // Released before the server, from which the agent came; the null tells UpdateCounts that
    // there is no server.
    if (g_pConfigAgent) {
        g_pConfigAgent->Release();
        g_pConfigAgent = nullptr;
    }
    m_agentObjectId = 0;
    m_server.reset();
    g_pTovikServer = nullptr;
    if (m_connection != 0) {
        // The end of a connection given up on purpose must not be reported as a server that went.
        Com::Rpc::forgetEnd(m_connection);
    }
    m_connection = 0;
    m_disconnecting = false;
    return result;
}

// Several signs can tell of the same end: the stopping event, a failed call and the closed
// connection. Each posts a command here, and the number queued with it lets the handler act once.
void CTovikConfigAppDlg::PostServerGone()
{
    if (m_bClosing || m_disconnecting || m_connection == 0 || !m_hWnd) {
        return;
    }
    // Say connection 3 is reported twice, so 3 and 3 are queued. The first command disconnects,
    // which sets m_connection to 0; the second takes its 3, finds it different and returns.
    m_goneCommands.push_back(m_connection);
    PostMessage(WM_COMMAND, ID_SERVER_SHUTTING_DOWN, 0);
}

// Wraps calls to the server so that a broken connection is noticed where it first shows. The
// result passes through unchanged, and the clearing up comes later by message, so the caller can
// finish with its pointers.
HRESULT CTovikConfigAppDlg::Checked(HRESULT hr)
{
    if (hr == RPC_E_DISCONNECTED) {
        PostServerGone();
    }
    return hr;
}

LRESULT CTovikConfigAppDlg::OnConnectionClosed(WPARAM, LPARAM connection)
{
    // A message from an earlier connection may still be waiting after a new one was made; its
    // number no longer matches.
    if (static_cast<uint32_t>(connection) == m_connection) {
        PostServerGone();
    }
    return 0;
}

std::string CTovikConfigAppDlg::connectedLine(const CString& name)
{
    return "ZelkConfigApp: connected to the ZELK Server '" + std::string(static_cast<LPCTSTR>(name)) + "'";
}

// ---- The sink ----

COM_NESTED_UNKNOWN(CTovikConfigAppDlg, TovikServerSink)

HRESULT CTovikConfigAppDlg::XTovikServerSink::ServerEvent(enServerEvent event, SHORT first, SHORT second)
{
    METHOD_PROLOGUE(CTovikConfigAppDlg, TovikServerSink)
    if (pThis->m_bClosing) {
        return S_OK;
    }
    const UINT command = CommandForEvent(event);
    if (command == ID_SERVER_SHUTTING_DOWN) {
        // Set before the command is posted: the handler takes a missing announcement for a crash
        // and would start a new server.
        pThis->m_stopAnnounced = true;
        pThis->PostServerGone();
    } else if (command != 0) {
        pThis->PostMessage(WM_COMMAND, command, 0);
    }
    if (pThis->m_headlessLists && pThis->m_headlessLists->note(event, first, second)) {
        pThis->PostMessage(WM_COMMAND, ID_LISTS_CHANGED, 0);
    }
    return S_OK;
}

HRESULT CTovikConfigAppDlg::XTovikServerSink::TextMessage(BSTR)
{
    return S_OK;
}

// ---- Menu, title, counts ----

void CTovikConfigAppDlg::UpdateServerMenu(BOOL notConnected)
{
    CMenu* bar = GetMenu();
    if (!bar) {
        return;
    }
    // The "&Server" popup is the one holding the stop or start command, wherever it stands.
    for (int i = 0; i < bar->GetMenuItemCount(); ++i) {
        CMenu* popup = bar->GetSubMenu(i);
        if (!popup) {
            continue;
        }
        // GetMenuState answers -1 for an id that the popup does not hold.
        const bool holdsStop = popup->GetMenuState(ID_STOP_SERVER, MF_BYCOMMAND) != UINT(-1);
        const bool holdsStart = popup->GetMenuState(ID_START_SERVER, MF_BYCOMMAND) != UINT(-1);
        if (!holdsStop && !holdsStart) {
            continue;
        }
        if (notConnected) {
            // The item changes its id along with its text, so the same place in the menu now sends
            // the other command. When the id looked for is not there, nothing changes, and
            // repeated calls with the same state do no harm.
            popup->ModifyMenu(ID_STOP_SERVER, MF_BYCOMMAND | MF_STRING, ID_START_SERVER, loadString(ID_START_SERVER));
            popup->EnableMenuItem(ID_SERVER_PROPERTIES, MF_BYCOMMAND | MF_GRAYED);
        } else {
            popup->ModifyMenu(ID_START_SERVER, MF_BYCOMMAND | MF_STRING, ID_STOP_SERVER, loadString(ID_STOP_SERVER));
            popup->EnableMenuItem(ID_SERVER_PROPERTIES, MF_BYCOMMAND | MF_ENABLED);
        }
        break;
    }
    DrawMenuBar();
}

void CTovikConfigAppDlg::UpdateTitle(TitleState state)
{
    if (state == TitleState::noServer) {
        SetWindowText(loadString(IDS_NO_SERVER_CONNECTED));
    } else {
        CString title;
        title.Format(IDS_TITLE_FORMAT, static_cast<LPCTSTR>(loadString(IDS_CONFIG_TITLE)),
                     static_cast<LPCTSTR>(m_strServerName));
        SetWindowText(title);
    }
}

void CTovikConfigAppDlg::UpdateCounts()
{
    if (!m_statusBar.GetSafeHwnd()) {
        return;
    }
    // Without an agent there is nothing to ask, so the bar shows a halted server and zeros.
    if (!g_pConfigAgent) {
        m_statusBar.SetStatusText(IDS_SERVER_HALTED);
        m_statusBar.SetPhoneCount(0);
        m_statusBar.SetClientCount(0);
        m_statusBar.SetPortCount(0);
        return;
    }
    SHORT count = 0;
    // The first failed read ends the update, and the remaining numbers stay as they were. If the
    // connection broke, Checked has already posted the command that resets them.
    if (FAILED(Checked(g_pConfigAgent->get_ActivePhoneCount(&count)))) {
        return;
    }
    m_statusBar.SetPhoneCount(count);
    if (FAILED(Checked(g_pConfigAgent->get_PortCount(&count)))) {
        return;
    }
    m_statusBar.SetPortCount(count);
    if (FAILED(Checked(g_pConfigAgent->get_ClientCount(&count)))) {
        return;
    }
    m_statusBar.SetClientCount(count);
}

// ---- Placement and closing ----

BOOL CTovikConfigAppDlg::LoadWindowPlacement(RECT& rect, int& page)
{
    HKEY opened = nullptr;
    const std::u16string keyName = afx::toWide(loadString(IDS_PLACEMENT_KEY).str());
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) {
        return FALSE;
    }
    const platform::UniqueRegKey key(opened);
    BOOL read = FALSE;
    // A value is used only at its exact size.
    int32_t edges[4] = {};
    DWORD type = 0;
    DWORD size = sizeof edges;
    const std::u16string windowPos = afx::toWide(loadString(IDS_WINDOWPOS_VALUE).str());
    // The rectangle must also have an area: edges of 100, 100, 900, 700 give a window of 800 by
    // 600, while four zeros are refused and the window is centred.
    if (RegQueryValueExW(key.get(), windowPos.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(edges), &size) ==
            ERROR_SUCCESS &&
        size == sizeof edges && edges[2] > edges[0] && edges[3] > edges[1]) {
        rect = RECT{edges[0], edges[1], edges[2], edges[3]};
        read = TRUE;
    }
    int32_t index = 0;
    // Set again because the query before wrote its own byte count into it.
    size = sizeof index;
    const std::u16string activePage = afx::toWide(loadString(IDS_ACTIVEPAGE_VALUE).str());
    if (RegQueryValueExW(key.get(), activePage.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&index), &size) ==
            ERROR_SUCCESS &&
        size == sizeof index) {
        page = index;
    }
    return read;
}

void CTovikConfigAppDlg::SaveWindowPlacement()
{
    if (!m_hWnd) {
        return;
    }
    // The normal rectangle: a window closed while maximised opens at its size before.
    WINDOWPLACEMENT placement{};
    // The call requires the structure's length to be filled in beforehand.
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(m_hWnd, &placement)) {
        return;
    }
    const RECT& rect = placement.rcNormalPosition;
    HKEY created = nullptr;
    const std::u16string keyName = afx::toWide(loadString(IDS_PLACEMENT_KEY).str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &created, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const platform::UniqueRegKey key(created);
    // Stored as 16 bytes in the order left, top, right, bottom; LoadWindowPlacement refuses a
    // value of another size.
    const int32_t edges[4] = {rect.left, rect.top, rect.right, rect.bottom};
    const int32_t page = SheetActivePage();
    const std::u16string windowPos = afx::toWide(loadString(IDS_WINDOWPOS_VALUE).str());
    const std::u16string activePage = afx::toWide(loadString(IDS_ACTIVEPAGE_VALUE).str());
    RegSetValueExW(key.get(), windowPos.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(edges), sizeof edges);
    RegSetValueExW(key.get(), activePage.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&page), sizeof page);
}

// While an automation object is attached, closing merely hides the window, so the client keeps a
// working dialog behind it.
BOOL CTovikConfigAppDlg::CanExit()
{
    if (m_pAutoProxy) {
        ShowWindow(SW_HIDE);
        return FALSE;
    }
    return TRUE;
}

void CTovikConfigAppDlg::BeginClosing()
{
    // The flag goes first: from here the sink drops events and PostServerGone posts nothing. The
    // placement is saved while the window still exists, so callers end the dialog afterwards.
    m_bClosing = TRUE;
    KillTimer(pollTimerId);
    SaveWindowPlacement();
}

void CTovikConfigAppDlg::OnClose()
{
    if (!CanExit()) {
        return;
    }
    BeginClosing();
    EndDialog(IDCANCEL);
}

void CTovikConfigAppDlg::OnOK()
{
    if (CanExit()) {
        BeginClosing();
        EndDialog(IDOK);
    }
}

void CTovikConfigAppDlg::OnCancel()
{
    if (CanExit()) {
        BeginClosing();
        EndDialog(IDCANCEL);
    }
}

// Skips CanExit, so an attached automation client does not hold up a signal. The result tells
// three cases apart: -1 for a server that could not start, endedNeverConnected when no connection
// was ever made, and IDCANCEL otherwise; the first two become exit status 1.
LRESULT CTovikConfigAppDlg::OnCloseNow(WPARAM failed, LPARAM)
{
    BeginClosing();
    EndDialog(failed ? -1 : m_everConnected ? IDCANCEL : endedNeverConnected);
    return 0;
}

void CTovikConfigAppDlg::OnFileExit()
{
    // Goes the way of the close box, so CanExit has its say here as well.
    PostMessage(WM_CLOSE);
}

// ---- Commands ----

void CTovikConfigAppDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    // The system uses the low four bits of a system command itself, so they are masked off before
    // comparing.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        OnAbout();
        return;
    }
    (void)lParam;
    // Passes the message on with the parameters it came with, which is why lParam is not needed
    // here.
    Default();
}

void CTovikConfigAppDlg::OnAbout()
{
    ShowAboutBox();
}

void CTovikConfigAppDlg::OnStopServer()
{
    if (m_server) {
        // This only asks. The window changes when the server announces its stop or its connection
        // closes.
        Checked(m_server->RequestServerShutdown());
    }
}

void CTovikConfigAppDlg::OnStartServer()
{
    ConnectToServerOrReport(GetLocalMachineName());
}

void CTovikConfigAppDlg::OnServerShuttingDown()
{
    // Each command from PostServerGone has one number waiting, taken in the order of posting. With
    // an empty queue the command is carried out without the comparison.
    if (!m_goneCommands.empty()) {
        const uint32_t connection = m_goneCommands.front();
        m_goneCommands.pop_front();
        if (connection != m_connection) {
            return; // that connection already ended; a newer one may be running
        }
    }
    if (m_bPropertiesOpen) {
        CloseServerProperties();
    }
    // A server that ended without announcing its stop (killed, crashed) is replaced after a
    // moment; one that stopped stays stopped until a server shows again.
    const bool crashed = !m_stopAnnounced;
    platform::traceStep(crashed ? "the server went without its stop; connecting again in " +
                                      std::to_string(restartMilliseconds / 1000) + " s"
                                : "the server went; looking for one every " + std::to_string(pollMilliseconds / 1000) +
                                      " s");
    if (m_headlessLists) {
        HeadlessLists::say(
            "ZelkConfigApp: the ZELK Server '" + std::string(static_cast<LPCTSTR>(m_strServerName)) +
            (crashed ? "' ended without its stop; connecting to a new one" : "' stopped; waiting for one to start"));
    }
    UpdateTitle(TitleState::noServer);
    // The lists show nothing of the server that went, from the moment its state shows.
    if (m_sheet.GetSafeHwnd()) {
        // The pages let go of the server before DisconnectFromServer releases the dialog's own
        // references.
        m_sheet.ReleaseServer();
    }
    DisconnectFromServer();
    UpdateServerMenu(TRUE);
    UpdateCounts();
    OnListsChanged();
    // Decides what the timer does next: after a crash OnTimer connects at once, which starts a
    // server, while after a stop it waits for one to appear. Both use the same timer id, so one
    // replaces the other.
    m_restartAfterCrash = crashed;
    SetTimer(pollTimerId, crashed ? restartMilliseconds : pollMilliseconds);
}

void CTovikConfigAppDlg::OnServerStatusChanged()
{
    enServerStatus status = serverStatusStarting;
    // Stands when there is no server, when the call fails and for a status that the switch does
    // not name.
    UINT text = IDS_SERVER_NOT_CONFIGURED;
    if (m_server && Checked(m_server->get_ServerStatus(&status)) == S_OK) {
        switch (status) {
        case serverStatusStarting: text = IDS_SERVER_STARTING; break;
        case serverStatusRunning: text = IDS_SERVER_RUNNING; break;
        case serverStatusStopping: text = IDS_SERVER_STOPPING; break;
        default: break;
        }
    }
    if (m_statusBar.GetSafeHwnd()) {
        m_statusBar.SetStatusText(text);
    }
}

void CTovikConfigAppDlg::OnCountsChanged()
{
    UpdateCounts();
}

void CTovikConfigAppDlg::OnListsChanged()
{
    if (m_headlessLists) {
        // The full update covers what the waiting timer would have read.
        KillTimer(listsTimerId);
        m_headlessLists->update(m_server.get());
    }
}

void CTovikConfigAppDlg::OnListEvents()
{
    if (m_headlessLists && m_headlessLists->anythingNoted()) {
        // Setting a running timer again restarts its time, so a burst of events leads to one read
        // after the last of them.
        SetTimer(listsTimerId, HeadlessLists::settleMilliseconds);
    }
}

void CTovikConfigAppDlg::OnLaunchClient(UINT id)
{
    LaunchClient(id);
}

void CTovikConfigAppDlg::OnRefresh()
{
    RefreshSheet();
    UpdateCounts();
}

void CTovikConfigAppDlg::OnIpServerChanged()
{
    RefreshIpServerPage();
}

void CTovikConfigAppDlg::OnServerProperties()
{
    // Stays set while the modal dialog is open; OnServerShuttingDown can run inside that loop and
    // looks at it.
    m_bPropertiesOpen = TRUE;
    ShowServerProperties();
    m_bPropertiesOpen = FALSE;
}

void CTovikConfigAppDlg::OnServerSelectedCombo(LPCTSTR name)
{
    CWaitCursor wait;
    ConnectToServerOrReport(name);
}

void CTovikConfigAppDlg::OnServerSelectedButton(LPCTSTR name)
{
    CWaitCursor wait;
    // Brings the combo box into line with the name chosen through the button, where the template
    // has one.
    if (m_serverCombo.GetSafeHwnd()) {
        m_serverCombo.SetServerName(name);
    }
    ConnectToServerOrReport(name);
}

void CTovikConfigAppDlg::OnTimer(UINT_PTR id)
{
    if (id == listsTimerId) {
        // A window timer repeats until it is killed, and the noted changes are to be read once.
        KillTimer(listsTimerId);
        if (m_headlessLists) {
            m_headlessLists->readNoted(m_server.get());
        }
        return;
    }
    if (id != pollTimerId) {
        return;
    }
    // The order decides between three kinds of waiting: replacing a crashed server, then repeating
    // a first connection that never succeeded, and otherwise looking for a server that someone
    // else starts.
    if (m_restartAfterCrash) {
        RestartAfterCrash();
        return;
    }
    if (m_retryUntilConnected && !m_everConnected) {
        const CString name = GetLocalMachineName();
        if (SUCCEEDED(Connect(name, false))) {
            if (!m_headlessLists) { // which said it with the lists
                std::fprintf(stderr, "%s\n", connectedLine(name).c_str());
                std::fflush(stderr);
            }
        } else if (!m_bClosing) {
            // Connect stopped the timer, so it has to be set for the next try, but not once
            // closing has begun.
            SetTimer(pollTimerId, pollMilliseconds);
        }
        return;
    }
    // Looks for the server's window before connecting, because connecting would itself start a
    // server that the user had stopped.
    if (m_services.findWindow(TovikTaskWindowClass, nullptr)) {
        KillTimer(pollTimerId);
        ConnectToServerOrReport(GetLocalMachineName());
    }
}

// ---- Layout and painting ----

void CTovikConfigAppDlg::OnSize(UINT type, int cx, int cy)
{
    Default();
    // A minimised window reports no useful client size, and laying out for it would squeeze the
    // children.
    if (type == SIZE_MINIMIZED) {
        return;
    }
    Layout(cx, cy);
}

// Places things from the outside in: status bar, sheet, tab control, current page. It stops
// quietly at the first one that does not exist yet. In a client area of 400 by 300 with a bar 22
// high and no visible combo box, the bar goes to y = 278 and the sheet becomes 396 wide and 300 -
// 22 - 4 = 274 high.
void CTovikConfigAppDlg::Layout(int cx, int cy)
{
    if (!m_statusBar.GetSafeHwnd()) {
        return;
    }
    RECT bar{};
    m_statusBar.GetWindowRect(&bar);
    const int barHeight = bar.bottom - bar.top;
    m_statusBar.MoveWindow(0, cy - barHeight, cx, barHeight);

    CWnd* sheet = SheetWindow();
    if (!sheet || !sheet->GetSafeHwnd()) {
        return;
    }
    int top = 4;
    if (m_serverCombo.GetSafeHwnd() && m_serverCombo.IsWindowVisible()) {
        RECT combo{};
        m_serverCombo.GetClientRect(&combo);
        // With a visible selector the sheet starts 16 pixels below its height: 20 gives 36.
        top = combo.bottom + 16;
    }
    const int sheetWidth = cx - 4;
    const int sheetHeight = cy - barHeight - top;
    sheet->MoveWindow(0, top, sheetWidth, sheetHeight);

    HWND tab = reinterpret_cast<HWND>(sheet->SendMessage(PSM_GETTABCONTROL));
    if (!tab) {
        return;
    }
    const POINT tabTopLeft = originIn(tab, sheet->m_hWnd);
    // Continuing with a sheet of 396 by 274 and a tab control at (6, 6), the tabs get 386 by 264,
    // leaving 4 pixels at the right and bottom.
    const int tabWidth = sheetWidth - 4 - tabTopLeft.x;
    const int tabHeight = sheetHeight - 4 - tabTopLeft.y;
    ::MoveWindow(tab, tabTopLeft.x, tabTopLeft.y, tabWidth, tabHeight, TRUE);

    HWND page = reinterpret_cast<HWND>(sheet->SendMessage(PSM_GETCURRENTPAGEHWND));
    if (!page) {
        return;
    }
    const POINT pageTopLeft = originIn(page, sheet->m_hWnd);
    const int rows = static_cast<int>(::SendMessageW(tab, TCM_GETROWCOUNT, 0, 0));
    // The page starts below the tab rows, so it moves down when the tabs wrap. One row of 18
    // pixels with the tabs at y = 6 gives 28, and the page is then 264 - 28 = 236 high.
    const int pageTop = rows * GetSystemMetrics(SM_CYSIZE) + tabTopLeft.y + 4;
    ::MoveWindow(page, pageTopLeft.x, pageTop, tabWidth - pageTopLeft.x, tabHeight - pageTop, TRUE);
}

void CTovikConfigAppDlg::OnPaint()
{
    RECT client{};
    GetClientRect(&client);
    if (IsIconic(m_hWnd)) {
        // The window's icon, centred.
        PAINTSTRUCT paint;
        // BeginPaint also marks the area as painted; without it the system would go on sending
        // WM_PAINT.
        HDC context = BeginPaint(m_hWnd, &paint);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
        // The added 1 rounds an odd remainder up: an icon of 32 in a width of 37 starts at 3, and
        // in 36 at 2.
        DrawIcon(context, (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2,
                 (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
        EndPaint(m_hWnd, &paint);
        return;
    }
    Layout(client.right, client.bottom);
    // The default painting comes first and ends the paint request; the two lines are then drawn
    // over it through a separate device context.
    Default();
    // Two lines across the top, from right to left: the context's pen, then a white one below.
    HDC context = ::GetDC(m_hWnd);
    if (!context) {
        return;
    }
    MoveToEx(context, client.right, 0, nullptr);
    LineTo(context, 0, 0);
    HGDIOBJ previous = SelectObject(context, GetStockObject(WHITE_PEN));
    MoveToEx(context, client.right, 1, nullptr);
    LineTo(context, 0, 1);
    // The old pen goes back before the context is released. The white pen is a stock object and
    // needs no deleting.
    SelectObject(context, previous);
    ::ReleaseDC(m_hWnd, context);
}

HCURSOR CTovikConfigAppDlg::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(m_hIcon);
}
