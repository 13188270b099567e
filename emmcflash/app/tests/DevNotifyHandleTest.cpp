// Device identity, sets and handle notifications (DeviceNumber.h, DeviceIdent.h, DevInfoSet.h,
// DevNotifyHandle.h, NotifyWnd.h): the disks of a disk tree as a device set, and a disk's
// custom events as WM_USER + 1 posts to the owner, as the hidden window's table says.
#include "DevNotifyHandle.h"
#include "DevInfoSet.h"
#include "DeviceIdent.h"

#include "devices/DiskEvents.h"
#include "devices/tests/DiskTree.h"
#include "testing/TempFolder.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace DevNotifyHandleTest_test {

using DevicesTest::DiskTree;
using platform::devices::DeviceChange;
using platform::devices::DeviceEvent;
using platform::devices::DeviceKind;
using platform::devices::ManualDeviceSource;

// These are globals because the window procedure is a plain function that cannot reach the
// fixture. Entry i of posts and entry i of postedTo describe the same message only while both are
// cleared together.
std::vector<std::pair<WPARAM, LPARAM>> posts; // the WM_USER + 1 posts the owners got
std::vector<HWND> postedTo;

// Serves the owner window and also the separate target window one test creates, so the window
// argument is what tells in postedTo which of them was reached. Every other message gets the
// default handling.
LRESULT ownerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICE_UPDATE) {
        posts.emplace_back(wParam, lParam);
        postedTo.push_back(window);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Handles what this thread's queue holds: the notifications' tasks, then the posts they make.
void pumpAll()
{
    for (int round = 0; round < 4; ++round) {
        MSG m;
        // A null window filter takes the messages of all this thread's windows, hidden ones
        // included. A message posted during a dispatch is picked up by the same loop, which ends
        // when the queue is empty.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
    }
}

class DevNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs for each test, but a class name can be registered only once in the process.
        // The static keeps the first result, so later tests do not register again and fail.
        static const bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = ownerProcedure;
            c.lpszClassName = u"DevNotifyOwner";
            return RegisterClassW(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        // Two disks, so that a test can tell events of the opened disk, sdb, from those of another
        // one, sdc. The vendor and model texts come back joined as the friendly name in the device
        // set test.
        tree.addDisk({"sdb", "pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "8:16", 2048, 512, true, false,
                      "Generic", "Reader", "", "", ""});
        tree.addDisk({"sdc", "pci0000:00/usb1/1-2/1-2:1.0/host2/target2:0:0/2:0:0:0", "8:32", 2048, 512, true, false,
                      "Other", "Reader", "", "", ""});
        // The handle's path and the events' node both come from this one string, so they name the
        // disk identically.
        node = std::filesystem::canonical(tree.at("dev/sdb")).string();
        owner = CreateWindowExW(0, u"DevNotifyOwner", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        // The lists outlive the fixture, so what an earlier test left in them must go before this
        // one counts.
        posts.clear();
        postedTo.clear();
    }
    void TearDown() override
    {
        // A test may have destroyed the owner itself, and after a failed SetUp it may still be
        // null; IsWindow covers both.
        if (IsWindow(owner)) {
            DestroyWindow(owner);
        }
        pumpAll();
    }

    // A custom event of a disk, as the disk events announce it, handled on this thread.
    void fire(const GUID& guid, const std::string& disk = {})
    {
        // An empty disk argument means the fixture's own disk, sdb. The queue is drained before
        // returning, so a caller can check posts straight after the call.
        DeviceEvent event;
        event.kind = DeviceKind::disk;
        event.change = DeviceChange::custom;
        event.interfaceClass = GUID_DEVINTERFACE_DISK;
        event.node = platform::fromUtf8(disk.empty() ? node : disk);
        event.customEvent = guid;
        source.fire(event);
        pumpAll();
    }

    CString path() const { return CString(platform::fromUtf8(node)); }

    // The order of declaration matters: the tree's folder is built from state.path(), so state
    // must be constructed before it and destroyed after it.
    ZelkTest::StateRoot state;
    DiskTree tree{state.path() + "/disks"};
    std::string node;
    HWND owner = nullptr;
    ManualDeviceSource source;
};

constexpr GUID otherEvent = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// The steps form one sequence on one handle, because m_bArrival carries over from event to event.
// A layout change posts 0 only while the flag is clear, and then sets it; a removal posts 1 and
// clears it; a mount posts 2 and sets it. So removal, layout change, layout change gives 1, 0 and
// then nothing.
TEST_F(DevNotify, EachEventPostsItsCode)
{
    // The last argument is the owner's own value, which comes back as the LPARAM of each post.
    CDevNotifyHandle handle(owner, path(), 8388624);
    ASSERT_NE(handle.File(), INVALID_HANDLE_VALUE);
    ASSERT_NE(handle.m_hNotify, nullptr);
    ASSERT_NE(handle.m_wnd.m_hWnd, nullptr);
    wchar_t title[32] = {};
    GetWindowTextW(handle.m_wnd.m_hWnd, reinterpret_cast<LPWSTR>(title), 32);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title)), u"_Invisible");
    WCHAR className[64] = {};
    // The hidden window has the owner's window class, not one of its own.
    GetClassNameW(handle.m_wnd.m_hWnd, className, 64);
    EXPECT_EQ(std::u16string(className), u"DevNotifyOwner");
    EXPECT_FALSE(IsWindowVisible(handle.m_wnd.m_hWnd));

    struct Step {
        const char* name;
        GUID guid;
        int code; // -1: nothing posted
        // The value m_bArrival must have after the step, checked even when the step posts nothing.
        bool arrival;
    } steps[] = {
        {"layout change at first (the flag starts clear)", GUID_IO_DISK_LAYOUT_CHANGE, 0, true},
        {"media arrival", GUID_IO_MEDIA_ARRIVAL, 0, true},
        {"layout change after an arrival", GUID_IO_DISK_LAYOUT_CHANGE, -1, true},
        {"media removal", GUID_IO_MEDIA_REMOVAL, 1, false},
        {"first layout change after the removal", GUID_IO_DISK_LAYOUT_CHANGE, 0, true},
        {"second layout change after the removal", GUID_IO_DISK_LAYOUT_CHANGE, -1, true},
        {"volume mount", GUID_IO_VOLUME_MOUNT, 2, true},
        {"another event", otherEvent, -1, true},
        {"media removal again", GUID_IO_MEDIA_REMOVAL, 1, false},
        {"another event keeps the flag", otherEvent, -1, false},
        {"volume mount after a removal", GUID_IO_VOLUME_MOUNT, 2, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        posts.clear();
        postedTo.clear();
        fire(s.guid);
        if (s.code < 0) {
            EXPECT_TRUE(posts.empty());
        } else {
            // Fatal on a mismatch, since the next lines index the first entry.
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0], (std::pair<WPARAM, LPARAM>(WPARAM(s.code), LPARAM(8388624))));
            EXPECT_EQ(postedTo[0], owner);
        }
        EXPECT_EQ(handle.m_wnd.m_bArrival, s.arrival);
    }

    // Another disk's events and other device messages post nothing; the handler answers TRUE.
    posts.clear();
    fire(GUID_IO_MEDIA_ARRIVAL, std::filesystem::canonical(tree.at("dev/sdc")).string());
    EXPECT_TRUE(posts.empty());
    // SendMessageW calls the handler directly, so its result is the handler's own answer.
    EXPECT_EQ(SendMessageW(handle.m_wnd.m_hWnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
    // Only a bare header exists here, so the handler must look at the device type before it reads
    // any field of a larger handle structure. The call after it passes no structure at all.
    DEV_BROADCAST_HDR port{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_PORT, 0};
    EXPECT_EQ(SendMessageW(handle.m_wnd.m_hWnd, WM_DEVICECHANGE, DBT_CUSTOMEVENT, LPARAM(&port)), TRUE);
    EXPECT_EQ(SendMessageW(handle.m_wnd.m_hWnd, WM_DEVICECHANGE, DBT_CUSTOMEVENT, 0), TRUE);
    // A post made by the handler would still be waiting in the queue, so the check for none needs
    // this drain first.
    pumpAll();
    EXPECT_TRUE(posts.empty());
}

// The target is looked up when an event is handled, not fixed at registration, so the test can
// swap m_hTarget on a live handle.
TEST_F(DevNotify, ATargetThatIsGoneReceivesNothing)
{
    CDevNotifyHandle handle(owner, path(), 7);
    ASSERT_NE(handle.m_hNotify, nullptr);
    handle.m_wnd.m_hTarget = nullptr; // no target at all
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_TRUE(posts.empty());
    // A target of its own that is destroyed while the hidden window lives.
    HWND target = CreateWindowExW(0, u"DevNotifyOwner", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    handle.m_wnd.m_hTarget = target;
    fire(GUID_IO_MEDIA_REMOVAL);
    // Exactly one entry since SetUp: the event fired without a target added none.
    EXPECT_EQ(postedTo, std::vector<HWND>{target});
    DestroyWindow(target);
    posts.clear();
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(handle.m_wnd.m_bArrival); // handled all the same
    handle.m_wnd.m_hTarget = owner;
    // Kept to ask about the window after the owner's destruction has taken it away. Close then
    // runs with its window already gone and must still release the file and the registration.
    HWND hidden = handle.m_wnd.m_hWnd;
    DestroyWindow(owner); // the owner goes, and the window it owned with it
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_TRUE(posts.empty());
    EXPECT_FALSE(IsWindow(hidden));
    handle.Close();
    EXPECT_EQ(handle.File(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(handle.m_hNotify, nullptr);
}

// Copying does not share handles: the copy opens the disk, creates its window and registers anew,
// and takes over only the owner and the value.
TEST_F(DevNotify, CopiesRegisterOnTheirOwn)
{
    // Held by pointer so that the original can be destroyed while the copy lives on.
    auto original = std::make_unique<CDevNotifyHandle>(owner, path(), 42);
    CDevNotifyHandle copy(*original);
    ASSERT_NE(copy.File(), INVALID_HANDLE_VALUE);
    EXPECT_NE(copy.File(), original->File());
    EXPECT_NE(copy.m_hNotify, nullptr);
    EXPECT_NE(copy.m_hNotify, original->m_hNotify);
    EXPECT_NE(copy.m_wnd.m_hWnd, original->m_wnd.m_hWnd);
    EXPECT_EQ(copy.m_wnd.m_hOwner, owner);
    EXPECT_EQ(copy.m_wnd.m_dwValue, 42u);
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_EQ(posts.size(), 2u); // both
    // The original closed: the copy still hears.
    original.reset();
    posts.clear();
    fire(GUID_IO_VOLUME_MOUNT);
    EXPECT_EQ(posts, (std::vector<std::pair<WPARAM, LPARAM>>{{2, 42}}));
    // A copy of itself changes nothing.
    copy = *&copy;
    EXPECT_NE(copy.m_hNotify, nullptr);
    // A copy of an empty handle is empty, and emptying a holding one closes it.
    CDevNotifyHandle empty;
    CDevNotifyHandle emptyCopy(empty);
    EXPECT_EQ(emptyCopy.File(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(emptyCopy.m_hNotify, nullptr);
    EXPECT_EQ(emptyCopy.m_wnd.m_hWnd, nullptr);
    EXPECT_EQ(emptyCopy.m_wnd.m_dwValue, DWORD(-1));
    // Read before the assignment, which resets the copy's members, so that the old window can be
    // checked afterwards.
    HWND hidden = copy.m_wnd.m_hWnd;
    copy = empty;
    EXPECT_EQ(copy.File(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(copy.m_hNotify, nullptr);
    EXPECT_FALSE(IsWindow(hidden));
    posts.clear();
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_TRUE(posts.empty());
}

// The window does not depend on the disk being opened, but the registration does. Without one, no
// event reaches the window.
TEST_F(DevNotify, APathThatCannotBeOpenedLeavesTheWindowAndNoRegistration)
{
    CDevNotifyHandle handle(owner, CString(u"/nowhere/sdz"), 3);
    EXPECT_NE(handle.m_wnd.m_hWnd, nullptr);
    EXPECT_EQ(handle.File(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(handle.m_hNotify, nullptr);
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_TRUE(posts.empty());
    // Its copy is empty.
    CDevNotifyHandle copy(handle);
    // The source does have a window, yet with no open file behind it the copy is given none.
    EXPECT_EQ(copy.m_wnd.m_hWnd, nullptr);
}

TEST_F(DevNotify, ClosingUnregisters)
{
    CDevNotifyHandle handle(owner, path(), 5);
    HWND hidden = handle.m_wnd.m_hWnd;
    // Saved because Close sets the member to null; ending the same registration again must then
    // fail, which shows that Close really ended it.
    HDEVNOTIFY registration = handle.m_hNotify;
    handle.Close();
    EXPECT_FALSE(IsWindow(hidden));
    EXPECT_EQ(handle.m_hNotify, nullptr);
    EXPECT_EQ(handle.m_wnd.m_hOwner, nullptr);
    EXPECT_EQ(handle.m_wnd.m_dwValue, DWORD(-1));
    EXPECT_FALSE(UnregisterDeviceNotification(registration)); // already ended
    fire(GUID_IO_MEDIA_ARRIVAL);
    EXPECT_TRUE(posts.empty());
    handle.Close(); // twice is harmless
}

TEST_F(DevNotify, AUserWhoMayNotReadTheDiskStillGetsItsEvents)
{
    ::chmod(node.c_str(), 0);
    // Opened after the node has lost all its permission bits, so registering must not depend on
    // read access.
    CDevNotifyHandle handle(owner, path(), 9);
    EXPECT_NE(handle.m_hNotify, nullptr);
    fire(GUID_IO_MEDIA_REMOVAL);
    EXPECT_EQ(posts, (std::vector<std::pair<WPARAM, LPARAM>>{{1, 9}}));
}

TEST_F(DevNotify, TheDisksAsADeviceSet)
{
    CDevInfoSet none;
    EXPECT_FALSE(none.IsValid());
    CDevInfoSet set(GUID_DEVINTERFACE_DISK);
    ASSERT_TRUE(set.IsValid());
    std::vector<CDeviceIdent> idents;
    SP_DEVINFO_DATA device{};
    // The setup functions check cbSize to recognise the structure, so it must be set before the
    // first call.
    device.cbSize = sizeof device;
    // The loop ends when the index passes the last device, but a failing call ends it too; the
    // count checked below tells the two apart.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.m_hDevInfo, i, &device); ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set.m_hDevInfo, &device, &GUID_DEVINTERFACE_DISK, 0, &data));
        // 64 elements of 8 bytes give 512 bytes, aligned for the structure, and the call is told
        // of 510. The path is written behind the fixed part, while cbSize holds the size of the
        // fixed structure alone, not of the buffer.
        std::vector<uint64_t> buffer(64);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set.m_hDevInfo, &data, detail, 510, nullptr, nullptr));
        idents.emplace_back(set.GetInstanceId(device), CString(detail->DevicePath), set.GetFriendlyName(device),
                            set.GetRemovalPolicy(device), CDeviceNumber());
    }
    ASSERT_EQ(idents.size(), 2u);
    EXPECT_EQ(idents[0].m_strFriendlyName, CString(u"Generic Reader"));
    // The interface path is the disk's node itself, so it can be handed to CDevNotifyHandle as it
    // is.
    EXPECT_EQ(idents[0].m_strInterfacePath, path());
    // Built from the device path given to addDisk in SetUp, with /devices/ before it and the block
    // device's name after it.
    EXPECT_EQ(idents[0].m_strInstanceId,
              CString(u"/devices/pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block/sdb"));
    EXPECT_EQ(idents[0].m_dwRemovalPolicy, 3u);
    EXPECT_EQ(idents[1].m_strFriendlyName, CString(u"Other Reader"));
    // A disk that cannot be queried: every number -1.
    EXPECT_EQ(idents[1].m_number.m_ullSize, uint64_t(-1));
    EXPECT_EQ(idents[1].m_number.m_dwDeviceNumber, DWORD(-1));
    EXPECT_EQ(idents[1].m_number.m_iPartitionStyle, -1);

    // Property reads of a device the set does not hold fail to the empty values.
    SP_DEVINFO_DATA missing = device;
    // Only the instance number changes; cbSize stays valid, so the reads fail because the device
    // is not found.
    missing.DevInst = 99;
    EXPECT_TRUE(set.GetFriendlyName(missing).IsEmpty());
    EXPECT_TRUE(set.GetInstanceId(missing).IsEmpty());
    EXPECT_EQ(set.GetRemovalPolicy(missing), 0u);
}

} // namespace DevNotifyHandleTest_test
