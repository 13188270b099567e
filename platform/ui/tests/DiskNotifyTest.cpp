// Disk events (devices/DiskEvents.h) reaching windows (ui/DeviceNotify.h): a window of another
// thread registered for the disk interface and for a handle on a disk gets the interface's
// arrival and removal with the node, the volume arrival and the disk's custom events, from a
// disk tree and, where the container delivers uevents, from a real loop device.
#include "UiTest.h"

#include "ui/DeviceNotify.h"

#include "devices/DiskEvents.h"
#include "devices/tests/DiskTree.h"
#include "devices/tests/LoopDevice.h"
#include "testing/TempFolder.h"
#include "win32/files/FileApi.h"
#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include <libudev.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>

namespace DiskNotifyTest_test {

using DevicesTest::DiskTree;

// A WM_DEVICECHANGE as the window got it, in words.
struct Notice {
    WPARAM event = 0;
    DWORD type = 0;
    std::u16string name; // an interface's name
    GUID guid{};         // an interface's class or a custom event's GUID
    HANDLE handle = nullptr;
    DWORD unitMask = 0;
};

std::mutex noticesLock;
std::condition_variable noticesChanged;
std::vector<Notice> notices;

LRESULT diskWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_DEVICECHANGE || !lParam) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    Notice n;
    n.event = wParam;
    n.type = header->dbch_devicetype;
    if (n.type == DBT_DEVTYP_DEVICEINTERFACE) {
        auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
        n.name = record->dbcc_name;
        n.guid = record->dbcc_classguid;
    } else if (n.type == DBT_DEVTYP_HANDLE) {
        auto* record = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header);
        n.guid = record->dbch_eventguid;
        n.handle = record->dbch_handle;
    } else if (n.type == DBT_DEVTYP_VOLUME) {
        n.unitMask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header)->dbcv_unitmask;
    }
    std::lock_guard guard(noticesLock);
    notices.push_back(n);
    noticesChanged.notify_all();
    return TRUE;
}

// Waits (at most 20 s) for a notice that matches; answers whether one came, and forgets the
// notices up to it.
template<class Match>
bool waitFor(Match match)
{
    std::unique_lock guard(noticesLock);
    size_t at = 0;
    bool found = noticesChanged.wait_for(guard, std::chrono::seconds(20), [&] {
        for (; at < notices.size(); ++at) {
            if (match(notices[at])) {
                return true;
            }
        }
        return false;
    });
    if (found) {
        notices.erase(notices.begin(), notices.begin() + ptrdiff_t(at) + 1);
    }
    return found;
}

// The notices that came so far, forgotten.
std::vector<Notice> takeNotices()
{
    std::lock_guard guard(noticesLock);
    return std::exchange(notices, {});
}

auto interfaceNotice(WPARAM event, const std::string& node)
{
    return [event, node = platform::fromUtf8(node)](const Notice& n) {
        return n.event == event && n.type == DBT_DEVTYP_DEVICEINTERFACE && n.name == node &&
               n.guid == GUID_DEVINTERFACE_DISK;
    };
}

auto customNotice(const GUID& guid, HANDLE handle)
{
    return [guid, handle](const Notice& n) {
        return n.event == DBT_CUSTOMEVENT && n.type == DBT_DEVTYP_HANDLE && n.guid == guid && n.handle == handle;
    };
}

// A window on a thread of its own, registered for the disk interface, that runs its message
// loop until the object goes.
class DiskWindow {
public:
    DiskWindow()
    {
        static const bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = diskWindowProcedure;
            c.lpszClassName = u"DiskNotifyTest";
            return RegisterClassW(&c) != 0;
        }();
        EXPECT_TRUE(registered);
        takeNotices();
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = std::thread([this, ready] {
            threadId = GetCurrentThreadId();
            window = CreateWindowExW(0, u"DiskNotifyTest", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
            registration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            SetEvent(ready);
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                DispatchMessageW(&m);
            }
            DestroyWindow(window);
        });
        WaitForSingleObject(ready, 20000);
        CloseHandle(ready);
    }
    ~DiskWindow()
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
    }

    // Registers the window, on its thread, for the custom events of a handle open on the node
    // for queries only; answers the handle.
    HANDLE registerHandle(const std::string& node)
    {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE file = INVALID_HANDLE_VALUE;
        platform::postTask(threadId, [&] {
            file = CreateFileW(platform::fromUtf8(node).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr);
            DEV_BROADCAST_HANDLE filter{};
            filter.dbch_size = sizeof filter;
            filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
            filter.dbch_handle = file;
            handleRegistration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            SetEvent(done);
        });
        EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
        CloseHandle(done);
        EXPECT_NE(handleRegistration, nullptr);
        return file;
    }

    std::thread thread;
    DWORD threadId = 0;
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
    HDEVNOTIFY handleRegistration = nullptr;
};

TEST(DiskNotifications, TheDiskTreeReachesARegisteredWindowOfAnotherThread)
{
    ZelkTest::StateRoot state;
    DiskTree tree(state.path() + "/disks");
    tree.setMountInfo("");
    std::filesystem::create_directories(tree.at("dev"));
    const std::string dev = std::filesystem::canonical(tree.at("dev")).string();
    platform::devices::DiskEventSource source;
    DiskWindow window;
    ASSERT_NE(window.registration, nullptr);

    // A disk folder made: the interface arrives with its node.
    tree.addDisk({"sdb", "pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "8:16", 0, 512, true, false, "A",
                  "Reader", "", "", ""});
    ASSERT_TRUE(waitFor(interfaceNotice(DBT_DEVICEARRIVAL, dev + "/sdb")));
    HANDLE disk = window.registerHandle(dev + "/sdb");
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);

    // A medium: the handle's registration gets the media arrival.
    tree.setSectors("sdb", 4096);
    EXPECT_TRUE(waitFor(customNotice(GUID_IO_MEDIA_ARRIVAL, disk)));
    // A partition, then its mount: the layout change, then the volume's arrival (no drive
    // letter) and the volume-mount event.
    tree.addPartition("sdb", "sdb1", 1, "8:17", 2048);
    EXPECT_TRUE(waitFor(customNotice(GUID_IO_DISK_LAYOUT_CHANGE, disk)));
    tree.setMountInfo("40 27 8:17 / /media/card rw - vfat /dev/sdb1 rw\n");
    EXPECT_TRUE(waitFor([](const Notice& n) {
        return n.event == DBT_DEVICEARRIVAL && n.type == DBT_DEVTYP_VOLUME && n.unitMask == 0;
    }));
    EXPECT_TRUE(waitFor(customNotice(GUID_IO_VOLUME_MOUNT, disk)));

    // Another disk's medium is not this handle's business.
    tree.addDisk({"sdc", "pci0000:00/usb1/1-2/1-2:1.0/host2/target2:0:0/2:0:0:0", "8:32", 0, 512, true, false, "A",
                  "Other", "", "", ""});
    ASSERT_TRUE(waitFor(interfaceNotice(DBT_DEVICEARRIVAL, dev + "/sdc")));
    tree.setSectors("sdc", 2048);
    tree.setMountInfo("");
    tree.removePartition("sdb", "sdb1");
    tree.setSectors("sdb", 0);
    EXPECT_TRUE(waitFor(customNotice(GUID_IO_MEDIA_REMOVAL, disk)));
    for (const Notice& n : takeNotices()) {
        EXPECT_NE(n.guid, GUID_IO_MEDIA_ARRIVAL) << "the other disk's medium reached the handle's window";
    }

    // The disk folder removed: the interface's removal with its node.
    tree.removeDisk("sdb");
    EXPECT_TRUE(waitFor(interfaceNotice(DBT_DEVICEREMOVECOMPLETE, dev + "/sdb")));
    CloseHandle(disk);
}

// Whether the kernel's uevents reach this process: a "change" asked of a block device must
// come back through a monitor within a few seconds.
std::string whyNoUevents()
{
    if (::geteuid() != 0) {
        return "asking the kernel for a uevent needs root";
    }
    udev* context = udev_new();
    udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "kernel") : nullptr;
    std::string why;
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        why = "no uevent monitor can be set up here";
    } else if (FILE* f = std::fopen("/sys/block/loop0/uevent", "w")) {
        std::fputs("change", f);
        std::fclose(f);
        pollfd p{udev_monitor_get_fd(monitor), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) {
            why = "this container delivers no uevents";
        }
    } else {
        why = "no block device to ask a uevent of";
    }
    if (monitor) {
        udev_monitor_unref(monitor);
    }
    if (context) {
        udev_unref(context);
    }
    return why;
}

TEST(DiskNotifications, ALoopDeviceReachesTheWindowThroughTheUdevMonitor)
{
    ZelkTest::StateRoot state; // no disk tree: the real machine serves
    if (std::string why = whyNoUevents(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    platform::devices::DiskEventSource source;
    ASSERT_TRUE(source.monitorsUdev());
    DiskWindow window;
    ZelkTest::TempFolder folder;
    folder.write("disk.img", "");
    const std::string image = folder.native("disk.img");
    std::filesystem::resize_file(image, 4 * 1024 * 1024);
    DevicesTest::LoopDevice loop(image, DevicesTest::LoopDevice::OwnNode{});
    if (loop.device.empty()) {
        GTEST_SKIP() << loop.reason;
    }
    const std::string node = loop.device;
    EXPECT_TRUE(waitFor(interfaceNotice(DBT_DEVICEARRIVAL, node)));
    loop.detach();
    EXPECT_TRUE(waitFor(interfaceNotice(DBT_DEVICEREMOVECOMPLETE, node)));
}

} // namespace DiskNotifyTest_test
