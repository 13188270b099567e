// The task window's display switches, its device registration and its handling of device
// changes: the log lines and the device events that each crafted record gives.
#include "TaskWindow.h"
#include "FakeServerObjects.h"
#include "MessageHandler.h"
#include "RegistryTestObjects.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPortConfig.h"
#include "TraceMessages.h"
#include "ZelkServer.h"

#include "Lang/Exception.h"
#include "System/FileSystem.h"
#include "Zelk/Client/Logger.h"
#include "Zelk/Settings/RegistrySettings.h"
#include "Zelk/Settings/Server.h"
#include "devices/DeviceEvents.h"
#include "testing/Child.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/ScriptedUser.h"
#include "ui/User.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Shell.h"
#include "win32/registry/Registry.h"
#include "win32/windows/Message.h"
#include "win32/windows/Window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TaskWindowTest_test {

using EventPointer = App::Publisher<App::Event>::EventPointer;

// The helpers reach the switches with plain registry calls on this key, so the tests do not lean
// on the code they check to arrange or read its state.
constexpr const char16_t* serverKey = u"SOFTWARE\\ZELK\\2.0\\Server";

// A value to store, or none.
struct Stored {
    DWORD type;
    // Used for REG_DWORD alone; with another type storeValue writes a fixed text and ignores the
    // number.
    DWORD number;
};

// Makes the key when it is missing, so storing a value of any name also makes keyExists true.
void storeValue(const char16_t* name, const Stored& stored)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (stored.type == REG_DWORD) {
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored.number), sizeof(DWORD)),
                  ERROR_SUCCESS);
    } else {
        // The two characters, terminator included, take 4 bytes, as many as a DWORD. The REG_SZ
        // row therefore shows that the type is looked at: neither the size nor the text "1" would
        // give the value away.
        const char16_t text[] = u"1";
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// Asks for no type and no data, so it tells whether the value is there, whatever its type.
bool valueExists(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool exists = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

// Opens without creating, so it can check that the code under test made no key.
bool keyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// The order must be that of the values in switchOf: a test uses one index both to store a value by
// name and to read the matching flag.
constexpr const char16_t* switchNames[] = {u"SuppressSplashScreen", u"SuppressTrayIcon", u"SuppressAutoShutdown",
                                           u"SuppressQuit"};

// The index goes unchecked into an array of four, so it must lie from 0 to 3.
bool switchOf(const TaskWindowFlags& flags, int index)
{
    const bool values[] = {flags.SuppressSplashScreen, flags.SuppressTrayIcon, flags.SuppressAutoShutdown,
                           flags.SuppressQuit};
    return values[index];
}

TEST(TaskWindowSwitches, AValuePresentAsADwordSetsItsSwitchWhateverItsNumber)
{
    struct Row {
        const char* name;
        bool key;
        std::optional<Stored> value; // the same for the switch of the row, none for the others
        bool set;
    };
    // The number does not matter, the type does: a DWORD of 0 sets the switch just as 1 does,
    // while a string leaves it unset. A value of 0 is therefore no way to turn a switch off; it
    // has to be deleted.
    const Row rows[] = {
        {"no key", false, std::nullopt, false},
        {"no value", true, std::nullopt, false},
        {"REG_DWORD 0", true, Stored{REG_DWORD, 0}, true},
        {"REG_DWORD 1", true, Stored{REG_DWORD, 1}, true},
        {"REG_SZ", true, Stored{REG_SZ, 0}, false},
    };
    for (const Row& row : rows) {
        for (int index = 0; index < 4; ++index) {
            SCOPED_TRACE(std::string(row.name) + ", switch " + std::to_string(index));
            ZelkTest::StateRoot root;
            ResetTaskWindowFlags();
            if (row.key) {
                // An unrelated value makes the key exist. Without it the row "no value" would be
                // the same as "no key".
                storeValue(u"Other", Stored{REG_DWORD, 1});
            }
            if (row.value) {
                storeValue(switchNames[index], *row.value);
            }
            ReadTaskWindowFlags();
            // Looks at all four flags after storing one, so a value read into the wrong flag is
            // caught. For index 1 with REG_DWORD 0, flag 1 must be set and flags 0, 2 and 3 not.
            for (int other = 0; other < 4; ++other) {
                EXPECT_EQ(switchOf(GetTaskWindowFlags(), other), other == index && row.set) << "switch " << other;
            }
            EXPECT_EQ(keyExists(), row.key); // never created
        }
    }
    // The flags outlive the state root they were read from, so they are reset for the tests that
    // follow.
    ResetTaskWindowFlags();
}

TEST(TaskWindowSwitches, ClearingDeletesTheSplashAndTrayDwordsOnly)
{
    {
        ZelkTest::StateRoot root;
        ClearDisplaySwitches(); // no key: nothing, and no key made
        EXPECT_FALSE(keyExists());
    }
    ZelkTest::StateRoot root;
    storeValue(u"SuppressSplashScreen", Stored{REG_DWORD, 0});
    // Stored as a string, so the first clearing must leave it. Later the same name gets a DWORD of
    // 7 and is deleted, which shows that the type decides and not the name or the number.
    storeValue(u"SuppressTrayIcon", Stored{REG_SZ, 0});
    storeValue(u"SuppressAutoShutdown", Stored{REG_DWORD, 1});
    storeValue(u"SuppressQuit", Stored{REG_DWORD, 1});
    ClearDisplaySwitches();
    EXPECT_FALSE(valueExists(u"SuppressSplashScreen"));
    EXPECT_TRUE(valueExists(u"SuppressTrayIcon")); // not a DWORD
    EXPECT_TRUE(valueExists(u"SuppressAutoShutdown"));
    EXPECT_TRUE(valueExists(u"SuppressQuit"));
    storeValue(u"SuppressTrayIcon", Stored{REG_DWORD, 7});
    ClearDisplaySwitches();
    EXPECT_FALSE(valueExists(u"SuppressTrayIcon"));
}

// Catches the lines of the process's logger and the device events while it lives.
class DeviceChangeRecorder {
public:
    // Takes over the logger's line sink and subscribes to both device events. The destructor
    // undoes all three, since logger and publisher hold this object's address; for the same reason
    // it cannot be copied.
    DeviceChangeRecorder() : m_logger(*Zelk::Client::Logger::getInstance()), m_saved(m_logger.lineSink())
    {
        m_logger.setLineSink(this, &DeviceChangeRecorder::onLine);
        eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(this, &DeviceChangeRecorder::onEvent);
        eventPublisher.subscribe<MessageHandler::DeviceRemovalEvent>(this, &DeviceChangeRecorder::onEvent);
    }
    ~DeviceChangeRecorder()
    {
        eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(this, &DeviceChangeRecorder::onEvent);
        eventPublisher.unsubscribe<MessageHandler::DeviceRemovalEvent>(this, &DeviceChangeRecorder::onEvent);
        m_logger.setLineSink(m_saved.context, m_saved.function);
    }
    DeviceChangeRecorder(const DeviceChangeRecorder&) = delete;
    DeviceChangeRecorder& operator=(const DeviceChangeRecorder&) = delete;

    std::vector<std::string> lines;
    std::vector<std::string> events;

private:
    // Static because the sink is a plain function with a context pointer, through which the
    // recorder is found again. A line that is not Info gets a suffix, so comparing texts also
    // compares levels.
    static void onLine(void* context, const Lang::String& line, const App::Logger::Level& level)
    {
        auto* self = static_cast<DeviceChangeRecorder*>(context);
        self->lines.push_back(line + (level == App::Logger::Info ? "" : " (not Info)"));
    }
    // Subscribed to two kinds of event, so whatever is not an arrival is a removal. A removal is
    // noted without a name.
    void onEvent(const EventPointer& event)
    {
        if (const auto* arrival = dynamic_cast<const MessageHandler::DeviceArrivalEvent*>(event.get())) {
            const std::u16string name = arrival->getDeviceName();
            // Copies each UTF-16 unit into a char, which keeps port names such as COM7 intact as
            // they are ASCII.
            events.push_back("arrival " + std::string(name.begin(), name.end()));
        } else {
            events.push_back("removal");
        }
    }

    // Declared before m_saved on purpose: the constructor reads the old sink through this
    // reference, and members are initialised in the order of declaration.
    App::Logger& m_logger;
    App::Logger::LineSink m_saved;
};

// A broadcast record with the given header and a name after the fixed part of its kind.
struct Record {
    // `size` is what the header claims, not the length of the data. A row can thus claim 15 bytes
    // while the whole name is present, which tests the check of the claim without reading outside
    // the buffer.
    Record(DWORD type, DWORD size, const char* name)
    {
        std::memcpy(bytes, &size, sizeof(size));
        std::memcpy(bytes + sizeof(DWORD), &type, sizeof(type));
        // The name follows the fixed part of its kind: at byte 12 for a port, after three DWORDs,
        // and at byte 28 for a device interface, which has a 16-byte GUID in between.
        const std::size_t at = type == DBT_DEVTYP_DEVICEINTERFACE ? offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                                                  : offsetof(DEV_BROADCAST_PORT_A, dbcp_name);
        std::memcpy(bytes + at, name, std::strlen(name) + 1);
    }
    // The address of the record's own bytes, so the record must live until the message that
    // carries it has been handled.
    LPARAM lParam() const { return reinterpret_cast<LPARAM>(bytes); }
    // Aligned for the larger structure, because the receiver reads the bytes as one. The zeros
    // fill the fields that the constructor does not write, such as the reserved one.
    alignas(DEV_BROADCAST_DEVICEINTERFACE_A) unsigned char bytes[96]{};
};

TEST(TaskWindowDeviceChange, EachRecordGivesItsLogLinesAndEvents)
{
    struct Row {
        const char* name;
        WPARAM event;
        DWORD type;
        DWORD size;
        std::vector<std::string> lines;
        std::vector<std::string> events;
    };
    // A port structure takes 16 bytes and an interface structure 32, padding included, so the
    // sizes 15 and 31 are one byte short: such records give the first line and nothing more. Of
    // the complete ones, a port arrival and an interface removal publish an event; an interface
    // arrival and a port removal are just logged. That way one device gives one event each way.
    const std::vector<Row> rows = {
        {"port arrival of size 17",
         DBT_DEVICEARRIVAL,
         DBT_DEVTYP_PORT,
         17,
         {"device arrived", "DBT_DEVTYP_PORT"},
         {"arrival COM7"}},
        {"port arrival of size 15", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 15, {"device arrived"}, {}},
        {"device-interface arrival of size 32",
         DBT_DEVICEARRIVAL,
         DBT_DEVTYP_DEVICEINTERFACE,
         32,
         {"device arrived", "DBT_DEVTYP_DEVICEINTERFACE"},
         {}},
        {"device-interface arrival of size 31",
         DBT_DEVICEARRIVAL,
         DBT_DEVTYP_DEVICEINTERFACE,
         31,
         {"device arrived"},
         {}},
        {"arrival of another type", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 18, {"device arrived", "DBT_DEVTYP_?"}, {}},
        {"device-interface removal",
         DBT_DEVICEREMOVECOMPLETE,
         DBT_DEVTYP_DEVICEINTERFACE,
         40,
         {"device removed", "DBT_DEVTYP_DEVICEINTERFACE"},
         {"removal"}},
        {"device-interface removal of size 31",
         DBT_DEVICEREMOVECOMPLETE,
         DBT_DEVTYP_DEVICEINTERFACE,
         31,
         {"device removed"},
         {}},
        {"port removal",
         DBT_DEVICEREMOVECOMPLETE,
         DBT_DEVTYP_PORT,
         17,
         {"device removed", "DBT_DEVTYP_PORT", "COM7"},
         {}},
        {"port removal of size 15", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, 15, {"device removed"}, {}},
        {"removal of another type",
         DBT_DEVICEREMOVECOMPLETE,
         DBT_DEVTYP_VOLUME,
         18,
         {"device removed", "DBT_DEVTYP_?"},
         {}},
        {"another change", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT, 17, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Record record(row.type, row.size, "COM7");
        // Made anew for each row, so its lists begin empty and the expected lines need no offset.
        DeviceChangeRecorder recorder;
        // Called directly, with no task window and no message, so the table checks the reading of
        // the records alone.
        OnDeviceChange(row.event, record.lParam());
        EXPECT_EQ(recorder.lines, row.lines);
        EXPECT_EQ(recorder.events, row.events);
    }
}

// Handles nothing itself. It gives the registration test a window of its own, with none of the
// task window's behaviour.
LRESULT plainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(TaskWindowDeviceRegistration, AFailedRegistrationThrowsTheLocatedException)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = plainWindowProc;
    windowClass.lpszClassName = u"Device Registration Test";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, u"Device Registration Test", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // First without a failure, which shows that the window is a valid target; the exception below
    // can then come from the refused registration alone. The handle is given back before the
    // second try.
    HDEVNOTIFY notification = DoRegisterDeviceInterfaceToHwnd(window);
    EXPECT_NE(notification, nullptr);
    UnregisterDeviceNotification(notification);

    // Placed after the good registration, so that the failure falls on the second one.
    platform::ui::failNextDeviceRegistration(ERROR_NOT_ENOUGH_MEMORY);
    try {
        DoRegisterDeviceInterfaceToHwnd(window);
        // Reached when the call returns normally; without this line a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const Lang::Exception& exception) {
        EXPECT_STREQ(exception.what(), "Device Registration Failed");
        // The location is compared as a whole, so its text, number included, is part of what the
        // function has to keep.
        EXPECT_EQ(Lang::String(exception.getLocation()), ".\\TaskWindow(302) : DoRegisterDeviceInterfaceToHwnd");
    }
    DestroyWindow(window);
}

// Hands every queued message of this thread to its window.
void pumpMessages()
{
    // No window is named, so messages for any window of this thread are taken. The queue is looked
    // at again after each dispatch, and messages posted by a handler are handled in the same call.
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
    }
}

// The task window of a test: made on the test's thread, which plays the main thread, in a state
// root of its own, and destroyed at the end.
class TaskWindowTest : public ::testing::Test {
protected:
    // The window is not made here: its creation reads the switches, and several tests have to
    // store them first. The root, a member, already exists at this point.
    void SetUp() override { ResetTaskWindowFlags(); }
    void TearDown() override
    {
        // Also runs after tests that have destroyed their window themselves, so it has to bear
        // there being none. The pump afterwards takes leftover messages out of the thread's queue
        // before the next test.
        DestroyTaskWindow();
        pumpMessages();
        ResetTaskWindowFlags();
    }
    ZelkTest::StateRoot root;
};

TEST_F(TaskWindowTest, AHiddenTopmostToolPopupAtTheCentreFoundByItsClassUntilDestroyed)
{
    EXPECT_FALSE(IsTaskWindowPresent());
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    ASSERT_NE(window, nullptr);
    char text[64] = {};
    GetClassNameA(window, text, sizeof(text));
    EXPECT_STREQ(text, "Tovik Task Window");
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_STREQ(text, "Tovik Task Window");
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    // WS_POPUP is the highest bit of the style, the sign bit of the LONG that the call returns;
    // the cast to an unsigned DWORD keeps the bit tests plain.
    const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(window));
    RECT rect{};
    GetWindowRect(window, &rect);
    // The window is centred with whole numbers, the remainder dropped. On a screen of 1920 by 1080
    // that is (1920 - 400) / 2 = 760 from the left and (1080 - 275) / 2 = 402 from the top.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - 400) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - 275) / 2;
    EXPECT_EQ(rect.left, left);
    EXPECT_EQ(rect.top, top);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 275);
    EXPECT_TRUE(IsTaskWindowPresent());
    // WM_NULL does nothing when handled, so this checks the posting alone.
    EXPECT_TRUE(PostToTaskWindow(WM_NULL));

    DestroyTaskWindow();
    EXPECT_EQ(GetTaskWindow(), nullptr);
    EXPECT_FALSE(IsTaskWindowPresent());
    // Without a window nothing is posted, not even to this thread.
    pumpMessages();
    EXPECT_FALSE(PostToTaskWindow(WM_USER + 103));
    MSG message{};
    // PostMessage with a null window puts the message in the calling thread's own queue, so
    // posting without looking for the window first would leave one here. The queue was emptied
    // just before, so anything found would come from that call.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(TaskWindowTest, TheStatusLineShowsByTheSwitchAndTheRequesterAndALeftClickHidesIt)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    // Longer than the status line can keep: of the 250 characters 199 remain.
    const std::string longText(250, 'x');
    // The second argument says who asks. With the switch off, -1 shows the window; further down,
    // with the switch on, -1 is ignored, while 10002, the id of the About item, still shows it.
    ShowStatusWindow(longText.c_str(), -1);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetStatusText(), std::string(199, 'x'));
    SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyTaskWindow();

    // Has to be stored before the window is made again, as a window that exists does not see the
    // change. The 0 still sets the switch, since the presence of the DWORD counts.
    storeValue(u"SuppressSplashScreen", Stored{REG_DWORD, 0});
    ASSERT_TRUE(CreateTaskWindow(nullptr)); // the creation reads the switches
    window = GetTaskWindow();
    ShowStatusWindow("Shutting down server", -1);
    EXPECT_FALSE(IsWindowVisible(window));
    // The text of the first window is still there although that window was destroyed: the status
    // text outlives it, and a suppressed call leaves it alone.
    EXPECT_EQ(GetStatusText(), std::string(199, 'x')); // not kept either
    ShowStatusWindow("Click to continue", 10002);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetStatusText(), "Click to continue");
}

TEST_F(TaskWindowTest, APortAnnouncedFromAnotherThreadIsPublishedOnTheWindowsThread)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    DeviceChangeRecorder recorder;
    platform::devices::ManualDeviceSource source;
    platform::devices::DeviceEvent event{platform::devices::DeviceKind::serialPort,
                                         platform::devices::DeviceChange::arrival, GUID_DEVINTERFACE_COMPORT,
                                         u"\\\\?\\pts#9#{86e0d1e0}", u"COM9"};
    // Joined before the check, so the firing is over. That no event has arrived shows that the
    // other thread published nothing itself; the records wait in the queue of the window's thread
    // until it pumps.
    std::thread([&] { source.fire(event); }).join();
    EXPECT_TRUE(recorder.events.empty()); // posted, not yet handled
    pumpMessages();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"arrival COM9"});
    // One announced port gives two device messages, the interface first and then the port, with
    // two lines each. Just the port's one publishes the arrival, so the event comes once.
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"device arrived", "DBT_DEVTYP_DEVICEINTERFACE",
                                                        "device arrived", "DBT_DEVTYP_PORT"}));
    event.change = platform::devices::DeviceChange::removal;
    // Only the lines are cleared. The events go on from the arrival, which is why the next check
    // expects both.
    recorder.lines.clear();
    std::thread([&] { source.fire(event); }).join();
    pumpMessages();
    // This time the event comes from the interface message, as the port's removal publishes
    // nothing.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"arrival COM9", "removal"}));
    // The phone's leaving is logged as its arrival was, with its port's name.
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"device removed", "DBT_DEVTYP_DEVICEINTERFACE",
                                                        "device removed", "DBT_DEVTYP_PORT", "COM9"}));
}

TEST_F(TaskWindowTest, AFailedDeviceRegistrationThrowsAndLeavesTheWindowWithoutDeviceEvents)
{
    platform::ui::failNextDeviceRegistration(ERROR_NOT_ENOUGH_MEMORY);
    // The exception comes after the window was made, so the window stays; the next line checks
    // that, and TearDown destroys it.
    EXPECT_THROW(CreateTaskWindow(nullptr), Lang::Exception);
    EXPECT_TRUE(IsTaskWindowPresent());
    DeviceChangeRecorder recorder;
    platform::devices::ManualDeviceSource source;
    platform::devices::DeviceEvent event{platform::devices::DeviceKind::serialPort,
                                         platform::devices::DeviceChange::removal, GUID_DEVINTERFACE_COMPORT,
                                         u"\\\\?\\pts#9#{86e0d1e0}", u"COM9"};
    // A removal is chosen because its event comes from the interface message, the one that needs
    // the registration. The port message alone would publish nothing for a removal.
    source.fire(event);
    pumpMessages();
    EXPECT_TRUE(recorder.events.empty()); // the interface removal never came
}

struct Failing {
    // Throws a standard exception and not a Lang::Exception, so the window procedure has to catch
    // more than the program's own type.
    void onArrival(const EventPointer&) { throw std::runtime_error("subscriber failed"); }
};

TEST_F(TaskWindowTest, ASubscribersExceptionIsLoggedAndNeverLeavesTheWindowProcedure)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    DeviceChangeRecorder recorder;
    Failing failing;
    // Subscribed after the recorder, so the recorder has had the event by the time this one
    // throws. The order of the two subscriptions is part of the test.
    eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(&failing, &Failing::onArrival);
    const Record record(DBT_DEVTYP_PORT, 17, "COM7");
    // SendMessageA runs the window procedure at once on this thread, so an exception that got out
    // of it would end the test here. The handler answers 0, and the text of the exception appears
    // as a line of its own in the log.
    EXPECT_EQ(SendMessageA(GetTaskWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, record.lParam()), 0);
    // Done before the last arrival is sent, so that one meets the recorder alone. The address of
    // the local object must not stay with the publisher either.
    eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(&failing, &Failing::onArrival);
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"device arrived", "DBT_DEVTYP_PORT", "TaskWindowProc: subscriber failed"}));
    // The recorder, subscribed first, had the first arrival; the publisher stays usable.
    EXPECT_EQ(SendMessageA(GetTaskWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, record.lParam()), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"arrival COM7", "arrival COM7"}));
}

// A child that keeps a task window until it is told to go or killed.
const ZelkTest::ChildRole windowHolder("task-window", [](const std::string&) {
    if (!CreateTaskWindow(nullptr)) {
        return 1;
    }
    // Tells the parent that the window exists. The child then waits for a byte, whose value it
    // does not look at, and keeps the window until it comes.
    ZelkTest::toParent('W');
    ZelkTest::fromParent();
    DestroyTaskWindow();
    return 0;
});

TEST(TaskWindowPresence, AnotherProcessSeesTheWindowUntilItsOwnerEnds)
{
    ZelkTest::StateRoot root;
    EXPECT_FALSE(IsTaskWindowPresent());
    {
        ZelkTest::Child child("task-window", "");
        // Waiting for the letter removes the race: before it the child may not have made its
        // window yet.
        ASSERT_EQ(child.receive(), 'W');
        EXPECT_TRUE(IsTaskWindowPresent());
        child.send('x');
        // An exit code of 0 means that the child went the whole way, DestroyTaskWindow included.
        // This first case is the orderly end, the second one the killing.
        EXPECT_EQ(child.finish(), 0u);
        EXPECT_FALSE(IsTaskWindowPresent()); // destroyed
    }
    ZelkTest::Child killed("task-window", "");
    ASSERT_EQ(killed.receive(), 'W');
    EXPECT_TRUE(IsTaskWindowPresent());
    // The child ends without running DestroyTaskWindow, so nothing it left behind has been tidied
    // up. finish() waits for the end before the presence is asked for, or the answer could come
    // too early.
    TerminateProcess(killed.process(), 9);
    killed.finish();
    EXPECT_FALSE(IsTaskWindowPresent()); // its marker counts no more
}

// A server whose status is set by the test (a failure leaves the status untouched).
class StatusServer : public ServerTest::FakeServer {
public:
    HRESULT get_ServerStatus(enServerStatus* value) override
    {
        *value = status;
        return S_OK;
    }
    enServerStatus status = serverStatusRunning;
};

// A registry that answers the two counts, or fails them, and records the category asked for.
class CountingRegistry : public ServerTest::FakeRegistry {
public:
    HRESULT GetCategoryCount(enComponentCat category, SHORT* count) override
    {
        // Recorded before the failure, so the test can tell that the question was asked even when
        // it got no answer.
        categories.push_back(category);
        if (fail) {
            return E_FAIL;
        }
        *count = ports;
        return S_OK;
    }
    HRESULT GetActivePhoneCount(SHORT* count) override
    {
        if (fail) {
            return E_FAIL;
        }
        *count = phones;
        return S_OK;
    }
    SHORT ports = 0;
    SHORT phones = 0;
    // Makes both counts fail at once, and then neither output is written.
    bool fail = false;
    std::vector<enComponentCat> categories;
};

using ServerTest::make;

TEST(TaskWindowTray, TheTipByTheServersStatusAndTheRegistrysCounts)
{
    struct Row {
        const char* name;
        bool server;
        enServerStatus status;
        bool registry;
        SHORT ports, phones;
        bool fail;
        std::string tip;
    };
    // The counts 3 and 5 differ, so a tip that swapped them would show it. Starting and stopping
    // give a fixed text in spite of the counts at hand. Failed counts read as 0, whereas a missing
    // server or registry gives an empty tip.
    const Row rows[] = {
        {"no server", false, serverStatusRunning, true, 3, 5, false, ""},
        {"starting", true, serverStatusStarting, true, 3, 5, false, "ZELK Server Starting ..."},
        {"stopping", true, serverStatusStopping, true, 3, 5, false, "ZELK Server Stopping ..."},
        {"running: ports first", true, serverStatusRunning, true, 3, 5, false, "3 ports with 5 active phones"},
        {"running, one each", true, serverStatusRunning, true, 1, 1, false, "1 ports with 1 active phones"},
        {"counts not answered", true, serverStatusRunning, true, 3, 5, true, "0 ports with 0 active phones"},
        {"no registry", true, serverStatusRunning, false, 3, 5, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto server = make<StatusServer>();
        server->status = row.status;
        const auto registry = make<CountingRegistry>();
        registry->ports = row.ports;
        registry->phones = row.phones;
        registry->fail = row.fail;
        EXPECT_EQ(BuildTrayTip(row.server ? server.get() : nullptr, row.registry ? registry.get() : nullptr), row.tip);
        // Looks at the queries just where the tip was built from counts: rows without a server or
        // registry have an empty tip, and starting and stopping are left out by the status. One
        // entry is expected, since the phones are asked for by another method that records
        // nothing.
        if (!row.tip.empty() && row.status == serverStatusRunning) {
            EXPECT_EQ(registry->categories, std::vector<enComponentCat>{accPort});
        }
    }
}

TEST_F(TaskWindowTest, TheTrayIconComesWithTheWindowAndGoesWithIt)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    std::vector<platform::ui::TrayIconView> icons = platform::ui::trayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, window);
    EXPECT_EQ(icons[0].id, 32517u);
    EXPECT_EQ(icons[0].callbackMessage, static_cast<UINT>(WM_USER + 101));
    EXPECT_EQ(icons[0].tip, u""); // no server object in this module
    // The refresh has to change the icon that is there; a second icon would make the count 2.
    EXPECT_TRUE(PostToTaskWindow(WM_USER + 100));
    pumpMessages();
    EXPECT_EQ(platform::ui::trayIcons().size(), 1u);
    DestroyTaskWindow();
    EXPECT_TRUE(platform::ui::trayIcons().empty());
}

TEST_F(TaskWindowTest, WithSuppressTrayIconThereIsNoIcon)
{
    storeValue(u"SuppressTrayIcon", Stored{REG_DWORD, 0});
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    EXPECT_TRUE(GetTaskWindowFlags().SuppressTrayIcon);
    EXPECT_TRUE(platform::ui::trayIcons().empty());
    // With the icon suppressed the refresh must not bring one in by the back door: the switch
    // holds for later updates as well as for the creation.
    EXPECT_TRUE(PostToTaskWindow(WM_USER + 100));
    pumpMessages();
    EXPECT_TRUE(platform::ui::trayIcons().empty());
}

// A FIFO that the programs of a test write a line to: the test waits for each line on the FIFO
// itself, with a generous limit.
class LineFifo {
public:
    explicit LineFifo(std::string path) : m_path(std::move(path))
    {
        // EXPECT and not ASSERT, because ASSERT returns from the function it stands in, which a
        // constructor does not allow.
        EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
        // Opening a FIFO for reading normally waits for a writer. With O_NONBLOCK it returns at
        // once, so the reader is ready before a tool has been started.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_fd, 0);
    }
    ~LineFifo() { ::close(m_fd); }
    LineFifo(const LineFifo&) = delete;
    LineFifo& operator=(const LineFifo&) = delete;

    const std::string& path() const { return m_path; }

    // The next line written ("" when none came within the limit).
    std::string next()
    {
        // A read may bring part of a line or more than one. If "a\nb\n" comes at once, the first
        // call returns "a" and leaves "b\n" in the buffer, and the next call returns "b" without
        // reading.
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd wait{m_fd, POLLIN, 0};
            // The limit of 30 seconds holds for each wait and not for the whole call. A time-out
            // and a failing poll both end in the empty string, which then differs from the line
            // that the test expects.
            if (::poll(&wait, 1, 30000) <= 0) {
                return {};
            }
            char chunk[256];
            const ssize_t got = ::read(m_fd, chunk, sizeof(chunk));
            if (got > 0) {
                m_buffer.append(chunk, static_cast<size_t>(got));
            } else if (got == 0 && !(wait.revents & POLLIN)) {
                // Every writer has gone: reopen, so that the next wait is for the next writer.
                ::close(m_fd);
                // Without this, poll would go on reporting the hang-up of the old writer at once,
                // and the loop would spin instead of waiting.
                m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
            }
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::string m_buffer;
};

// A tool in a folder of its own that writes "<name>:<working folder>" to the FIFO.
System::Path makeTool(const std::string& folder, const std::string& name, const LineFifo& fifo)
{
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/" + name + ".sh";
    // The name and the FIFO's path are put in now, while $(pwd) is left for the shell, so the line
    // tells the folder in which the tool was really started. The stream is a temporary, so the
    // script is written and closed at the end of the statement, before anyone runs it.
    std::ofstream(program) << "#!/bin/sh\necho \"" << name << ":$(pwd)\" > \"" << fifo.path() << "\"\n";
    // Adds the right to execute, without which the script could not be started as a program.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return System::Path(program);
}

// Builds an expected entry with its last field left empty, so that a whole menu can be compared
// with ==.
platform::ui::MenuItemView item(UINT id, const char16_t* text, UINT state = 0)
{
    return platform::ui::MenuItemView{id, text, state, {}};
}
platform::ui::MenuItemView separator()
{
    return platform::ui::MenuItemView{0, u"", MF_SEPARATOR, {}};
}

// The task window with a strict scripted user, a tool per menu id and the automatic switches
// restored afterwards.
class TrayMenuTest : public TaskWindowTest {
protected:
    void SetUp() override
    {
        // The base resets the flags first, as the window made below sets them anew from the
        // registry.
        TaskWindowTest::SetUp();
        serverModule.ClearStopRequest();
        ASSERT_TRUE(CreateTaskWindow(nullptr));
        user = std::make_unique<platform::ui::ScriptedUser>([](const std::string& why) { ADD_FAILURE() << why; });
    }
    void TearDown() override
    {
        user.reset();
        // The tool paths, the two automatic switches and the shell's opener belong to the process,
        // so a test's changes would reach the next one. Both switches go back to true, the state
        // from which the tests of the menu start.
        for (int32_t tool = 0; tool < clientToolCount; ++tool) {
            SetClientToolPath(static_cast<ClientTool>(tool), System::Path());
        }
        SetAutoPortAddition(true);
        SetAutoServerShutdown(true);
        platform::setShellOpener({});
        serverModule.ClearStopRequest();
        TaskWindowTest::TearDown();
    }

    // The menu as the user opens it with a right click on the tray icon, choosing `choice`.
    platform::ui::MenuView openMenu(UINT choice)
    {
        // Expected before the click, because the menu opens while the messages are pumped and is
        // answered then. A choice of 0 stands for closing the menu without choosing.
        user->expectMenu(choice);
        user->trayAction(GetTaskWindow(), 32517, WM_RBUTTONUP);
        pumpMessages();
        const auto shown = platform::ui::menusShown();
        // The list of menus grows over the test, so the last one is this call's. With none shown
        // an empty view is returned, whose items match no expected menu.
        return shown.empty() ? platform::ui::MenuView{} : shown.back();
    }

    std::unique_ptr<platform::ui::ScriptedUser> user;
};

TEST_F(TrayMenuTest, TheItemsFollowTheSwitchesAndTheDataDirectory)
{
    using platform::ui::MenuItemView;
    const std::vector<MenuItemView> tools{item(100, u"Ostrel"),  item(101, u"ZELK Configuration"),
                                          item(102, u"Tamsel"),  item(103, u"Almire"),
                                          item(104, u"Kessory"), item(105, u"Yorrit")};
    struct Row {
        const char* name;
        bool suppressAutoShutdown, suppressQuit, autoShutdown, autoPort, dataDirectory;
        std::vector<MenuItemView> after; // the items after the tools
    };
    // Each condition adds or removes its own items: the data directory adds 10011 with a separator
    // after it, SuppressAutoShutdown takes out 10010, and SuppressQuit takes out 10001. The check
    // marks follow the current state of the two automatic switches.
    const Row rows[] = {
        {"nothing suppressed, no data directory",
         false,
         false,
         true,
         true,
         false,
         {separator(), item(10002, u"&About"), item(10010, u"Auto Server Shutdown", MF_CHECKED),
          item(10012, u"Auto Port Addition", MF_CHECKED), item(10001, u"&Stop ZELK Server")}},
        {"the data directory, auto shutdown off",
         false,
         false,
         false,
         true,
         true,
         {separator(), item(10011, u"Open the data directory"), separator(), item(10002, u"&About"),
          item(10010, u"Auto Server Shutdown"), item(10012, u"Auto Port Addition", MF_CHECKED),
          item(10001, u"&Stop ZELK Server")}},
        {"both suppressed, auto port addition off",
         true,
         true,
         true,
         false,
         true,
         {separator(), item(10011, u"Open the data directory"), separator(), item(10002, u"&About"),
          item(10012, u"Auto Port Addition")}},
        {"SuppressQuit only",
         false,
         true,
         true,
         true,
         false,
         {separator(), item(10002, u"&About"), item(10010, u"Auto Server Shutdown", MF_CHECKED),
          item(10012, u"Auto Port Addition", MF_CHECKED)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp has already made a window, with the switches as they were then. It is replaced
        // after the row has stored its own.
        DestroyTaskWindow();
        pumpMessages();
        // Without a root of its own, a row would still find the switches and the data directory of
        // the rows before it.
        ZelkTest::StateRoot fresh;
        ResetTaskWindowFlags();
        if (row.suppressAutoShutdown) {
            storeValue(u"SuppressAutoShutdown", Stored{REG_DWORD, 0});
        }
        if (row.suppressQuit) {
            storeValue(u"SuppressQuit", Stored{REG_DWORD, 1});
        }
        if (row.dataDirectory) {
            // The menu offers the item when the directory is there, so the row makes it for real.
            System::FileSystem::instance().createDirectories(DataDirectory());
        }
        SetAutoServerShutdown(row.autoShutdown);
        SetAutoPortAddition(row.autoPort);
        ASSERT_TRUE(CreateTaskWindow(nullptr));
        // A position set on purpose, so that the check below shows the menu opening at the cursor
        // and not at a fixed place.
        SetCursorPos(321, 654);
        const platform::ui::MenuView menu = openMenu(0);
        std::vector<MenuItemView> expected = tools;
        expected.insert(expected.end(), row.after.begin(), row.after.end());
        EXPECT_EQ(menu.items, expected);
        EXPECT_EQ(menu.owner, GetTaskWindow());
        EXPECT_EQ(menu.at.x, 321);
        EXPECT_EQ(menu.at.y, 654);
        // Masked, so other flags may be set as well. With TPM_RETURNCMD the choice comes back as
        // the result of the call, and TPM_NONOTIFY keeps the menu from sending messages to the
        // window.
        EXPECT_EQ(menu.flags & (TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY),
                  TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY);
        EXPECT_EQ(AutoServerShutdown.load(), row.autoShutdown) << "dismissing changes nothing";
        EXPECT_EQ(AutoPortAddition.load(), row.autoPort);
    }
}

TEST_F(TrayMenuTest, TheSwitchItemsFlipTheirSwitch)
{
    // The switches start as true, so the first choice turns this one off and the third turns it on
    // again. The check of the other switch in between shows that an item flips its own alone.
    openMenu(10010);
    EXPECT_FALSE(AutoServerShutdown.load());
    EXPECT_TRUE(AutoPortAddition.load());
    openMenu(10012);
    EXPECT_FALSE(AutoPortAddition.load());
    openMenu(10010);
    EXPECT_TRUE(AutoServerShutdown.load());
    // Index 8 holds without a data directory: six tools at 0 to 5, the separator at 6, About at 7,
    // and then this item.
    EXPECT_EQ(openMenu(0).items[8], item(10010, u"Auto Server Shutdown", MF_CHECKED));
}

TEST_F(TrayMenuTest, TheNextConfigurationSaveWritesTheFlippedSwitchesToTheSettings)
{
    CComObject<ZelkServer>* object = nullptr;
    ASSERT_EQ(CComObject<ZelkServer>::CreateInstance(&object), S_OK);
    // CreateInstance gives an object on which no reference is held yet; this Ref takes the first
    // one and keeps the server alive for the test.
    const Com::Ref<CComObject<ZelkServer>> server(object); // the current server from now on
    // Each pass chooses both items once. From true they go to false in the first pass and back to
    // true in the second, so both values are seen to be written.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        openMenu(10010);
        openMenu(10012);
        ASSERT_EQ(AutoServerShutdown.load(), on);
        ASSERT_EQ(AutoPortAddition.load(), on);
        const Com::Ref<ITovikServerInternal> internal = serverModule.CurrentServerInternal();
        ASSERT_TRUE(internal);
        // The settings are read back after this call, through the getters and not from the
        // switches, so a value that did not reach the settings would be noticed.
        EXPECT_EQ(internal->ConfigurationSave(), S_OK);
        EXPECT_EQ(Zelk::Settings::Server::getAutoServerShutdown(), on);
        EXPECT_EQ(Zelk::Settings::Server::getAutoPortAdd(), on);
    }
}

TEST_F(TrayMenuTest, EachChoiceIsFollowedByANullMessageForTheWindow)
{
    // 10010 stands twice, so the switch ends as it began. The 0 shows that the message also
    // follows a menu that was closed without a choice.
    for (const UINT choice : {0u, 10010u, 10010u, 10002u, 10001u, 100u}) {
        SCOPED_TRACE(choice);
        user->expectMenu(choice);
        if (choice == 10001) {
            // Has to be expected before the menu is shown, since the choice is carried out inside
            // ShowTrayMenu.
            user->expectMessageBox(IDNO); // no server in this module: the Yes/No box
        }
        // Called directly and not through the tray icon, because openMenu would pump the queue and
        // take away the very message that is looked for.
        ShowTrayMenu();
        MSG message{};
        ASSERT_TRUE(PeekMessageA(&message, GetTaskWindow(), 0, 0, PM_REMOVE));
        // A message posted after a tray icon's menu is the known way to make the menu close
        // properly when the user clicks elsewhere. The peek after this one shows that it was the
        // only message left for the window.
        EXPECT_EQ(message.message, static_cast<UINT>(WM_NULL));
        EXPECT_FALSE(PeekMessageA(&message, GetTaskWindow(), 0, 0, PM_NOREMOVE));
    }
    EXPECT_FALSE(serverModule.StopRequested()) << "the Yes/No box answered No";
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

TEST_F(TrayMenuTest, TheClientToolsStartInTheirFoldersAndADoubleClickStartsTheConfigurationProgram)
{
    LineFifo fifo(root.path() + "/started");
    // The order has to be that of ClientTool and of the menu ids: the tool at index 2 is started
    // by item 102.
    const char* names[] = {"ostrel", "configuration", "tamsel", "almire", "kessory", "yorrit"};
    for (int32_t tool = 0; tool < clientToolCount; ++tool) {
        SetClientToolPath(static_cast<ClientTool>(tool),
                          makeTool(root.path() + "/tools/" + names[tool], names[tool], fifo));
    }
    for (UINT id = 100; id <= 105; ++id) {
        openMenu(id);
        const std::string name = names[id - 100];
        // Waits for the tool's line before the next one is chosen, so the lines come in a known
        // order. The folder in the line is the tool's own, not the working folder of the test.
        EXPECT_EQ(fifo.next(), name + ":" + root.path() + "/tools/" + name);
    }
    // The tray icon: a left double click starts the configuration program; a single left click
    // does nothing, a right click opens the menu.
    const size_t menusBefore = platform::ui::menusShown().size();
    // Both halves of a single click are sent. Had either started a program, its line would turn up
    // in the FIFO ahead of the one expected after the double click.
    user->trayAction(GetTaskWindow(), 32517, WM_LBUTTONDOWN);
    user->trayAction(GetTaskWindow(), 32517, WM_LBUTTONUP);
    pumpMessages();
    EXPECT_EQ(platform::ui::menusShown().size(), menusBefore);
    user->trayAction(GetTaskWindow(), 32517, WM_LBUTTONDBLCLK);
    pumpMessages();
    EXPECT_EQ(fifo.next(), "configuration:" + root.path() + "/tools/configuration");
    EXPECT_EQ(platform::ui::menusShown().size(), menusBefore);

    // An empty or wrong path fails quietly.
    EXPECT_FALSE(LaunchClientTool(System::Path()));
    EXPECT_FALSE(LaunchClientTool(System::Path(root.path() + "/tools/missing.sh")));
    // The same function with a good path returns true, so the two refusals above come from their
    // paths.
    EXPECT_TRUE(LaunchClientTool(GetClientToolPath(ClientTool::Yorrit)));
    EXPECT_EQ(fifo.next(), "yorrit:" + root.path() + "/tools/yorrit");
}

// The process of this one that runs the program (0 when none does).
pid_t childRunning(const std::string& program)
{
    // The exe links under /proc name the resolved path, so the wanted one is resolved as well
    // before they are compared.
    const std::string wanted = std::filesystem::canonical(program).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Among the entries of /proc the processes are those named by digits alone.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The line reads "pid (name) state parent ...", and the name may itself hold spaces and
        // brackets. Reading starts after the last closing bracket: "412 (a (b) c) S 97" gives the
        // state S and the parent 97.
        const size_t end = line.rfind(')');
        pid_t parent = 0;
        char state = 0;
        if (end == std::string::npos || std::sscanf(line.c_str() + end + 1, " %c %d", &state, &parent) != 2 ||
            parent != ::getpid()) {
            continue;
        }
        // Takes the failure in place of an exception. A process may end during the scan, and one
        // that has ended but not yet been collected has no readable link; both give an empty path,
        // which does not match.
        std::error_code failed;
        if (std::filesystem::read_symlink(entry.path() / "exe", failed).string() == wanted) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return 0;
}

// The tool paths as the server loads them, with the defaults of a server program in the build's
// folder of programs: the tray's "ZELK Configuration" starts the real ZelkConfigApp from there,
// which (no server registered here) says so on its standard error and runs until SIGTERM.
TEST_F(TrayMenuTest, ZelkConfigurationByItsDefaultPathStartsTheProgramBesideTheServer)
{
    const std::string bin = std::filesystem::path(ZELK_SERVER_PROGRAM).parent_path().string();
    // Gives the default paths a server folder to start from, here the build's own. The scoped
    // object on the next line makes these settings the ones in use until the test ends.
    Zelk::Settings::RegistrySettings besideTheServer{System::Path(bin)};
    Zelk::Settings::ScopedImplementation useThem{besideTheServer};
    const ZelkTest::ScopedEnv headless("ZELK_HEADLESS", "1");
    SetClientToolPath(ClientTool::ZelkConfiguration, Zelk::Settings::Server::getZelkConfigurationPath());

    // The program's standard error is a pipe of the test's for as long as it starts.
    int errors[2] = {-1, -1};
    // Close-on-exec keeps the two pipe ends themselves out of the started program. It gets just
    // the copy that dup2 puts in place of the standard error, as dup2 does not carry the flag
    // over.
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    // Keeps the test's own standard error, which is put back as soon as the menu choice has
    // started the program. Closing the write end here as well is what lets the pipe report its end
    // once the program has gone.
    const int savedErrors = ::dup(STDERR_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    openMenu(101);
    ::dup2(savedErrors, STDERR_FILENO);
    ::close(savedErrors);
    ::close(errors[1]);
    std::string said;
    // Gives the number of bytes read, 0 when the last writer has closed the pipe, and -1 when
    // nothing came within the limit. The loops below go on only while it is positive.
    const auto read = [&](int limitMs) {
        pollfd wait{errors[0], POLLIN, 0};
        char chunk[512];
        const ssize_t got = ::poll(&wait, 1, limitMs) == 1 ? ::read(errors[0], chunk, sizeof chunk) : -1;
        if (got > 0) {
            said.append(chunk, static_cast<size_t>(got));
        }
        return got;
    };
    // The message may arrive in pieces, so the whole text so far is searched each time. The loop
    // also ends when the program closes the pipe or stays silent for 30 seconds; the ASSERT then
    // shows what it did say.
    while (said.find("Could not find the ZELK Server") == std::string::npos && read(30000) > 0) {
    }
    ASSERT_NE(said.find("Could not find the ZELK Server"), std::string::npos) << said;
    // Looked for after the message has come, when the program is certain to have been started. It
    // is asked for by its full path, so a program of that name from another folder would not do.
    const pid_t program = childRunning(bin + "/ZelkConfigApp");
    ASSERT_GT(program, 0) << "not the program of " << bin;
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    while (read(30000) > 0) { // until the program's end closes the pipe
    }
    EXPECT_EQ(childRunning(bin + "/ZelkConfigApp"), 0);
    ::close(errors[0]);
}

TEST_F(TrayMenuTest, OpeningTheDataDirectoryGoesToTheShellsOpener)
{
    LineFifo fifo(root.path() + "/opened");
    const std::string opener = root.path() + "/opener.sh";
    // Writes the number of arguments and the first of them. The "1:" expected below shows that the
    // path was handed over as one argument and alone.
    std::ofstream(opener) << "#!/bin/sh\necho \"$#:$1\" > \"" << fifo.path() << "\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    platform::setShellOpener(opener);
    // The menu has the item just when the directory exists, so it is made before the menu is
    // opened.
    System::FileSystem::instance().createDirectories(DataDirectory());
    openMenu(10011);
    EXPECT_EQ(fifo.next(), "1:" + root.path() + "/data/Brevanta/ZELK");
}

TEST_F(TrayMenuTest, AboutShowsTheSplashEvenWhenSuppressedAndStopRunsTheStopRequest)
{
    // The window from SetUp was made before the switch was stored, so it is replaced by one that
    // has read it.
    DestroyTaskWindow();
    storeValue(u"SuppressSplashScreen", Stored{REG_DWORD, 1});
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    openMenu(10002);
    EXPECT_TRUE(IsWindowVisible(GetTaskWindow()));
    EXPECT_EQ(GetStatusText(), "Click to continue");
    user->click(GetTaskWindow()); // a left click hides it again
    pumpMessages();
    EXPECT_FALSE(IsWindowVisible(GetTaskWindow()));

    // Not done with openMenu, because the box has to be expected as well before the click sets
    // everything going: first the menu, then the box that its choice brings up.
    user->expectMenu(10001);
    user->expectMessageBox(IDYES, u"unable to determine"); // no server in this module
    user->trayAction(GetTaskWindow(), 32517, WM_RBUTTONUP);
    pumpMessages();
    EXPECT_TRUE(serverModule.StopRequested());
}

// After the About box, the trace says each port's state, one line a port in ascending id order.
TEST_F(TrayMenuTest, AboutTracesTheStateOfEveryPortInIdOrder)
{
    const auto ports = ServerTest::makeObject<CTovikPortConfig>();
    serverModule.SetPortConfig(ports.get());
    // Takes the port list out of the module on every way out, also when an ASSERT leaves the test
    // early. Declared after `ports`, it is destroyed first, while the list still exists.
    struct Unset {
        ~Unset() { serverModule.SetPortConfig(nullptr); }
    } unset;
    const struct {
        SHORT id;
        const char16_t* name;
        enPortConfigStatus state;
    } stored[] = {{10003, u"COM3", portConfigWaitForPort},
                  {10001, u"COM1", portConfigRunning},
                  {10002, u"COM2", portConfigDisabled}};
    // Stored in the order 10003, 10001, 10002, so the ascending order expected in the trace cannot
    // come from the order of storing.
    for (const auto& port : stored) {
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->portId = port.id;
        item->physicalName = port.name;
        item->state = port.state;
        ASSERT_EQ(ports->StorePortItem(item, port.id), S_OK);
    }

    ServerTest::TraceMessages trace;
    openMenu(10002);
    std::vector<std::string> portLines;
    for (const std::string& line : trace.lines()) {
        // The trace may hold other lines too; the beginning picks out those that tell a port's
        // state, and their order is kept.
        if (line.starts_with("    PortId ")) {
            portLines.push_back(line);
        }
    }
    EXPECT_EQ(portLines,
              (std::vector<std::string>{"    PortId 10001: portConfigRunning", "    PortId 10002: portConfigDisabled",
                                        "    PortId 10003: portConfigWaitForPort"}));
}

// One drawing step to a line, for the message of a failed count of steps.
std::string describeAll(const std::vector<platform::ui::DrawOp>& ops)
{
    std::string text;
    for (const auto& op : ops) {
        text += platform::ui::describe(op) + "\n";
    }
    return text;
}

TEST_F(TaskWindowTest, TheSplashPaintsBitmap110WithTheStatusAndBuildLinesAndARightDoubleClickBitmap115)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    const std::string status(199, 's');
    // 202 characters go in, and the "cut" at the end is what must be missing from the line that is
    // drawn.
    ShowStatusWindow((status + "cut").c_str(), -1);
    const std::vector<platform::ui::DrawOp> ops = platform::ui::displayList(window);
    // The order counts: the picture covers the whole window, so it has to be drawn before the two
    // lines of text.
    ASSERT_EQ(ops.size(), 3u) << describeAll(ops);
    using Kind = platform::ui::DrawOp::Kind;
    EXPECT_EQ(ops[0].kind, Kind::bitBlt);
    EXPECT_EQ(ops[0].imageId, 110u);
    EXPECT_EQ(ops[0].rop, SRCCOPY);
    EXPECT_EQ(ops[0].rect.left, 0);
    EXPECT_EQ(ops[0].rect.top, 0);
    EXPECT_EQ(ops[0].rect.right, 400);
    EXPECT_EQ(ops[0].rect.bottom, 275);
    struct Line {
        std::u16string text;
        int top;
        int height;
    };
    const Line lines[] = {{std::u16string(199, u's'), 229, 21}, {u"ZELK 2.7 Build 377", 219, 15}};
    for (int index = 0; index < 2; ++index) {
        // Skips the picture at index 0, so lines[0] is compared with ops[1].
        const platform::ui::DrawOp& op = ops[static_cast<size_t>(index + 1)];
        SCOPED_TRACE(platform::ui::describe(op));
        EXPECT_EQ(op.kind, Kind::text);
        EXPECT_EQ(op.text, lines[index].text) << "drawn whole";
        EXPECT_EQ(op.textAlign, TA_RIGHT | TA_TOP);
        // The lines are aligned to the right, so this is where each ends, 13 pixels inside the
        // window's width of 400, however long its text is.
        EXPECT_EQ(op.rect.right, 387);
        EXPECT_EQ(op.rect.top, lines[index].top);
        EXPECT_EQ(op.fontHeight, lines[index].height);
        EXPECT_EQ(op.fontFace, u"Arial");
        EXPECT_EQ(op.textColor, 0xA0FFA0u);
        EXPECT_EQ(op.backMode, TRANSPARENT);
    }

    // Counted after the first painting, so the comparison at the end covers the drawing of the
    // second picture alone.
    const int objects = platform::ui::gdiObjectCount();
    ASSERT_TRUE(PostMessageA(window, WM_RBUTTONDBLCLK, 0, 0));
    pumpMessages();
    const std::vector<platform::ui::DrawOp> after = platform::ui::displayList(window);
    ASSERT_EQ(after.size(), 4u) << describeAll(after);
    // The second picture is added to the three steps already there: the double click draws over
    // the splash and does not paint it anew.
    EXPECT_EQ(after[3].kind, Kind::bitBlt);
    EXPECT_EQ(after[3].imageId, 115u);
    EXPECT_EQ(after[3].rect.right, 400);
    EXPECT_EQ(after[3].rect.bottom, 275);
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects) << "every object of the drawing was freed";
}

TEST_F(TaskWindowTest, TheDrawingHelpersDrawOnTheKeptContextAndFreeTheirObjects)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    const int objects = platform::ui::gdiObjectCount();
    CreateDrawingBrushes();
    // The four brushes are kept until DeleteDrawingBrushes. The counts that follow are taken
    // against them, so a helper that left an object behind would show at once.
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects + 4);
    // This colour has a brush among the four. The next box has a colour without one, so a brush is
    // made for it and must be gone again when the count is taken.
    FillBox(1, 2, 30, 40, 0x800000);
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects + 4) << "a cached brush";
    FillBox(5, 6, 7, 8, 0x123456);
    DrawLine(0, 1, 100, 101, 0x00FF00);
    DrawOpaqueText("Port 3", 10, 20, 13, 0xC0C0C0, 0x000000);
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects + 4) << "the temporary objects were deleted";
    // Brings the count back to where it was before CreateDrawingBrushes; the two calls belong
    // together as a pair.
    DeleteDrawingBrushes();
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects);

    const std::vector<platform::ui::DrawOp> ops = platform::ui::displayList(window);
    ASSERT_EQ(ops.size(), 4u) << describeAll(ops);
    using Kind = platform::ui::DrawOp::Kind;
    EXPECT_EQ(ops[0].kind, Kind::patBlt);
    EXPECT_EQ(ops[0].brushColor, 0x800000u);
    EXPECT_EQ(ops[0].rop, PATCOPY);
    // The third argument of FillBox is a width: from 1 the box is 30 wide. DrawLine differs, since
    // its last two arguments are the end point, checked below as 100 and 101.
    EXPECT_EQ(ops[0].rect.right - ops[0].rect.left, 30);
    EXPECT_EQ(ops[1].brushColor, 0x123456u);
    EXPECT_EQ(ops[2].kind, Kind::line);
    EXPECT_EQ(ops[2].penColor, 0x00FF00u);
    EXPECT_EQ(ops[2].rect.right, 100);
    EXPECT_EQ(ops[2].rect.bottom, 101);
    EXPECT_EQ(ops[3].kind, Kind::text);
    EXPECT_EQ(ops[3].text, u"Port 3");
    // The size 13 is passed on as a negative height, which asks for the height of the characters
    // without the extra space of the line. The splash uses positive heights, which include that
    // space.
    EXPECT_EQ(ops[3].fontHeight, -13);
    EXPECT_EQ(ops[3].fontFace, u"MS Sans Serif");
    EXPECT_EQ(ops[3].backMode, OPAQUE);
    EXPECT_EQ(ops[3].backColor, 0xC0C0C0u);
    EXPECT_EQ(ops[3].mapMode, MM_TEXT);
}

} // namespace TaskWindowTest_test
