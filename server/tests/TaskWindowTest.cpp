// The task window's display switches, its device registration and its handling of device
// changes: the log lines and the device events that each crafted record gives.
#include "FakeServerObjects.h"
#include "MessageHandler.h"
#include "TaskWindow.h"

#include "Lang/Exception.h"
#include "Zelk/Client/Logger.h"
#include "testing/Child.h"
#include "ui/User.h"
#include "testing/TempFolder.h"
#include "win32/ProcessLaunch.h"
#include "win32/Registry.h"
#include "devices/DeviceEvents.h"
#include "ui/Input.h"
#include "win32/Message.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using EventPointer = App::Publisher<App::Event>::EventPointer;

constexpr const char16_t* serverKey = u"SOFTWARE\\ZELK\\2.0\\Server";

// A value to store, or none.
struct Stored {
    DWORD type;
    DWORD number;
};

void storeValue(const char16_t* name, const Stored& stored)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (stored.type == REG_DWORD) {
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored.number), sizeof(DWORD)),
                  ERROR_SUCCESS);
    } else {
        const char16_t text[] = u"1";
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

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

bool keyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

constexpr const char16_t* switchNames[] = {u"SuppressSplashScreen", u"SuppressTrayIcon", u"SuppressAutoShutdown",
                                           u"SuppressQuit"};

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
                storeValue(u"Other", Stored{REG_DWORD, 1});
            }
            if (row.value) {
                storeValue(switchNames[index], *row.value);
            }
            ReadTaskWindowFlags();
            for (int other = 0; other < 4; ++other) {
                EXPECT_EQ(switchOf(GetTaskWindowFlags(), other), other == index && row.set) << "switch " << other;
            }
            EXPECT_EQ(keyExists(), row.key); // never created
        }
    }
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
    static void onLine(void* context, const Lang::String& line, const App::Logger::Level& level)
    {
        auto* self = static_cast<DeviceChangeRecorder*>(context);
        self->lines.push_back(line + (level == App::Logger::Info ? "" : " (not Info)"));
    }
    void onEvent(const EventPointer& event)
    {
        if (const auto* arrival = dynamic_cast<const MessageHandler::DeviceArrivalEvent*>(event.get())) {
            const std::u16string name = arrival->getDeviceName();
            events.push_back("arrival " + std::string(name.begin(), name.end()));
        } else {
            events.push_back("removal");
        }
    }

    App::Logger& m_logger;
    App::Logger::LineSink m_saved;
};

// A broadcast record with the given header and a name after the fixed part of its kind.
struct Record {
    Record(DWORD type, DWORD size, const char* name)
    {
        std::memcpy(bytes, &size, sizeof(size));
        std::memcpy(bytes + sizeof(DWORD), &type, sizeof(type));
        const std::size_t at = type == DBT_DEVTYP_DEVICEINTERFACE ? offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                                                  : offsetof(DEV_BROADCAST_PORT_A, dbcp_name);
        std::memcpy(bytes + at, name, std::strlen(name) + 1);
    }
    LPARAM lParam() const { return reinterpret_cast<LPARAM>(bytes); }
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
    const std::vector<Row> rows = {
        {"port arrival of size 17", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 17, {"device arrived", "DBT_DEVTYP_PORT"},
         {"arrival COM7"}},
        {"port arrival of size 15", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 15, {"device arrived"}, {}},
        {"device-interface arrival of size 32", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 32,
         {"device arrived", "DBT_DEVTYP_DEVICEINTERFACE"}, {}},
        {"device-interface arrival of size 31", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 31, {"device arrived"}, {}},
        {"arrival of another type", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 18, {"device arrived", "DBT_DEVTYP_?"}, {}},
        {"device-interface removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, 40, {}, {"removal"}},
        {"device-interface removal of size 31", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, 31, {}, {}},
        {"port removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, 17, {}, {}},
        {"another change", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT, 17, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Record record(row.type, row.size, "COM7");
        DeviceChangeRecorder recorder;
        OnDeviceChange(row.event, record.lParam());
        EXPECT_EQ(recorder.lines, row.lines);
        EXPECT_EQ(recorder.events, row.events);
    }
}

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
    HDEVNOTIFY notification = DoRegisterDeviceInterfaceToHwnd(window);
    EXPECT_NE(notification, nullptr);
    UnregisterDeviceNotification(notification);

    platform::ui::failNextDeviceRegistration(ERROR_NOT_ENOUGH_MEMORY);
    try {
        DoRegisterDeviceInterfaceToHwnd(window);
        ADD_FAILURE() << "no exception";
    } catch (const Lang::Exception& exception) {
        EXPECT_STREQ(exception.what(), "Device Registration Failed");
        EXPECT_EQ(Lang::String(exception.getLocation()), ".\\TaskWindow(302) : DoRegisterDeviceInterfaceToHwnd");
    }
    DestroyWindow(window);
}

} // namespace

namespace {

// Hands every queued message of this thread to its window.
void pumpMessages()
{
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
    }
}

// The task window of a test: made on the test's thread, which plays the main thread, in a state
// root of its own, and destroyed at the end.
class TaskWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ResetTaskWindowFlags(); }
    void TearDown() override
    {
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
    const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(window));
    RECT rect{};
    GetWindowRect(window, &rect);
    const int left = (GetSystemMetrics(SM_CXSCREEN) - 400) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - 275) / 2;
    EXPECT_EQ(rect.left, left);
    EXPECT_EQ(rect.top, top);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 275);
    EXPECT_TRUE(IsTaskWindowPresent());
    EXPECT_TRUE(PostToTaskWindow(WM_NULL));

    DestroyTaskWindow();
    EXPECT_EQ(GetTaskWindow(), nullptr);
    EXPECT_FALSE(IsTaskWindowPresent());
    // Without a window nothing is posted, not even to this thread.
    pumpMessages();
    EXPECT_FALSE(PostToTaskWindow(WM_USER + 103));
    MSG message{};
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(TaskWindowTest, TheStatusLineShowsByTheSwitchAndTheRequesterAndALeftClickHidesIt)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    const std::string longText(250, 'x');
    ShowStatusWindow(longText.c_str(), -1);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetStatusText(), std::string(199, 'x'));
    SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyTaskWindow();

    storeValue(u"SuppressSplashScreen", Stored{REG_DWORD, 0});
    ASSERT_TRUE(CreateTaskWindow(nullptr)); // the creation reads the switches
    window = GetTaskWindow();
    ShowStatusWindow("Shutting down server", -1);
    EXPECT_FALSE(IsWindowVisible(window));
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
    std::thread([&] { source.fire(event); }).join();
    EXPECT_TRUE(recorder.events.empty()); // posted, not yet handled
    pumpMessages();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"arrival COM9"});
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"device arrived", "DBT_DEVTYP_DEVICEINTERFACE", "device arrived",
                                                        "DBT_DEVTYP_PORT"}));
    event.change = platform::devices::DeviceChange::removal;
    std::thread([&] { source.fire(event); }).join();
    pumpMessages();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"arrival COM9", "removal"}));
}

TEST_F(TaskWindowTest, AFailedDeviceRegistrationThrowsAndLeavesTheWindowWithoutDeviceEvents)
{
    platform::ui::failNextDeviceRegistration(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_THROW(CreateTaskWindow(nullptr), Lang::Exception);
    EXPECT_TRUE(IsTaskWindowPresent());
    DeviceChangeRecorder recorder;
    platform::devices::ManualDeviceSource source;
    platform::devices::DeviceEvent event{platform::devices::DeviceKind::serialPort,
                                         platform::devices::DeviceChange::removal, GUID_DEVINTERFACE_COMPORT,
                                         u"\\\\?\\pts#9#{86e0d1e0}", u"COM9"};
    source.fire(event);
    pumpMessages();
    EXPECT_TRUE(recorder.events.empty()); // the interface removal never came
}

} // namespace

namespace {

struct Failing {
    void onArrival(const EventPointer&) { throw std::runtime_error("subscriber failed"); }
};

TEST_F(TaskWindowTest, ASubscribersExceptionIsLoggedAndNeverLeavesTheWindowProcedure)
{
    ASSERT_TRUE(CreateTaskWindow(nullptr));
    DeviceChangeRecorder recorder;
    Failing failing;
    eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(&failing, &Failing::onArrival);
    const Record record(DBT_DEVTYP_PORT, 17, "COM7");
    EXPECT_EQ(SendMessageA(GetTaskWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, record.lParam()), 0);
    eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(&failing, &Failing::onArrival);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"device arrived", "DBT_DEVTYP_PORT",
                                                        "TaskWindowProc: subscriber failed"}));
    // The recorder, subscribed first, had the first arrival; the publisher stays usable.
    EXPECT_EQ(SendMessageA(GetTaskWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, record.lParam()), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"arrival COM7", "arrival COM7"}));
}

} // namespace

namespace {

// A child that keeps a task window until it is told to go or killed.
const ZelkTest::ChildRole windowHolder("task-window", [](const std::string&) {
    if (!CreateTaskWindow(nullptr)) {
        return 1;
    }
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
        ASSERT_EQ(child.receive(), 'W');
        EXPECT_TRUE(IsTaskWindowPresent());
        child.send('x');
        EXPECT_EQ(child.finish(), 0u);
        EXPECT_FALSE(IsTaskWindowPresent()); // destroyed
    }
    ZelkTest::Child killed("task-window", "");
    ASSERT_EQ(killed.receive(), 'W');
    EXPECT_TRUE(IsTaskWindowPresent());
    TerminateProcess(killed.process(), 9);
    killed.finish();
    EXPECT_FALSE(IsTaskWindowPresent()); // its marker counts no more
}

} // namespace

namespace {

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
    EXPECT_TRUE(PostToTaskWindow(WM_USER + 100));
    pumpMessages();
    EXPECT_TRUE(platform::ui::trayIcons().empty());
}

} // namespace
