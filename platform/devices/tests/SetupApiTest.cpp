// SetupAPI's device information sets over the disks (devices/SetupApi.h): the table tree's
// disks as elements with their interface paths, instance ids, friendly names and removal
// policies, and the calls' refusals.
#include "devices/SetupApi.h"

#include "devices/DiskEvents.h"

#include "DiskTreeFixture.h"
#include "testing/TempFolder.h"
#include "win32/LastError.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace SetupApiTest_test {

using DevicesTest::DiskTree;

// The expected table in TheDisksAsElements fills this by position, so the order of the fields
// matters there.
struct Row {
    std::u16string path;
    std::u16string instanceId;
    std::u16string friendlyName; // empty: no such property
    DWORD removalPolicy;
};

// Reads every element back through the API, as a caller would, and checks each call on the way. A
// function that returns a value cannot use ASSERT, so failures are recorded and the walk goes on;
// callers check the row count before they index the result.
std::vector<Row> rowsOf(HDEVINFO set)
{
    std::vector<Row> rows;
    SP_DEVINFO_DATA device{};
    // The size has to be set before the first call: a record with cbSize 0 is refused with
    // ERROR_INVALID_USER_BUFFER.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        Row row;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // Each element has exactly one interface: index 0 is found, index 1 is not. The detail
        // calls below still use data, so it has to describe interface 0 after the failed call.
        EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_DISK, 0, &data));
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_DISK, 1, &data));
        DWORD required = 0;
        // The usual size query: with no buffer the call fails, but required receives the byte
        // count for the second call.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        // Elements of uint64_t align the buffer for the structure. The count is rounded up: 50
        // bytes give 57 / 8 = 7 elements, which is 56 bytes.
        std::vector<uint64_t> buffer((required + 7) / 8);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // This is the size of the fixed structure, not of the buffer with the path behind it; the
        // buffer's size goes in as required.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        row.path = detail->DevicePath;
        WCHAR id[256] = {};
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &device, id, 256, nullptr));
        row.instanceId = id;
        BYTE name[512] = {};
        DWORD type = 0;
        // A disk may lack a friendly name. Then the row keeps its empty string, and the failure
        // has to be ERROR_INVALID_DATA.
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, name, sizeof name, nullptr)) {
            EXPECT_EQ(type, REG_SZ);
            row.friendlyName = reinterpret_cast<const char16_t*>(name);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
        }
        DWORD policy = 0;
        EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_REMOVAL_POLICY, &type,
                                                      reinterpret_cast<BYTE*>(&policy), sizeof policy, nullptr));
        EXPECT_EQ(type, REG_DWORD);
        row.removalPolicy = policy;
        rows.push_back(row);
    }
    // Nothing else is called between the enumeration that ended the loop and this check, so the
    // error is that call's. It tells the end of the set from a refused handle or record.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    return rows;
}

class SetupApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        DevicesTest::buildTableTree(tree);
        // Paths are compared as text, so links in the temporary folder's path are resolved first.
        // The tree has to be built before this, because canonical throws on a path that does not
        // exist.
        dev = platform::fromUtf8(std::filesystem::canonical(tree.at("dev")).string());
    }
    // Declared before tree, whose initializer calls state.path(); members are constructed in this
    // order.
    ZelkTest::StateRoot state;
    DiskTree tree{state.path() + "/disks"};
    std::u16string dev;
};

TEST_F(SetupApi, TheDisksAsElements)
{
    HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<Row> rows = rowsOf(set);
    // Stops the test here if the count differs, since the table below indexes rows directly. Only
    // the first four of the ten are compared in full.
    ASSERT_EQ(rows.size(), 10u);
    const std::u16string usb = u"/devices/pci0000:00/0000:00:14.0/usb2/";
    struct {
        size_t index;
        Row row;
    } expected[] = {
        {0, {dev + u"/loop0", u"/devices/virtual/block/loop0", u"", 3}},
        {1, {dev + u"/mmcblk0", u"/devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", u"SD32G", 3}},
        {2,
         {dev + u"/sda", u"/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
          u"ATA Fixed Disk", 1}},
        {3, {dev + u"/sdb", usb + u"2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", u"Generic Card  Reader", 3}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(rows[e.index].path, e.row.path);
        EXPECT_EQ(rows[e.index].instanceId, e.row.instanceId);
        EXPECT_EQ(rows[e.index].friendlyName, e.row.friendlyName);
        EXPECT_EQ(rows[e.index].removalPolicy, e.row.removalPolicy);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // A destroyed handle is recognised as such, so a second destroy fails with an error.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Another interface class has no elements; the disk class without interfaces has them.
    set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // No match is not a failure: the set is valid, and rowsOf still meets ERROR_NO_MORE_ITEMS on
    // its first call.
    EXPECT_TRUE(rowsOf(set).empty());
    SetupDiDestroyDeviceInfoList(set);
    set = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT);
    // rowsOf asks each element for its disk interface here too, although the set was made without
    // DIGCF_DEVICEINTERFACE.
    EXPECT_EQ(rowsOf(set).size(), 10u);
    SetupDiDestroyDeviceInfoList(set);
    // With neither a class nor DIGCF_ALLCLASSES there is nothing to select by.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST_F(SetupApi, OneInterfaceByItsPathAndRefusals)
{
    // The set starts empty; opening an interface by its path is what puts an element into it.
    HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVINTERFACE_DISK, nullptr);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiOpenDeviceInterfaceW(set, (dev + u"/sdc").c_str(), DIODI_NO_ADD, &data));
    EXPECT_TRUE(SetupDiOpenDeviceInterfaceW(set, (dev + u"/sdc").c_str(), DIODI_NO_ADD, &data)); // found again
    std::vector<Row> rows = rowsOf(set);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].friendlyName, u"Lock Stick");
    EXPECT_FALSE(SetupDiOpenDeviceInterfaceW(set, (dev + u"/loop1").c_str(), 0, &data)); // detached: no disk
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVICE_INTERFACE);
    EXPECT_FALSE(SetupDiOpenDeviceInterfaceW(set, u"", 0, &data));

    // Small buffers, bad records, elements that are not there.
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    WCHAR id[4];
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &device, id, 4, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Counted in characters with the terminating null, hence the 1 on top of the string's length.
    EXPECT_EQ(required, rows[0].instanceId.size() + 1);
    DWORD policy = 0;
    // Two bytes cannot hold a DWORD. For properties the required size is in bytes, hence 4.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_REMOVAL_POLICY, nullptr,
                                                   reinterpret_cast<BYTE*>(&policy), 2, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, 4u);
    SP_DEVINFO_DATA missing = device;
    // The rest of the record stays valid, so DevInst alone decides the refusal. The id buffer is
    // too small as well, yet the error names the element: it is looked up before the buffer is
    // measured.
    missing.DevInst = 7;
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &missing, id, 4, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    SP_DEVINFO_DATA unsized{};
    // Index 0 exists, as the call above showed, so only the missing cbSize can be the reason.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &unsized));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    SetupDiDestroyDeviceInfoList(set);
    // The record is still well formed; it is the destroyed set that is refused.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace SetupApiTest_test
