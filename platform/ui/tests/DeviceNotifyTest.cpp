// Device-change notifications (ui/DeviceNotify.h) from an in-process device source.
#include "UiTest.h"

#include "ui/DeviceNotify.h"

#include "devices/DeviceEvents.h"
#include "win32/Event.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace platform::ui;
using platform::devices::DeviceChange;
using platform::devices::DeviceEvent;
using platform::devices::DeviceKind;

// A WM_DEVICECHANGE as a window got it: the event, the record's bytes and the thread.
struct Change {
    HWND window;
    WPARAM event;
    std::vector<BYTE> record;
    DWORD thread;
};
std::mutex changesLock;
std::vector<Change> changes;

LRESULT deviceProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && lParam) {
        auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        auto* bytes = reinterpret_cast<const BYTE*>(lParam);
        std::lock_guard guard(changesLock);
        changes.push_back(Change{window, wParam, std::vector<BYTE>(bytes, bytes + header->dbch_size),
                                 GetCurrentThreadId()});
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerClasses()
{
    static const bool done = [] {
        WNDCLASSW wide{};
        wide.lpfnWndProc = deviceProcedure;
        wide.lpszClassName = u"DeviceTestW";
        RegisterClassW(&wide);
        WNDCLASSA narrow{};
        narrow.lpfnWndProc = deviceProcedure;
        narrow.lpszClassName = "DeviceTestA";
        RegisterClassA(&narrow);
        return true;
    }();
    (void)done;
}

DEV_BROADCAST_DEVICEINTERFACE_A comFilter()
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_COMPORT;
    return filter;
}

TEST(DeviceNotifications, RegistrationsAsATable)
{
    registerClasses();
    HWND window = CreateWindowExA(0, "DeviceTestA", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A valid = comFilter();
    DEV_BROADCAST_DEVICEINTERFACE_A shortFilter = comFilter();
    shortFilter.dbcc_size = sizeof shortFilter - 4;
    DEV_BROADCAST_HDR port{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_PORT, 0};
    DEV_BROADCAST_HDR unknown{sizeof(DEV_BROADCAST_HDR), 0x77, 0};
    DEV_BROADCAST_HANDLE handle{};
    handle.dbch_size = sizeof handle;
    handle.dbch_devicetype = DBT_DEVTYP_HANDLE;
    struct Case {
        const char* name;
        void* recipient;
        void* filter;
        DWORD error; // ERROR_SUCCESS: registered
    } cases[] = {
        {"valid", window, &valid, ERROR_SUCCESS},
        {"handle filter", window, &handle, ERROR_SUCCESS},
        {"bad window", reinterpret_cast<void*>(0x1234), &valid, ERROR_INVALID_HANDLE},
        {"no window", nullptr, &valid, ERROR_INVALID_HANDLE},
        {"short filter", window, &shortFilter, ERROR_INVALID_DATA},
        {"port filter", window, &port, ERROR_INVALID_DATA},
        {"unknown type", window, &unknown, ERROR_INVALID_DATA},
        {"no filter", window, nullptr, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        HDEVNOTIFY registration = RegisterDeviceNotificationA(c.recipient, c.filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(registration, nullptr);
            EXPECT_TRUE(UnregisterDeviceNotification(registration));
            EXPECT_FALSE(UnregisterDeviceNotification(registration));
        } else {
            EXPECT_EQ(registration, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // The failure seam.
    failNextDeviceRegistration(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(RegisterDeviceNotificationW(window, &valid, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    HDEVNOTIFY again = RegisterDeviceNotificationW(window, &valid, DEVICE_NOTIFY_WINDOW_HANDLE);
    EXPECT_NE(again, nullptr);
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterDeviceNotification(again)); // the handle outlives the window
}

// A window on a thread of its own that runs its message loop until told to stop.
class WindowThread {
public:
    WindowThread(const char16_t* className, bool narrow, bool registered)
    {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = std::thread([=, this] {
            threadId = GetCurrentThreadId();
            window = narrow ? CreateWindowExA(0, platform::toAnsi(className).c_str(), "", 0, 0, 0, 1, 1, nullptr,
                                              nullptr, nullptr, nullptr)
                            : CreateWindowExW(0, className, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            DEV_BROADCAST_DEVICEINTERFACE_A filter = comFilter();
            if (registered) {
                registration = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            }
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
    ~WindowThread()
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
    }
    // Waits until the window's thread has handled what was posted to it so far.
    void settle()
    {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        platform::postTask(threadId, [done] { SetEvent(done); });
        EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
        CloseHandle(done);
    }

    std::thread thread;
    DWORD threadId = 0;
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
};

std::vector<Change> changesOf(HWND window)
{
    std::lock_guard guard(changesLock);
    std::vector<Change> out;
    for (const Change& c : changes) {
        if (c.window == window) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<BYTE> bytesOf(std::string_view text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

void expectInterfaceRecord(const Change& c, WPARAM event, DWORD thread)
{
    EXPECT_EQ(c.event, event);
    EXPECT_EQ(c.thread, thread);
    auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(c.record.data());
    std::string node = "\\\\?\\pts#9#{86e0d1e0}";
    EXPECT_EQ(record->dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + node.size() + 1);
    EXPECT_EQ(record->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_TRUE(record->dbcc_classguid == GUID_DEVINTERFACE_COMPORT);
    EXPECT_EQ(std::string(record->dbcc_name), node);
}

void expectPortRecord(const Change& c, WPARAM event, DWORD thread, bool wide)
{
    EXPECT_EQ(c.event, event);
    EXPECT_EQ(c.thread, thread);
    auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(c.record.data());
    EXPECT_EQ(header->dbch_devicetype, DBT_DEVTYP_PORT);
    if (wide) {
        EXPECT_EQ(header->dbch_size, offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + 5 * sizeof(char16_t));
        EXPECT_EQ(std::u16string(reinterpret_cast<const DEV_BROADCAST_PORT_W*>(header)->dbcp_name), u"COM9");
    } else {
        EXPECT_EQ(header->dbch_size, offsetof(DEV_BROADCAST_PORT_A, dbcp_name) + 5);
        std::vector<BYTE> name(c.record.begin() + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), c.record.end());
        EXPECT_EQ(name, bytesOf(std::string_view("COM9\0", 5)));
    }
}

TEST(DeviceNotifications, PortEventsReachRegisteredAndUnregisteredWindowsOnTheirThreads)
{
    registerClasses();
    {
        std::lock_guard guard(changesLock);
        changes.clear();
    }
    WindowThread registered(u"DeviceTestA", true, true);
    WindowThread plain(u"DeviceTestW", false, false);
    ASSERT_NE(registered.registration, nullptr);
    platform::devices::ManualDeviceSource source;
    DeviceEvent event{DeviceKind::serialPort, DeviceChange::arrival, GUID_DEVINTERFACE_COMPORT,
                      u"\\\\?\\pts#9#{86e0d1e0}", u"COM9"};
    std::thread([&] { source.fire(event); }).join(); // announced from another thread
    registered.settle();
    plain.settle();

    std::vector<Change> got = changesOf(registered.window);
    ASSERT_EQ(got.size(), 2u);
    expectInterfaceRecord(got[0], DBT_DEVICEARRIVAL, registered.threadId);
    expectPortRecord(got[1], DBT_DEVICEARRIVAL, registered.threadId, false);
    got = changesOf(plain.window);
    ASSERT_EQ(got.size(), 1u);
    expectPortRecord(got[0], DBT_DEVICEARRIVAL, plain.threadId, true);

    // The removals arrive likewise.
    event.change = DeviceChange::removal;
    source.fire(event);
    registered.settle();
    plain.settle();
    got = changesOf(registered.window);
    ASSERT_EQ(got.size(), 4u);
    expectInterfaceRecord(got[2], DBT_DEVICEREMOVECOMPLETE, registered.threadId);
    expectPortRecord(got[3], DBT_DEVICEREMOVECOMPLETE, registered.threadId, false);
    ASSERT_EQ(changesOf(plain.window).size(), 2u);

    // Unregistered: only the port broadcast still comes.
    HANDLE unregistered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    platform::postTask(registered.threadId, [&] {
        EXPECT_TRUE(UnregisterDeviceNotification(registered.registration));
        SetEvent(unregistered);
    });
    ASSERT_EQ(WaitForSingleObject(unregistered, 20000), WAIT_OBJECT_0);
    CloseHandle(unregistered);
    event.change = DeviceChange::arrival;
    source.fire(event);
    registered.settle();
    got = changesOf(registered.window);
    ASSERT_EQ(got.size(), 5u);
    expectPortRecord(got[4], DBT_DEVICEARRIVAL, registered.threadId, false);

    // Another interface class reaches no registration.
    event.interfaceClass = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    event.portName.clear();
    source.fire(event);
    registered.settle();
    EXPECT_EQ(changesOf(registered.window).size(), 5u);
}

} // namespace
