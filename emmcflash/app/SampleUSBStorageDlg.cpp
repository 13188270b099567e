/*
 * Runs the main dialog: it keeps a live table of disks, loads XML definitions into m_plan and, on
 * Download, writes the plan to the chosen disk or starts the phone repair. m_devices is the store
 * behind the owner-data list, so its rows, the list's count and the selection mark have to change
 * together. Device notifications arrive whenever messages are pumped, also during message boxes
 * and transfers, so a disk is followed by its device path and not by its row number. The port view
 * depends on the server connection, which OnServerEnd and the server timer restore.
 */
#include "SampleUSBStorageDlg.h"

#include "ui/ShownPath.h"

#include "AppCmdLine.h"
#include "BuildParams.h"
#include "DeviceIoController.h"
#include "DeviceTable.h"
#include "DirDialog.h"
#include "DloadSwitch.h"
#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ExVisitor.h"
#include "Gui/FileDlg.h"
#include "ImageOutput.h"
#include "PandryDialog.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"
#include "ReportRichEdit.h"
#include "Resource.h"
#include "SampleUSBStorageApp.h"
#include "SelectPhone.h"
#include "TargetDevice.h"

#include "com/ComError.h"
#include "ui/Gdi.h"
#include "win32/LastError.h"
#include "win32/ScopeExit.h"
#include "win32/files/FileApi.h"
#include "win32/files/PathSplit.h"
#include "win32/process/DebugOutput.h"
#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include <optional>
#include <string>
#include <utility>

namespace {

// OnInitDialog reads this section and DestroyWindow writes it back, so both must use the same key
// names.
constexpr const char16_t* profileSection = u"Init";
constexpr uint32_t longestWait = 120000;
constexpr const char16_t* definitionFilter = u"XML Files (*.xml)|*.xml|All Files (*.*)|*.*||";

// The order is a contract: a caption's position is the column number that OnGetDispInfoDeviceList
// passes to GetColumnText.
const char16_t* const deviceColumns[] = {u"friendly name", u"dev path", u"dev nbr", u"drive",     u"volume",
                                         u"removal",       u"size",     u"status",  u"bytes/sect"};

// The file name and extension of a path, whichever separator it uses.
CString FileNameOf(const CString& path)
{
    const platform::PathParts parts = platform::splitPath(path.str());
    return CString((parts.name + parts.extension).c_str());
}

// A time-out of the profile, compared unsigned: 0 gives 1, above 120000 gives 120000.
uint32_t ClampedWait(uint32_t value)
{
    if (value == 0) {
        return 1;
    }
    // A stored -1 arrives here as 4294967295 and so takes the cap as well.
    return value > longestWait ? longestWait : value;
}

CWinApp& App()
{
    return *AfxGetApp();
}

// Runs one loader's work: its failures are message boxes; answers whether it completed.
template<class Work>
bool RunLoader(Work work)
{
    // No exception leaves this function. What the work had changed before it failed stays changed,
    // so a caller that needs all or nothing, such as LoadRawProgram, must undo it on false.
    try {
        work();
        return true;
    } catch (const CExParsePartition& failure) {
        AfxMessageBox(failure.GetMessage().c_str());
    } catch (const CExVisitor& failure) {
        AfxMessageBox(failure.m_message.c_str());
    } catch (...) {
        AfxMessageBox(u"Unknown exception");
    }
    return false;
}

// Parses and checks a definition file into the root, the check's lines going to the report.
void ParseAndCheck(CElemStoreRoot& root, const Lang::String& path, CReportSpaceAllocator& report)
{
    // The parse fills the root, and the check then visits what it holds, so the order is fixed.
    // Failures of both leave as exceptions, which the callers turn into messages through
    // RunLoader.
    CParsePartitionDef walker;
    root.Parse(walker, path);
    CElemStoreVisitorCheck check(&report);
    root.Visit(check, 0);
}

// The interface name of a device-interface record, read no further than the record's size.
CString InterfaceName(const DEV_BROADCAST_DEVICEINTERFACE_W& record)
{
    // The name starts 28 bytes into the record, so a size of 48 leaves 20 bytes, or 10 characters.
    // The subtraction is unsigned: the caller must have checked that the size covers the
    // structure, as OnDeviceChange does. A name without a terminator ends at the record's end.
    const size_t room = (record.dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(WCHAR);
    const WCHAR* name = record.dbcc_name;
    size_t length = 0;
    while (length < room && name[length] != 0) {
        ++length;
    }
    return CString(Lang::String(name, length).c_str());
}

// The controls that follow the dialog's size past its template's, and how: the log takes the
// room in both directions, the device list, the progress bars and the search paths' edits its
// width, the progress bars and the buttons below them stay at the bottom, the buttons at the
// right margin (those of the top row and the search paths' too). Every other control keeps its
// place.
struct Follower {
    int id;
    bool moveRight; // moves with the right edge
    bool widen;     // widens with it
    bool moveDown;  // moves with the bottom edge
    bool heighten;  // grows with it
};
// Each id stands here once, because OnSize takes the first entry with the id it looks for. The two
// horizontal flags use the extra width and the two vertical ones the extra height, independently
// of each other.
constexpr Follower followers[] = {
    {IDC_ENTER_DOWNLOAD_MODE, true, false, false, false}, {IDC_PANDRY, true, false, false, false},
    {IDC_SEARCH_PATH1, false, true, false, false},        {IDC_SEARCH_PATH2, false, true, false, false},
    {IDC_BROWSE_SEARCH_PATH2, true, false, false, false}, {IDC_SEARCH_PATH3, false, true, false, false},
    {IDC_BROWSE_SEARCH_PATH3, true, false, false, false}, {IDC_DEVICE_LIST, false, true, false, false},
    {IDC_STATUS_LOG, false, true, false, true},           {IDC_ITEM_PROGRESS, false, true, true, false},
    {IDC_OVERALL_PROGRESS, false, true, true, false},     {IDC_DOWNLOAD, true, false, true, false},
    {IDC_CANCEL_OPERATION, true, false, true, false},     {IDOK, true, false, true, false},
};

} // namespace

// Both mode boxes share OnModeChanged, since what is enabled depends on the two together. WM_USER
// + 1 carries a reason in wParam and a device number in lParam, as OnDeviceUpdate reads them.
BEGIN_MESSAGE_MAP(SampleUSBStorageDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_NOTIFY(LVN_GETDISPINFOW, IDC_DEVICE_LIST, OnGetDispInfoDeviceList)
ON_NOTIFY(LVN_ODFINDITEMW, IDC_DEVICE_LIST, OnOwnerDataNotify)
ON_NOTIFY(LVN_ODCACHEHINT, IDC_DEVICE_LIST, OnOwnerDataNotify)
ON_WM_DESTROY()
ON_WM_DEVICECHANGE()
ON_NOTIFY(NM_CLICK, IDC_DEVICE_LIST, OnClickDeviceList)
ON_WM_TIMER()
ON_WM_SIZE()
ON_MESSAGE(WM_USER + 1, OnDeviceUpdate)
ON_MESSAGE(SampleUSBStorageDlg::serverEndMessage, OnServerEnd)
ON_BN_CLICKED(IDC_LOAD_RAW_PROGRAM, OnLoadRawProgram)
ON_BN_CLICKED(IDC_DOWNLOAD, OnDownload)
ON_BN_CLICKED(IDC_CANCEL_OPERATION, OnCancelOperation)
ON_CONTROL(CBN_SELENDOK, IDC_COMBO_1009, OnSelEndOk1009)
ON_BN_CLICKED(IDC_USE_SEARCH_PATH2, OnSearchPath2Check)
ON_BN_CLICKED(IDC_USE_SEARCH_PATH3, OnSearchPath3Check)
ON_BN_CLICKED(IDC_BROWSE_SEARCH_PATH2, OnBrowseSearchPath2)
ON_BN_CLICKED(IDC_BROWSE_SEARCH_PATH3, OnBrowseSearchPath3)
ON_BN_CLICKED(IDC_ENTER_DOWNLOAD_MODE, OnEnterDownloadMode)
ON_BN_CLICKED(IDC_LOAD_PATCH, OnLoadPatch)
ON_BN_CLICKED(IDC_PANDRY, OnPandry)
ON_BN_CLICKED(IDC_REPAIR, OnModeChanged)
ON_BN_CLICKED(IDC_UPGRADE, OnModeChanged)
ON_BN_CLICKED(IDC_LOAD_BUILD_CONTENTS, OnLoadBuildContents)
END_MESSAGE_MAP()

SampleUSBStorageDlg::SampleUSBStorageDlg(CWnd* parent)
    : CDialog(IDD_SAMPLEUSBSTORAGE_DIALOG, parent), m_status(&m_log), m_kessory(new Kessory)
{
    LinkDialogResources();
    // The cancel event is a manual-reset one: once set it stays set, so every later check of a
    // running job sees it. The other two reset themselves, so one signal releases one wait.
    m_hCancelEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_hArrivalEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hUpdateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hIcon = LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
}

SampleUSBStorageDlg::~SampleUSBStorageDlg()
{
    // The engine goes before the events it may still set.
    m_kessory->InternalRelease();
    m_hCancelEvent.reset();
    m_hArrivalEvent.reset();
    m_hUpdateEvent.reset();
}

Com::Ref<ITovikServer> SampleUSBStorageDlg::GetServer() const
{
    // Null both when the application is of another class and when no server is connected; callers
    // must be ready for it.
    auto* app = dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp());
    return app ? app->GetServer() : nullptr;
}

void SampleUSBStorageDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DEVICE_LIST, m_deviceList);
    DDX_Control(dx, IDC_DOWNLOAD, m_download);
    DDX_Control(dx, IDC_CANCEL_OPERATION, m_cancel);
    DDX_Control(dx, IDC_ITEM_PROGRESS, m_itemProgress);
    DDX_Control(dx, IDC_OVERALL_PROGRESS, m_overallProgress);
    DDX_Control(dx, IDC_STATUS_LOG, m_log);
    DDX_Control(dx, IDC_PORT_VIEW, m_portView);
    DDX_Text(dx, IDC_FLASH_PROGRAMMER, m_strFlashProgrammer);
    // The length check must directly follow the text exchange of the same edit, because it applies
    // to the control exchanged last.
    DDV_MaxChars(dx, m_strFlashProgrammer, 255);
    DDX_Text(dx, IDC_BOOT_IMAGE, m_strBootImage);
    DDV_MaxChars(dx, m_strBootImage, 255);
    DDX_Check(dx, IDC_TRUSTED_MODE, m_bTrustedMode);
    DDX_Check(dx, IDC_NV_BACKUP, m_bNvBackup);
    DDX_Text(dx, IDC_SPC, m_strSpc);
    DDV_MaxChars(dx, m_strSpc, 6);
    DDX_Check(dx, IDC_REPAIR, m_bRepair);
    DDX_Check(dx, IDC_UPGRADE, m_bUpgrade);
}

BOOL SampleUSBStorageDlg::OnInitDialog()
{
    m_searchPath2Edit.SubclassDlgItem(IDC_SEARCH_PATH2, this);
    m_searchPath3Edit.SubclassDlgItem(IDC_SEARCH_PATH3, this);

    CWinApp& app = App();
    // The fields are filled before CDialog::OnInitDialog, which copies them into the controls.
    // Only the file name of a stored path is shown: "C:\images\a.hex" gives "a.hex".
    m_strFlashProgrammer = FileNameOf(app.GetProfileString(profileSection, u"Flash Prg", u"ULVANE.HEX"));
    m_strBootImage = FileNameOf(app.GetProfileString(profileSection, u"Boot Image", u"torvane.mbn"));
    const auto trust = static_cast<int>(app.GetProfileInt(profileSection, u"Trust Boot", 1));
    // Compared as a signed number: 1 and above tick the box, while 0 and a stored -1 leave it
    // clear.
    m_bTrustedMode = trust >= 1 ? 1 : 0;

    CDialog::OnInitDialog();
    // Must run while the controls still stand where the template put them. Until it has run,
    // m_layout is empty and OnSize moves nothing.
    RememberLayout();

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    // Without a device and with width 0, a Rich Edit control wraps its lines at the window's edge.
    m_log.SetTargetDevice(nullptr, 0);

    // The device list's columns, each widened by the width of its caption.
    m_deviceList.SetExtendedStyle(m_deviceList.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    int column = 0;
    for (const char16_t* caption : deviceColumns) {
        m_deviceList.InsertColumn(column++, caption, LVCFMT_LEFT);
    }
    if (HDC context = GetDC(m_deviceList.m_hWnd)) {
        column = 0;
        for (const char16_t* caption : deviceColumns) {
            SIZE extent{};
            GetTextExtentPoint32W(context, caption, static_cast<int>(std::char_traits<char16_t>::length(caption)),
                                  &extent);
            // A column 50 wide with a caption of 40 becomes 90. That width is also kept as the
            // column's minimum for FitDeviceColumns.
            m_deviceList.SetColumnWidth(column, m_deviceList.GetColumnWidth(column) + extent.cx);
            m_deviceColumnWidths.push_back(m_deviceList.GetColumnWidth(column));
            ++column;
        }
        ReleaseDC(m_deviceList.m_hWnd, context);
    }

    RebuildDeviceList();
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
    // Arrivals and removals of disk interfaces now reach OnDeviceChange through this window. The
    // handle is kept because OnDestroy has to unregister it.
    m_hDevNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    // An empty remembered path is passed because the profile's search paths are read further down.
    // They are shown later, when the user ticks the box.
    ShowSearchPath(IDC_USE_SEARCH_PATH2, IDC_SEARCH_PATH2, IDC_BROWSE_SEARCH_PATH2, m_bSearchPath2Used, CString());
    ShowSearchPath(IDC_USE_SEARCH_PATH3, IDC_SEARCH_PATH3, IDC_BROWSE_SEARCH_PATH3, m_bSearchPath3Used, CString());

    const CString port = app.GetProfileString(profileSection, u"Port", u"");
    try {
        Com::Ref<ITovikServer> server = GetServer();
        m_portView.SetServer(server.get(), port, 1, 1);
        m_portView.SetFollow(1);
    } catch (CException* e) {
        // The port view shows no port; the dialog starts all the same.
        e->Delete();
    }
    if (auto* program = dynamic_cast<CSampleUSBStorageApp*>(&app)) {
        // From here on the end of the connection is reported to OnServerEnd; OnDestroy withdraws
        // the window again.
        program->GetServerClient().NotifyServerEnd(m_hWnd, serverEndMessage);
    }

    m_strSearchPath2 = app.GetProfileString(profileSection, u"Path 2", u"");
    m_strSearchPath3 = app.GetProfileString(profileSection, u"Path 3", u"");
    // A missing key gives 60000, a stored 0 gives 1 and a stored 300000 gives 120000.
    m_firstArrivalTimeout = ClampedWait(app.GetProfileInt(profileSection, u"FIRST_DEVICE_WAIT_TIMEOUT_MS", 60000));
    m_lingerTime = ClampedWait(app.GetProfileInt(profileSection, u"NEXT_DEVICE_LINGER_TIME_MS", 10000));
    return TRUE;
}

void SampleUSBStorageDlg::RememberLayout()
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_layoutSize = SIZE{client.right, client.bottom};
    // Emptied first, so that a second call replaces the recorded places and does not double them.
    m_layout.clear();
    for (const Follower& follower : followers) {
        HWND control = ::GetDlgItem(m_hWnd, follower.id);
        RECT rect{};
        // A control that does not exist is left out, so OnSize goes through recorded controls
        // alone.
        if (!control || !::GetWindowRect(control, &rect)) {
            continue;
        }
        POINT origin{0, 0}; // in the dialog's client area
        MapWindowPoints(control, m_hWnd, &origin, 1);
        // The window rectangle gives the size and the mapped point the place: a control from
        // (300,200) to (400,230) on the screen, mapped to (20,50), is kept as (20,50) to (120,80).
        m_layout.emplace_back(follower.id, RECT{origin.x, origin.y, origin.x + rect.right - rect.left,
                                                origin.y + rect.bottom - rect.top});
    }
}

void SampleUSBStorageDlg::OnSize(UINT type, int cx, int cy)
{
    Default();
    // A minimised window has no useful size, and size messages can come before OnInitDialog has
    // recorded the layout.
    if (type == SIZE_MINIMIZED || m_layout.empty()) {
        return;
    }
    // Never smaller than the template: a smaller window scrolls over it.
    const int dx = std::max(cx - static_cast<int>(m_layoutSize.cx), 0);
    const int dy = std::max(cy - static_cast<int>(m_layoutSize.cy), 0);
    for (const auto& [id, rect] : m_layout) {
        // The search cannot fail: the ids in m_layout were taken from this same table.
        const Follower& follower = *std::find_if(std::begin(followers), std::end(followers),
                                                 [id = id](const Follower& f) { return f.id == id; });
        // Computed from the recorded rectangle and not from the present one, so repeated resizing
        // does not drift. With a template 600 wide and a window of 700, dx is 100: a button at 500
        // that moves right goes to 600, and an edit 400 wide that widens becomes 500.
        const int x = rect.left + (follower.moveRight ? dx : 0);
        const int y = rect.top + (follower.moveDown ? dy : 0);
        const int width = rect.right - rect.left + (follower.widen ? dx : 0);
        const int height = rect.bottom - rect.top + (follower.heighten ? dy : 0);
        if (HWND control = ::GetDlgItem(m_hWnd, id)) {
            ::MoveWindow(control, x, y, width, height, TRUE);
        }
    }
}

BOOL SampleUSBStorageDlg::DestroyWindow()
{
    // The settings are saved before the base call, because the port view and the edits can be read
    // only while their windows exist.
    CWinApp& app = App();
    try {
        const CString port = m_portView.GetPortName();
        app.WriteProfileString(profileSection, u"Port", port);
    } catch (CException* e) {
        // No port name to remember: the stored one stays.
        e->Delete();
    }
    CString programmer;
    CString bootImage;
    // Read from the controls, not from the members, so that text typed since the last data
    // exchange is stored too.
    GetDlgItemText(IDC_FLASH_PROGRAMMER, programmer);
    GetDlgItemText(IDC_BOOT_IMAGE, bootImage);
    app.WriteProfileString(profileSection, u"Flash Prg", programmer);
    app.WriteProfileString(profileSection, u"Boot Image", bootImage);
    app.WriteProfileInt(profileSection, u"Trust Boot", m_bTrustedMode);
    // An empty search path does not overwrite the stored one; the same holds for the third path.
    if (!m_strSearchPath2.IsEmpty()) {
        app.WriteProfileString(profileSection, u"Path 2", m_strSearchPath2);
    }
    if (!m_strSearchPath3.IsEmpty()) {
        app.WriteProfileString(profileSection, u"Path 3", m_strSearchPath3);
    }
    return CDialog::DestroyWindow();
}

void SampleUSBStorageDlg::OnPaint()
{
    if (!IsIconic(m_hWnd)) {
        CDialog::OnPaint();
        return;
    }
    PAINTSTRUCT paint;
    HDC context = BeginPaint(m_hWnd, &paint);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    RECT client;
    GetClientRect(&client);
    // Centres the icon and rounds half a pixel up: a client width of 37 and an icon of 32 give (37
    // - 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(context, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

HCURSOR SampleUSBStorageDlg::OnQueryDragIcon()
{
    return m_hIcon;
}

void SampleUSBStorageDlg::OnDestroy()
{
    // Withdrawn first, so that the end of the server is no longer reported to a window that is
    // going away.
    if (auto* program = dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp())) {
        program->GetServerClient().NotifyServerEnd(nullptr, 0);
    }
    CDialog::OnDestroy();
    // Null when the registration failed; cleared after use, so that the handle is given back once.
    if (m_hDevNotify) {
        UnregisterDeviceNotification(m_hDevNotify);
        m_hDevNotify = nullptr;
    }
    // The rows' notifications end with the window they post to.
    m_devices.clear();
}

void SampleUSBStorageDlg::OnGetDispInfoDeviceList(NMHDR* header, LRESULT* result)
{
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    LVITEMW& item = info->item;
    *result = 0;
    // The list keeps no texts and asks for them by index. The index is checked against m_devices
    // because the list can ask for a row that has already been erased.
    if (!(item.mask & LVIF_TEXT) || item.iItem < 0 || size_t(item.iItem) >= m_devices.size() || !item.pszText ||
        item.cchTextMax <= 0) {
        return;
    }
    LPCTSTR text = m_devices[size_t(item.iItem)]->GetColumnText(item.iSubItem);
    if (!text) {
        return;
    }
    // Copied into the list's buffer, cut to its room.
    const size_t room = size_t(item.cchTextMax) - 1;
    // One place is kept for the terminator: a buffer of 260 takes at most 259 characters.
    size_t length = 0;
    for (; length < room && text[length] != 0; ++length) {
        item.pszText[length] = text[length];
    }
    item.pszText[length] = 0;
}

std::vector<VolumeEntry> SampleUSBStorageDlg::ReadVolumes(std::map<DWORD, CString>& drives,
                                                          std::map<DWORD, CString>& labels)
{
    // One enumeration feeds the result and both maps, which are keyed by device number, so the
    // three agree. m_mountsSeen is not touched: mounts read by OnDeviceUpdate or on a disk's
    // arrival still count as new in the next UpdateVolumesByUnitMask.
    std::vector<VolumeEntry> volumes = EnumerateDiskVolumes();
    MapVolumesToDisks(volumes, drives, labels);
    return volumes;
}

void SampleUSBStorageDlg::RememberMounts(const std::vector<VolumeEntry>& volumes)
{
    // The set is replaced, not added to: a volume that was missing at one reading counts as new
    // when it is mounted again.
    m_mountsSeen.clear();
    for (const VolumeEntry& volume : volumes) {
        m_mountsSeen.emplace(volume.m_facts.m_dwDeviceNumber, Lang::String(volume.m_strMountPoint));
    }
}

CString SampleUSBStorageDlg::SelectedDevicePath() const
{
    // The mark is -1 without a choice, and it may lie past the end after a removal; both give an
    // empty path.
    const int index = m_deviceList.GetSelectionMark();
    return index >= 0 && size_t(index) < m_devices.size() ? m_devices[size_t(index)]->m_strDevicePath : CString();
}

int SampleUSBStorageDlg::RowOfDevicePath(const CString& path) const
{
    // An empty path stands for "nothing selected", so it must not match a row.
    if (path.IsEmpty()) {
        return -1;
    }
    for (size_t index = 0; index < m_devices.size(); ++index) {
        if (m_devices[index]->m_strDevicePath == path) {
            return int(index);
        }
    }
    return -1;
}

void SampleUSBStorageDlg::SelectDeviceRow(int index)
{
    // Index -1 addresses all rows, which clears the old highlight first. The mark is moved
    // together with the highlight, because WriteImageToDevice takes its target from the mark. An
    // index of -1 leaves nothing selected.
    m_deviceList.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (index >= 0) {
        m_deviceList.SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    m_deviceList.SetSelectionMark(index);
}

void SampleUSBStorageDlg::KeepSelectedDevice(const CString& target)
{
    if (target.IsEmpty()) {
        return; // nothing was selected: a row that came meanwhile is not taken for the choice
    }
    // The row number may have changed: when row 0 is removed, a disk chosen in row 2 is now in row
    // 1, and the highlight follows it there.
    const int index = RowOfDevicePath(target);
    SelectDeviceRow(index);
    if (index < 0) {
        ApplyDownloadButtonRule(); // the chosen disk is gone, and with it the choice
    }
}

void SampleUSBStorageDlg::FitDeviceColumns()
{
    for (size_t column = 0; column < m_deviceColumnWidths.size(); ++column) {
        const int index = static_cast<int>(column);
        // Fits the column to its content and caption, then restores the minimum from OnInitDialog:
        // a fit of 60 against a minimum of 90 gives 90.
        m_deviceList.SetColumnWidth(index, LVSCW_AUTOSIZE_USEHEADER);
        if (m_deviceList.GetColumnWidth(index) < m_deviceColumnWidths[column]) {
            m_deviceList.SetColumnWidth(index, m_deviceColumnWidths[column]);
        }
    }
}

void SampleUSBStorageDlg::RebuildDeviceList()
{
    // Read before the rows are deleted, since the path comes from the row that the selection mark
    // points at.
    const CString target = SelectedDevicePath();
    std::map<DWORD, CString> drives;
    std::map<DWORD, CString> labels;
    RememberMounts(ReadVolumes(drives, labels));
    const std::vector<CDeviceIdent> idents = EnumerateDiskInterfaces(GUID_DEVINTERFACE_DISK);
    // The list is emptied before the rows it shows are destroyed, and AddDeviceRows then fills
    // both again.
    m_deviceList.DeleteAllItems();
    m_devices.clear();
    AddDeviceRows(m_hWnd, m_deviceList.m_hWnd, labels, idents, m_devices, drives);
    KeepSelectedDevice(target);
    FitDeviceColumns();
}

BOOL SampleUSBStorageDlg::OnDeviceChange(UINT event, DWORD_PTR data)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // Some device events carry no record; they are accepted without any action.
    if (!header) {
        return TRUE;
    }
    // The size that the record states is checked before the cast, so that no field past its end is
    // read.
    if (event == DBT_DEVICEARRIVAL && header->dbch_devicetype == DBT_DEVTYP_VOLUME &&
        header->dbch_size >= sizeof(DEV_BROADCAST_VOLUME)) {
        const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header);
        m_status.AddLineF(u"DeviceArrival(DBT_DEVTYP_VOLUME) %08X %04X", uint32_t(volume->dbcv_unitmask),
                          uint32_t(volume->dbcv_flags));
        // Network volumes are logged but change no row.
        if (!(volume->dbcv_flags & DBTF_NET)) {
            UpdateVolumesByUnitMask(volume->dbcv_unitmask);
        }
    } else if ((event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) &&
               header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
               header->dbch_size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        const CString name = InterfaceName(*reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header));
        // The user's choice is a disk, not a place in the list.
        const CString target = SelectedDevicePath();
        if (event == DBT_DEVICEARRIVAL) {
            m_status.AddLineF(u"DeviceArrival(DBT_DEVTYP_DEVICEINTERFACE) %s", name.str());
            std::map<DWORD, CString> drives;
            std::map<DWORD, CString> labels;
            ReadVolumes(drives, labels);
            // Reads the one disk that arrived and adds it to the present rows, so the other rows
            // keep their notifications.
            AddDeviceRows(m_hWnd, m_deviceList.m_hWnd, labels, EnumerateOneDiskInterface(name, GUID_DEVINTERFACE_DISK),
                          m_devices, drives);
            // Set after the row has been added, so that whoever waits for the arrival finds the
            // disk in m_devices.
            SetEvent(m_hArrivalEvent.get());
        } else {
            m_status.AddLineF(u"DeviceRemoval(DBT_DEVTYP_DEVICEINTERFACE) %s", name.str());
            // Device paths are compared exactly: Linux paths are case-sensitive.
            auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                      [&](const auto& row) { return row->m_strDevicePath == name; });
            if (found != m_devices.end()) {
                m_devices.erase(found);
                // The list must learn the new count at once, or it would go on asking for the
                // erased row.
                SetDeviceListCount(m_deviceList.m_hWnd, m_devices);
            }
        }
        KeepSelectedDevice(target);
        FitDeviceColumns();
    }
    return TRUE;
}

void SampleUSBStorageDlg::UpdateVolumesByUnitMask(DWORD unitMask)
{
    for (int32_t bit = 0; bit < 26; ++bit) {
        if (unitMask & (1u << bit)) {
            // No mount point is a drive letter here.
            const Lang::String mountPoint{char16_t(u'A' + bit), u':', u'\\'};
            m_status.AddLineF(u"GetVolumeNameForVolumeMountPoint(%s) returned %u", mountPoint,
                              uint32_t(ERROR_FILE_NOT_FOUND));
            m_status.AddLine(ErrorWords(ERROR_FILE_NOT_FOUND));
        }
    }
    // A copy, because RememberMounts replaces the set before the comparison is made.
    const std::set<std::pair<DWORD, Lang::String>> before = m_mountsSeen;
    std::map<DWORD, CString> drives;
    std::map<DWORD, CString> labels;
    const std::vector<VolumeEntry> volumes = ReadVolumes(drives, labels);
    RememberMounts(volumes);
    bool updated = false;
    for (const VolumeEntry& volume : volumes) {
        const DWORD number = volume.m_facts.m_dwDeviceNumber;
        if (before.count({number, Lang::String(volume.m_strMountPoint)})) {
            continue;
        }
        // No early exit: every row with the volume's device number gets the new drive and label
        // texts.
        for (size_t index = 0; index < m_devices.size(); ++index) {
            CDispInfoDiskIntf& row = *m_devices[index];
            if (row.m_dwDeviceNumber != number) {
                continue;
            }
            row.m_strDrives = drives[number];
            row.m_strVolume = labels[number];
            m_deviceList.RedrawItems(int(index), int(index));
            m_status.AddLineF(u"Update device %u (%s, \"%s\")", uint32_t(number), volume.m_strMountPoint.str(),
                              volume.m_strLabel.str());
            updated = true;
        }
    }
    // The event is set once after all rows are done, and not at all when no new mount belongs to a
    // listed disk.
    if (updated) {
        ::UpdateWindow(m_deviceList.m_hWnd);
        SetEvent(m_hUpdateEvent.get());
    }
}

// The rows are already in memory, so a cache hint leaves nothing to prepare.
void SampleUSBStorageDlg::OnOwnerDataNotify(NMHDR*, LRESULT* result)
{
    *result = 0;
}

void SampleUSBStorageDlg::OnClickDeviceList(NMHDR* header, LRESULT* result)
{
    const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
    // A click beside the rows gives the index -1, which the row test refuses, so the button goes
    // off.
    m_download.EnableWindow(!m_plan.empty() && IsRowRemovableAndWritable(click->iItem));
    *result = 0;
}

void SampleUSBStorageDlg::OnTimer(UINT_PTR id)
{
    if (id == serverTimerId) {
        // Connecting again would change the server under a running job, so the timer is left
        // running and the attempt is put off.
        if (m_jobRunning) {
            return; // the next tick, once the job has ended
        }
        if (FollowServer()) {
            KillTimer(serverTimerId);
        } else {
            // Setting the same timer id replaces its period: after the first failed attempt the
            // restart delay gives way to the regular polling.
            SetTimer(serverTimerId, pollMilliseconds);
        }
        return;
    }
    if (id != 0) {
        CDialog::OnTimer(id);
        return;
    }
    // Timer 0 is used for a single delayed rebuild, so it is stopped before the work starts.
    KillTimer(0);
    RebuildDeviceList();
}

LRESULT SampleUSBStorageDlg::OnDeviceUpdate(WPARAM wParam, LPARAM lParam)
{
    // 0: a medium arrived or the layout changed; 2: a volume was mounted; 1 (a medium removed)
    // leaves the row as it is.
    if (wParam != 0 && wParam != 2) {
        return TRUE;
    }
    std::map<DWORD, CString> drives;
    std::map<DWORD, CString> labels;
    ReadVolumes(drives, labels);
    const auto number = DWORD(lParam);
    for (size_t index = 0; index < m_devices.size(); ++index) {
        CDispInfoDiskIntf& row = *m_devices[index];
        // The first row with the number is enough here, unlike in UpdateVolumesByUnitMask.
        if (row.m_dwDeviceNumber == number) {
            row.m_strDrives = drives[number];
            row.m_strVolume = labels[number];
            m_deviceList.RedrawItems(int(index), int(index));
            ::UpdateWindow(m_deviceList.m_hWnd);
            break;
        }
    }
    // Set even when no row matched, so that a wait for the update does not hang on a disk that is
    // not listed.
    SetEvent(m_hUpdateEvent.get());
    return TRUE;
}

LRESULT SampleUSBStorageDlg::OnServerEnd(WPARAM withoutStop, LPARAM connection)
{
    auto* program = dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp());
    if (!program || !program->GetServerClient().Forget(connection)) {
        return 0; // an earlier connection's end
    }
    // A wParam of 0 means that the server announced its stop. FollowServer reads this flag to
    // decide whether it waits for a server to appear or connects on its own.
    m_serverStopped = withoutStop == 0;
    platform::traceStep(m_serverStopped ? "the server stopped; looking for one every " +
                                              std::to_string(pollMilliseconds / 1000) + " s"
                                        : "the server went without its stop; connecting again in " +
                                              std::to_string(restartMilliseconds / 1000) + " s");
    // The port view lets go of the ended server first; FollowServer gives it the next one.
    ShowServerPorts(nullptr);
    m_status.AddLine(m_serverStopped ? u"The ZELK Server stopped; waiting for one to start."
                                     : u"The ZELK Server ended without its stop; connecting to a new one.");
    SetTimer(serverTimerId, m_serverStopped ? pollMilliseconds : restartMilliseconds);
    return 0;
}

bool SampleUSBStorageDlg::FollowServer()
{
    auto* program = dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp());
    if (!program) {
        return false;
    }
    // Another caller may have connected meanwhile, as OnEnterDownloadMode can; the timer then has
    // nothing left to do.
    if (program->GetServer()) {
        return true;
    }
    // After an announced stop, connecting is put off until a server's window exists, because the
    // attempt itself could start a server that somebody has just stopped.
    if (m_serverStopped && !FindWindowA(TovikTaskWindowClass, nullptr)) {
        return false;
    }
    const HRESULT hr = program->GetServerClient().Connect(Lang::String(program->m_pszAppName.str()));
    if (FAILED(hr)) {
        platform::traceStep("no new server yet: " + platform::toUtf8(program->GetServerClient().ConnectFailure()));
        return false;
    }
    // The flag belongs to the old connection; left set, it would make the next unannounced end
    // look like a stop.
    m_serverStopped = false;
    platform::traceStep("connected to the new server");
    ShowServerPorts(program->GetServer().get());
    m_status.AddLine(u"Connected to the ZELK Server.");
    return true;
}

void SampleUSBStorageDlg::ShowServerPorts(ITovikServer* server)
{
    try {
        // The port's name is read before the server changes and passed on, so the view keeps the
        // user's choice across a reconnection. A null server leaves the view without one.
        const CString port = m_portView.GetPortName();
        m_portView.SetServer(server, port, 1, 1);
    } catch (CException* e) {
        e->Delete(); // the view shows what it can
    }
}

bool SampleUSBStorageDlg::IsRowRemovableAndWritable(int row) const
{
    // The range test also covers the -1 of an empty selection. The flags are those read when the
    // row was made, which is enough for enabling a button; RefuseTarget checks the disk itself
    // before a write.
    return row >= 0 && size_t(row) < m_devices.size() && m_devices[size_t(row)]->m_bRemovable &&
           m_devices[size_t(row)]->m_bWritable;
}

void SampleUSBStorageDlg::ApplyDownloadButtonRule()
{
    // Repair goes first when both modes are ticked, as in OnDownload, and it needs no selected
    // row. With neither mode the button stays as it is.
    if (m_bRepair) {
        m_download.EnableWindow(!m_plan.empty());
    } else if (m_bUpgrade) {
        m_download.EnableWindow(!m_plan.empty() && IsRowRemovableAndWritable(m_deviceList.GetSelectionMark()));
    }
}

void SampleUSBStorageDlg::OnModeChanged()
{
    // Reads just the two boxes and not the whole dialog, so a text that fails its length check
    // cannot get in the way of a mode change.
    m_bRepair = IsDlgButtonChecked(IDC_REPAIR) == BST_CHECKED ? 1 : 0;
    m_bUpgrade = IsDlgButtonChecked(IDC_UPGRADE) == BST_CHECKED ? 1 : 0;
    const BOOL repair = m_bRepair ? TRUE : FALSE;
    // The port view's own windows follow its window.
    for (HWND child = GetWindow(m_portView.m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        ::EnableWindow(child, repair);
    }
    m_portView.EnableWindow(repair);
    for (int id : {IDC_FLASH_PROGRAMMER, IDC_BOOT_IMAGE, IDC_SPC, IDC_TRUSTED_MODE, IDC_NV_BACKUP}) {
        ::EnableWindow(::GetDlgItem(m_hWnd, id), repair);
    }
    m_deviceList.EnableWindow(m_bUpgrade && !m_bRepair);
    if (m_bUpgrade && !m_bRepair) {
        // Writing alone: the row selected before decides, as a click on it would.
        ApplyDownloadButtonRule();
    } else {
        // Reached unless writing is the single mode: repair alone turns the button on, while both
        // modes or neither turn it off.
        m_download.EnableWindow(m_bRepair && !m_bUpgrade);
    }
    for (int id : {IDC_LOAD_RAW_PROGRAM, IDC_LOAD_PATCH}) {
        ::EnableWindow(::GetDlgItem(m_hWnd, id), m_bUpgrade ? TRUE : FALSE);
    }
}

bool SampleUSBStorageDlg::BuildSearchPaths(std::vector<Lang::String>& paths, CString& failing)
{
    // The edits are read afresh at each start, so a path typed by hand counts as much as one from
    // the folder dialog.
    m_strSearchPath2 = ShownPathOf(IDC_SEARCH_PATH2);
    m_strSearchPath3 = ShownPathOf(IDC_SEARCH_PATH3);
    paths.clear();
    // The order is the search order: first the folder of the definition file, which goes in
    // unchecked, then the two optional paths, then the folders of the build contents.
    paths.push_back(m_strSearchPath1.str());
    // An empty folder is skipped and counts as success. "D:\img" becomes "D:\img\" before the
    // test, and the first folder that does not exist ends the work with its path in failing.
    auto add = [&](const CString& folder) {
        if (folder.IsEmpty()) {
            return true;
        }
        const Lang::String path = WithFolderSeparator(folder.str());
        if (!IsExistingDirectory(path)) {
            failing = CString(path.c_str());
            return false;
        }
        paths.push_back(path);
        return true;
    };
    // A path whose box is not ticked is not checked either, so a stale folder there cannot stop a
    // job.
    if ((m_bSearchPath2Used && !add(m_strSearchPath2)) || (m_bSearchPath3Used && !add(m_strSearchPath3))) {
        return false;
    }
    for (const Lang::String& folder : m_buildSearchPaths) {
        if (!add(CString(folder.c_str()))) {
            return false;
        }
    }
    return true;
}

CString SampleUSBStorageDlg::SearchPathFailure(const CString& failing)
{
    CString text;
    const CString shown(platform::ui::shownPath(failing.str()).c_str());
    text.Format(u"The search path:\n%s\ndoes not evaluate to a folder.", static_cast<LPCTSTR>(shown));
    return text;
}

bool SampleUSBStorageDlg::StartSearchPaths(std::vector<Lang::String>& paths)
{
    CString failing;
    if (BuildSearchPaths(paths, failing)) {
        return true;
    }
    AfxMessageBox(SearchPathFailure(failing));
    return false;
}

void SampleUSBStorageDlg::ShowSearchPath(int check, int edit, int browse, bool& used, const CString& remembered)
{
    // used refers to the dialog's own member, so the tick box, the member and the visibility of
    // the edit and its button change together.
    used = IsDlgButtonChecked(check) == BST_CHECKED;
    const int show = used ? SW_SHOW : SW_HIDE;
    ::ShowWindow(::GetDlgItem(m_hWnd, edit), show);
    ::ShowWindow(::GetDlgItem(m_hWnd, browse), show);
    if (used && !remembered.IsEmpty()) {
        ShowPath(edit, remembered);
    }
}

// A path is shown in this platform's form ("/home/me/images/") and kept in the Windows form.
void SampleUSBStorageDlg::ShowPath(int edit, const CString& path)
{
    SetDlgItemText(edit, CString(platform::ui::shownPath(path.str()).c_str()));
}

CString SampleUSBStorageDlg::ShownPathOf(int edit)
{
    CString shown;
    GetDlgItemText(edit, shown);
    return CString(platform::ui::typedPath(shown.str()).c_str());
}

void SampleUSBStorageDlg::OnSearchPath2Check()
{
    ShowSearchPath(IDC_USE_SEARCH_PATH2, IDC_SEARCH_PATH2, IDC_BROWSE_SEARCH_PATH2, m_bSearchPath2Used,
                   m_strSearchPath2);
}

void SampleUSBStorageDlg::OnSearchPath3Check()
{
    ShowSearchPath(IDC_USE_SEARCH_PATH3, IDC_SEARCH_PATH3, IDC_BROWSE_SEARCH_PATH3, m_bSearchPath3Used,
                   m_strSearchPath3);
}

void SampleUSBStorageDlg::BrowseSearchPath(int edit)
{
    CDirDialog browser;
    // The dialog opens at the folder that the edit shows. A cancel leaves the edit alone, and the
    // member takes the new path when BuildSearchPaths next reads the edit.
    browser.m_strSelDir = ShownPathOf(edit);
    browser.m_strWindowTitle = u"Search path folder";
    browser.m_strTitle = u"Select folder to use as a search path.";
    if (browser.DoModal(this)) {
        ShowPath(edit, CString(WithFolderSeparator(browser.m_strPath.str()).c_str()));
    }
}

void SampleUSBStorageDlg::OnBrowseSearchPath2()
{
    BrowseSearchPath(IDC_SEARCH_PATH2);
}

void SampleUSBStorageDlg::OnBrowseSearchPath3()
{
    BrowseSearchPath(IDC_SEARCH_PATH3);
}

Lang::String SampleUSBStorageDlg::ChooseDefinitionFile()
{
    Gui::FileDlg dialog(u"", definitionFilter, u"xml");
    dialog.m_ofn->Flags |= OFN_HIDEREADONLY;
    // A cancelled dialog gives an empty path, which each caller takes as "no file".
    return dialog.doModal() == IDOK ? dialog.GetPathName() : Lang::String();
}

void SampleUSBStorageDlg::OnLoadRawProgram()
{
    // Brings typed text into the members first; otherwise the exchange at the end would put the
    // older values back into the controls.
    UpdateData(TRUE);
    const Lang::String path = ChooseDefinitionFile();
    if (path.empty()) {
        return;
    }
    const platform::PathParts parts = platform::splitPath(path);
    // The definition's folder becomes the first search path: "C:\b\raw.xml" gives "C:\b\". It is
    // set before LoadRawProgram, which shows it.
    m_strSearchPath1 = CString(platform::makePath(parts.drive, parts.folder, u"", u"").c_str());
    LoadRawProgram(path);
    UpdateData(FALSE);
}

void SampleUSBStorageDlg::LoadRawProgram(const Lang::String& path)
{
    m_plan.clear();
    const bool loaded = RunLoader([&] {
        CElemStoreRoot root;
        // The check's lines are dropped here, while OnLoadBuildContents sends them to the log. A
        // failure still shows, as a message from RunLoader.
        CReportNull report;
        ParseAndCheck(root, path, report);
        // The plan is a member and outlives the root, which ends with this block.
        root.Build(m_plan);
        ReportLoadedDefinitions();
    });
    if (!loaded) {
        // A failure after Build has begun may leave part of a plan, and a plan that is not empty
        // would enable Download.
        m_plan.clear();
    }
    // Runs after a failure too, so that the button goes off together with the plan.
    ApplyDownloadButtonRule();
    ShowPath(IDC_SEARCH_PATH1, m_strSearchPath1);
}

bool SampleUSBStorageDlg::LoadPatchFile(CPhysicalPartition& partition, const Lang::String& path)
{
    return RunLoader([&] {
        CElemStoreRoot root;
        CReportNull report;
        ParseAndCheck(root, path, report);
        // Changes the loaded partition in place, so the listing that follows shows the patched
        // values.
        root.Patch(partition);
        CReportRichEdit listing(&m_log);
        partition.Dump(listing);
    });
}

void SampleUSBStorageDlg::ReportLoadedDefinitions()
{
    if (m_plan.empty()) {
        return;
    }
    CReportRichEdit listing(&m_log);
    // Lists the first partition of the plan, which is also the one that WriteImageToDevice writes.
    m_plan.front()->Dump(listing);
}

void SampleUSBStorageDlg::OnLoadPatch()
{
    UpdateData(TRUE);
    if (m_plan.empty()) {
        AfxMessageBox(u"You must load a raw programming XML definition first");
    } else {
        for (const std::unique_ptr<CPhysicalPartition>& partition : m_plan) {
            // One file is asked for per partition, in the plan's order. A cancel skips that
            // partition and goes on with the next.
            const Lang::String path = ChooseDefinitionFile();
            if (!path.empty()) {
                LoadPatchFile(*partition, path);
            }
        }
    }
    UpdateData(FALSE);
}

void SampleUSBStorageDlg::OnLoadBuildContents()
{
    UpdateData(TRUE);
    const Lang::String path = ChooseDefinitionFile();
    if (path.empty()) {
        return;
    }
    RunLoader([&] {
        CElemStoreRoot root;
        CReportRichEdit report(&m_log);
        ParseAndCheck(root, path, report);
        // All four names are read before any is used; an empty one means that its step is skipped.
        const Lang::String partitionFile = root.GetPartitionFile(path);
        const Lang::String patchFile = root.GetPartitionPatchFile(path);
        const Lang::String programmer = root.GetFlashProgrammer();
        const Lang::String bootImage = root.GetDloadBootImage();
        if (!partitionFile.empty()) {
            m_status.AddLineF(u"partition file \"%ls\"", partitionFile);
            // Must come before the patch, which needs the plan built here. LoadRawProgram reports
            // its own failure and returns, so the steps after it still run, but without a plan the
            // patch is left out.
            LoadRawProgram(partitionFile);
        }
        if (!patchFile.empty() && !m_plan.empty()) {
            m_status.AddLineF(u"patch file \"%ls\"", patchFile);
            LoadPatchFile(*m_plan.front(), patchFile);
        }
        if (!programmer.empty()) {
            m_status.AddLineF(u"flash programmer \"%ls\"", programmer);
            // This field and the boot image reach their edits through the UpdateData(FALSE) at the
            // end.
            m_strFlashProgrammer = CString(programmer.c_str());
        }
        if (!bootImage.empty()) {
            m_status.AddLineF(u"download boot image \"%ls\"", bootImage);
            m_strBootImage = CString(bootImage.c_str());
        }
        // Replaces the folders of an earlier build; BuildSearchPaths adds them after the user's
        // own paths.
        m_buildSearchPaths = root.GetDownloadFiles(path);
        for (const Lang::String& folder : m_buildSearchPaths) {
            m_status.AddLineF(u"search: \"%ls\"", folder);
        }
    });
    UpdateData(FALSE);
}

void SampleUSBStorageDlg::OnSelEndOk1009()
{
    UpdateData(TRUE);
    ReportLoadedDefinitions();
    UpdateData(FALSE);
}

void SampleUSBStorageDlg::OnDownload()
{
    // OnTimer holds off reconnecting while this is set. The former value is put back rather than
    // false, so that a nested call, made while messages are pumped, does not end the mark of the
    // outer job.
    const bool wasRunning = std::exchange(m_jobRunning, true);
    const platform::ScopeExit ended([this, wasRunning] { m_jobRunning = wasRunning; });
    UpdateData(TRUE);
    if (m_bRepair) {
        RepairPhone();
    } else if (m_bUpgrade) {
        WriteImageToDevice();
    }
}

CString SampleUSBStorageDlg::RefuseTarget(const CDispInfoDiskIntf& row) const
{
    // The disk as it is now, never what the row remembers: keyboard selection skips the
    // button's test, and the disk may have changed since the row was made.
    const TargetCheck check = CheckWriteTarget(row.m_strDevicePath);
    CString text;
    // An empty text means that the disk was accepted; the three kinds in the last group share one
    // message.
    switch (check.refusal) {
    case TargetRefusal::none: break;
    case TargetRefusal::inUse: text.Format(u"The selected device is %s", static_cast<LPCTSTR>(InUseText(check))); break;
    case TargetRefusal::missing:
    case TargetRefusal::notBlockOrImage:
    case TargetRefusal::notRemovableWritable: text = u"Output device must be writable and removable"; break;
    }
    return text;
}

void SampleUSBStorageDlg::WriteImageToDevice()
{
    CWaitCursor wait;
    CButtonEnable2 cancelEnable(&m_cancel);
    const int index = m_deviceList.GetSelectionMark();
    // These tests, up to the search paths, return before the plan or the disk has been changed.
    if (index < 0 || size_t(index) >= m_devices.size()) {
        AfxMessageBox(u"No/invalid disk/partition selection");
        return;
    }
    if (m_plan.empty()) {
        AfxMessageBox(u"Failed to locate physical partition info");
        return;
    }
    CPhysicalPartition& partition = *m_plan.front();
    // Becomes the range of the overall progress bar in TransferImage.
    const int32_t steps = partition.GetOperationCount();
    // The texts and numbers of the row, taken now: notifications handled while the transfer
    // pumps messages may erase the row itself.
    CDispInfoDiskIntf row = *m_devices[size_t(index)];
    row.m_notify.Close();
    // The sector size is a divisor below, so 0 must end the job here.
    if (row.m_dwBytesPerSector == 0) {
        AfxMessageBox(u"The selected device did not report a valid sector size");
        return;
    }
    // With redirected output the disk is not written, so its state does not matter; the row then
    // supplies the size and the sector size of the image.
    if (!m_bRedirect) {
        const CString refusal = RefuseTarget(row);
        if (!refusal.IsEmpty()) {
            AfxMessageBox(refusal);
            return;
        }
    }
    std::vector<Lang::String> paths;
    if (!StartSearchPaths(paths)) {
        return;
    }
    // The plan is fitted to the chosen disk: 15931539456 bytes in sectors of 512 give 31116288
    // sectors. The three calls change the loaded plan itself, not a copy.
    const auto deviceSectors = uint32_t(row.m_ullSize / row.m_dwBytesPerSector);
    partition.FitLastPartition(deviceSectors);
    partition.SetExtendedSize(deviceSectors);
    partition.LinkExtendedTables();

    // Our own lock and dismount must not come back as events of the row (found again by its
    // path: the message boxes before may have pumped a removal).
    for (const auto& current : m_devices) {
        if (current->m_strDevicePath == row.m_strDevicePath && current->m_notify.m_hNotify) {
            current->m_notify.Close();
            break;
        }
    }
    // The three kinds of failure end in a message and not in a return, so the row's notification
    // and the progress bars are put back after a failed transfer as well.
    try {
        TransferImage(partition, row, paths, steps);
    } catch (const DeviceIoController& failure) {
        AfxMessageBox(failure.GetMessageWithWords());
    } catch (const DiskStepFailure& failure) {
        AfxMessageBox(failure.WithWords());
    } catch (const CString& text) {
        AfxMessageBox(text);
    }
    // The row again by its path, when a removal during the transfer has left it.
    for (const auto& current : m_devices) {
        // Only a row that has no notification gets a new one: a disk that left and came back
        // meanwhile has a fresh row with its own.
        if (current->m_strDevicePath == row.m_strDevicePath && current->m_bRemovable && !current->m_notify.m_hNotify) {
            current->m_notify = CDevNotifyHandle(m_hWnd, current->m_strDevicePath, current->m_dwDeviceNumber);
            break;
        }
    }
    UpdateData(FALSE);
    m_itemProgress.SetPos(0);
    m_overallProgress.SetPos(0);
}

void SampleUSBStorageDlg::TransferImage(CPhysicalPartition& partition, const CDispInfoDiskIntf& row,
                                        const std::vector<Lang::String>& paths, int32_t steps)
{
    // Both close themselves when they go out of scope, also when a step below throws.
    CFileHandleAccess drive;
    CFileHandleAccess data;
    // A failed release is logged and not thrown, so it neither hides the result of the write nor
    // stops the second pass.
    auto release = [&] {
        const DiskStepFailure failure = ReleaseDiskAfterWrite(drive.GetHandle(), data.GetHandle(), true);
        if (!failure.IsEmpty()) {
            m_status.AddLine(failure.str());
            m_status.AddLine(ErrorWords(failure.m_error));
        }
    };
    // Redirected, the image goes into a temporary beside the file and takes its place only when
    // the plan wrote it whole, as the batch build's does.
    std::optional<CImageOutput> redirected;
    if (m_bRedirect) {
        redirected.emplace(m_strRedirectFile);
        OpenRedirectFile(CString(m_strRedirectFile.c_str()), partition, paths, *redirected);
    } else {
        // The first pass deletes the partition table, so that the old volumes are forgotten.
        OpenTargetDevice(row, drive, data);
        PrepareDiskForWrite(data.GetHandle(), drive.GetHandle(), true, true);
        release();
        // Both handles are closed and the disk is opened again, so that the second pass starts
        // from a disk whose old volumes are gone.
        data.Close();
        drive.Close();
        OpenTargetDevice(row, drive, data);
        PrepareDiskForWrite(data.GetHandle(), drive.GetHandle(), false, true);
    }
    // On a disk the partition tables are written last: until then its first and last MiB are
    // zeros, so a write cut anywhere leaves no table over a part-written disk.
    std::optional<CHeldLayoutAccess> held;
    if (!redirected) {
        held.emplace(data, row.m_ullSize, row.m_dwBytesPerSector);
        held->ZeroHeldOnDisk();
    }
    // The plan writes through one reference and need not know whether a file or a disk is behind
    // it.
    CFileHandleAccess& target = redirected ? redirected->Data() : *held;
    CBuildParams context(&m_cancel, paths, m_hCancelEvent.get(), &m_overallProgress, &m_itemProgress,
                         row.m_dwBytesPerSector, &m_log, int64_t(row.m_ullSize));
    // The range is the operation count with a step of 1, so a plan of 12 operations fills the bar
    // after 12 steps.
    m_overallProgress.SetRange32(0, steps);
    m_overallProgress.SetStep(1);
    context.ReportDevice(row.m_strFriendlyName.str(), row.m_strDevicePath.str(), row.m_strDeviceInstance.str(),
                         row.m_strDeviceNumber.str(), row.m_strDrives.str(), row.m_strVolume.str(), row.m_strSize.str(),
                         row.m_strBytesPerSector.str());
    if (m_bRedirect) {
        m_status.AddLineF(u"Output redirected to \"%s\"", m_strRedirectFile);
    }
    // The plan reports its own failures through the context.
    const bool written = partition.Write(target, context);
    if (redirected) {
        // A cancelled transfer counts as complete for the plan; its image is not.
        if (!written || WaitForSingleObject(m_hCancelEvent.get(), 0) == WAIT_OBJECT_0) {
            // Returns without Commit, so an existing file at that path keeps its content.
            m_status.AddLineF(u"Output file \"%s\" not written", m_strRedirectFile);
            return;
        }
        // Commit answers 0 or a system error code. The error is thrown as a CString, which
        // WriteImageToDevice shows.
        if (const DWORD error = redirected->Commit()) {
            const Lang::String text =
                u"Failed to put the image in place of " + m_strRedirectFile + u"\n" + ErrorWords(error);
            throw CString(text.c_str());
        }
        return;
    }
    // The data is on the disk only once it is flushed; the held tables follow only a whole plan.
    if (!FlushFileBuffers(data.GetHandle())) {
        // Thrown before WriteHeld, so after a failed flush the disk keeps its zeros in place of a
        // partition table.
        throw DeviceIoController(u"FlushFileBuffers", GetLastError());
    }
    // A wait of 0 just asks for the state of the cancel event. It is tested besides written,
    // because a cancelled plan still reports success.
    if (!written || WaitForSingleObject(m_hCancelEvent.get(), 0) == WAIT_OBJECT_0) {
        m_status.AddLine(u"The disk holds no partition table: its first and last MiB are zeros");
    } else {
        held->WriteHeld();
    }
    // Done on both branches: the disk is released whether or not it received its tables.
    release();
}

void SampleUSBStorageDlg::OnCancelOperation()
{
    // In repair mode the engine is told to stop as well; the event alone is what a disk transfer
    // looks at.
    if (m_bRepair) {
        m_kessory->StopAgent();
    }
    SetEvent(m_hCancelEvent.get());
}

void SampleUSBStorageDlg::OnEnterDownloadMode()
{
    // Tries to connect at once and does not wait for the timer's next tick; the message appears
    // when that fails too.
    if (dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp()) && !GetServer() && !FollowServer()) {
        MessageBox(u"No ZELK Server is connected, so there is no phone to switch to download mode. The program "
                   u"connects to the next server that starts.",
                   u"No ZELK Server");
        return;
    }
    CSelectPhone select(this);
    if (select.DoModal() != IDOK) {
        return;
    }
    try {
        // Fetched after the selection dialog has closed, since the connection may have changed
        // while it was open.
        Com::Ref<ITovikServer> server = GetServer();
        SwitchPhoneToDownloadMode(server.get(), static_cast<SHORT>(select.m_selectedPortId));
    } catch (const _com_error& failure) {
        CString text;
        text.Format(u"Error 0x%08X while swiching selected device to download mode",
                    static_cast<uint32_t>(failure.Error()));
        AfxMessageBox(text);
    } catch (...) {
        AfxMessageBox(u"Exception while switching selected device to download mode");
    }
}

void SampleUSBStorageDlg::OnPandry()
{
    try {
        // A view without a port is answered with advice, before a port id is asked for.
        if (m_portView.GetPortState() == portViewNoPort) {
            MessageBox(u"Please select a phone above and place it in download mode.", u"No phone selected");
            return;
        }
        const SHORT portId = m_portView.GetPortId();
        Com::Ref<ITovikPhone> phone;
        try {
            phone = PhoneOnPort(GetServer().get(), portId);
        } catch (const _com_error&) {
            return; // no phone on the port: nothing to open
        }
        RunFuseDialog(phone.get(), portId);
    } catch (CException* e) {
        e->ReportError();
        e->Delete();
    }
}

void SampleUSBStorageDlg::RunFuseDialog(ITovikPhone* phone, SHORT portId)
{
    // The phone is borrowed: the reference in OnPandry keeps it alive for as long as the modal
    // dialog runs.
    PandryDialog dialog(this, phone, portId);
    dialog.DoModal();
}
