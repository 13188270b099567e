// The main dialog of ZelkEmmcFlash (template 102): the write plan loaded from raw-program, patch
// and build-contents files with its listing in the status log, the search folders, the repair
// settings (flash programmer, boot image, trusted mode, NV backup and its code), the port view
// of the server's ports, the enabling rules of the repair and upgrade check boxes, and the
// profile values of section "Init" it reads at start and writes at close.
//
// Profile values (HKCU "Software\Brevanta\ZelkEmmcFlash\Init"):
//   "Flash Prg", "Boot Image"  text, only the file name and extension are kept; written at close
//                              from edits 1024 and 1025
//   "Trust Boot"               integer, clamped to 0 or 1; written at close with the value of the
//                              last data exchange
//   "Port"                     the port view's port name (read at start, written at close)
//   "Path 2", "Path 3"         search folders 2 and 3; written at close only when not empty
//   "FIRST_DEVICE_WAIT_TIMEOUT_MS", "NEXT_DEVICE_LINGER_TIME_MS"
//                              read only; compared unsigned, 0 gives 1, above 120000 gives 120000
//
// The device table behind list 1000 (one row per disk interface) is rebuilt at start and on
// timer 0 and follows the disk notifications: interface arrivals and removals, volume arrivals,
// and the rows' own handle notifications (WM_USER + 1).
//
// Everything runs on the user-interface thread. Loader failures are message boxes; a failed
// raw-program load leaves no plan.
#pragma once

#include "DeviceTable.h"
#include "EditDirDrop.h"
#include "Kessory.h"
#include "StatusScrollCtrl.h"
#include "TovikPortControls.h"

#include "contract/TovikServerLib.h"

#include "com/Ref.h"
#include "ui/DeviceNotify.h"
#include "ui/mfc/Controls.h"
#include "win32/Unique.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class CPhysicalPartition;

class SampleUSBStorageDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit SampleUSBStorageDlg(CWnd* parent = nullptr);
    ~SampleUSBStorageDlg() override;

    BOOL OnInitDialog() override;
    BOOL DestroyWindow() override;
    void DoDataExchange(CDataExchange* dx) override;

    // The search folders of an operation: folder 1, then folders 2 and 3 when used, then the
    // build search folders, each that is not empty ending with a separator. False, with the
    // failing folder (with its separator), when one of them is no folder.
    bool BuildSearchPaths(std::vector<Lang::String>& paths, CString& failing);
    // The message of a failing search folder.
    static CString SearchPathFailure(const CString& failing);
    // The loaders: each shows its own failures. LoadRawProgram empties the plan first and
    // applies the download button rule at its end; LoadPatchFile answers whether the patches
    // were added.
    void LoadRawProgram(const Lang::String& path);
    bool LoadPatchFile(CPhysicalPartition& partition, const Lang::String& path);
    // The listing of the plan's first partition in the status log.
    void ReportLoadedDefinitions();

    // The device table again from the disks as they are now: rows, their notifications and the
    // list's item count. The selected disk stays selected (below).
    void RebuildDeviceList();
    // The selection of list 1000 is a disk, held by its device path: every change of the rows
    // (a rebuild, an arrival, a removal) puts the selection mark back on the row of the disk
    // that was selected before it, so that no other disk moves into its place; when that disk
    // is gone, nothing is selected and the download button follows its rule (an image write
    // then has no row to take). A disk that arrives is never selected by its arrival.
    CString SelectedDevicePath() const;
    // The first row of the device path; -1 for none or an empty path.
    int RowOfDevicePath(const CString& path) const;
    // Selects the row alone and sets the selection mark on it (-1: none).
    void SelectDeviceRow(int index);
    // The rows of every disk that gained a mount point since the mount table was last read. A
    // volume on Linux has no drive letter: a letter of the mask is a mount point that cannot be
    // found, logged as such.
    void UpdateVolumesByUnitMask(DWORD unitMask);
    const CDeviceTable& GetDeviceTable() const { return m_devices; }

    // ---- The repair flow (RepairFlow.cpp) ----
    // Waits for new disks: true the linger time after the last disk arrival or volume update;
    // false with the text when nothing arrived within the first-arrival time or a step failed.
    // The wait pumps messages and does not watch the cancel event.
    bool WaitForNewStorageDevice(uint32_t firstArrivalMs, uint32_t lingerMs, CString& text);
    // The switch of the port's phone into download mode; a failing COM step is examined and its
    // finding written to the status log. Throws a text (CString) for any other failure.
    void SwitchToDloadMode(SHORT portId);
    // The switch, then the settle time (PortMoveEvent reset before it).
    void SwitchToDloadModeAndWait(SHORT portId);
    // Resets the port's phone when it is in download mode (its download module's slot 8 with
    // 0xFFFF); failures are message boxes.
    void ResetDloadDevice(SHORT portId);
    // Backs the phone's NV items up (backupPath names the file made) and restores them; a
    // failure throws its text (CString).
    void NvBackup(SHORT portId, const CString& spc, Lang::String& backupPath);
    void NvRestore(SHORT portId, const CString& spc, const Lang::String& backupPath);
    // Whether the port's phone is ready in a diagnostic mode within the ready wait.
    bool WaitPhoneReady(SHORT portId);
    // Sends one image to the port's phone (switched to download mode first when it runs in a
    // diagnostic mode), the module's finish skipped.
    void SendImage(SHORT portId, const Lang::String& imagePath);

    // The flow's waits (the tests shorten them): the settle time after the switch, the wait for
    // a phone that moved to another port, the wait for a ready phone, and the wait for the
    // machine-wide lock of the disk enumeration.
    uint32_t m_switchSettleTime = 5000;
    uint32_t m_portMoveWait = 30000;
    uint32_t m_phoneReadyWait = 60000;
    uint32_t m_resetLockTimeout = 60000;

    // ---- The server's end ----
    // The application's client tells the dialog that its server went (serverEndMessage): the
    // port view then shows no server's ports and says so, a line in the log says what happened,
    // and timer 1 follows the next server. A server that went without its stop (killed, crashed)
    // is replaced: the first tick, restartMilliseconds later, connects through activation, which
    // starts a new server. One that stopped stays stopped until a server's task window shows; the
    // tick looks for one every pollMilliseconds. While a repair or image write runs, the tick
    // waits for its end. A connection registers anew and gives the port view the new server.
    static constexpr UINT serverEndMessage = WM_APP + 1;
    static constexpr UINT_PTR serverTimerId = 1;
    static constexpr UINT restartMilliseconds = 1000;
    static constexpr UINT pollMilliseconds = 5000;

    // ---- State ----
    bool m_bRedirect = false;
    Lang::String m_strRedirectFile;
    CString m_strFlashProgrammer;
    CString m_strBootImage;
    int m_bTrustedMode = 1;
    int m_bNvBackup = 1;
    CString m_strSpc = _T("472619");
    std::vector<std::unique_ptr<CPhysicalPartition>> m_plan;
    platform::UniqueHandle m_hCancelEvent; // manual reset
    HDEVNOTIFY m_hDevNotify = nullptr;
    CString m_strSearchPath1;
    bool m_bSearchPath2Used = false;
    bool m_bSearchPath3Used = false;
    CString m_strSearchPath2;
    CString m_strSearchPath3;
    platform::UniqueHandle m_hArrivalEvent; // auto reset
    platform::UniqueHandle m_hUpdateEvent;  // auto reset
    uint32_t m_firstArrivalTimeout = 60000;
    uint32_t m_lingerTime = 10000;
    CStatusScrollCtrl m_status;
    // The download driver (the dialog's reference: made with new, let go with InternalRelease,
    // since an agent in another process may release its sinks after the dialog is gone).
    Kessory* m_kessory;
    std::vector<Lang::String> m_buildSearchPaths;
    int m_bRepair = 1;
    int m_bUpgrade = 1;

    // ---- Controls ----
    CListCtrl m_deviceList;
    CButton m_download;
    CButton m_cancel;
    CProgressCtrl m_itemProgress;
    CProgressCtrl m_overallProgress;
    CRichEditCtrl m_log;
    CEditDirDrop m_searchPath2Edit;
    CEditDirDrop m_searchPath3Edit;
    CTovikportviewctrl1 m_portView;

protected:
    // Handlers of the message map.
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDestroy();
    void OnGetDispInfoDeviceList(NMHDR* header, LRESULT* result);
    void OnOwnerDataNotify(NMHDR* header, LRESULT* result);
    void OnClickDeviceList(NMHDR* header, LRESULT* result);
    void OnTimer(UINT_PTR id);
    // The window resized: the log, the device list, the progress bars and the buttons follow.
    void OnSize(UINT type, int cx, int cy);
    LRESULT OnDeviceUpdate(WPARAM wParam, LPARAM lParam);
    LRESULT OnServerEnd(WPARAM withoutStop, LPARAM connection);
    BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    void OnLoadRawProgram();
    void OnDownload();
    void OnCancelOperation();
    void OnSelEndOk1009();
    void OnSearchPath2Check();
    void OnSearchPath3Check();
    void OnBrowseSearchPath2();
    void OnBrowseSearchPath3();
    void OnEnterDownloadMode();
    void OnLoadPatch();
    void OnPandry();
    void OnModeChanged();
    void OnLoadBuildContents();

    // Whether the row of list 1000 is a removable disk that can be written: the device
    // table's test (no row qualifies while the table is empty).
    virtual bool IsRowRemovableAndWritable(int row) const;
    // The start of a repair and of an image write. Both begin with the search folders.
    virtual void RepairPhone();
    virtual void WriteImageToDevice();
    // The fuse dialog for the phone of the port (run modally).
    virtual void RunFuseDialog(ITovikPhone* phone, SHORT portId);

    // The server of the application (null when not connected).
    virtual Com::Ref<ITovikServer> GetServer() const;

private:
    // One try to connect to the next server (timer 1, or a command that needs a server): where
    // the server went without its stop, or a task window shows. True once connected.
    bool FollowServer();
    // The port view over the server (null: none), the port it showed kept.
    void ShowServerPorts(ITovikServer* server);
    bool m_serverStopped = false; // the last server went after its stop event
    bool m_jobRunning = false;    // a repair or image write runs (OnDownload)
    void ApplyDownloadButtonRule();
    // The client size and the places of the controls that follow a resize, as laid out from the
    // template.
    void RememberLayout();
    SIZE m_layoutSize{};
    std::vector<std::pair<int, RECT>> m_layout;
    // After a change of the rows: the selection back on the disk of target (its device path
    // taken before the change).
    void KeepSelectedDevice(const CString& target);
    // After a change of the rows: each column of list 1000 as wide as its caption and texts
    // need, never narrower than its caption's widening made it.
    void FitDeviceColumns();
    // The volumes and their maps by device number.
    std::vector<VolumeEntry> ReadVolumes(std::map<DWORD, CString>& drives, std::map<DWORD, CString>& labels);
    // The mount points the unit-mask update compares with: those of the list's build and of
    // the last such update.
    void RememberMounts(const std::vector<VolumeEntry>& volumes);
    // The transfer of an image write: both passes on the disk (or the file), the context and the
    // plan's write. Throws the failures of its steps.
    void TransferImage(CPhysicalPartition& partition, const CDispInfoDiskIntf& row,
                       const std::vector<Lang::String>& paths, int32_t steps);
    // Why the selected row's disk may not be written now; empty when it may.
    CString RefuseTarget(const CDispInfoDiskIntf& row) const;
    // The path in the edit as the user sees it (this platform's form), and read back.
    void ShowPath(int edit, const CString& path);
    CString ShownPathOf(int edit);
    void ShowSearchPath(int check, int edit, int browse, bool& used, const CString& remembered);
    void BrowseSearchPath(int edit);
    // An open-file dialog for a definition file; empty when cancelled.
    Lang::String ChooseDefinitionFile();
    // The search folders of a start, with the message when one of them fails.
    bool StartSearchPaths(std::vector<Lang::String>& paths);

    // The steps of a repair (RepairPhone), in order. Each step that can fail has shown its
    // message when it answers false, and the repair ends there.
    struct RepairRun {
        SHORT portId = 0;        // the phone's port, followed when it moves
        bool restoreDue = false; // the NV items were backed up to backupPath
        Lang::String backupPath;
        std::vector<Lang::String> wanted; // the flash programmer's and boot image's names
        std::vector<Lang::String> files;  // their paths, found on the search folders
        CDeviceTable disksBefore;         // the disks before the download
        bool moved = false;               // the phone came back on another port after a failed download
    };
    // A phone in download mode on the port: a diagnostic one has its NV items backed up (when
    // asked) and is switched.
    bool BringPhoneToDownloadMode(RepairRun& run);
    // An upgrade needs the definition's physical partitions.
    bool HasPartitionPlanForUpgrade();
    // The flash programmer and the boot image on the search folders.
    bool FindRepairFiles(RepairRun& run);
    // The machine-wide lock of the disk enumeration, then the disks before the download.
    bool LockEnumerationAndListDisks(CSingleLock& lock, RepairRun& run);
    void ReportRepairFiles(const RepairRun& run);
    // The download through the server's agent; after a failed one, the phone followed to the
    // port it moved to.
    bool DownloadRepairFiles(CSingleLock& lock, RepairRun& run);
    bool FollowPhoneToItsNewPort(RepairRun& run);
    // The phone's disk arrived (and the arrivals settled).
    bool WaitForPhoneDisk();
    // Exactly one disk is new since the download began: its row selected (the lock let go).
    bool SelectThePhoneDisk(CSingleLock& lock, const RepairRun& run);
    // The NV items put back once the phone is ready again, when they were backed up.
    void RestoreNvAfterRepair(const RepairRun& run);

    HICON m_hIcon = nullptr;
    CDeviceTable m_devices;
    std::vector<int> m_deviceColumnWidths; // list 1000's, each widened by its caption
    // (device number, mount point); the texts as strings, whose order is their characters'.
    std::set<std::pair<DWORD, Lang::String>> m_mountsSeen;
};
