// The program ZelkServer loading and saving its configuration, as a process of its own stopped by
// SIGTERM: the port text file of the configured folder written back normalised (or, from an empty
// folder, with the default port and the initial server record; without the value, no file) and
// the switches written to the settings; and a client process reading the ports that the load
// added from the settings, setting a label and removing a port, which reach the settings but not
// the port text file.
#include "IniFolderValue.h"
#include "ServerProcess.h"
#include "TovikPortConfig.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include "Zelk/Settings/Server.h"
#include "com/Apartment.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"
#include "win32/Errors.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ServerConfigurationRunTest_test {

using ServerTest::hex;
using ServerTest::narrow;
using ServerTest::readLine;
using ServerTest::say;

const std::string iniName = "ZELK_Server.ini";
const std::string initialServer =
    "rectype=server, autoshut=1, tcpipenab=0, tcpipport=0, tcpipaddr=0, tcpipmapmode=0\r\n";

TEST(ServerConfigurationRun, TheShutdownSaveWritesThePortTextFileNormalisedAndTheSwitchesToTheSettings)
{
    const struct {
        const char* row;
        bool iniFolder;      // "Server_INI_Files" names the folder (else the server works in it)
        const char* fixture; // null: no file
        std::string saved;   // empty: no file
    } rows[] = {
        {"a fixture file", true,
         "rectype=comment, comment=\"mine\"\r\n"
         "rectype=server, tcpipenab=1, tcpipport=2500, tcpipaddr=C0A8010A\n"
         "rectype=port, port=com4, state=0, label=\"four\"\r\n"
         "rectype=port, port=COM2, state=1\r\n",
         "rectype=port, port=COM2, state=1, label=\"COM2\"\r\n"
         "rectype=port, port=COM4, state=0, label=\"four\"\r\n"
         "rectype=server, autoshut=1, tcpipenab=1, tcpipport=2500, tcpipaddr=C0A8010A, tcpipmapmode=0\r\n"},
        {"an empty folder", true, nullptr, "rectype=port, port=COM1, state=1, label=\"COM1\"\r\n" + initialServer},
        {"without the value", false, nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        ZelkTest::StateRoot root;
        ZelkTest::TempFolder folder;
        ZelkTest::TempFolder traceFolder;
        if (row.fixture != nullptr) {
            folder.write(iniName, row.fixture);
        }
        if (row.iniFolder) {
            ServerTest::setIniFolder(folder.windows() + u"\\");
        }
        Zelk::Settings::Server::setAutoPortAdd(false);
        ASSERT_EQ(ServerTest::storedSwitch(u"AutoServerShutdown"), "absent");

        const std::string trace = traceFolder.native("trace.txt");
        ServerTest::RunningServer server(root, {}, trace, row.iniFolder ? std::string() : folder.native());
        ASSERT_TRUE(server.waitForTrace("TOVIK Server: running")) << ServerTest::readFile(trace);
        EXPECT_EQ(server.stop(), 0u);

        if (row.saved.empty()) {
            EXPECT_EQ(folder.names(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(folder.read(iniName), row.saved);
            EXPECT_EQ(folder.names(), std::vector<std::string>{iniName});
        }
        // The load read the switch that the save wrote back; the other was written as it was.
        EXPECT_EQ(ServerTest::storedSwitch(u"AutoPortAdd"), "0");
        EXPECT_EQ(ServerTest::storedSwitch(u"AutoServerShutdown"), "1");
        const std::vector<std::string> messages = ServerTest::traceMessages(ServerTest::readFile(trace));
        const auto at = [&](const char* message) {
            return std::find(messages.begin(), messages.end(), message) - messages.begin();
        };
        EXPECT_LT(at("Loading Server Configuration"), at("TOVIK Server: running"));
        EXPECT_LT(at("TOVIK Server: stopping"), at("Saving Server Configuration"));
        EXPECT_LT(at("Saving Server Configuration"), static_cast<ptrdiff_t>(messages.size()));
    }
}

// ---- A client of the port configuration ----

std::vector<std::string> receivedEvents; // the client's thread only

// Notes every plain event as "<event>:<port>:<data>".
class EventNotes : public CComObjectRootEx<CComMultiThreadModel>, public ITovikServerEvents {
public:
    BEGIN_COM_MAP(EventNotes)
    COM_INTERFACE_ENTRY(ITovikServerEvents)
    END_COM_MAP()

    HRESULT ServerEvent(enServerEvent event, SHORT PortId, SHORT Data) override
    {
        receivedEvents.push_back(std::to_string(event) + ":" + std::to_string(PortId) + ":" + std::to_string(Data));
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }
};

// Takes the server's calls until `wanted` is among the events received from `from` on; false
// after a generous limit.
bool waitForEvent(const std::string& wanted, size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (std::find(receivedEvents.begin() + static_cast<ptrdiff_t>(from), receivedEvents.end(), wanted) !=
            receivedEvents.end()) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        platform::waitRunningTasks({}, static_cast<DWORD>(left.count()));
    }
}

std::string answer(BSTR text, HRESULT hr)
{
    const std::string line = hex(hr) + " " + narrow(text);
    SysFreeString(text);
    return line;
}

// Reads the port configuration of the running server, sets COM1's label and removes COM2; says
// what it sees, line by line.
int portConfigClient(const std::string&)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Com::Ref<ITovikServer> server = ServerTest::activateServer();
    if (!server) {
        return 1;
    }
    auto* notes = new CComObject<EventNotes>();
    const Com::Ref<ITovikServerEvents> notesHeld(notes);
    Com::Ref<IConnectionPointContainer> container;
    Com::Ref<IConnectionPoint> point;
    DWORD cookie = 0;
    container = Com::query<IConnectionPointContainer>(server.get());
    const HRESULT advised = container ? container->FindConnectionPoint(IID_ITovikServerEvents, &point) : E_FAIL;
    say("advised " + hex(SUCCEEDED(advised) ? point->Advise(notes->GetUnknown(), &cookie) : advised));
    say("running " + hex(server->WaitForServerRunning(30000)));

    Com::Ref<ITovikResources> resources;
    Com::Ref<ITovikPortConfig> ports;
    HRESULT hr = server->GetITovikResources(&resources);
    if (SUCCEEDED(hr)) {
        hr = resources->GetITovikPortConfig(&ports);
    }
    say("port configuration " + hex(hr));
    if (!ports) {
        return 1;
    }
    SHORT count = 0;
    hr = ports->get_Count(&count);
    say("count " + hex(hr) + " " + std::to_string(count));

    Com::Ref<IEnumTovikHandles> handles;
    SHORT listed = 0;
    hr = ports->GetPortIds(&handles, &listed);
    std::vector<SHORT> ids(static_cast<size_t>(std::max<SHORT>(listed, 1)));
    ULONG fetched = 0;
    if (handles) {
        handles->Next(static_cast<ULONG>(listed), ids.data(), &fetched);
    }
    ids.resize(fetched);
    say("ids " + hex(hr) + " " + std::to_string(listed) + " fetched " + std::to_string(fetched) +
        (std::is_sorted(ids.begin(), ids.end()) && std::adjacent_find(ids.begin(), ids.end()) == ids.end()
             ? " ascending"
             : " unordered"));
    SHORT com1 = 0;
    for (const SHORT id : ids) {
        BSTR name = nullptr;
        BSTR label = nullptr;
        LONG rate = 0;
        enPortConfigStatus status = portConfigNone;
        // Every call made before its answer is put into words.
        const HRESULT nameHr = ports->GetPortName(id, &name);
        const HRESULT labelHr = ports->GetPortLabel(id, &label);
        const HRESULT rateHr = ports->GetPortRate(id, &rate);
        const HRESULT statusHr = ports->get_status(id, &status);
        const std::string nameText = narrow(name);
        say("port " + answer(name, nameHr) + " label " + answer(label, labelHr) + " rate " + hex(rateHr) + " " +
            std::to_string(rate) + " status " + hex(statusHr) + " " + ItemPortConfig::stateName(status));
        if (nameText == "COM1") {
            com1 = id;
        }
    }
    SHORT com2 = 0;
    BSTR text = SysAllocString(u"com2");
    hr = ports->GetPortIdByPortName(text, &com2);
    SysFreeString(text);
    BSTR found = nullptr;
    ports->GetPortName(com2, &found);
    say("com2 " + answer(found, hr));
    const SHORT unknown = 31000;
    BSTR className = nullptr;
    hr = ports->GetPortClassName(unknown, &className);
    say("class " + answer(className, hr));

    size_t from = receivedEvents.size();
    text = SysAllocString(u"bench one");
    hr = ports->SetPortLabel(com1, text);
    SysFreeString(text);
    const bool labelEvent = waitForEvent("4:" + std::to_string(com1) + ":0", from);
    say("label " + hex(hr) + (labelEvent ? " event 4" : " no event"));
    // Events come in order: everything before the label's event has arrived.
    from = receivedEvents.size();
    hr = ports->Remove(com2);
    const bool removeEvent = waitForEvent("6:" + std::to_string(com2) + ":0", from);
    say("removed " + hex(hr) + (removeEvent ? " event 6" : " no event"));
    hr = ports->get_Count(&count);
    say("count " + hex(hr) + " " + std::to_string(count));

    if (point) {
        point->Unadvise(cookie);
    }
    point = nullptr;
    container = nullptr;
    handles = nullptr;
    ports = nullptr;
    resources = nullptr;
    server = nullptr;
    CoUninitialize();
    return 0;
}
const ZelkTest::ChildRole portConfigClientEntry("port-config-client", portConfigClient);

TEST(ServerConfigurationRun, AClientReadsThePortsLoadedFromTheSettingsAndItsChangesReachTheSettingsOnly)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    ZelkTest::TempFolder traceFolder;
    const std::string fixture = "rectype=port, port=COM1, state=1, label=\"COM1\"\r\n"
                                "rectype=port, port=COM2, state=1, label=\"two\"\r\n" +
                                initialServer;
    folder.write(iniName, fixture);
    ServerTest::setIniFolder(folder.windows() + u"\\");
    ServerTest::registerServer(root);
    using Settings = Zelk::Settings::Server;
    Settings::addToPortNames("COM1");
    Settings::addToPortNames("COM2");
    Settings::addToDisabledPorts("COM3");
    Settings::savePortlabelByPortName("COM2", "second");
    // No serial port present, whatever this machine has, and absent ports kept (they wait for
    // their device instead of being dropped at the start).
    std::filesystem::create_directories(root.path() + "/dev/serial");
    Settings::setAutoPortAdd(false);

    const std::string trace = traceFolder.native("trace.txt");
    ServerTest::RunningServer server(root, {}, trace);
    ASSERT_TRUE(server.waitForTrace("TOVIK Server: running")) << ServerTest::readFile(trace);

    ZelkTest::Child client("port-config-client", "");
    const std::string serverLine = readLine(client);
    EXPECT_EQ(serverLine, "server " + std::to_string(server.processId()));
    EXPECT_EQ(readLine(client), "advised 00000000");
    EXPECT_EQ(readLine(client), "running 00000000");
    EXPECT_EQ(readLine(client), "port configuration 00000000");
    EXPECT_EQ(readLine(client), "count 00000000 3");
    EXPECT_EQ(readLine(client), "ids 00000000 3 fetched 3 ascending");
    // In id order, which is the order of the load: the port names (waiting for their devices),
    // then the disabled name.
    EXPECT_EQ(readLine(client),
              "port 00000000 COM1 label 00000000  rate 00000000 38400 status 00000000 portConfigWaitForPort");
    EXPECT_EQ(readLine(client),
              "port 00000000 COM2 label 00000000 second rate 00000000 38400 status 00000000 portConfigWaitForPort");
    EXPECT_EQ(readLine(client),
              "port 00000000 COM3 label 00000000  rate 00000000 38400 status 00000000 portConfigDisabled");
    EXPECT_EQ(readLine(client), "com2 00000000 COM2");
    EXPECT_EQ(readLine(client), "class 00000000 Brevanta.TovikSerialPort.1");
    EXPECT_EQ(readLine(client), "label 00000000 event 4");
    EXPECT_EQ(readLine(client), "removed 00000000 event 6");
    EXPECT_EQ(readLine(client), "count 00000000 2");
    EXPECT_EQ(client.finish(), 0u);

    // The settings component holds the label and lost the removed port, in the client's time.
    EXPECT_EQ(Settings::getPortlabelByPortName("COM1"), "bench one");
    Zelk::Settings::NameList names;
    Settings::getPortNames(0, names);
    EXPECT_EQ(names, (Zelk::Settings::NameList{"COM1", "COM3"}));

    // The port text file is written back at shutdown with what it was loaded with.
    EXPECT_EQ(server.stop(), 0u);
    EXPECT_EQ(folder.read(iniName), fixture);
}

} // namespace ServerConfigurationRunTest_test
