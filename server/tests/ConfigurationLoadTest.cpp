// The server object's configuration load and save (ZelkServer.h), through recording stand-ins of
// the settings component, the port configuration and the persistence object that write into one
// log: every call and its arguments in order; the TCP server's parameters as a table; no call
// without a persistence object; a step that throws skipped with the rest done; a second load; the
// save's order and values, with settings and persistence that throw each kind of exception.
#include "ConfigurationSave.h"
#include "RegistryTestObjects.h"
#include "ServerEventQueue.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikPortConfig.h"
#include "TraceMessages.h"
#include "ZelkServer.h"

#include "Lang/Exception.h"
#include "Win32/Exception.h"
#include "Zelk/Settings/Implementation.h"
#include "win32/Errors.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ConfigurationLoadTest_test {

using ServerTest::makeObject;
using ServerTest::TraceMessages;
using Calls = std::vector<std::string>;

// The calls of every stand-in, in the order they came.
class CallLog {
public:
    void add(std::string call)
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    // Hands out the calls and leaves the log empty, so each check sees just what came since the
    // previous take.
    Calls take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_calls, {});
    }

private:
    std::mutex m_lock;
    Calls m_calls; // guarded by m_lock
};

// One log for the settings, the port configuration and the persistence object, so that the order
// between them can be compared and not just the order within each.
CallLog callLog;

// How a stand-in's call ends.
enum class Throw { nothing, langException, win32Exception, standardException, somethingElse };

// Ends a logged call in the chosen way. The thrown int derives from no exception class, so only a
// catch-all handler can stop it. The texts built from `call` come back later as the reasons in the
// expected warnings, such as "save failed".
void raise(Throw kind, const std::string& call)
{
    switch (kind) {
    case Throw::nothing: return;
    case Throw::langException: throw Lang::Exception(call + " failed");
    case Throw::win32Exception: throw Win32::Exception(ERROR_ACCESS_DENIED);
    case Throw::standardException: throw std::runtime_error(call + " failed");
    case Throw::somethingElse: throw 7;
    }
}

std::string text(BSTR value)
{
    // The length comes from the BSTR and not from a terminator, so an embedded zero would not cut
    // the text. Null shows as "<null>", which keeps it apart from an empty string.
    return value == nullptr ? "<null>" : platform::toUtf8(std::u16string_view(value, SysStringLen(value)));
}

// Settings whose values a test sets; every call is logged by its name (the setters with their
// value), and the call named in `throwing` throws `kind` after it was logged.
class RecordingSettings : public Zelk::Settings::Implementation {
public:
    bool autoPortAdd = true;
    bool autoServerShutdown = true;
    std::map<std::string, System::Path> paths;
    Zelk::Settings::NameList ports;
    bool tcpEnabled = false;
    uint64_t tcpPort = 0;
    uint64_t tcpAddress = 0;
    uint64_t tcpMode = 0;
    // Compared with the whole text of a call. For the two switch setters that is the name without
    // the value, so "setAutoPortAdd" matches for both on and off. Empty matches no call.
    std::string throwing;
    Throw kind = Throw::standardException;

    void getInstance() override { log("getInstance"); }
    void initializeSettings() override { log("initializeSettings"); }
    // The comma operator runs the log first, which may throw; the value is returned only when it
    // did not.
    bool getAutoPortAdd() override { return log("getAutoPortAdd"), autoPortAdd; }
    bool getAutoServerShutdown() override { return log("getAutoServerShutdown"), autoServerShutdown; }
    void setAutoPortAdd(bool on) override { log("setAutoPortAdd", on); }
    void setAutoServerShutdown(bool on) override { log("setAutoServerShutdown", on); }
    System::Path getOstrelPath() override { return path("getOstrelPath"); }
    System::Path getZelkConfigurationPath() override { return path("getZelkConfigurationPath"); }
    System::Path getKessoryPath() override { return path("getKessoryPath"); }
    System::Path getAlmirePath() override { return path("getAlmirePath"); }
    System::Path getTamselPath() override { return path("getTamselPath"); }
    System::Path getYorritPath() override { return path("getYorritPath"); }
    void getConfiguredPortList(Zelk::Settings::NameList& names) override
    {
        // Logged before the list is filled, so a throw leaves the caller's list as it was.
        log("getConfiguredPortList");
        names = ports;
    }
    bool isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>&) override
    {
        log("isPresentInDisabledPorts " + name);
        return false;
    }
    Lang::String getPortlabelByPortName(const Lang::String& name) override
    {
        log("getPortlabelByPortName " + name);
        return {};
    }
    void savePortlabelByPortName(const Lang::String& name, const Lang::String&) override
    {
        log("savePortlabelByPortName " + name);
    }
    void addToPortNames(const Lang::String& name) override { log("addToPortNames " + name); }
    void addToDisabledPorts(const Lang::String& name) override { log("addToDisabledPorts " + name); }
    void deleteFromPortNames(const Lang::String& name) override { log("deleteFromPortNames " + name); }
    void deleteFromDisabledPorts(const Lang::String& name) override { log("deleteFromDisabledPorts " + name); }
    void getPortNames(int32_t type, Zelk::Settings::NameList&) override { log("getPortNames " + std::to_string(type)); }
    void setTcpIpServerParameters(bool, uint64_t, uint64_t, uint64_t) override { log("setTcpIpServerParameters"); }
    void getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode) override
    {
        log("getTcpIpServerParameters");
        // The load's variables are 0 before the call: a getter that leaves them shows it.
        if (!(enabled == false && port == 0 && address == 0 && mode == 0)) {
            callLog.add("variables not zero");
        }
        // Reached only when the log did not throw, so a failing read leaves all four variables of
        // the caller untouched.
        enabled = tcpEnabled;
        port = tcpPort;
        address = tcpAddress;
        mode = tcpMode;
    }

private:
    void log(const std::string& call)
    {
        callLog.add(call);
        if (call == throwing) {
            raise(kind, call);
        }
    }
    // The value goes into the log but not into the comparison with `throwing`.
    void log(const std::string& call, bool value)
    {
        callLog.add(call + " " + (value ? "1" : "0"));
        if (call == throwing) {
            raise(kind, call);
        }
    }
    System::Path path(const std::string& call)
    {
        log(call);
        // Keyed by the getter's name. A getter without an entry answers an empty path, which is
        // how a test takes a configured tool away.
        const auto found = paths.find(call);
        return found != paths.end() ? found->second : System::Path();
    }
};

// A port configuration that logs the calls of the load ("AddByServer <name> '<label>' <rate>
// <id> <manual|auto>", "namingMode <m>", "serverPort <p>", "serverEnabled <e>", "startOnAddress
// <address> <port>") and answers S_OK; the call named in `throwing` throws after it was logged.
class RecordingPortConfig : public CTovikPortConfig {
public:
    std::string throwing;

    HRESULT AddByServer(BSTR name, BSTR label, LONG rate, SHORT* id, bool autoAdded) override
    {
        // The id is logged as the caller passed it in and is not written, so the expected "-1"
        // shows the value the load starts with.
        return log("AddByServer " + text(name) + " '" + text(label) + "' " + std::to_string(rate) + " " +
                   std::to_string(*id) + (autoAdded ? " auto" : " manual"));
    }
    HRESULT put_TcpIpPortNamingMode(LONG mode) override { return log("namingMode " + std::to_string(mode)); }
    HRESULT put_TcpIpServerPort(LONG port) override { return log("serverPort " + std::to_string(port)); }
    HRESULT put_TcpIpServerEnabled(LONG enabled) override { return log("serverEnabled " + std::to_string(enabled)); }
    HRESULT StartTcpIpServerOnAddress(BSTR address, BSTR port) override
    {
        return log("startOnAddress " + text(address) + " " + text(port));
    }

private:
    HRESULT log(const std::string& call)
    {
        callLog.add(call);
        // Matched as a prefix, unlike in RecordingSettings: "AddByServer COM3" hits "AddByServer
        // COM3 '' 38400 -1 manual". The check for an empty text is needed because an empty prefix
        // matches every call.
        if (call.rfind(throwing, 0) == 0 && !throwing.empty()) {
            throw std::runtime_error(call + " failed");
        }
        return S_OK;
    }
};

// A persistence object that logs its save and may throw.
class RecordingPersistence : public Zelk::Registry {
public:
    explicit RecordingPersistence(Throw kind = Throw::nothing) : m_kind(kind) {}
    int32_t save() override
    {
        // Logged before it may throw, so a failed save still shows up in the order of the calls.
        callLog.add("persistence save");
        raise(m_kind, "save");
        return 0;
    }

private:
    Throw m_kind;
};

// The tool paths as the load reads them, the settings' getter of each and the tool it is for.
struct ToolCase {
    // Also the key under which the fixture stores the path in RecordingSettings::paths.
    const char* getter;
    ClientTool tool;
    const char16_t* path;
};
// The order of the rows is part of the test, since wholeLoad builds the expected calls from it.
// The paths include one with a space and one on a network share, which have to arrive unchanged.
const ToolCase toolCases[] = {
    {"getOstrelPath", ClientTool::Ostrel, u"C:\\Tools\\Ostrel.exe"},
    {"getZelkConfigurationPath", ClientTool::ZelkConfiguration, u"C:\\ZELK\\ZelkConfigApp.exe"},
    {"getKessoryPath", ClientTool::Kessory, u"D:\\Kessory\\kessory.exe"},
    {"getAlmirePath", ClientTool::Almire, u"C:\\Almire\\almire.exe"},
    {"getTamselPath", ClientTool::Tamsel, u"C:\\Program Files\\Tamsel\\tamsel.exe"},
    {"getYorritPath", ClientTool::Yorrit, u"\\\\host\\share\\yorrit.exe"},
};

// The calls of a whole load whose settings hold `ports` and whose TCP server is disabled with
// naming mode 0.
Calls wholeLoad(const std::vector<std::string>& ports)
{
    // Each access to the settings is preceded by its own getInstance. These 6 entries and the 12
    // of the tool paths make up the first 18 calls of a load, a number that the test without a
    // port configuration relies on.
    Calls calls = {"getInstance",    "initializeSettings", "getInstance",
                   "getAutoPortAdd", "getInstance",        "getAutoServerShutdown"};
    for (const ToolCase& tool : toolCases) {
        calls.insert(calls.end(), {"getInstance", tool.getter});
    }
    calls.insert(calls.end(), {"getInstance", "getConfiguredPortList"});
    for (const std::string& port : ports) {
        // What the load passes for each configured port: an empty label, the rate 38400, the id -1
        // and the mark of a port not added automatically. The order is that of the settings' list.
        calls.push_back("AddByServer " + port + " '' 38400 -1 manual");
    }
    // The TCP server is disabled in this baseline, so nothing follows the naming mode.
    calls.insert(calls.end(), {"getInstance", "getTcpIpServerParameters", "namingMode 0"});
    return calls;
}

// Calls without the ones listed (each taken out once).
Calls without(Calls calls, const Calls& gone)
{
    for (const std::string& call : gone) {
        // Takes out the first match only, so a call that occurs several times, such as
        // getInstance, loses one entry for each time it is listed.
        const auto found = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(found, calls.end()) << call;
        // EXPECT_NE does not end the function, and erasing the end iterator would be undefined.
        if (found != calls.end()) {
            calls.erase(found);
        }
    }
    return calls;
}

// A server object, the recording stand-ins in place and a recording persistence object; the
// switches and tool paths of the process are put back afterwards.
class Configuration : public ::testing::Test {
protected:
    // The members exist before this body runs, so the recording settings are already in use when
    // the server is prepared. It gives each test a persistence object that saves without error, a
    // port configuration that records, a path for each tool and three ports.
    Configuration()
    {
        callLog.take();
        ResetServerStatusForTest();
        SetPersistence(std::make_unique<RecordingPersistence>());
        serverModule.SetPortConfig(ports.get());
        for (const ToolCase& tool : toolCases) {
            settings.paths[tool.getter] = System::Path(tool.path);
        }
        // Neither sorted nor of one case, so a load that reordered the names or changed their case
        // would show in the log.
        settings.ports = {"COM3", "COM1", "com7"};
    }
    // Runs before the members are destroyed, so the module lets go of the port configuration while
    // `ports` still holds it. The switches go back to on, which later tests take as their starting
    // state.
    ~Configuration() override
    {
        serverModule.SetPortConfig(nullptr);
        SetPersistence(nullptr);
        serverEventQueue().Clear(); // the real port configuration's events
        SetAutoPortAddition(true);
        SetAutoServerShutdown(true);
        // Counts through every tool value and not through toolCases, so that a tool without a row
        // there is emptied too.
        for (int32_t tool = 0; tool < clientToolCount; ++tool) {
            SetClientToolPath(static_cast<ClientTool>(tool), {});
        }
        // Drops what the clean-up itself may have logged.
        callLog.take();
    }

    std::u16string toolPath(ClientTool tool) { return GetClientToolPath(tool).c_str(); }

    RecordingSettings settings;
    // Has to stay below `settings`, to which it refers: members are built in order and destroyed
    // in reverse, so it goes first.
    Zelk::Settings::ScopedImplementation useSettings{settings};
    Com::Ref<CComObject<RecordingPortConfig>> ports = makeObject<RecordingPortConfig>();
    Com::Ref<CComObject<ZelkServer>> server = makeObject<ZelkServer>();
};

TEST_F(Configuration, TheLoadReadsEverySettingInOrderAndHandsThePortsToThePortConfiguration)
{
    // Both switches are on before the load, so finding them off afterwards proves that it wrote
    // them.
    settings.autoPortAdd = false;
    settings.autoServerShutdown = false;
    TraceMessages trace;
    EXPECT_EQ(server->ConfigurationLoad(), S_OK);
    // Compares the complete sequence, so an extra, a missing or a moved call fails just as a wrong
    // argument does.
    EXPECT_EQ(callLog.take(), wholeLoad({"COM3", "COM1", "com7"}));
    EXPECT_FALSE(AutoPortAddition.load());
    EXPECT_FALSE(AutoServerShutdown.load());
    for (const ToolCase& tool : toolCases) {
        EXPECT_EQ(toolPath(tool.tool), tool.path) << tool.getter;
    }
    ASSERT_FALSE(trace.messages.empty());
    EXPECT_EQ(trace.messages.front(), "Loading Server Configuration");

    // The switches follow the settings both ways; a second load adds the ports again.
    settings.autoPortAdd = true;
    settings.autoServerShutdown = true;
    // Without its entry the getter answers an empty path. The load must store that too, or the
    // tool removed from the settings would keep its old path.
    settings.paths.erase("getKessoryPath");
    EXPECT_EQ(server->ConfigurationLoad(), S_OK);
    EXPECT_EQ(callLog.take(), wholeLoad({"COM3", "COM1", "com7"}));
    EXPECT_TRUE(AutoPortAddition.load());
    EXPECT_TRUE(AutoServerShutdown.load());
    EXPECT_EQ(toolPath(ClientTool::Kessory), u"") << "an empty path replaces the one loaded before";

    // The getter is still called and the TCP step still follows; just the AddByServer calls
    // disappear.
    settings.ports.clear();
    EXPECT_EQ(server->ConfigurationLoad(), S_OK);
    EXPECT_EQ(callLog.take(), wholeLoad({})) << "an empty list adds no port";
}

TEST_F(Configuration, TheTcpServerParametersGoToThePortConfigurationAsATable)
{
    // With no ports, the calls after the getter are those of the TCP step alone.
    settings.ports.clear();
    const struct {
        bool enabled;
        // Cut to its low 32 bits: 0x1000009C4 becomes 0x9C4, which is 2500, and 0x500000050
        // becomes 80. As a number 0xFFFFFFFF arrives as -1 in a LONG, while as the text for
        // startOnAddress it stays 4294967295.
        uint64_t port;
        // Also cut to 32 bits, highest byte first: 0xC0A8010A is 192.168.1.10. The result chooses
        // the call. Zero takes serverPort and serverEnabled, anything else startOnAddress, so
        // 0x300000000 counts as no address.
        uint64_t address;
        // Just the exact value 1 gives naming mode 1. Unlike the port and the address it is judged
        // in full, so 0x100000001 gives 0 although its low 32 bits are 1.
        uint64_t mode;
        Calls calls; // after getTcpIpServerParameters
    } cases[] = {
        {false, 0, 0, 0, {"namingMode 0"}},
        {false, 0, 0, 1, {"namingMode 1"}},
        {false, 0, 0, 2, {"namingMode 0"}},
        {false, 0, 0, 7, {"namingMode 0"}},
        {false, 0, 0, 0x100000001ull, {"namingMode 0"}},
        {false, 2500, 0xC0A8010Aull, 1, {"namingMode 1"}}, // disabled: the mode and nothing else
        {true, 0, 0, 0, {"namingMode 0", "serverPort 0", "serverEnabled 1"}},
        {true, 2500, 0, 1, {"namingMode 1", "serverPort 2500", "serverEnabled 1"}},
        {true, 2500, 0xC0A8010Aull, 0, {"namingMode 0", "startOnAddress 192.168.1.10 2500"}},
        {true, 0x1000009C4ull, 0x1C0A8010Aull, 0, {"namingMode 0", "startOnAddress 192.168.1.10 2500"}},
        {true, 0x500000050ull, 0x300000000ull, 0, {"namingMode 0", "serverPort 80", "serverEnabled 1"}},
        {true, 0xFFFFFFFFull, 0x7F000001ull, 0, {"namingMode 0", "startOnAddress 127.0.0.1 4294967295"}},
        {true, 0xFFFFFFFFull, 0, 0, {"namingMode 0", "serverPort -1", "serverEnabled 1"}},
        {true, 1, 0xFFFFFFFFull, 0, {"namingMode 0", "startOnAddress 255.255.255.255 1"}},
    };
    for (const auto& c : cases) {
        settings.tcpEnabled = c.enabled;
        settings.tcpPort = c.port;
        settings.tcpAddress = c.address;
        settings.tcpMode = c.mode;
        EXPECT_EQ(server->ConfigurationLoad(), S_OK);
        Calls calls = callLog.take();
        const auto tcp = std::find(calls.begin(), calls.end(), "getTcpIpServerParameters");
        // Stops here if the getter was not called, since the slice below starts one past the entry
        // found.
        ASSERT_NE(tcp, calls.end());
        EXPECT_EQ(Calls(tcp + 1, calls.end()), c.calls)
            << c.enabled << " " << c.port << " " << c.address << " " << c.mode;
    }
}

TEST_F(Configuration, WithoutAPersistenceObjectTheLoadAnswersEFailAndCallsNothing)
{
    SetPersistence(nullptr);
    // The settings and the stored path differ from what a load would leave, so the two checks at
    // the end would notice a load that went ahead in spite of its E_FAIL.
    settings.autoPortAdd = false;
    SetClientToolPath(ClientTool::Yorrit, System::Path(u"C:\\before.exe"));
    EXPECT_EQ(server->ConfigurationLoad(), E_FAIL);
    // Not even getInstance may come: the persistence object is checked before the settings are
    // touched.
    EXPECT_EQ(callLog.take(), Calls{});
    EXPECT_TRUE(AutoPortAddition.load());
    EXPECT_EQ(toolPath(ClientTool::Yorrit), u"C:\\before.exe");
}

TEST_F(Configuration, AStepThatThrowsIsSkippedTracedAndTheRestLoadedAndTheAnswerIsEFail)
{
    settings.autoPortAdd = false;
    settings.autoServerShutdown = false;
    // The baseline from which each case takes its skipped calls.
    const Calls whole = wholeLoad({"COM3", "COM1", "com7"});
    const struct {
        const char* settingsCall; // or null
        // A prefix of the logged call, so "namingMode" is enough to hit "namingMode 0".
        const char* portConfigCall;
        // Applies to the settings' calls; the port configuration throws a standard exception
        // whatever stands here.
        Throw kind;
        Calls skipped; // the calls of the whole load that do not come
        const char* step;
        // Null where the text comes from the system for an error code; the test then asks only
        // that there is some text.
        const char* reason;
    } cases[] = {
        {"initializeSettings", nullptr, Throw::langException, {}, "the settings", "initializeSettings failed"},
        {"getAutoPortAdd", nullptr, Throw::win32Exception, {}, "Auto Port Addition", nullptr},
        {"getAutoServerShutdown",
         nullptr,
         Throw::standardException,
         {},
         "Auto Server Shutdown",
         "getAutoServerShutdown failed"},
        {"getZelkConfigurationPath",
         nullptr,
         Throw::somethingElse,
         {},
         "the path of ZELK Configuration",
         "an unknown exception"},
        {"getConfiguredPortList",
         nullptr,
         Throw::standardException,
         {"AddByServer COM3 '' 38400 -1 manual", "AddByServer COM1 '' 38400 -1 manual",
          "AddByServer com7 '' 38400 -1 manual"},
         "the configured ports",
         "getConfiguredPortList failed"},
        {"getTcpIpServerParameters",
         nullptr,
         Throw::langException,
         {"namingMode 0"},
         "the TCP server parameters",
         "getTcpIpServerParameters failed"},
        {nullptr,
         "AddByServer COM3",
         Throw::standardException,
         {},
         "the port COM3",
         "AddByServer COM3 '' 38400 -1 manual failed"},
        {nullptr, "namingMode", Throw::standardException, {}, "the TCP server parameters", "namingMode 0 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Each value is set to something the load would change, since the settings hold both
        // switches off and another path. A value that survives therefore means that its step was
        // skipped.
        SetAutoPortAddition(true);
        SetAutoServerShutdown(true);
        SetClientToolPath(ClientTool::ZelkConfiguration, System::Path(u"C:\\before.exe"));
        // A std::string must not be built from null, so a missing name becomes the empty text that
        // makes nothing throw.
        settings.throwing = c.settingsCall != nullptr ? c.settingsCall : "";
        settings.kind = c.kind;
        ports->throwing = c.portConfigCall != nullptr ? c.portConfigCall : "";
        TraceMessages trace;
        EXPECT_EQ(server->ConfigurationLoad(), E_FAIL);
        EXPECT_EQ(callLog.take(), without(whole, c.skipped));
        const std::string settingsCall = c.settingsCall != nullptr ? c.settingsCall : "";
        // The comparison is itself the expected value: in the case where this read fails the
        // switch stays on, and in the others the load turns it off.
        EXPECT_EQ(AutoPortAddition.load(), settingsCall == "getAutoPortAdd") << "kept when its read failed";
        EXPECT_EQ(AutoServerShutdown.load(), settingsCall == "getAutoServerShutdown");
        EXPECT_EQ(toolPath(ClientTool::ZelkConfiguration),
                  settingsCall == "getZelkConfigurationPath" ? u"C:\\before.exe" : u"C:\\ZELK\\ZelkConfigApp.exe");
        // The last of the tool paths, so it shows that the steps after a failed path were still
        // carried out.
        EXPECT_EQ(toolPath(ClientTool::Yorrit), u"\\\\host\\share\\yorrit.exe");
        // The step's name and the reason complete it, as in "skipped the port COM3: " followed by
        // the text of the exception.
        const std::string warning =
            std::string("TOVIK Server: warning: the configuration load skipped ") + c.step + ": ";
        // Other messages may come before and after the warning, so it is searched for by its
        // beginning.
        const auto found = std::find_if(trace.messages.begin(), trace.messages.end(),
                                        [&](const std::string& m) { return m.rfind(warning, 0) == 0; });
        ASSERT_NE(found, trace.messages.end()) << ::testing::PrintToString(trace.messages);
        if (c.reason != nullptr) {
            EXPECT_EQ(*found, warning + c.reason);
        } else {
            EXPECT_GT(found->size(), warning.size()) << "the system's text of the code";
        }
    }
}

TEST_F(Configuration, WithoutAPortConfigurationThePortAndTcpStepsAreTracedAndSkipped)
{
    serverModule.SetPortConfig(nullptr);
    TraceMessages trace;
    // Still S_OK: a port configuration that is not there is traced but does not count as a failed
    // step.
    EXPECT_EQ(server->ConfigurationLoad(), S_OK);
    const Calls whole = wholeLoad({});
    // wholeLoad({}) has 23 entries. The first 18 are the 6 for the settings and switches and 2 for
    // each of the 6 tools; the port list and the TCP parameters behind them must not even be read.
    EXPECT_EQ(callLog.take(), Calls(whole.begin(), whole.begin() + 18)) << "the switches and paths only";
    EXPECT_NE(std::find(trace.messages.begin(), trace.messages.end(),
                        "TOVIK Server: no port configuration: the configured ports and the TCP server are not loaded"),
              trace.messages.end());
}

TEST_F(Configuration, ASecondLoadIntoTheRealPortConfigurationKeepsThePortsItHas)
{
    // The real class takes the place of the recording one, so the outcome is read back through its
    // getters and not from the log.
    auto real = makeObject<CTovikPortConfig>();
    serverModule.SetPortConfig(real.get());
    // Its TCP server listens on loopback at a port the system chooses, peers named by port.
    settings.tcpEnabled = true;
    // This is 127.0.0.1. The port keeps its default 0.
    settings.tcpAddress = 0x7F000001;
    settings.tcpMode = 1;
    TraceMessages trace;
    EXPECT_EQ(server->ConfigurationLoad(), S_OK);
    SHORT count = 0;
    ASSERT_EQ(real->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    SHORT com1 = 0;
    // Kept to compare with the id after the second load.
    ASSERT_EQ(real->GetPortIdByPortName(CComBSTR(u"COM1"), &com1), S_OK);
    LONG rate = 0;
    ASSERT_EQ(real->GetPortRate(com1, &rate), S_OK);
    // The rate the recording tests see in AddByServer has reached the port itself.
    EXPECT_EQ(rate, 38400);

    // The same three names arrive again. Three ports and an unchanged id for COM1 show that they
    // were neither added twice nor renumbered.
    EXPECT_EQ(server->ConfigurationLoad(), S_OK);
    ASSERT_EQ(real->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    SHORT again = 0;
    ASSERT_EQ(real->GetPortIdByPortName(CComBSTR(u"COM1"), &again), S_OK);
    EXPECT_EQ(again, com1);
    // The TCP server started at the first load; the second found it running and kept it.
    LONG mode = -1;
    // Both start at -1, so a getter that answered S_OK without writing its value would not pass.
    LONG naming = -1;
    EXPECT_EQ(real->get_TcpIpServerMode(&mode), S_OK);
    EXPECT_EQ(real->get_TcpIpPortNamingMode(&naming), S_OK);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(naming, 1);
    EXPECT_EQ(std::find(trace.messages.begin(), trace.messages.end(),
                        "TOVIK Server: the port configuration has no TCP diagnostic server; its parameters wait"),
              trace.messages.end());
    EXPECT_EQ(real->put_TcpIpServerEnabled(0), S_OK); // its accept thread ends
    // Done here because `real` is a local and is released before the fixture's destructor runs.
    serverModule.SetPortConfig(nullptr);
}

TEST_F(Configuration, TheSaveWritesThroughThePersistenceFirstThenTheSwitchesAsTheyAreNow)
{
    // All four combinations. The first two, where the switches differ, would expose setters that
    // got each other's value.
    const struct {
        bool autoPortAddition;
        bool autoServerShutdown;
    } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        SetAutoPortAddition(c.autoPortAddition);
        SetAutoServerShutdown(c.autoServerShutdown);
        TraceMessages trace;
        EXPECT_EQ(server->ConfigurationSave(), S_OK);
        // The port text file comes first, then each switch with a getInstance of its own.
        EXPECT_EQ(
            callLog.take(),
            (Calls{"persistence save", "getInstance", std::string("setAutoPortAdd ") + (c.autoPortAddition ? "1" : "0"),
                   "getInstance", std::string("setAutoServerShutdown ") + (c.autoServerShutdown ? "1" : "0")}));
        ASSERT_FALSE(trace.messages.empty());
        EXPECT_EQ(trace.messages.front(), "Saving Server Configuration");
    }
}

TEST_F(Configuration, TheSaveDropsWhatEveryStepThrowsAndStillSavesTheRest)
{
    const Calls whole = {"persistence save", "getInstance", "setAutoPortAdd 0", "getInstance",
                         "setAutoServerShutdown 1"};
    const Throw kinds[] = {Throw::langException, Throw::win32Exception, Throw::standardException, Throw::somethingElse};
    // Four kinds at four places, so each step meets each kind of exception.
    for (const Throw kind : kinds) {
        for (const char* throwing : {"persistence", "getInstance", "setAutoPortAdd", "setAutoServerShutdown"}) {
            SCOPED_TRACE(std::string(throwing) + " " + std::to_string(static_cast<int>(kind)));
            // The kind is fixed when the object is built, so each run needs a new one.
            SetPersistence(
                std::make_unique<RecordingPersistence>(std::string(throwing) == "persistence" ? kind : Throw::nothing));
            // "persistence" is the name of no settings call, so in that run the settings do not
            // throw.
            settings.throwing = throwing;
            settings.kind = kind;
            SetAutoPortAddition(false);
            SetAutoServerShutdown(true);
            TraceMessages trace;
            // Starts with a failure code, so if the save did throw, the check for S_OK would fail
            // as well.
            HRESULT hr = E_UNEXPECTED;
            EXPECT_NO_THROW(hr = server->ConfigurationSave());
            EXPECT_EQ(hr, S_OK);
            // A getInstance that throws skips the setter it precedes.
            const Calls expected = std::string(throwing) == "getInstance"
                                       ? Calls{"persistence save", "getInstance", "getInstance"}
                                       : whole;
            EXPECT_EQ(callLog.take(), expected);
            // Each skipped step gives one warning. getInstance is called once for each switch and
            // throws both times, which makes two; the other places fail once.
            const size_t warnings =
                std::count_if(trace.messages.begin(), trace.messages.end(), [](const std::string& m) {
                    return m.rfind("TOVIK Server: warning: the configuration save skipped ", 0) == 0;
                });
            EXPECT_EQ(warnings, std::string(throwing) == "getInstance" ? 2u : 1u);
        }
    }
}

// What a save could not save is said once on the error stream, each part with its reason, and
// remembered for the exit status; a later save that saves everything says nothing and clears it.
TEST_F(Configuration, WhatTheSaveCouldNotSaveIsSaidWithItsReasonAndRemembered)
{
    // Two of the three steps fail, the port text file and one switch, each with another kind of
    // exception, so that the message has to join two reasons.
    settings.throwing = "setAutoPortAdd";
    settings.kind = Throw::win32Exception;
    SetPersistence(std::make_unique<RecordingPersistence>(Throw::standardException));
    ::testing::internal::CaptureStderr();
    // The answer stays S_OK when parts are lost, so a caller learns of it from
    // ConfigurationSavedInFull and not from the result.
    EXPECT_EQ(server->ConfigurationSave(), S_OK);
    // The parts stand in the order of the steps, not of the set-up above. The first reason is the
    // exception's own text, the second the system's text for ERROR_ACCESS_DENIED.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZelkServer: the configuration was not saved in full: the port text file (save failed); Auto Port "
              "Addition (Access is denied.). What was saved before stays for the next start.\n");
    EXPECT_FALSE(ConfigurationSavedInFull());

    settings.throwing.clear();
    // The old object would go on throwing, so clearing the settings' failure alone would not give
    // a full save.
    SetPersistence(std::make_unique<RecordingPersistence>());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(server->ConfigurationSave(), S_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ConfigurationSavedInFull());
}

TEST_F(Configuration, WithoutAPersistenceObjectTheSaveStillWritesTheSwitches)
{
    // Unlike the load, which answers E_FAIL in this state, the save leaves out just its first step
    // and reports success.
    SetPersistence(nullptr);
    // Off is the opposite of the usual state, so the zeros in the log come from the switches as
    // set here.
    SetAutoPortAddition(false);
    SetAutoServerShutdown(false);
    EXPECT_EQ(server->ConfigurationSave(), S_OK);
    EXPECT_EQ(callLog.take(), (Calls{"getInstance", "setAutoPortAdd 0", "getInstance", "setAutoServerShutdown 0"}));
}

} // namespace ConfigurationLoadTest_test
