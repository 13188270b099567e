// Device-change notifications (ui/DeviceNotify.h) from an in-process device source.
#include "UiTest.h"

#include "ui/DeviceNotify.h"

#include "devices/DeviceEvents.h"
#include "devices/SerialCommKey.h"
#include "devices/SerialPorts.h"
#include "testing/TempFolder.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace DeviceNotifyTest_test {

using namespace platform::ui;
using platform::devices::DeviceChange;
using platform::devices::DeviceEvent;
using platform::devices::DeviceKind;

// A WM_DEVICECHANGE as a window got it: the event, the record's bytes and the thread.
struct Change {
    HWND window;
    WPARAM event;
    // Copied whole, because the pointer in lParam is good only while the message is being handled.
    std::vector<BYTE> record;
    DWORD thread;
};
// The window procedure adds to the list on the windows' own threads while the test reads it from
// another, so each use takes this lock.
std::mutex changesLock;
std::vector<Change> changes;

// Serves the narrow and the wide class alike and records which window and thread got the message.
// A change message without a record goes on to the default handling.
LRESULT deviceProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && lParam) {
        auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        auto* bytes = reinterpret_cast<const BYTE*>(lParam);
        std::lock_guard guard(changesLock);
        // Every record begins with its total size, which is what makes a copy possible without
        // knowing its type.
        changes.push_back(
            Change{window, wParam, std::vector<BYTE>(bytes, bytes + header->dbch_size), GetCurrentThreadId()});
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The static local runs its initializer once per process, however many tests call this; a second
// registration of the same name would fail. Two classes are needed to see both the narrow and the
// wide form of a record.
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

// The size covers the whole structure, including the one character of its name field; the rest
// stays zero.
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
    // Four bytes less than the structure needs, with everything else valid, so the size alone
    // causes the refusal.
    shortFilter.dbcc_size = sizeof shortFilter - 4;
    // The header is well formed, but port changes are broadcast and cannot be registered for.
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
        // Cleared for each row, so an error left by the row before cannot pass for this one's.
        SetLastError(0);
        HDEVNOTIFY registration = RegisterDeviceNotificationA(c.recipient, c.filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(registration, nullptr);
            EXPECT_TRUE(UnregisterDeviceNotification(registration));
            // A registration can be ended once; the second attempt with the same handle must fail.
            EXPECT_FALSE(UnregisterDeviceNotification(registration));
        } else {
            EXPECT_EQ(registration, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // The failure seam.
    failNextDeviceRegistration(ERROR_NOT_ENOUGH_MEMORY);
    // The requested failure is used up by this call, so the same arguments succeed in the next
    // one.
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
    // Returns once the window exists and its registration has been tried, so a test can read the
    // fields at once. The thread starts in the body because it writes fields that are declared
    // after it: by then their default values are already in place and cannot overwrite what it
    // stores.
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
                // The narrow function serves both kinds of window. A wide window registered here
                // still gets wide records, as watchProcedure relies on, so the form follows the
                // window and not this call.
                registration = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            }
            // Set after the three fields are written; the wait in the constructor is what makes
            // them visible to the creating thread.
            SetEvent(ready);
            MSG m;
            // GetMessageW answers 0 for WM_QUIT and -1 for an error, and the comparison ends the
            // loop on both.
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                DispatchMessageW(&m);
            }
            // Done here because a window can be destroyed only by the thread that created it.
            DestroyWindow(window);
        });
        WaitForSingleObject(ready, 20000);
        CloseHandle(ready);
    }
    // The quit message ends the loop, and the join makes sure that the window is gone when the
    // destructor returns. A later part of a test counts on that.
    ~WindowThread()
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
    }
    // Waits until the window's thread has handled what was posted to it so far.
    void settle()
    {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The task lines up behind what was already posted to the thread, so the event is set
        // after those messages were handled.
        platform::postTask(threadId, [done] { SetEvent(done); });
        EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
        CloseHandle(done);
    }

    std::thread thread;
    DWORD threadId = 0;
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
};

// Gives copies in the order of arrival, so the caller can look at them without holding the lock
// while other threads go on adding.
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

// Takes a view with its own length, so a zero byte inside the text is kept.
std::vector<BYTE> bytesOf(std::string_view text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

// Expects the narrow form. The name has 20 characters, so the record is 21 bytes longer than the
// offset of its name field, the last byte being the terminator. The device path is the one the
// port event test fires.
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

// COM9 and its terminator are 5 characters, which take 5 bytes in the narrow form and 10 in the
// wide one.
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
        // Takes all bytes up to the end of the record, so the terminator is checked too and
        // nothing may follow it.
        std::vector<BYTE> name(c.record.begin() + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), c.record.end());
        EXPECT_EQ(name, bytesOf(std::string_view("COM9\0", 5)));
    }
}

TEST(DeviceNotifications, PortEventsReachRegisteredAndUnregisteredWindowsOnTheirThreads)
{
    registerClasses();
    {
        std::lock_guard guard(changesLock);
        // The list is shared by the whole process, so what an earlier test left is dropped first.
        changes.clear();
    }
    WindowThread registered(u"DeviceTestA", true, true);
    WindowThread plain(u"DeviceTestW", false, false);
    ASSERT_NE(registered.registration, nullptr);
    platform::devices::ManualDeviceSource source;
    DeviceEvent event{DeviceKind::serialPort, DeviceChange::arrival, GUID_DEVINTERFACE_COMPORT,
                      u"\\\\?\\pts#9#{86e0d1e0}", u"COM9"};
    // Joined at once, so the announcement is complete before settle() queues its task. That order
    // is what lets the counts below be checked without a delay.
    std::thread([&] { source.fire(event); }).join(); // announced from another thread
    registered.settle();
    plain.settle();

    std::vector<Change> got = changesOf(registered.window);
    // The registered window hears of one arrival twice: first the interface record for its
    // registration, then the port broadcast.
    ASSERT_EQ(got.size(), 2u);
    expectInterfaceRecord(got[0], DBT_DEVICEARRIVAL, registered.threadId);
    expectPortRecord(got[1], DBT_DEVICEARRIVAL, registered.threadId, false);
    got = changesOf(plain.window);
    // Without a registration just the port broadcast comes, here in the wide form.
    ASSERT_EQ(got.size(), 1u);
    expectPortRecord(got[0], DBT_DEVICEARRIVAL, plain.threadId, true);

    // The removals arrive likewise.
    event.change = DeviceChange::removal;
    source.fire(event);
    registered.settle();
    plain.settle();
    got = changesOf(registered.window);
    // The list is not cleared between the steps, so the counts add up: 2 + 2 here and 1 + 1 for
    // the plain window.
    ASSERT_EQ(got.size(), 4u);
    expectInterfaceRecord(got[2], DBT_DEVICEREMOVECOMPLETE, registered.threadId);
    expectPortRecord(got[3], DBT_DEVICEREMOVECOMPLETE, registered.threadId, false);
    ASSERT_EQ(changesOf(plain.window).size(), 2u);

    // Unregistered: only the port broadcast still comes.
    HANDLE unregistered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is waited for before the next change is fired, so that change cannot overtake the
    // end of the registration. The wait also keeps the captured locals alive while the task uses
    // them.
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
    // One more than before, because the interface record no longer comes.
    ASSERT_EQ(got.size(), 5u);
    expectPortRecord(got[4], DBT_DEVICEARRIVAL, registered.threadId, false);

    // Another interface class reaches no registration.
    event.interfaceClass = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // With no port name there is no port broadcast either, so the count has to stay at 5.
    event.portName.clear();
    source.fire(event);
    registered.settle();
    EXPECT_EQ(changesOf(registered.window).size(), 5u);
}

// What a window of the watch tests heard: "arrival COM9", "interface removal /dev/pts/3", each
// port broadcast followed by whether the SERIALCOMM key listed the port at that moment.
std::mutex heardLock;
// Notified after each new line, so takeHeard() can wait for a number of lines and need not poll.
std::condition_variable heardChanged;
std::vector<std::string> heard;

// The COM names the SERIALCOMM key holds now.
std::vector<std::u16string> serialCommNames()
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    // A key that cannot be opened gives an empty list, which the watch procedure reports as not
    // listed.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        char16_t name[260];
        // Both lengths go in as capacities and come back as the sizes used, so they are set afresh
        // for each value.
        DWORD nameLength = 260;
        BYTE data[520];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            break;
        }
        // The COM name is the data of a value, not the value's name.
        names.emplace_back(reinterpret_cast<const char16_t*>(data));
    }
    RegCloseKey(key);
    return names;
}

// Runs on the window's thread and reads the key while it handles the message. That is how a test
// can tell whether the key had been updated before the broadcast arrived.
LRESULT watchProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_DEVICECHANGE || !lParam) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    const std::string change = wParam == DBT_DEVICEARRIVAL          ? "arrival"
                               : wParam == DBT_DEVICEREMOVECOMPLETE ? "removal"
                                                                    : "?";
    std::string line;
    if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
        // The name is read as wide text, so this procedure belongs to a class registered with the
        // W function.
        const std::u16string name = reinterpret_cast<const DEV_BROADCAST_PORT_W*>(header)->dbcp_name;
        const std::vector<std::u16string> listed = serialCommNames();
        // The lookup is done before heardLock is taken, so no other thread waits for the lock
        // during the registry calls.
        const bool inKey = std::find(listed.begin(), listed.end(), name) != listed.end();
        line = change + " " + platform::toUtf8(name) + (inKey ? " listed" : " not listed");
    } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        line = "interface " + change + " " +
               platform::toUtf8(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name);
    }
    std::lock_guard guard(heardLock);
    // A record of any other type is added as an empty line and so fails the comparison in the
    // test.
    heard.push_back(line);
    heardChanged.notify_all();
    return TRUE;
}

// The first `count` lines heard (fewer after a generous limit), taken away.
std::vector<std::string> takeHeard(size_t count)
{
    std::unique_lock guard(heardLock);
    // The predicate is checked first, so lines that came earlier count and no notification is
    // missed.
    heardChanged.wait_for(guard, std::chrono::seconds(20), [&] { return heard.size() >= count; });
    std::vector<std::string> taken(heard.begin(), heard.begin() + std::min(count, heard.size()));
    // Lines beyond the count stay for the next call, so an unexpected extra line turns up in a
    // later comparison.
    heard.erase(heard.begin(), heard.begin() + taken.size());
    return taken;
}

// Registers a wide class alone, to match the wide records that watchProcedure reads.
void registerWatchClass()
{
    static const bool done = [] {
        WNDCLASSW wide{};
        wide.lpfnWndProc = watchProcedure;
        wide.lpszClassName = u"DeviceWatchTest";
        RegisterClassW(&wide);
        return true;
    }();
    (void)done;
}

// A pseudo-terminal whose master stays open while the object lives.
struct Terminal {
    Terminal()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        // The steps must run in this order, and the slave can be opened only after it is granted
        // and unlocked. If one fails the path stays empty, which a test can check for.
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, name, sizeof name) == 0) {
            slave = name;
        }
    }
    ~Terminal() { ::close(master); }
    int master = -1;
    std::string slave;
};

TEST(DeviceWatchNotifications, ALinkedPortReachesARegisteredWindowOnItsThreadOnceTheKeyShowsIt)
{
    ZelkTest::StateRoot root;
    platform::devices::installSerialCommKey();
    // mkdir makes one level at a time, so this directory comes before the serial one.
    ASSERT_EQ(::mkdir((root.path() + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(platform::devices::serialDirectory().c_str(), 0755), 0);
    registerWatchClass();
    {
        std::lock_guard guard(heardLock);
        heard.clear();
    }
    Terminal terminal;
    ASSERT_FALSE(terminal.slave.empty());
    {
        WindowThread window(u"DeviceWatchTest", false, true); // its registration starts the directory watch
        ASSERT_NE(window.registration, nullptr);
        const std::string link = platform::devices::serialDirectory() + "/COM9";
        // The link's name becomes the COM name, and its target becomes the path in the interface
        // record.
        ASSERT_EQ(::symlink(terminal.slave.c_str(), link.c_str()), 0);
        EXPECT_EQ(takeHeard(2),
                  (std::vector<std::string>{"interface arrival " + terminal.slave, "arrival COM9 listed"}));
        // The key is expected to have dropped the name by the time the removal is broadcast.
        ASSERT_EQ(::unlink(link.c_str()), 0);
        EXPECT_EQ(takeHeard(2),
                  (std::vector<std::string>{"interface removal " + terminal.slave, "removal COM9 not listed"}));
    }
    // The window and its registration went: the watch stopped, and a new link is heard by no one.
    WindowThread unregistered(u"DeviceWatchTest", false, false);
    Terminal other;
    // This link is made while no registration exists; had anyone heard of it, a COM8 line would
    // stand among the three taken below.
    ASSERT_EQ(::symlink(other.slave.c_str(), (platform::devices::serialDirectory() + "/COM8").c_str()), 0);
    // Links that are there when a watch starts are taken as known and not announced, so just COM7
    // is heard of.
    WindowThread registered(u"DeviceWatchTest", false, true); // starts a watch that knows COM8
    ASSERT_EQ(::symlink(other.slave.c_str(), (platform::devices::serialDirectory() + "/COM7").c_str()), 0);
    // The port broadcast goes to both windows, the interface arrival to the registered one.
    std::vector<std::string> got = takeHeard(3);
    // The two windows add their lines from different threads in no fixed order, so the lines are
    // sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"arrival COM7 listed", "arrival COM7 listed",
                                             "interface arrival " + other.slave}));
    // Undoes the installSerialCommKey() call at the start of this test.
    platform::devices::removeSerialCommKey();
}

// Where udev runs and this test may trigger it (as root, with a serial port of udev's), an
// "add" written to a port's uevent file reaches a registered window through the udev watch.
TEST(DeviceWatchNotifications, ARealTtyChangeReachesARegisteredWindow)
{
    struct stat st {};
    // The control file stands for a running udev; without it the test is skipped and not failed.
    if (::stat("/run/udev/control", &st) != 0) {
        GTEST_SKIP() << "udev does not run here (no /run/udev/control): no tty change can be triggered";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "triggering a tty's uevent needs root";
    }
    ZelkTest::StateRoot root; // no directory source: the udev watch serves
    const std::vector<platform::devices::SerialPort> ports = platform::devices::serialPortsFromUdev();
    if (ports.empty()) {
        GTEST_SKIP() << "this machine has no serial port of udev's to trigger";
    }
    const platform::devices::SerialPort& port = ports.front();
    // Keeps what follows the last slash: /dev/ttyS0 gives ttyS0, the name used under
    // /sys/class/tty.
    const std::string sysname = port.devicePath.substr(port.devicePath.rfind('/') + 1);
    registerWatchClass();
    {
        std::lock_guard guard(heardLock);
        heard.clear();
    }
    // Made before the trigger, because a change announced earlier would not reach it.
    WindowThread window(u"DeviceWatchTest", false, true);
    ASSERT_NE(window.registration, nullptr);
    // Writing add makes the kernel announce the existing device again, so no hardware has to be
    // plugged in. The temporary stream is flushed and closed at the end of this statement.
    std::ofstream("/sys/class/tty/" + sysname + "/uevent") << "add" << std::flush;
    std::vector<std::string> got = takeHeard(2);
    // Stops the test here if fewer lines came, since both are indexed below.
    ASSERT_EQ(got.size(), 2u) << "no arrival of " << port.devicePath << " within the limit";
    EXPECT_EQ(got[0], "interface arrival " + port.devicePath);
    // Compares just the beginning of the line, so the test leaves open whether the key listed the
    // port.
    EXPECT_EQ(got[1].rfind("arrival " + platform::toUtf8(port.comName), 0), 0u) << got[1];
}

} // namespace DeviceNotifyTest_test
