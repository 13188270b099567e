// The device table and the disk steps of an image write (DeviceTable.h, TargetDevice.h) over
// the disk tree of the enumeration's table: the rows list 1000 shows, the disks that are new
// between two tables, the target's checks and handles, and the preparation and release.
#include "DeviceTable.h"
#include "PhysicalPartitionRaw.h"
#include "TargetDevice.h"

#include "devices/tests/DiskTreeFixture.h"
#include "testing/TempFolder.h"
#include "ui/Controls.h"
#include "win32/files/DeviceControl.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"
#include "win32/windows/Window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace DeviceTableTest_test {

using DevicesTest::DiskTree;

// Expected values in these tests are plain UTF-8 literals, so a CString goes through here before
// it is compared; a mismatch then prints as readable text.
std::string utf8(const CString& text)
{
    return platform::toUtf8(static_cast<LPCTSTR>(text));
}

// The other direction, for paths the disk tree gives as UTF-8. The pointer from c_str() belongs to
// a temporary that lives until the end of the full expression, which is long enough for the
// CString to be constructed from it.
CString text(const std::string& utf8Text)
{
    return CString(platform::fromUtf8(utf8Text).c_str());
}

// googletest constructs a fresh fixture for each test, so a partition table written by sfdisk or
// sgdisk, a changed swap list or an added holder in one test does not reach the next.
class DeviceTable : public ::testing::Test {
protected:
    void SetUp() override { DevicesTest::buildTableTree(tree); }

    // The row stays owned by the table, so the pointer is good only while the table lives and
    // keeps that row. It is null when no row has the node's full path, which the callers use both
    // to require a row and to prove that a disk was left out.
    const CDispInfoDiskIntf* rowOf(const CDeviceTable& table, const std::string& name) const
    {
        for (const auto& row : table) {
            if (utf8(row->m_strDevicePath) == tree.at("dev/" + name)) {
                return row.get();
            }
        }
        return nullptr;
    }

    std::string node(const std::string& name) const { return tree.at("dev/" + name); }

    // Must stay declared before the tree: members are initialised in declaration order, and the
    // tree's folder is built from this path.
    ZelkTest::StateRoot state;
    DiskTree tree{state.path() + "/disks"};
};

TEST_F(DeviceTable, RowsShowWhatTheDisksAre)
{
    CDeviceTable table;
    BuildDeviceTable(table);
    // The device number packs major and minor as (major << 20) | minor. For sdb, 8:16, that is 8 *
    // 1048576 + 16 = 8388624; for mmcblk0, 179:0, it is 187695104. The unreadable sdh shows the
    // all-ones value of each field's width instead: 4294967295 for 32 bits and
    // 18446744073709551615 for 64 bits.
    struct Case {
        const char* name;
        const char* columns[9]; // the nine columns of list 1000; the path column is checked apart
        const char* style;
        bool removable;
        bool writable;
    } cases[] = {
        // Two mounted partitions: their mount points in partition and mount-table order, the
        // first partition's label.
        {"sdb",
         {"Generic Card  Reader", "", "8388624", "/media/my card, /srv/bound, /mnt/data", "MY CARD", "surprise",
          "67108864", "writable", "512"},
         "raw",
         true,
         true},
        {"sda", {"ATA Fixed Disk", "", "8388608", "/", "", "no", "536870912", "writable", "4096"}, "raw", false, true},
        {"sdc",
         {"Lock Stick", "", "8388640", "", "", "surprise", "1048576", "not writable", "512"},
         "raw",
         true,
         false},
        {"sdd",
         {"Multi Reader SD", "", "8388656", "", "", "surprise", "0", "not ready", "512"},
         "unknown",
         true,
         false},
        {"mmcblk0", {"SD32G", "", "187695104", "", "", "surprise", "2097152", "writable", "512"}, "raw", true, true},
        // Its sysfs entry cannot be read: nothing could be asked of it.
        {"sdh",
         {"ATA Broken", "", "4294967295", "", "", "no", "18446744073709551615", "error", "4294967295"},
         "unknown",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CDispInfoDiskIntf* row = rowOf(table, c.name);
        ASSERT_NE(row, nullptr);
        // The loop runs to the class's own column count while the expected texts are an array of
        // nine, so a column added to the list needs a wider array and a new text in each case.
        for (int32_t column = 0; column < CDispInfoDiskIntf::columnCount; ++column) {
            const std::string expected =
                column == CDispInfoDiskIntf::columnDevicePath ? node(c.name) : c.columns[column];
            EXPECT_EQ(platform::toUtf8(row->GetColumnText(column)), expected) << "column " << column;
        }
        // Both ends just outside the valid range, the count itself and -1, must give null and not
        // a neighbouring column's text.
        EXPECT_EQ(row->GetColumnText(CDispInfoDiskIntf::columnCount), nullptr);
        EXPECT_EQ(row->GetColumnText(-1), nullptr);
        EXPECT_EQ(utf8(row->m_strPartitionStyle), c.style);
        EXPECT_EQ(row->m_bRemovable, c.removable);
        EXPECT_EQ(row->m_bWritable, c.writable);
        // The disks here have the style raw or unknown, so there is no signature to show; the MBR
        // test below covers the filled case.
        EXPECT_TRUE(row->m_strSignature.IsEmpty());
    }
    // Left out as the disk layer leaves them out: device-mapper, md, zram, ram and optical.
    for (const char* name : {"dm-0", "md0", "zram0", "ram0", "sr0", "sdz", "loop1"}) {
        EXPECT_EQ(rowOf(table, name), nullptr) << name;
    }
}

TEST_F(DeviceTable, AnMbrDiskShowsItsSignature)
{
    // The label-id is fixed in the script so that the signature can be compared literally. The
    // shell returns the status of the last command in the pipe, so 0 means that sfdisk itself
    // succeeded; the test needs that tool on the machine. The disk has 4096 sectors of 512 bytes,
    // and the partition takes sectors 2048 to 3071.
    ASSERT_EQ(std::system(("printf 'label: dos\\nlabel-id: 0x0BADF00D\\nstart=2048, size=1024, type=83\\n' | sfdisk " +
                           node("mmcblk0") + " >/dev/null 2>&1")
                              .c_str()),
              0);
    CDeviceTable table;
    BuildDeviceTable(table);
    const CDispInfoDiskIntf* row = rowOf(table, "mmcblk0");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(utf8(row->m_strPartitionStyle), "mbr");
    // The script defines one partition, yet the count is 4: an MBR has four primary slots, and the
    // count covers the empty ones too.
    EXPECT_EQ(utf8(row->m_strPartitionCount), "4");
    EXPECT_EQ(utf8(row->m_strSignature), "0x0BADF00D");
}

TEST_F(DeviceTable, OneInterfaceAndTheVolumeMaps)
{
    // Looking up a single path gives a list with one entry for a whole disk, and an empty list for
    // a partition node or a path that does not exist. Callers therefore test for empty and need
    // not expect an error.
    std::vector<CDeviceIdent> one = EnumerateOneDiskInterface(text(node("sdb")), GUID_DEVINTERFACE_DISK);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].m_dwRemovalPolicy, 3u);
    // The same 8:16 number that the row test expects for sdb, so both ways of enumerating agree on
    // the disk.
    EXPECT_EQ(one[0].m_number.m_dwDeviceNumber, 8388624u);
    EXPECT_FALSE(one[0].m_strInstanceId.IsEmpty());
    EXPECT_TRUE(EnumerateOneDiskInterface(text(node("sdb1")), GUID_DEVINTERFACE_DISK).empty());
    EXPECT_TRUE(EnumerateOneDiskInterface(text(tree.at("dev/none")), GUID_DEVINTERFACE_DISK).empty());

    // Volumes of the same disk join; the first label wins, even an empty one.
    std::vector<VolumeEntry> volumes(3);
    volumes[0].m_strMountPoint = u"/a";
    volumes[0].m_facts.m_dwDeviceNumber = 5;
    volumes[1].m_strMountPoint = u"/b";
    volumes[1].m_strLabel = u"B";
    volumes[1].m_facts.m_dwDeviceNumber = 5;
    volumes[2].m_strMountPoint = u"/c";
    volumes[2].m_strLabel = u"C";
    volumes[2].m_facts.m_dwDeviceNumber = 6;
    std::map<DWORD, CString> drives;
    std::map<DWORD, CString> labels;
    // Volumes are grouped by device number. Entries 0 and 1 share number 5, so their mount points
    // join in input order as "/a, /b". Entry 0 has no label and comes first, so disk 5 keeps the
    // empty label and "B" is dropped. Entry 2 is alone on disk 6 and keeps "/c" and "C".
    MapVolumesToDisks(volumes, drives, labels);
    EXPECT_EQ(utf8(drives[5]), "/a, /b");
    EXPECT_EQ(utf8(labels[5]), "");
    EXPECT_EQ(utf8(drives[6]), "/c");
    EXPECT_EQ(utf8(labels[6]), "C");
}

// The item counts the list was given: (count, flags).
std::vector<std::pair<WPARAM, LPARAM>> itemCounts;

// Stands in for the list control: it records the item count message with both of its parameters
// and answers TRUE as a list that accepted it. Other messages get the default handling, which
// window creation depends on.
LRESULT listProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == LVM_SETITEMCOUNT) {
        itemCounts.emplace_back(wParam, lParam);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(DeviceTable, DialogRowsOfRemovableDisksHoldANotification)
{
    // A window class name can be registered only once in a process, so the result is kept in a
    // static; a repeated run of the test in the same process would otherwise fail here.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = listProcedure;
        c.lpszClassName = u"DeviceTableTestWindow";
        return RegisterClassW(&c) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND owner = CreateWindowExW(0, u"DeviceTableTestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND list = CreateWindowExW(0, u"DeviceTableTestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(list, nullptr);
    // The record is shared by the whole namespace, so entries from an earlier run must go before
    // the counts are compared as a complete list.
    itemCounts.clear();
    std::vector<CDeviceIdent> idents;
    for (const char* name : {"sdb", "sda", "mmcblk0"}) {
        // Each lookup yields one entry, so the entries, and later the rows, follow the order of
        // the names: index 0 is sdb, 1 is sda and 2 is mmcblk0. The checks below rely on these
        // positions.
        for (CDeviceIdent& ident : EnumerateOneDiskInterface(text(node(name)), GUID_DEVINTERFACE_DISK)) {
            idents.push_back(ident);
        }
    }
    ASSERT_EQ(idents.size(), 3u);
    {
        // The table and the copied row live in an inner scope so that they are destroyed before
        // the windows their notifications were registered with.
        CDeviceTable table;
        AddDeviceRows(owner, list, {}, idents, table, {});
        ASSERT_EQ(table.size(), 3u);
        EXPECT_NE(table[0]->m_notify.m_hNotify, nullptr);
        EXPECT_EQ(table[0]->m_notify.m_wnd.m_dwValue, 8388624u);
        EXPECT_EQ(table[1]->m_notify.File(), INVALID_HANDLE_VALUE); // not removable
        EXPECT_EQ(table[1]->m_notify.m_hNotify, nullptr);
        EXPECT_NE(table[2]->m_notify.m_hNotify, nullptr);
        // A copied row registers on its own.
        CDispInfoDiskIntf copy = *table[0];
        EXPECT_NE(copy.m_notify.m_hNotify, nullptr);
        // Different file handles show that the copy does not share the original's, so the two rows
        // can go away independently.
        EXPECT_NE(copy.m_notify.File(), table[0]->m_notify.File());
        EXPECT_EQ(utf8(copy.m_strDevicePath), node("sdb"));
        AddDeviceRows(owner, list, {}, {idents[0]}, table, {}); // the same interface again: a second row
        EXPECT_EQ(table.size(), 4u);
    }
    // One message for each call of AddDeviceRows, carrying the table's total and not the number
    // just added: the second call adds one row and reports 4.
    EXPECT_EQ(itemCounts, (std::vector<std::pair<WPARAM, LPARAM>>{{3, 1}, {4, 1}}));
    DestroyWindow(list);
    DestroyWindow(owner);
}

// A row in the earlier table hides a path only if it was removable and writable there. Paths are
// compared exactly, including case, a path repeated in the later table is reported once, and the
// results keep the later table's order.
TEST(FindNewDevices, OnlyRemovableWritableRowsNotSeenBefore)
{
    // The friendly name is derived from the path, so a result that mixed the fields of two rows
    // would show up in the comparison. Number and size are the same fixed values throughout and
    // only prove that they are carried over.
    auto row = [](const char16_t* path, bool removable, bool writable) {
        auto r = std::make_unique<CDispInfoDiskIntf>();
        r->m_strDevicePath = path;
        r->m_strFriendlyName = CString(u"name of ") + path;
        r->m_bRemovable = removable;
        r->m_bWritable = writable;
        r->m_dwDeviceNumber = 7;
        r->m_ullSize = 4096;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<std::tuple<const char16_t*, bool, bool>> before;
        std::vector<std::tuple<const char16_t*, bool, bool>> after;
        std::vector<const char*> found;
    } cases[] = {
        {"a new disk", {}, {{u"/dev/sdb", true, true}}, {"/dev/sdb"}},
        {"not removable", {}, {{u"/dev/sda", false, true}}, {}},
        {"not writable", {}, {{u"/dev/sdc", true, false}}, {}},
        {"present before", {{u"/dev/sdb", true, true}}, {{u"/dev/sdb", true, true}}, {}},
        // Before, it was not both: it counts now that it is.
        {"writable since", {{u"/dev/sdb", true, false}}, {{u"/dev/sdb", true, true}}, {"/dev/sdb"}},
        {"listed twice", {}, {{u"/dev/sdb", true, true}, {u"/dev/sdb", true, true}}, {"/dev/sdb"}},
        {"paths differ by case", {{u"/dev/sdb", true, true}}, {{u"/dev/SDB", true, true}}, {"/dev/SDB"}},
        {"in order",
         {{u"/dev/sdc", true, true}},
         {{u"/dev/sdd", true, true}, {u"/dev/sdc", true, true}, {u"/dev/sdb", true, true}},
         {"/dev/sdd", "/dev/sdb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDeviceTable before;
        CDeviceTable after;
        for (const auto& [path, removable, writable] : c.before) {
            before.push_back(row(path, removable, writable));
        }
        for (const auto& [path, removable, writable] : c.after) {
            after.push_back(row(path, removable, writable));
        }
        std::vector<DevSetDiff> found = FindNewDevices(before, after);
        // An assertion and not an expectation, because the loop below indexes the expected list by
        // the position in the found one.
        ASSERT_EQ(found.size(), c.found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(utf8(found[i].m_strDevicePath), c.found[i]);
            EXPECT_EQ(utf8(found[i].m_strFriendlyName), std::string("name of ") + c.found[i]);
            EXPECT_EQ(found[i].m_ullSize, 4096u);
            EXPECT_EQ(found[i].m_dwDeviceNumber, 7u);
        }
    }
}

TEST_F(DeviceTable, TargetChecksAskTheDisksAsTheyAreNow)
{
    ZelkTest::TempFolder other;
    other.write("image.bin", std::string(512, '\0'));
    struct Case {
        std::string path;
        TargetRefusal refusal;
        const char* use;
    } cases[] = {
        {node("mmcblk0"), TargetRefusal::none, ""},
        {node("sdb"), TargetRefusal::inUse, "/media/my card, /srv/bound, /mnt/data"},
        {node("sda"), TargetRefusal::notRemovableWritable, ""},
        {node("sdc"), TargetRefusal::notRemovableWritable, ""}, // read-only
        {node("sdd"), TargetRefusal::notRemovableWritable, ""}, // no medium
        {node("sdb1"), TargetRefusal::notBlockOrImage, ""},     // a partition
        {other.native("image.bin"), TargetRefusal::notBlockOrImage, ""},
        {"/dev/null", TargetRefusal::notBlockOrImage, ""},
        {node("none"), TargetRefusal::missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The check gets only a path, no row, so whatever it reports has to come from the state of
        // the disks at the time of the call.
        TargetCheck check = CheckWriteTarget(text(c.path));
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(utf8(check.use), c.use);
    }
    // What the row remembers does not count: the swap and the holder are seen as they are now.
    tree.setMountInfo("");
    // With the mounts emptied, the swap area is the only use left. It lies on the partition sdb2
    // but counts against the whole disk sdb.
    tree.setSwaps("Filename Type Size Used Priority\n/dev/sdb2 partition 1024 0 -2\n");
    EXPECT_EQ(utf8(CheckWriteTarget(text(node("sdb"))).use), "swap");
    tree.setSwaps("");
    // The swap list is cleared first so that the holder is the only remaining reason; the use text
    // is then the holder's own name.
    tree.addHolder("sdb", "dm-3");
    EXPECT_EQ(utf8(CheckWriteTarget(text(node("sdb"))).use), "dm-3");
}

TEST_F(DeviceTable, TheTargetsHandles)
{
    CDeviceTable table;
    BuildDeviceTable(table);
    const CDispInfoDiskIntf* row = rowOf(table, "mmcblk0");
    ASSERT_NE(row, nullptr);
    {
        CFileHandleAccess drive;
        CFileHandleAccess data;
        // Two handles to one disk, found in different ways: the drive handle through the device
        // number and the data handle through the row's path. The checks below confirm that each
        // reached the disk of the row.
        OpenTargetDevice(*row, drive, data);
        DWORD type = 0;
        DWORD number = 0;
        DWORD partition = 0;
        ASSERT_TRUE(drive.GetDeviceNumber(type, number, partition));
        EXPECT_EQ(number, row->m_dwDeviceNumber);
        int64_t length = 0;
        EXPECT_TRUE(data.GetDiskLength(length));
        EXPECT_EQ(uint64_t(length), row->m_ullSize);
        // The data handle is open for writing: the layout can be deleted through it.
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(data.GetHandle(), IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned,
                                    nullptr));
    }
    // A row whose disk is gone, and whose path is gone.
    CDispInfoDiskIntf gone = CDispInfoDiskIntf();
    // Unpacks to 250:3, the name the error text must show. The path is missing too, so getting the
    // volume's message proves that the drive is opened before the data handle.
    gone.m_dwDeviceNumber = (250u << 20) | 3;
    gone.m_strDevicePath = text(node("none"));
    CFileHandleAccess drive;
    CFileHandleAccess data;
    try {
        OpenTargetDevice(gone, drive, data);
        ADD_FAILURE() << "opened";
    } catch (const CString& failure) {
        // Not found, or its folder not found where the machine has no /dev/block.
        EXPECT_THAT(utf8(failure), ::testing::MatchesRegex(
                                       "Failed to open volume /dev/block/250:3, error [23]\nThe system cannot find "
                                       "the (file|path) specified\\. \\([23]\\)"));
    }
    // With a valid number again the first open succeeds, and the failure moves on to the missing
    // path and its own message.
    gone.m_dwDeviceNumber = row->m_dwDeviceNumber;
    try {
        OpenTargetDevice(gone, drive, data);
        ADD_FAILURE() << "opened";
    } catch (const CString& failure) {
        EXPECT_EQ(utf8(failure), "Failed to open device " + node("none") +
                                     ", error 2\nThe system cannot find the file specified. (2)");
    }

    // Redirected: the image goes into a new file beside the old one, which takes the old one's
    // place only when committed; a device is never taken for one.
    ZelkTest::TempFolder folder;
    folder.write("out.img", "old contents");
    CPhysicalPartitionRaw plan;
    {
        CImageOutput output(folder.windows("out.img"));
        OpenRedirectFile(text(folder.native("out.img")), plan, {}, output);
        // Starts at a value other than the expected 0, so the check passes only if the call really
        // stored the size.
        uint64_t size = 1;
        EXPECT_TRUE(output.Data().GetSize(size));
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(folder.read("out.img"), "old contents");
        EXPECT_EQ(output.Commit(), DWORD(ERROR_SUCCESS));
    }
    // Nothing was written to the output, so the committed file is empty. The single name left in
    // the folder shows that the new file took the old one's place and no temporary remained.
    EXPECT_EQ(folder.read("out.img"), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.img"});
    for (const std::string& device : {std::string("/dev/null"), node("sda"), node("sdb1")}) {
        SCOPED_TRACE(device);
        try {
            CImageOutput output(platform::fromUtf8(device));
            OpenRedirectFile(text(device), plan, {}, output);
            ADD_FAILURE() << "opened";
        } catch (const CString& failure) {
            EXPECT_EQ(utf8(failure), "Failed to open output file");
        }
    }
    // The refused attempts must not have truncated or replaced the disk: sda still has the full
    // size its row shows.
    EXPECT_EQ(std::filesystem::file_size(node("sda")), 536870912u);
}

TEST_F(DeviceTable, PreparationAndRelease)
{
    CDeviceTable table;
    BuildDeviceTable(table);
    // The lambda has to return void, since a failing ASSERT_NE leaves it with a plain return. The
    // row it finds belongs to the table, which outlives the calls.
    auto open = [&](const char* name, CFileHandleAccess& drive, CFileHandleAccess& data) {
        const CDispInfoDiskIntf* row = rowOf(table, name);
        ASSERT_NE(row, nullptr);
        OpenTargetDevice(*row, drive, data);
    };
    // A free disk: locked, its layout deleted, released.
    ASSERT_EQ(std::system(("sgdisk -a 1 -n 1:34:1023 " + node("mmcblk0") + " >/dev/null 2>&1").c_str()), 0);
    CFileHandleAccess drive;
    CFileHandleAccess data;
    open("mmcblk0", drive, data);
    // The order of the handles differs between the two calls: preparation takes data then drive,
    // release takes drive then data. Both are plain handles, so the compiler does not notice a
    // swap. The last argument here asks for the volume lock.
    PrepareDiskForWrite(data.GetHandle(), drive.GetHandle(), true, true);
    EXPECT_EQ(utf8(ReleaseDiskAfterWrite(drive.GetHandle(), data.GetHandle(), true)), "");
    data.Close();
    drive.Close();
    std::ifstream in(node("mmcblk0"), std::ios::binary);
    // Covers the 34 sectors a GPT occupies at the start of the disk: the protective MBR, the
    // header and 32 sectors of entries, 17408 bytes in all. It is filled with 'x' so that a short
    // read fails the comparison instead of passing as zeros.
    std::string head(34 * 512, 'x');
    in.read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, std::string(34 * 512, '\0'));

    // A disk in use: the lock fails and nothing is deleted.
    ASSERT_EQ(std::system(("sgdisk -a 1 -n 1:34:1023 " + node("sdb") + " >/dev/null 2>&1").c_str()), 0);
    // The tree has partitions of sdb mounted, so the lock is refused with error 5, access denied.
    open("sdb", drive, data);
    try {
        PrepareDiskForWrite(data.GetHandle(), drive.GetHandle(), true, true);
        ADD_FAILURE() << "prepared";
    } catch (const CString& failure) {
        EXPECT_EQ(utf8(failure), "FSCTL_LOCK_VOLUME failed with error 5");
    }
    int32_t style = -1;
    DWORD count = 0;
    DWORD signature = 0;
    // Finding the GPT still there proves that the lock is taken before the layout is deleted; in
    // the reverse order a refused disk would already have lost its partitions.
    EXPECT_TRUE(data.GetDriveLayout(style, count, signature));
    EXPECT_EQ(style, PARTITION_STYLE_GPT);
    // Without the lock the layout goes.
    PrepareDiskForWrite(data.GetHandle(), drive.GetHandle(), true, false);
    EXPECT_TRUE(data.GetDriveLayout(style, count, signature));
    EXPECT_EQ(style, PARTITION_STYLE_RAW);

    // A failing release ends at its step and returns its message.
    EXPECT_EQ(utf8(ReleaseDiskAfterWrite(drive.GetHandle(), INVALID_HANDLE_VALUE, true)),
              "IOCTL_DISK_UPDATE_PROPERTIES failed with error 6");
    // With the last argument false the volume steps are skipped, so the invalid drive handle is
    // never used and the result is empty, meaning success. With true, the next call, the same
    // handle fails at the dismount with error 6, invalid handle.
    EXPECT_EQ(utf8(ReleaseDiskAfterWrite(INVALID_HANDLE_VALUE, data.GetHandle(), false)), "");
    EXPECT_EQ(utf8(ReleaseDiskAfterWrite(INVALID_HANDLE_VALUE, data.GetHandle(), true)),
              "FSCTL_DISMOUNT_VOLUME failed with error 6");
}

} // namespace DeviceTableTest_test
