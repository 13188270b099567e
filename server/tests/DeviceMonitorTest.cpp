// The device monitor (DeviceMonitorThreadWork.h) in process, with the real port configuration,
// the device-management library over the directory source of a state root of the test's own,
// and the lines of the process's logger recorded: the start-up scan and the arrivals as tables
// with their exact log lines, the pattern file, the default pattern's matches, patterns that do
// not compile or run too long, the stop flag, the monitor outliving its thread, and the server
// object's start and stop of it.
#include "DeviceMonitorThreadWork.h"

#include "MessageHandler.h"
#include "RegistryTestObjects.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikPortConfig.h"
#include "ZelkServer.h"

#include "App/Property.h"
#include "App/PropertyManager.h"
#include "Zelk/Client/Logger.h"
#include "com/Bstr.h"
#include "devices/SerialCommKey.h"
#include "devices/SerialPorts.h"
#include "testing/TempFolder.h"
#include "win32/process/Root.h"
#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace DeviceMonitorTest_test {

using namespace ServerTest;
using Zelk::Server::DeviceMonitorThreadWork;
using Lines = std::vector<std::string>;

const std::string scanLine = "DeviceMonitorThreadWork::updatePortList";
const std::string insertLine = "DeviceMonitorThreadWork::onDeviceInsert";
// Fits the default pattern, which wants "Brevanta" and, somewhere after it, "Diag" or "Tamrivex".
const std::string diagPort = "Brevanta USB Diag Port";

// The lines of the process's logger while it lives (with " (not Info)" after a line of another
// level). `onLine` runs on the logging thread before the line is kept.
class LogRecorder {
public:
    // The old sink is read before the new one is set, so the destructor can put it back. The lock
    // and the line list are constructed before the body runs, so a line may arrive at once.
    LogRecorder() : m_logger(*Zelk::Client::Logger::getInstance()), m_saved(m_logger.lineSink())
    {
        m_logger.setLineSink(this, &LogRecorder::record);
    }
    ~LogRecorder() { m_logger.setLineSink(m_saved.context, m_saved.function); }
    // The logger holds the address of this object as its context, so the object must not be
    // copied.
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Empties the record as it returns it, so each call gives only the lines since the one before;
    // tests call it first to drop the lines of their set-up.
    Lines take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_lines, {});
    }
    // Waits (generously) until a line equal to `line` was kept.
    bool waitFor(const std::string& line)
    {
        std::unique_lock guard(m_lock);
        // A line kept before the call counts too, because the condition is tested before the first
        // wait. A line already removed by take() does not. False means that the time ran out.
        return m_changed.wait_for(guard, std::chrono::seconds(20),
                                  [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    }

    // Read without the lock, so a test sets and clears it only while no other thread is logging.
    std::function<void(const std::string&)> onLine;

private:
    static void record(void* context, const Lang::String& line, const App::Logger::Level& level)
    {
        auto* self = static_cast<LogRecorder*>(context);
        // Called before m_lock is taken: a hook that blocks, as one test's does, holds up only the
        // logging thread and not take() or waitFor().
        if (self->onLine) {
            self->onLine(line);
        }
        std::lock_guard guard(self->m_lock);
        self->m_lines.push_back(line + (level == App::Logger::Info ? "" : " (not Info)"));
        self->m_changed.notify_all();
    }

    App::Logger& m_logger;
    // Declared after m_logger because it is initialised from it; members are constructed in the
    // order of declaration.
    App::Logger::LineSink m_saved;
    std::mutex m_lock;
    std::condition_variable m_changed;
    Lines m_lines; // guarded by m_lock
};

// A device of the directory source: a pseudo-terminal linked as its COM name, with its
// description and fast flag.
class Device {
public:
    // The folder is looked up once, here, so a Device is made only after the state root it belongs
    // to. The destructor removes the link by the same stored path.
    Device(const std::string& name, const std::string& description, bool fast)
        : m_link(platform::devices::serialDirectory() + "/" + name)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char slave[128] = {};
        // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be
        // used in a constructor. The chain stops at the first call that fails.
        EXPECT_TRUE(m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0 &&
                    ::ptsname_r(m_master, slave, sizeof slave) == 0);
        // Written and closed before the link is made, so the port never appears without its
        // description and flag.
        std::ofstream(m_link + ".device") << "description=" << description << "\nfast=" << (fast ? 1 : 0) << "\n";
        EXPECT_EQ(::symlink(slave, m_link.c_str()), 0);
    }
    // The link goes first, so that the name never leads to a terminal whose master is closed.
    ~Device()
    {
        ::unlink(m_link.c_str());
        ::close(m_master);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

private:
    std::string m_link;
    int m_master = -1;
};

// A DWORD (or, with REG_SZ, a string) rate value of a port in HKLM or HKCU.
struct RateValue {
    HKEY root;
    const char* name;
    DWORD type;
    DWORD value;
};

// A failed ASSERT leaves only this function; the test that called it goes on with the failure
// recorded.
void storeRate(const RateValue& rate)
{
    HKEY key = nullptr;
    // Opens the key if it is there and creates it otherwise, so several rates can be stored under
    // one root in turn.
    ASSERT_EQ(RegCreateKeyExA(rate.root, DeviceMonitorThreadWork::rateKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (rate.type == REG_DWORD) {
        RegSetValueExA(key, rate.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rate.value), sizeof rate.value);
    } else {
        // A string value holds the decimal digits and their closing zero: 9600 is stored as 5
        // bytes.
        const std::string text = std::to_string(rate.value);
        RegSetValueExA(key, rate.name, 0, rate.type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
}

// A device arrival as the task window publishes it.
void deviceArrived(const char* name)
{
    // The monitor handles the event before publish() returns, on the calling thread, which is why
    // tests read the log straight after this call without waiting.
    Rc::Pointer<MessageHandler::DeviceArrivalEvent> event = Rc::Heap<MessageHandler::DeviceArrivalEvent>::create();
    event->setDeviceName(name);
    eventPublisher.publish(event);
}

// The server's components in a state root of the test's own: the registry and the port
// configuration in the module, a recording server, a persistence object, the SERIALCOMM key, the
// directory source's folder and the monitor's data folder; automatic port addition on.
class DeviceMonitor : public ::testing::Test {
protected:
    // The state root is a member and exists before this body, so the folders and the key are made
    // inside it. The components are created after Init.
    DeviceMonitor()
    {
        std::filesystem::create_directories(platform::devices::serialDirectory());
        std::filesystem::create_directories(dataFolder());
        platform::devices::installSerialCommKey();
        EXPECT_EQ(serverModule.Init(ServerObjectMap(), nullptr), S_OK);
        EXPECT_EQ(serverModule.CreateServerComponent(CLSID_TovikResources), S_OK);
        EXPECT_EQ(serverModule.CreateServerComponent(CLSID_TovikPortConfig), S_OK);
        serverModule.SetServerInterface(server.get());
        // Adding a port needs a persistence object: the arrival table shows AddByServer failing
        // without one.
        SetPersistence(std::make_unique<Zelk::Registry>());
        SetNextPortIdForTest(10000);
        AutoPortAddition.store(true);
    }
    // Runs while the root, the log and the recording server are still alive, as members are
    // destroyed after the body. Persistence and the addition switch are process-wide, so they are
    // put back for the next test.
    ~DeviceMonitor() override
    {
        serverModule.ReleaseServerComponents();
        CoResumeClassObjects();
        serverModule.Term();
        SetPersistence(nullptr);
        platform::devices::removeSerialCommKey();
        AutoPortAddition.store(true);
    }

    // Asks for the state root at every call, so the path follows a root that a table row puts over
    // the fixture's. Static, so that lambdas without captures can call it.
    static std::string dataFolder() { return platform::stateRoot() + "/data/Brevanta/ZELK"; }
    static std::string patternFile() { return dataFolder() + "/DriverData.config"; }

    // The returned plain pointer stays valid because m_keepConfig holds a reference for as long as
    // the fixture lives.
    CTovikPortConfig* config() { return serverModule.GetPortConfigObject(m_keepConfig); }

    // Every configured port as "name|label|rate", in id order.
    Lines ports()
    {
        Lines out;
        // The strings are made anew for each port because the getters write into the bare pointer;
        // a reused CComBSTR would lose the string it already owned. A port the scan added reads
        // "COM5|COM5 (Auto add)|115200".
        for (SHORT id : portIds()) {
            CComBSTR name;
            CComBSTR label;
            LONG rate = 0;
            config()->GetPortName(id, &name.m_str);
            config()->GetPortLabel(id, &label.m_str);
            config()->GetPortRate(id, &rate);
            out.push_back(narrow(name) + "|" + narrow(label) + "|" + std::to_string(rate));
        }
        return out;
    }

    // The configuration belongs to the fixture's module and not to a row's state root, so without
    // this the ports of one row would show up in the next. The ids are all fetched before the
    // first removal, so removing does not disturb the enumeration.
    void removeAllPorts()
    {
        for (SHORT id : portIds()) {
            EXPECT_EQ(config()->Remove(id), S_OK);
        }
    }

    std::vector<SHORT> portIds()
    {
        Com::Ref<IEnumTovikHandles> handles;
        SHORT count = 0;
        EXPECT_EQ(config()->GetPortIds(&handles, &count), S_OK);
        std::vector<SHORT> ids(static_cast<size_t>(count));
        ULONG fetched = 0;
        // With no ports the enumerator is not asked at all, and the result is an empty vector.
        if (count > 0) {
            EXPECT_EQ(handles->Next(static_cast<ULONG>(count), ids.data(), &fetched), S_OK);
        }
        return ids;
    }

    // A port configured as the configuration load configures it.
    void configure(const char16_t* name)
    {
        SHORT id = 0;
        // The empty label and 38400 differ from what the monitor gives a fast port, so a row
        // reading "COM5||38400" proves that the configured port was left alone.
        EXPECT_EQ(config()->AddByServer(CComBSTR(name), CComBSTR(u""), 38400, &id, false), S_OK);
    }

    // A null string becomes an empty one, which is how a missing label shows in ports().
    static std::string narrow(const CComBSTR& text)
    {
        return text.m_str ? platform::toAnsi(text.view()) : std::string();
    }

    // First among the members, so it is set up before the others and removed after them.
    ZelkTest::StateRoot root;
    LogRecorder log;
    Com::Ref<CComObject<RecordingServer>> server = makeObject<RecordingServer>();

private:
    Com::Ref<ITovikPortConfig> m_keepConfig;
};

// What a row says about a device. The device itself is made later, when the row's state root is in
// place, so the strings pointed to must live as long as the table.
struct DeviceSpec {
    const char* name;
    const char* description;
    bool fast;
};

TEST_F(DeviceMonitor, TheStartUpScanAsATable)
{
    const std::string generic = "Generic USB Serial";
    // The lines that follow the description when a matching device is added for the first time.
    const Lines addCom5 = {"valid driver found", "deviceStart() skipped for this port", "Auto Add COM5"};
    // Takes the first list by value, so the shared lists such as addCom5 stay unchanged.
    const auto with = [](Lines lines, const Lines& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    struct Row {
        const char* name;
        // Created in the order written but scanned by name: in the row with COM5 before COM3, the
        // lines for COM3 come first.
        std::vector<DeviceSpec> devices;
        std::vector<RateValue> rates;
        // When off, each device gives "device skipped" without its description, so the patterns
        // are not even tried.
        bool autoAdd;
        // The scan still logs the addition and counts such a port as handled, while its label and
        // rate stay as they were.
        const char16_t* configured; // a port configured before the scan
        // A second scan with the same monitor finds the port handled: it logs the description and
        // "valid driver found" and adds nothing more.
        int scans;
        Lines lines;
        Lines ports;
        std::vector<std::u16string> handled;
    };
    // How the rate is chosen: the fast flag gives 115200 when set and 38400 when not. A DWORD for
    // this very port in HKLM replaces that, and one in HKCU wins over HKLM, so 57600 and 9600
    // together give 9600. A value of another type or for another port changes nothing.
    const std::vector<Row> rows = {
        {"a fast device at 115200",
         {{"COM5", diagPort.c_str(), true}},
         {},
         true,
         nullptr,
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|115200"},
         {u"COM5"}},
        {"a slow device at 38400",
         {{"COM5", diagPort.c_str(), false}},
         {},
         true,
         nullptr,
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|38400"},
         {u"COM5"}},
        {"the HKLM value of the port",
         {{"COM5", diagPort.c_str(), true}},
         {{HKEY_LOCAL_MACHINE, "baud_rate_COM5", REG_DWORD, 57600}},
         true,
         nullptr,
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|57600"},
         {u"COM5"}},
        {"the HKCU value winning",
         {{"COM5", diagPort.c_str(), false}},
         {{HKEY_LOCAL_MACHINE, "baud_rate_COM5", REG_DWORD, 57600},
          {HKEY_CURRENT_USER, "baud_rate_COM5", REG_DWORD, 9600}},
         true,
         nullptr,
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|9600"},
         {u"COM5"}},
        {"a string value ignored",
         {{"COM5", diagPort.c_str(), true}},
         {{HKEY_CURRENT_USER, "baud_rate_COM5", REG_SZ, 9600}},
         true,
         nullptr,
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|115200"},
         {u"COM5"}},
        {"another port's value",
         {{"COM5", diagPort.c_str(), true}},
         {{HKEY_LOCAL_MACHINE, "baud_rate_COM6", REG_DWORD, 57600}},
         true,
         nullptr,
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|115200"},
         {u"COM5"}},
        {"a device that does not match, in list order",
         {{"COM5", diagPort.c_str(), true}, {"COM3", generic.c_str(), true}},
         {},
         true,
         nullptr,
         1,
         with({scanLine, generic, "device skipped", diagPort}, addCom5),
         {"COM5|COM5 (Auto add)|115200"},
         {u"COM5"}},
        {"automatic addition off",
         {{"COM5", diagPort.c_str(), true}, {"COM3", generic.c_str(), true}},
         {},
         false,
         nullptr,
         1,
         {scanLine, "device skipped", "device skipped"},
         {},
         {}},
        {"a port handled already, reported present",
         {{"COM5", diagPort.c_str(), true}},
         {},
         true,
         nullptr,
         2,
         with(with({scanLine, diagPort}, addCom5), {scanLine, diagPort, "valid driver found"}),
         {"COM5|COM5 (Auto add)|115200"},
         {u"COM5"}},
        {"a port configured already keeps its settings",
         {{"COM5", diagPort.c_str(), true}},
         {},
         true,
         u"COM5",
         1,
         with({scanLine, diagPort}, addCom5),
         {"COM5||38400"},
         {u"COM5"}},
        {"no devices", {}, {}, true, nullptr, 1, {scanLine, "no devices found"}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared ahead of the devices and the monitor, so it is destroyed after them and the
        // links are removed while the row's root still exists.
        ZelkTest::StateRoot rowRoot; // its own registry, devices and data folder
        std::filesystem::create_directories(platform::devices::serialDirectory());
        std::filesystem::create_directories(dataFolder());
        SetPersistence(std::make_unique<Zelk::Registry>());
        // Held by pointer because a Device can be neither copied nor moved, which a vector of them
        // would need in order to grow.
        std::vector<std::unique_ptr<Device>> devices;
        for (const DeviceSpec& spec : row.devices) {
            devices.push_back(std::make_unique<Device>(spec.name, spec.description, spec.fast));
        }
        for (const RateValue& rate : row.rates) {
            storeRate(rate);
        }
        if (row.configured) {
            configure(row.configured);
        }
        AutoPortAddition.store(row.autoAdd);
        // One monitor serves all scans of a row, as the list of handled ports is its own. Making
        // it reads the pattern file, and creates the default one in the row's empty folder.
        DeviceMonitorThreadWork monitor;
        // Drops what the set-up logged, so the comparison below starts at the first scan.
        log.take();
        for (int scan = 0; scan < row.scans; ++scan) {
            monitor.updatePortList();
        }
        EXPECT_EQ(log.take(), row.lines);
        EXPECT_EQ(ports(), row.ports);
        EXPECT_EQ(monitor.handledPorts(), row.handled);
        removeAllPorts();
    }
}

TEST_F(DeviceMonitor, ArrivalsAsATable)
{
    struct Row {
        const char* name;
        std::vector<DeviceSpec> devices;
        const char16_t* configured;
        bool autoAdd;
        // False takes the persistence object away after the set-up, which makes AddByServer fail.
        bool persistence;
        const char* arrival;
        Lines lines;
        Lines ports;
    };
    // The port stays configured although enabling it failed: rows with these lines still expect it
    // in ports().
    const Lines addedNotStarted = {insertLine, "COM5", diagPort, "Enable() failed"}; // the test's ports never start
    // The rows show where an arrival ends. A configured port, compared without regard to case, or
    // addition switched off ends it before the description is logged. Then the name is looked up
    // in the device list, letter for letter: "com5" does not find COM5. A device found there has
    // its description logged and matched, and only a match is added.
    const std::vector<Row> rows = {
        {"a matching device, added at 115200 whatever the registry and the device say",
         {{"COM5", diagPort.c_str(), false}},
         nullptr,
         true,
         true,
         "COM5",
         addedNotStarted,
         {"COM5|COM5 (Auto add)|115200"}},
        {"a configured port, reported present",
         {{"COM5", diagPort.c_str(), true}},
         u"COM5",
         true,
         true,
         "COM5",
         {insertLine, "COM5"},
         {"COM5||38400"}},
        {"a port configured in other letters, reported present",
         {{"COM5", diagPort.c_str(), true}},
         u"com5",
         true,
         true,
         "COM5",
         {insertLine, "COM5"},
         {"com5||38400"}},
        {"an arrival named in other letters than the list",
         {{"COM5", diagPort.c_str(), true}},
         nullptr,
         true,
         true,
         "com5",
         {insertLine, "com5"},
         {}},
        {"automatic addition off",
         {{"COM5", diagPort.c_str(), true}},
         nullptr,
         false,
         true,
         "COM5",
         {insertLine, "COM5"},
         {}},
        {"a device that does not match",
         {{"COM5", "Generic USB Serial", true}},
         nullptr,
         true,
         true,
         "COM5",
         {insertLine, "COM5", "Generic USB Serial"},
         {}},
        {"a port the list does not have",
         {{"COM5", diagPort.c_str(), true}},
         nullptr,
         true,
         true,
         "COM7",
         {insertLine, "COM7"},
         {}},
        {"no devices at all", {}, nullptr, true, true, "COM5", {insertLine, "COM5", "no devices found"}, {}},
        {"AddByServer failing",
         {{"COM5", diagPort.c_str(), true}},
         nullptr,
         true,
         false,
         "COM5",
         {insertLine, "COM5", diagPort, "AddByServer() failed"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZelkTest::StateRoot rowRoot;
        std::filesystem::create_directories(platform::devices::serialDirectory());
        std::filesystem::create_directories(dataFolder());
        SetPersistence(std::make_unique<Zelk::Registry>());
        // Set in every row to show that an arrival does not read it: the first row has a slow
        // device and this value, yet its port gets 115200, where the start-up scan would give
        // 9600.
        storeRate({HKEY_CURRENT_USER, "baud_rate_COM5", REG_DWORD, 9600});
        std::vector<std::unique_ptr<Device>> devices;
        for (const DeviceSpec& spec : row.devices) {
            devices.push_back(std::make_unique<Device>(spec.name, spec.description, spec.fast));
        }
        if (row.configured) {
            configure(row.configured);
        }
        AutoPortAddition.store(row.autoAdd);
        // No thread is started: constructing the monitor subscribes it, and that is enough for it
        // to hear arrivals.
        DeviceMonitorThreadWork monitor;
        // Only now, because configure() above needs the persistence object.
        if (!row.persistence) {
            SetPersistence(nullptr);
        }
        log.take();
        deviceArrived(row.arrival);
        EXPECT_EQ(log.take(), row.lines);
        EXPECT_EQ(ports(), row.ports);
        // Handled ports are recorded by the scan only; an arrival leaves the list empty even when
        // it adds the port.
        EXPECT_TRUE(monitor.handledPorts().empty());

        // Nothing is remembered of a failure: the next arrival tries again, and finds the port
        // configured when it was added.
        SetPersistence(std::make_unique<Zelk::Registry>());
        // Addition is switched on for the second arrival in every row, but only two kinds of row
        // are checked: the one that added its port and the one whose AddByServer failed.
        AutoPortAddition.store(true);
        deviceArrived(row.arrival);
        const Lines again = log.take();
        if (row.lines == addedNotStarted) {
            EXPECT_EQ(again, (Lines{insertLine, "COM5"}));
        } else if (!row.persistence) {
            // With persistence back, the same arrival gets past AddByServer and ends, like the
            // first row, at the port that does not start.
            EXPECT_EQ(again, addedNotStarted);
            EXPECT_EQ(ports(), Lines{"COM5|COM5 (Auto add)|115200"});
        }
        removeAllPorts();
    }
}

// The file as the monitor writes it.
std::string createdPatternFile()
{
    // Compared byte for byte, so the CR LF line ends, the two blanks of indentation and the
    // missing line end after the last tag all count.
    return "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\r\n\r\n"
           "<Property _name='DriverData' defaultValue='0' readOnly='false' type='-1' value='0' >\r\n"
           "  <Property _name='Property1' defaultValue='' readOnly='false' type='14' "
           "value='Brevanta{1,1}(.)*(Diag|Tamrivex){1,1}(.)*' />\r\n"
           "</Property>";
}

std::string fileText(const std::string& path)
{
    // Binary, so that line ends arrive unchanged. A file that cannot be opened gives an empty
    // string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A pattern file with these patterns as the root's children.
void writePatterns(const std::string& path, const std::vector<const char16_t*>& patterns)
{
    // Goes through the same property classes that produce a valid file, so a row need not spell
    // out XML. An empty list saves a root without children.
    App::PropertyManager manager("DriverData", System::Path(path));
    int n = 0;
    for (const char16_t* pattern : patterns) {
        // The children are named Pattern1, Pattern2 and so on, unlike the default's Property1: the
        // monitor takes the children's values in order, whatever their names.
        manager.getRoot()->createChild("Pattern" + std::to_string(++n), 14, Lang::Variant(pattern));
    }
    manager.save();
}

TEST_F(DeviceMonitor, ThePatternFileAsATable)
{
    struct Row {
        const char* name;
        // Run after the folder is in place and the old file is gone, so a row states only how it
        // differs from an empty folder.
        std::function<void()> prepare;
        std::vector<std::u16string> patterns; // none: the construction fails
        // An empty text means that the file must be as prepare() left it, so a readable file is
        // never rewritten; any other text is compared exactly.
        std::string fileAfter;                // the file's text afterwards ("-": none)
        // Only the beginning is compared, as the message may go on after it.
        std::string failure = {};             // what a failed construction starts with
    };
    const std::vector<Row> rows = {
        {"no file: created with the default pattern",
         [] {},
         {DeviceMonitorThreadWork::defaultDriverPattern},
         createdPatternFile()},
        {"no children: the default pattern",
         [] { writePatterns(patternFile(), {}); },
         {DeviceMonitorThreadWork::defaultDriverPattern},
         ""},
        {"two children, in file order",
         [] {
             writePatterns(patternFile(), {u"Zeta", u"Alpha.*Port"});
         },
         {u"Zeta", u"Alpha.*Port"},
         ""},
        {"the folder missing",
         [] { std::filesystem::remove_all(dataFolder()); },
         {},
         "-",
         "the phone-pattern file " + patternFile() + " cannot be written; phones are not detected until its folder " +
             dataFolder() + " exists and may be written (mkdir -p \"" + dataFolder() + "\" makes it)"},
        {"a file that is no property file",
         [] { std::ofstream(patternFile()) << "<not a <config file"; },
         {},
         "<not a <config file",
         "the phone-pattern file " + patternFile() +
             " cannot be read (it is not a valid property file); phones are not detected until it is mended, or "
             "removed so that the next start writes the default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made again for each row because one of them removes the folder. Removing a file that is
        // not there is no error.
        std::filesystem::create_directories(dataFolder());
        std::filesystem::remove(patternFile());
        row.prepare();
        // Read after prepare(), so it is the state the constructor meets.
        const std::string before = fileText(patternFile());
        log.take();
        // Declared outside the try block so that it can be examined afterwards; it stays null when
        // the constructor throws.
        std::unique_ptr<DeviceMonitorThreadWork> monitor;
        std::string failure;
        try {
            monitor = std::make_unique<DeviceMonitorThreadWork>();
        } catch (const Lang::Exception& e) {
            failure = e.what();
        }
        if (row.patterns.empty()) {
            EXPECT_EQ(monitor, nullptr) << "constructed";
            // The file by its name, and what the user does about it.
            EXPECT_EQ(failure.substr(0, row.failure.size()), row.failure);
            // No subscription was left behind: an arrival reaches no monitor.
            deviceArrived("COM5");
            // An empty log also shows that publishing an arrival logs nothing by itself: the lines
            // seen elsewhere come from a monitor.
            EXPECT_EQ(log.take(), Lines{});
        } else {
            ASSERT_NE(monitor, nullptr);
            EXPECT_EQ(monitor->driverPatterns(), row.patterns);
        }
        if (row.fileAfter == "-") {
            EXPECT_FALSE(std::filesystem::exists(dataFolder())) << "the folder is never made";
        } else {
            EXPECT_EQ(fileText(patternFile()), row.fileAfter.empty() ? before : row.fileAfter);
        }
    }
}

TEST_F(DeviceMonitor, TheDefaultPatternsMatchesAsATable)
{
    DeviceMonitorThreadWork monitor;
    // The pattern is searched for anywhere in the text and without regard to case, but the order
    // counts: "Diag Port by Brevanta" has both words and fails. Nothing need stand between them,
    // as in "BrevantaDiag". "Brevant" fails because the final letter is required exactly once.
    const struct {
        const char16_t* description;
        bool matches;
    } rows[] = {
        {u"Brevanta USB Diag Port", true},
        {u"BREVANTA usb DIAG port", true},
        {u"brevanta Tamrivex Modem", true},
        {u"Port of Brevanta-Diag (COM5)", true},
        {u"BrevantaDiag", true},
        {u"Diag Port by Brevanta", false},
        {u"Brevanta USB Modem", false},
        {u"Brevant USB Diag Port", false},
        {u"USB Diag Port", false},
        {u"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::toAnsi(row.description));
        log.take();
        EXPECT_EQ(monitor.matchesDriverPattern(row.description), row.matches);
        // One line for each call, whether it matched or not; an empty description gives an empty
        // line.
        EXPECT_EQ(log.take(), Lines{platform::toAnsi(row.description)}) << "the description is logged";
    }
    // A long description is logged to its first 1023 characters.
    const std::u16string longText(1500, u'x');
    monitor.matchesDriverPattern(longText);
    EXPECT_EQ(log.take(), Lines{std::string(1023, 'x')});
}

TEST_F(DeviceMonitor, APatternThatDoesNotCompileOrRunsTooLongMatchesNothingAndTheOthersStillRun)
{
    // The order matters: the two patterns that come to nothing stand before the good one, so a
    // match proves that the loop went on past both.
    writePatterns(patternFile(), {u"(unclosed", u"(.*)*X", u"diag"});
    DeviceMonitorThreadWork monitor;
    // A pattern that does not compile is still kept in the list.
    EXPECT_EQ(monitor.driverPatterns().size(), 3u);
    // There is no X in the text, so the nested repetition of "(.*)*X" tries a number of splits
    // that grows exponentially with the length before it can fail. "Diag" at the end is what the
    // third pattern finds, without regard to case.
    const std::u16string longText = std::u16string(40, u'a') + u" Diag!";
    EXPECT_TRUE(monitor.matchesDriverPattern(longText)) << "the third pattern still runs";
    // Without "Diag" nothing matches, so giving up on the long-running pattern counts as no match.
    EXPECT_FALSE(monitor.matchesDriverPattern(std::u16string(40, u'a')));
    // The text is the same as the pattern's characters, so falling back to a plain comparison
    // would have matched.
    EXPECT_FALSE(monitor.matchesDriverPattern(u"(unclosed")) << "a pattern that does not compile matches nothing";
}

TEST_F(DeviceMonitor, TheScanChecksTheStopFlagBetweenRecords)
{
    Device first("COM5", diagPort, true);
    // Would be added just like COM5 if the scan went on, so its absence from the log and the ports
    // shows the stop.
    Device second("COM6", diagPort, true);
    DeviceMonitorThreadWork monitor;
    // The stop comes while the first record is handled.
    log.onLine = [&](const std::string& line) {
        // The last line of the first record. The hook runs on the scanning thread before the line
        // is kept, so the flag is set before the scan reaches the second record.
        if (line == "Auto Add COM5") {
            monitor.requestStop();
        }
    };
    monitor.updatePortList();
    // The hook refers to the local monitor, while the recorder belongs to the fixture and lives
    // longer.
    log.onLine = nullptr;
    // A stop does not cut a record short: the port is added in full, and COM6 does not even have
    // its description logged.
    EXPECT_EQ(log.take(), (Lines{scanLine, diagPort, "valid driver found", "deviceStart() skipped for this port",
                                 "Auto Add COM5"}));
    EXPECT_EQ(ports(), Lines{"COM5|COM5 (Auto add)|115200"});
}

TEST_F(DeviceMonitor, TheMonitorOutlivesItsThreadWhenItsOwnerLetsGoAfterAStopThatTimedOut)
{
    Device device("COM5", diagPort, true);
    // Shared, because the thread must be able to hold the monitor after this test has let go of
    // it.
    auto monitor = Mem::SharedPointer<DeviceMonitorThreadWork>(new DeviceMonitorThreadWork());
    std::mutex lock;
    std::condition_variable changed;
    bool blocked = false;
    bool released = false;
    log.onLine = [&](const std::string& line) {
        // Only this line blocks, in the middle of handling COM5, with the port not yet added. The
        // logging thread then waits inside the hook until the test releases it.
        if (line != "valid driver found") {
            return;
        }
        std::unique_lock guard(lock);
        blocked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    };
    System::Threading::Thread thread(monitor.get());
    // The thread object was given only a plain pointer, so this reference is what keeps the
    // monitor alive once the owner's is gone. It is set before start() so that the running thread
    // is covered from the beginning.
    monitor->keepAliveWhileRunning(monitor);
    thread.start();
    {
        std::unique_lock guard(lock);
        // Waits until the thread really is inside the hook; a stop before that point could end the
        // scan before the record began, and nothing would time out.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return blocked; }));
    }
    thread.stop();
    // The thread cannot end while it is blocked, so the wait runs out and throws, and the thread
    // counts as abandoned.
    EXPECT_THROW(thread.waitForStop(System::Time::Span(1)), Lang::Exception);
    EXPECT_TRUE(thread.isAbandoned());
    monitor = nullptr; // the owner lets go; the thread still uses the monitor
    {
        std::lock_guard guard(lock);
        // Changed under the lock, so the waiting thread cannot miss it between its test and its
        // wait.
        released = true;
        changed.notify_all();
    }
    // A thread marked as abandoned can still be waited for. This must succeed before the test
    // returns, since the hook uses the local lock and flags by reference.
    thread.waitForStop(System::Time::Span(0, 0, 0, 20));
    log.onLine = nullptr;
    EXPECT_FALSE(thread.hasFailed());
    // The last two lines were logged after the owner let go, so the rest of the record ran on a
    // monitor held only for the thread.
    EXPECT_EQ(log.take(), (Lines{scanLine, diagPort, "valid driver found", "deviceStart() skipped for this port",
                                 "Auto Add COM5"}));
    // The monitor went with its thread, and its subscription with it.
    deviceArrived("COM5");
    EXPECT_EQ(log.take(), Lines{});
}

TEST_F(DeviceMonitor, TheServerObjectStartsTheScanOnItsThreadAndStopsIt)
{
    Device device("COM5", diagPort, true);
    Com::Ref<CComObject<ZelkServer>> object = makeObject<ZelkServer>();
    object->StartDeviceMonitor();
    ASSERT_TRUE(object->DeviceMonitor());
    // The scan runs on another thread, so the test waits for its line instead of reading the log
    // at once.
    EXPECT_TRUE(log.waitFor("Auto Add COM5"));
    object->StopDeviceMonitor();
    // Read after the stop, when the scan's thread no longer works on the port configuration.
    EXPECT_EQ(ports(), Lines{"COM5|COM5 (Auto add)|115200"});
    object->StopDeviceMonitor(); // no thread: nothing
    // The monitor stays with the object and still hears arrivals.
    log.take();
    deviceArrived("COM9");
    // COM9 is neither configured nor in the device list, so the arrival ends after its name; the
    // two lines are enough to show that the subscription outlived the thread.
    EXPECT_EQ(log.take(), (Lines{insertLine, "COM9"}));
}

TEST_F(DeviceMonitor, WithoutItsFolderTheServerRunsWithNoMonitorAndNoSubscription)
{
    std::filesystem::remove_all(dataFolder());
    // A matching device is present on purpose: with a monitor the arrival below would add COM5, so
    // the empty port list at the end means something.
    Device device("COM5", diagPort, true);
    Com::Ref<CComObject<ZelkServer>> object = makeObject<ZelkServer>();
    ::testing::internal::CaptureStderr();
    object->StartDeviceMonitor();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The failure to make the monitor does not leave StartDeviceMonitor as an exception; the
    // object simply has none.
    EXPECT_FALSE(object->DeviceMonitor());
    // Said on the error stream (after the program's name) and in the log, with the file.
    EXPECT_EQ(said, "ZelkServer: the phone-pattern file " + patternFile() +
                        " cannot be written; phones are not detected until its folder " + dataFolder() +
                        " exists and may be written (mkdir -p \"" + dataFolder() + "\" makes it)\n");
    const Lines logged = log.take();
    // Fatal, because logged[0] is read next.
    ASSERT_EQ(logged.size(), 1u);
    // The same text goes to both places; the stream adds only the program's name in front and the
    // line end.
    EXPECT_EQ("ZelkServer: " + logged[0] + "\n", said);
    // Stopping is allowed when there was never a monitor, so a caller need not ask first.
    object->StopDeviceMonitor();
    deviceArrived("COM5");
    EXPECT_EQ(log.take(), Lines{});
    EXPECT_EQ(ports(), Lines{});
}

} // namespace DeviceMonitorTest_test
