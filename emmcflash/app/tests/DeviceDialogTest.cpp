// The main dialog's device list and image write, headless over the disk tree of the enumeration's
// table: the list's columns, the rows that arrivals, removals and new mounts change, the download
// button with real rows, and the image write with its refusals, its redirect and its two passes,
// compared with the batch build's image of the same files.
#include "BatchImage.h"
#include "DialogTestSupport.h"
#include "FailingSteps.h"
#include "PhysicalPartition.h"
#include "SampleUSBStorageDlg.h"

#include "devices/tests/DiskTreeFixture.h"
#include "ui/User.h"
#include "win32/sync/Event.h"
#include "win32/windows/Message.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace DeviceDialogTest_test {

using EmmcFlashTest::clickRow;
using EmmcFlashTest::command;
using EmmcFlashTest::DialogFixture;
using EmmcFlashTest::enabled;
using EmmcFlashTest::firstDifference;
using EmmcFlashTest::firstFileDifference;
using EmmcFlashTest::itemText;
using platform::devices::DeviceChange;
using platform::devices::DeviceEvent;
using platform::devices::DeviceKind;
using platform::devices::ManualDeviceSource;

// The first 64 KiB of a file (what a write to a disk's start would change).
std::string fileHead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(1 << 16, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    return head;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, uint64_t offset, const std::string& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The dialog made without its own loop: the test pumps its thread's messages.
class DeviceDialog : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        DevicesTest::buildTableTree(tree);
        // A 1 GiB card, the smallest size of a batch build.
        tree.addDisk({"mmcblk1", "platform/soc/mmc_host/mmc1/mmc1:0001", "179:8", uint64_t(1) << 21, 512, false, false,
                      "", "", "SD1G", "", ""});
        // A removable disk that reports no sector size.
        tree.addDisk({"sdk", "pci0000:00/0000:00:14.0/usb2/2-5/2-5:1.0/host10/target10:0:0/10:0:0:0", "8:160", 2048, 0,
                      true, false, "Zero", "Sectors", "", "", ""});
        folder.write("data.bin", EmmcFlashTest::smallRawData);
        folder.write("raw.xml", EmmcFlashTest::smallRawProgram);
        dialog = std::make_unique<SampleUSBStorageDlg>();
        ASSERT_TRUE(dialog->Create(IDD_SAMPLEUSBSTORAGE_DIALOG, nullptr));
        window = dialog->m_hWnd;
        list = GetDlgItem(window, IDC_DEVICE_LIST);
    }
    void TearDown() override
    {
        if (dialog) {
            dialog->DestroyWindow();
            uitest::pump();
            dialog.reset();
        }
        DialogFixture::TearDown();
    }

    int rowCount() const { return int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
    std::string cell(int row, int column) const { return platform::toUtf8(user->cell(list, row, column)); }
    std::string node(const std::string& name) const { return tree.at("dev/" + name); }
    // The first row of the list whose path column is the disk's node; -1 when none.
    int rowOf(const std::string& name) const
    {
        for (int row = 0; row < rowCount(); ++row) {
            if (cell(row, 1) == node(name)) {
                return row;
            }
        }
        return -1;
    }
    std::u16string log() const { return itemText(window, IDC_STATUS_LOG); }

    void fireInterface(DeviceChange change, const std::string& path)
    {
        DeviceEvent event;
        event.kind = DeviceKind::disk;
        event.change = change;
        event.interfaceClass = GUID_DEVINTERFACE_DISK;
        event.node = platform::fromUtf8(path);
        source.fire(event);
    }

    // The upgrade mode with the plan of raw.xml, the row of the disk selected.
    void prepareWrite(const std::string& disk)
    {
        CheckDlgButton(window, IDC_REPAIR, BST_UNCHECKED);
        command(window, IDC_REPAIR);
        dialog->m_strSearchPath1 = CString(platform::fromUtf8(folder.native("") + "/").c_str());
        dialog->LoadRawProgram(platform::fromUtf8(folder.native("raw.xml")));
        ASSERT_FALSE(dialog->m_plan.empty());
        SendMessageW(list, LVM_SETSELECTIONMARK, 0, disk.empty() ? -1 : rowOf(disk));
    }
    void start() { command(window, IDC_DOWNLOAD); }

    // The image the batch build makes of raw.xml for a disk of the size (its path).
    std::string batchImage(const char* size)
    {
        return EmmcFlashTest::batchImage(folder.native("raw.xml"), folder.native("built.img"), size);
    }

    EmmcFlashTest::RecordingControlClass portView{PortControls::CLSID_TovikPortView};
    EmmcFlashTest::RecordingControlClass portList{PortControls::CLSID_TovikPortList};
    DevicesTest::DiskTree tree{root.path() + "/disks"};
    ZelkTest::TempFolder folder;
    ManualDeviceSource source;
    std::unique_ptr<platform::ui::ScriptedUser> user = uitest::strictUser();
    std::unique_ptr<SampleUSBStorageDlg> dialog;
    HWND window = nullptr;
    HWND list = nullptr;
};

TEST_F(DeviceDialog, TheListShowsTheTableColumnByColumn)
{
    ASSERT_EQ(size_t(rowCount()), dialog->GetDeviceTable().size());
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> cells;
    } cases[] = {
        // Two mounted partitions: their mount points joined, the first label.
        {"sdb",
         {{0, "Generic Card  Reader"},
          {3, "/media/my card, /srv/bound, /mnt/data"},
          {4, "MY CARD"},
          {5, "surprise"},
          {6, "67108864"},
          {7, "writable"},
          {8, "512"}}},
        {"sda", {{2, "8388608"}, {3, "/"}, {5, "no"}, {7, "writable"}, {8, "4096"}}},
        {"sdc", {{7, "not writable"}}},
        // Nothing could be asked of it.
        {"sdh", {{2, "4294967295"}, {6, "18446744073709551615"}, {7, "error"}, {8, "4294967295"}, {5, "no"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = rowOf(c.name);
        ASSERT_GE(row, 0);
        for (const auto& [column, text] : c.cells) {
            EXPECT_EQ(cell(row, column), text) << "column " << column;
        }
        EXPECT_EQ(cell(row, 9), ""); // no tenth column
    }
    EXPECT_EQ(platform::toUtf8(dialog->GetDeviceTable()[size_t(rowOf("sdh"))]->m_strPartitionStyle.str()), "unknown");
    // A row beyond the table has no text.
    EXPECT_EQ(cell(rowCount(), 0), "");

    // Timer 0 builds the list again from the disks as they are now.
    tree.removeDisk("sdc");
    SendMessageW(window, WM_TIMER, 0, 0);
    EXPECT_EQ(rowOf("sdc"), -1);
    EXPECT_EQ(size_t(rowCount()), dialog->GetDeviceTable().size());
}

TEST_F(DeviceDialog, ArrivalsAppendRowsAndARemovalErasesTheFirstExactMatch)
{
    const int count = rowCount();
    const int first = rowOf("sdb");
    ASSERT_GE(first, 0);
    // An interface already listed gets a second row, with a notification of its own.
    fireInterface(DeviceChange::arrival, node("sdb"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return rowCount() == count + 1; }));
    EXPECT_EQ(cell(count, 1), node("sdb"));
    EXPECT_EQ(cell(count, 3), "/media/my card, /srv/bound, /mnt/data");
    EXPECT_NE(dialog->GetDeviceTable().back()->m_notify.m_hNotify, nullptr);
    EXPECT_EQ(WaitForSingleObject(dialog->m_hArrivalEvent.get(), 0), WAIT_OBJECT_0);
    EXPECT_NE(log().find(u"DeviceArrival(DBT_DEVTYP_DEVICEINTERFACE) " + platform::fromUtf8(node("sdb"))),
              std::u16string::npos);

    // Another case of the path is another path.
    std::string upper = node("sdb");
    upper.replace(upper.size() - 3, 3, "SDB");
    fireInterface(DeviceChange::removal, upper);
    ASSERT_TRUE(uitest::pumpUntil([&] { return log().find(u"DeviceRemoval") != std::u16string::npos; }));
    EXPECT_EQ(rowCount(), count + 1);

    fireInterface(DeviceChange::removal, node("sdb"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return rowCount() == count; }));
    // The first row went; the second stays, now last.
    EXPECT_EQ(rowOf("sdb"), count - 1);
    EXPECT_EQ(WaitForSingleObject(dialog->m_hArrivalEvent.get(), 0), WAIT_TIMEOUT);
}

TEST_F(DeviceDialog, ANewMountUpdatesTheRowAndSetsTheUpdateEvent)
{
    const int row = rowOf("mmcblk0");
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(row, 3), "");
    tree.addLabel("SD\\x20CARD", "mmcblk0");
    tree.setMountInfo(fileHead(tree.at("proc/self/mountinfo")) + "50 27 179:0 / /media/sd rw - vfat /dev/mmcblk0 rw\n");
    // The volume arrival as the disk events announce it: no drive letter.
    DeviceEvent event;
    event.kind = DeviceKind::volume;
    event.change = DeviceChange::arrival;
    event.node = platform::fromUtf8(node("mmcblk0"));
    source.fire(event);
    ASSERT_TRUE(uitest::pumpUntil([&] { return log().find(u"Update device") != std::u16string::npos; }));
    EXPECT_EQ(WaitForSingleObject(dialog->m_hUpdateEvent.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(cell(row, 3), "/media/sd");
    EXPECT_EQ(cell(row, 4), "SD CARD");
    const std::u16string text = log();
    EXPECT_NE(text.find(u"DeviceArrival(DBT_DEVTYP_VOLUME) 00000000 0000"), std::u16string::npos);
    EXPECT_NE(text.find(u"Update device 187695104 (/media/sd, \"SD CARD\")"), std::u16string::npos);
    // Each mount is new once.
    size_t updates = 0;
    for (size_t at = text.find(u"Update device"); at != std::u16string::npos;
         at = text.find(u"Update device", at + 1)) {
        ++updates;
    }
    EXPECT_EQ(updates, 1u) << platform::toUtf8(text);

    // A drive letter names no mount point here.
    dialog->UpdateVolumesByUnitMask(1u << 4);
    EXPECT_NE(
        log().find(
            u"GetVolumeNameForVolumeMountPoint(E:\\) returned 2\r\nThe system cannot find the file specified. (2)"),
        std::u16string::npos)
        << platform::toUtf8(log());
}

TEST_F(DeviceDialog, ARowsOwnNotificationReadsItsVolumesAgain)
{
    const int row = rowOf("mmcblk0");
    ASSERT_GE(row, 0);
    tree.addLabel("CARD", "mmcblk0");
    tree.setMountInfo(fileHead(tree.at("proc/self/mountinfo")) + "50 27 179:0 / /media/c rw - vfat /dev/mmcblk0 rw\n");
    const DWORD number = dialog->GetDeviceTable()[size_t(row)]->m_dwDeviceNumber;
    struct Case {
        WPARAM code;
        LPARAM number;
        const char* drives; // of the row after the message
        bool updateEvent;
    } cases[] = {
        {1, LPARAM(number), "", false},        // a medium removed: nothing read
        {7, LPARAM(number), "", false},        // no such code
        {2, LPARAM(12345), "", true},          // another disk: the event all the same
        {0, LPARAM(number), "/media/c", true}, // a medium or layout change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SendMessageW(window, WM_USER + 1, c.code, c.number), TRUE);
        EXPECT_EQ(cell(row, 3), c.drives);
        EXPECT_EQ(WaitForSingleObject(dialog->m_hUpdateEvent.get(), 0) == WAIT_OBJECT_0, c.updateEvent);
    }
    EXPECT_EQ(cell(row, 4), "CARD");
}

TEST_F(DeviceDialog, RecordsTooShortOrOfOtherKindsChangeNothing)
{
    const int count = rowCount();
    // Room for the name and 20 characters more, without its end.
    const std::u16string name = platform::fromUtf8(node("sdb"));
    std::vector<uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + (name.size() + 20) * 2, 0);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = GUID_DEVINTERFACE_DISK;
    // The name, then characters up to the buffer's end: only the record's size ends it.
    auto* text = reinterpret_cast<char16_t*>(record->dbcc_name);
    std::fill(text, reinterpret_cast<char16_t*>(buffer.data() + buffer.size()), u'x');
    std::copy(name.begin(), name.end(), text);
    struct Case {
        const char* what;
        WPARAM event;
        DWORD type;
        DWORD size;
        int rows;
    } cases[] = {
        {"an interface record too short", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 31, count},
        {"a port record", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, DWORD(buffer.size()), count},
        {"a query", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, DWORD(buffer.size()), count},
        {"the name read within the record", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE,
         DWORD(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + name.size() * 2), count + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record->dbcc_devicetype = c.type;
        record->dbcc_size = c.size;
        EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(buffer.data())), TRUE);
        EXPECT_EQ(rowCount(), c.rows);
    }
    EXPECT_EQ(cell(count, 1), node("sdb"));
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), TRUE);
}

TEST_F(DeviceDialog, TheDownloadButtonFollowsTheClickedRealRow)
{
    prepareWrite("");
    EXPECT_FALSE(enabled(window, IDC_DOWNLOAD));
    struct Case {
        const char* name;
        bool enables;
    } cases[] = {{"mmcblk0", true}, {"sda", false}, {"sdb", true}, {"sdc", false}, {"sdh", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickRow(window, rowOf(c.name));
        EXPECT_EQ(enabled(window, IDC_DOWNLOAD), c.enables);
    }
    // Without a plan no row enables it.
    dialog->m_plan.clear();
    clickRow(window, rowOf("mmcblk0"));
    EXPECT_FALSE(enabled(window, IDC_DOWNLOAD));
}

TEST_F(DeviceDialog, TheWriteMatchesTheBatchImageAndTheFirstPassZeroesTheLayoutAreas)
{
    const std::string disk = node("mmcblk1");
    const uint64_t size = std::filesystem::file_size(disk);
    ASSERT_EQ(size, uint64_t(1) << 30);
    // Old layout areas that the first pass must clear.
    writeBytes(disk, 0, std::string(34 * 512, '\xFF'));
    writeBytes(disk, size - 33 * 512, std::string(33 * 512, '\xEE'));
    prepareWrite("mmcblk1");
    start();
    EXPECT_EQ(firstFileDifference(disk, batchImage("1G")), -1);
    const std::u16string text = log();
    EXPECT_NE(text.find(u"Device Path:   " + platform::fromUtf8(disk)), std::u16string::npos);
    EXPECT_EQ(text.find(u"Output redirected"), std::u16string::npos);
    // The row holds its notification again.
    EXPECT_NE(dialog->GetDeviceTable()[size_t(rowOf("mmcblk1"))]->m_notify.m_hNotify, nullptr);
}

TEST_F(DeviceDialog, RedirectedTheFileHoldsTheImageAndNoDiskStepRuns)
{
    const std::string disk = node("mmcblk1");
    writeBytes(disk, 0, std::string(34 * 512, '\xFF'));
    const std::string before = fileHead(disk);
    dialog->m_bRedirect = true;
    dialog->m_strRedirectFile = platform::fromUtf8(folder.native("out.img"));
    prepareWrite("mmcblk1");
    start();
    EXPECT_EQ(firstFileDifference(folder.native("out.img"), batchImage("1G")), -1);
    EXPECT_EQ(fileHead(disk), before);
    EXPECT_NE(log().find(u"Output redirected to \"" + dialog->m_strRedirectFile + u"\""), std::u16string::npos);

    // Only a regular file is: never a device, a disk's node or a FIFO (which would take the
    // image until its buffer is full, and then wait for ever).
    ASSERT_EQ(::mkfifo(folder.native("pipe").c_str(), 0644), 0);
    for (const std::string& device : {std::string("/dev/null"), node("sda"), folder.native("pipe")}) {
        SCOPED_TRACE(device);
        const std::string old = fileHead(node("sda"));
        dialog->m_strRedirectFile = platform::fromUtf8(device);
        user->expectMessageBox(IDOK, u"Failed to open output file");
        start();
        EXPECT_EQ(user->expectationsLeft(), 0u);
        EXPECT_EQ(firstDifference(fileHead(node("sda")), old), -1);
    }
}

// Redirected, the image is never written into a file of the plan, and an earlier file of the
// redirect's name stays as it was unless a whole image takes its place.
TEST_F(DeviceDialog, RedirectedNeverIntoAFileOfThePlanAndOnlyWhole)
{
    dialog->m_bRedirect = true;
    prepareWrite("mmcblk1");
    // The plan's own data file, by its name and through a link.
    std::filesystem::create_symlink("data.bin", folder.native("link.bin"));
    for (const char* name : {"data.bin", "link.bin"}) {
        SCOPED_TRACE(name);
        dialog->m_strRedirectFile = platform::fromUtf8(folder.native(name));
        user->expectMessageBox(IDOK, u"output file " + dialog->m_strRedirectFile + u" is the input file " +
                                         platform::fromUtf8(folder.native("")) +
                                         u"/data.bin; name another output file");
        start();
        EXPECT_EQ(user->expectationsLeft(), 0u);
        ASSERT_EQ(std::filesystem::file_size(folder.native("data.bin")), EmmcFlashTest::smallRawData.size());
        EXPECT_EQ(folder.read("data.bin"), EmmcFlashTest::smallRawData);
    }
    // A plan whose file is gone: refused before the output is touched.
    folder.write("out.img", "an earlier image");
    folder.write("raw.xml", "<data><program start_sector='40' num_partition_sectors='3' filename='gone.bin' "
                            "file_sector_offset='0' SECTOR_SIZE_IN_BYTES='512'/></data>");
    prepareWrite("mmcblk1");
    dialog->m_strRedirectFile = platform::fromUtf8(folder.native("out.img"));
    user->expectMessageBox(IDOK, u"input file gone.bin: The system cannot find the file specified. (2); searched in: " +
                                     platform::fromUtf8(folder.native("")) + u"/");
    start();
    EXPECT_EQ(user->expectationsLeft(), 0u);
    ASSERT_EQ(std::filesystem::file_size(folder.native("out.img")), 16u);
    EXPECT_EQ(folder.read("out.img"), "an earlier image");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"data.bin", "link.bin", "out.img", "raw.xml"}));
}

TEST_F(DeviceDialog, RefusedRowsStopBeforeAnythingIsOpened)
{
    struct Case {
        const char* name;
        std::u16string message;
    } cases[] = {
        {"", u"No/invalid disk/partition selection"},
        {"sda", u"Output device must be writable and removable"},
        {"sdc", u"Output device must be writable and removable"},
        {"sdb", u"The selected device is in use (/media/my card, /srv/bound, /mnt/data); unmount or release it first, "
                u"for example with: udisksctl unmount -b " +
                    platform::fromUtf8(node("sdb1")) + u", udisksctl unmount -b " + platform::fromUtf8(node("sdb2"))},
        {"sdk", u"The selected device did not report a valid sector size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepareWrite(c.name);
        const std::string disk = c.name[0] ? node(c.name) : node("sda");
        writeBytes(disk, 0, std::string(512, '\x5A'));
        const std::string before = fileHead(disk);
        user->expectMessageBox(IDOK, c.message);
        start();
        EXPECT_EQ(user->expectationsLeft(), 0u);
        EXPECT_EQ(firstDifference(fileHead(disk), before), -1);
        EXPECT_EQ(log().find(u"Device Path:"), std::u16string::npos);
    }
    // An empty plan.
    prepareWrite("mmcblk0");
    dialog->m_plan.clear();
    user->expectMessageBox(IDOK, u"Failed to locate physical partition info");
    start();
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

// A disk step that fails is named as the system names it, then said in words on a line of its
// own: in a message box when it ends the write, in the log when the release fails.
TEST_F(DeviceDialog, AFailingDiskStepIsNamedThenSaidInWords)
{
    struct Row {
        const char* what;
        std::function<std::shared_ptr<void>()> fail;
        std::u16string box; // empty: none
        std::u16string logged;
    };
    const Row rows[] = {
        {"the preparation's refresh of the properties",
         [] { return std::make_shared<EmmcFlashTest::FailingControl>(IOCTL_DISK_UPDATE_PROPERTIES, ERROR_BUSY); },
         u"IOCTL_DISK_UPDATE_PROPERTIES failed with error 170\nThe requested resource is in use. (170)", u""},
        {"the flush after the transfer", [] { return std::make_shared<EmmcFlashTest::FailingFlush>(EIO); },
         u"FlushFileBuffers failed with error 31\nA device attached to the system is not functioning. (31)", u""},
        {"the release's dismount",
         [] { return std::make_shared<EmmcFlashTest::FailingControl>(FSCTL_DISMOUNT_VOLUME, ERROR_NOT_READY); }, u"",
         u"FSCTL_DISMOUNT_VOLUME failed with error 21\r\nThe device is not ready. (21)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        prepareWrite("mmcblk1");
        const std::shared_ptr<void> failing = row.fail();
        if (!row.box.empty()) {
            user->expectMessageBox(IDOK, row.box);
        }
        start();
        EXPECT_EQ(user->expectationsLeft(), 0u);
        if (!row.logged.empty()) {
            EXPECT_NE(log().find(row.logged), std::u16string::npos) << platform::toUtf8(log());
        }
    }
}

// The user's choice is a disk, not a place in the list: the removal of another row never moves
// it, its own removal ends it, and a disk that arrives meanwhile is never taken for it.
TEST_F(DeviceDialog, TheChosenDiskIsWrittenWhateverRowsComeAndGo)
{
    // Three cards of 2 MiB, A, B and C, in the list in that order, C right after B.
    auto attach = [this](const std::string& name, int host) {
        const std::string h = std::to_string(host);
        tree.addDisk({name,
                      "pci0000:00/0000:00:14.0/usb3/3-" + h + "/3-" + h + ":1.0/host3" + h + "/target3" + h + ":0:0/3" +
                          h + ":0:0:0",
                      "8:" + std::to_string(200 + host), 4096, 512, true, false, "Card", "Reader " + h, "", "", ""});
    };
    attach("sdp", 1);
    attach("sdq", 2);
    attach("sdr", 3);
    SendMessageW(window, WM_TIMER, 0, 0);
    ASSERT_LT(rowOf("sdp"), rowOf("sdq"));
    ASSERT_EQ(rowOf("sdr"), rowOf("sdq") + 1);
    const std::string empty(2 * 1024 * 1024, '\0');
    std::string written = empty;
    written.replace(40 * 512, EmmcFlashTest::smallRawData.size(), EmmcFlashTest::smallRawData);

    prepareWrite("");
    ShowWindow(window, SW_SHOW); // for the user's click on B
    ASSERT_EQ(platform::ui::clickListItem(list, rowOf("sdq")), "");
    uitest::pump();
    EXPECT_TRUE(enabled(window, IDC_DOWNLOAD));
    fireInterface(DeviceChange::removal, node("sdp"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return rowOf("sdp") == -1; }));
    attach("sds", 4);
    fireInterface(DeviceChange::arrival, node("sds"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return rowOf("sds") >= 0; }));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), rowOf("sdq"));
    EXPECT_TRUE(enabled(window, IDC_DOWNLOAD));
    start();
    EXPECT_EQ(firstDifference(fileBytes(node("sdq")), written), -1);
    EXPECT_EQ(firstDifference(fileBytes(node("sdr")), empty), -1);
    EXPECT_EQ(firstDifference(fileBytes(node("sds")), empty), -1);

    // The chosen disk goes: nothing is chosen, and the start writes nothing.
    fireInterface(DeviceChange::removal, node("sdq"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return rowOf("sdq") == -1; }));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), -1);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_FALSE(enabled(window, IDC_DOWNLOAD));
    user->expectMessageBox(IDOK, u"No/invalid disk/partition selection");
    start();
    EXPECT_EQ(user->expectationsLeft(), 0u);
    EXPECT_EQ(firstDifference(fileBytes(node("sdr")), empty), -1);
    EXPECT_EQ(firstDifference(fileBytes(node("sds")), empty), -1);
}

// The first sector of a disk at each flush while it lives.
class FirstSectorAtFlushes {
public:
    explicit FirstSectorAtFlushes(std::string disk)
    {
        state().disk = std::move(disk);
        state().seen.clear();
        previous = platform::setWriteThrough(&flush);
    }
    ~FirstSectorAtFlushes() { platform::setWriteThrough(previous); }
    FirstSectorAtFlushes(const FirstSectorAtFlushes&) = delete;
    FirstSectorAtFlushes& operator=(const FirstSectorAtFlushes&) = delete;
    const std::vector<std::string>& seen() const { return state().seen; }

private:
    struct State {
        std::string disk;
        std::vector<std::string> seen;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static int flush(int fd)
    {
        const int error = ::fsync(fd) == 0 ? 0 : errno;
        std::ifstream in(state().disk, std::ios::binary);
        std::string sector(512, '\0');
        in.read(sector.data(), 512);
        state().seen.push_back(sector);
        return error;
    }
    platform::WriteThrough previous = nullptr;
};

// The plan's tables reach the disk last: at every flush before the last the disk's first sector
// is zeros, though the plan writes it first; a plan that fails leaves the first MiB zeros.
TEST_F(DeviceDialog, TheTablesAreWrittenLastAndAFailedPlanLeavesNone)
{
    const std::string disk = node("mmcblk1");
    writeBytes(disk, 0, std::string(1 << 20, '\xAB')); // an old layout, past the layout areas too
    folder.write("table.bin", std::string(512, 'T'));
    folder.write("raw.xml", "<data><program start_sector='0' num_partition_sectors='1' filename='table.bin' "
                            "file_sector_offset='0' SECTOR_SIZE_IN_BYTES='512'/>"
                            "<program start_sector='4096' num_partition_sectors='3' filename='data.bin' "
                            "file_sector_offset='0' SECTOR_SIZE_IN_BYTES='512'/></data>");
    {
        const FirstSectorAtFlushes flushes(disk);
        prepareWrite("mmcblk1");
        start();
        ASSERT_GE(flushes.seen().size(), 3u);
        for (size_t i = 0; i + 1 < flushes.seen().size(); ++i) {
            EXPECT_EQ(flushes.seen()[i], std::string(512, '\0')) << "flush " << i;
        }
        EXPECT_EQ(flushes.seen().back(), std::string(512, 'T'));
    }
    EXPECT_EQ(firstFileDifference(disk, batchImage("1G")), -1);

    // The second file is missing: the plan stops after its table went to memory only.
    std::filesystem::remove(folder.native("data.bin"));
    writeBytes(disk, 0, std::string(1 << 20, '\xAB'));
    prepareWrite("mmcblk1");
    user->expectMessageBox(IDOK, u"Failed to open input file");
    start();
    EXPECT_EQ(user->expectationsLeft(), 0u);
    std::ifstream in(disk, std::ios::binary);
    std::string first(1 << 20, '\1');
    in.read(first.data(), std::streamsize(first.size()));
    EXPECT_EQ(first, std::string(1 << 20, '\0'));
    EXPECT_NE(log().find(u"The disk holds no partition table"), std::u16string::npos);
}

TEST_F(DeviceDialog, ARemovalHandledDuringTheWriteErasesTheRowAndTheWriteLeavesIt)
{
    // The file of the plan is missing: the plan's error box pumps the messages of the thread
    // in the middle of the write, the removal of the written disk among them.
    folder.write("raw.xml", "<data><program start_sector='40' num_partition_sectors='3' filename='gone.bin' "
                            "file_sector_offset='0' SECTOR_SIZE_IN_BYTES='512'/></data>");
    prepareWrite("mmcblk0");
    const int count = rowCount();
    const std::string path = node("mmcblk0");
    fireInterface(DeviceChange::removal, path);
    user->expectMessageBox(IDOK, u"Failed to open input file");
    start();
    EXPECT_EQ(user->expectationsLeft(), 0u);
    EXPECT_EQ(rowCount(), count - 1);
    EXPECT_EQ(rowOf("mmcblk0"), -1);
    for (const auto& row : dialog->GetDeviceTable()) {
        EXPECT_NE(platform::toUtf8(row->m_strDevicePath.str()), path);
    }
    // The write reported the row it took before the transfer.
    EXPECT_NE(log().find(u"Device Path:   " + platform::fromUtf8(path)), std::u16string::npos);
}

} // namespace DeviceDialogTest_test
