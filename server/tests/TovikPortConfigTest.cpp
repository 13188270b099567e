// The port configuration (TovikPortConfig.h): AddByServer and Add as tables of cases, the
// methods that write the settings refusing to work without a persistence object, the lookups
// and their name comparisons, the answers with no ports, the null result pointers, the
// ITovikPortConfig2 methods on unknown and stopped ports, the internal operations, the waiting
// queue and the state names, the wiring into the module and the registry, and the tables used
// from several threads at once.
#include "TovikPortConfig.h"

#include "PortConfigTestObjects.h"
#include "RegistryTestObjects.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikResources.h"
#include "TraceMessages.h"

#include "App/Property.h"
#include "Zelk/Settings/Implementation.h"
#include "com/Ref.h"
#include "com/atl/ConnectionPoint.h"
#include "devices/SerialCommKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace TovikPortConfigTest_test {

using namespace ServerTest;

inline constexpr CLSID CLSID_TestCookieSource = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A63}");

// A port component with the cookie connection point, whose sinks a test can call.
class CTestCookieSource : public TestComponentBehaviour<CTestCookieSource, &CLSID_TestCookieSource>,
                          public IConnectionPointContainerImpl<CTestCookieSource>,
                          public IConnectionPointImpl<CTestCookieSource, &IID_IPortConfigCookieEvent> {
public:
    // AdviseCookieEvents finds the connection point by way of IConnectionPointContainer, so that
    // interface must be in this map; without it the answer is E_NOINTERFACE.
    BEGIN_COM_MAP(CTestCookieSource)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestCookieSource)
    CONNECTION_POINT_ENTRY(IID_IPortConfigCookieEvent)
    END_CONNECTION_POINT_MAP()

    // The number of sinks the point holds.
    int sinks()
    {
        // Counts by firing a real event: every connected sink receives a cookieEventCallBack call,
        // so asking for the number is not free of effects on the sinks.
        int n = 0;
        this->template fire<IPortConfigCookieEvent>([&](IPortConfigCookieEvent* sink) {
            ++n;
            return sink->cookieEventCallBack(phoneStatusReady, static_cast<enPhoneMode>(0), 1);
        });
        return n;
    }
};

// A port component with a connection point container but no cookie connection point.
class CTestOtherSource : public TestComponentBehaviour<CTestOtherSource, &CLSID_TestCookieSource>,
                         public IConnectionPointContainerImpl<CTestOtherSource>,
                         public IConnectionPointImpl<CTestOtherSource, &IID_ITovikServerEvents> {
public:
    // The container can be found, but its only point is for server events. A request for the
    // cookie point therefore gets past the interface query and fails at the lookup of the point.
    BEGIN_COM_MAP(CTestOtherSource)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestOtherSource)
    CONNECTION_POINT_ENTRY(IID_ITovikServerEvents)
    END_CONNECTION_POINT_MAP()
};

constexpr RequestedEvent listChanged(SHORT id)
{
    return {serverEventUpdateListPortConfigs, id, 0};
}
constexpr RequestedEvent statusChanged(SHORT id)
{
    return {serverEventUpdatePortStatus, id, 0};
}

// A port configuration with a recording server, memory settings and a persistence object.
class PortConfig : public ::testing::Test {
protected:
    // The persistence object is needed by every method that writes settings, AddByServer included.
    // Fixing the next id lets tests work out the ids they expect instead of reading them back.
    PortConfig()
    {
        SetPersistence(std::make_unique<Zelk::Registry>());
        serverModule.SetServerInterface(server.get());
        SetNextPortIdForTest(10000);
    }
    // Both settings undone here are shared by the process. The body runs before the members are
    // destroyed, so the module has let go of the server before the fixture gives up its own
    // reference.
    ~PortConfig() override
    {
        serverModule.SetServerInterface(nullptr);
        SetPersistence(nullptr);
    }

    // AddByServer of a configured port, its events forgotten; answers the id.
    SHORT addPort(const char16_t* name, const char16_t* label = u"", bool autoAdded = false)
    {
        SHORT id = 0;
        EXPECT_EQ(config->AddByServer(CComBSTR(name), CComBSTR(label), 38400, &id, autoAdded), S_OK);
        server->take();
        return id;
    }

    // An item entered directly under `id`.
    Rc::Pointer<ItemPortConfig> storePort(SHORT id, const char16_t* name, enPortConfigStatus state)
    {
        // Goes around AddByServer: no event is requested, no name is compared, and the caller
        // chooses id and state. This is how a test gets a running or waiting port without any
        // component behind it.
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->portId = id;
        item->physicalName = name;
        item->state.store(state);
        EXPECT_EQ(config->StorePortItem(item, id), S_OK);
        return item;
    }

    SHORT count()
    {
        // Starts at a number no count can have, so an unwritten result cannot pass for an empty
        // configuration.
        SHORT n = -1;
        EXPECT_EQ(config->get_Count(&n), S_OK);
        return n;
    }

    std::u16string nameOf(SHORT id)
    {
        // The CComBSTR owns the text it receives through m_str and frees it, after the copy for
        // the return value has been made.
        CComBSTR name;
        EXPECT_EQ(config->GetPortName(id, &name.m_str), S_OK);
        return std::u16string(name.view());
    }
    std::u16string labelOf(SHORT id)
    {
        CComBSTR label;
        EXPECT_EQ(config->GetPortLabel(id, &label.m_str), S_OK);
        return std::u16string(label.view());
    }
    enPortConfigStatus statusOf(SHORT id)
    {
        enPortConfigStatus state{};
        EXPECT_EQ(config->get_status(id, &state), S_OK);
        return state;
    }

    // The order of these members matters. useSettings is built from settings and must follow it;
    // config comes last and so goes first, while the settings and the server are still there.
    MemorySettings settings;
    Zelk::Settings::ScopedImplementation useSettings{settings};
    Com::Ref<CComObject<RecordingServerEx>> server = makeObject<RecordingServerEx>();
    Com::Ref<CComObject<CTovikPortConfig>> config = makeObject<CTovikPortConfig>();
};

TEST_F(PortConfig, AddByServerAsATableOfCases)
{
    {
        // The braces give the lock back before the first call into the port configuration.
        std::lock_guard guard(settings.lock);
        settings.disabled.insert("COM3");
        settings.labels["COM4"] = "kept label";
    }
    const struct {
        const char16_t* name;
        const char16_t* label;
        bool autoAdded;
        bool newPort; // a new id written and event 6 requested
        enPortConfigStatus state;
        const char16_t* expectedLabel;
    } cases[] = {
        {u"COM1", u"first", false, true, portConfigStopped, u"first"},
        {u"COM3", u"", false, true, portConfigDisabled, u""},          // in the disabled list
        {u"COM1", u"other", false, false, portConfigStopped, u""},     // the same name: nothing
        {u"com1", u"", false, true, portConfigStopped, u""},           // other case: a second port
        {u"COM4", u"", false, true, portConfigStopped, u"kept label"}, // the settings' label
        {u"COM4", nullptr, false, false, portConfigStopped, u""},
        {u"COM5", u"given", true, true, portConfigStopped, u"given"},
    };
    SHORT expectedCount = 0;
    // The rows build on each other in one configuration: a repeated name is only a repeat because
    // an earlier row added it, so rows cannot be moved freely.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // A value that is never assigned as an id, to tell an untouched variable from a written
        // one.
        SHORT id = -7;
        EXPECT_EQ(config->AddByServer(CComBSTR(c.name), c.label != nullptr ? CComBSTR(c.label) : CComBSTR(), 38400, &id,
                                      c.autoAdded),
                  S_OK);
        if (!c.newPort) {
            EXPECT_EQ(id, -7) << "the caller's id untouched";
            EXPECT_TRUE(server->take().empty());
            continue;
        }
        ++expectedCount;
        // Only new ports use up an id. COM1 gets 9999 + 1 = 10000 and COM3 gets 10001; the
        // repeated COM1 gets none, so com1 in the fourth row gets 10002.
        EXPECT_EQ(id, 9999 + expectedCount) << "ids count up from 10000";
        EXPECT_EQ(server->take(), std::vector<RequestedEvent>{listChanged(id)});
        EXPECT_EQ(statusOf(id), c.state);
        EXPECT_EQ(nameOf(id), c.name);
        EXPECT_EQ(labelOf(id), c.expectedLabel);
        LONG rate = 0;
        EXPECT_EQ(config->GetPortRate(id, &rate), S_OK);
        EXPECT_EQ(rate, 38400);
    }
    EXPECT_EQ(count(), expectedCount);
    EXPECT_TRUE(settings.takeWrites().empty()) << "AddByServer writes nothing to the settings";
    EXPECT_TRUE(server->takeExtended().empty());

    // The automatically added port's label changes in memory only.
    SHORT autoId = 0;
    ASSERT_EQ(config->GetPortIdByPortName(CComBSTR(u"COM5"), &autoId), S_OK);
    EXPECT_EQ(config->SetPortLabel(autoId, CComBSTR(u"renamed")), S_OK);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{statusChanged(autoId)});
    EXPECT_EQ(labelOf(autoId), u"renamed");
    // Compare SetPortLabel on a port that was not added automatically, which saves the label: here
    // the event is requested but the settings stay as they were.
    EXPECT_TRUE(settings.takeWrites().empty());
}

TEST_F(PortConfig, AddRefusesAConfiguredNameInOtherCaseAndAFailedStartLeavesNoEntry)
{
    const SHORT com1 = addPort(u"COM1");
    SHORT id = -7;
    // Add compares names without regard to case, while AddByServer takes com1 as a port of its own
    // beside COM1.
    EXPECT_EQ(config->Add(CComBSTR(u"com1"), CComBSTR(u"x"), 9600, &id), E_FAIL);
    EXPECT_EQ(id, -7);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(server->take().empty());
    EXPECT_TRUE(settings.takeWrites().empty());

    // Without a component factory no port starts: the start's failure is answered, the entry is
    // gone, the id used up, and only the label's event came; the label stays saved.
    EXPECT_EQ(config->Add(CComBSTR(u"COM2"), CComBSTR(u"second"), 9600, &id), E_FAIL);
    EXPECT_EQ(id, com1 + 1);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{statusChanged(id)});
    EXPECT_TRUE(server->takeExtended().empty());
    EXPECT_EQ(settings.takeWrites(), std::vector<std::string>{"label COM2=second"});
    // COM1 has 10000 and the failed COM2 used 10001, so this port must get 10002. It also shows
    // that the name COM2 is free again.
    EXPECT_EQ(addPort(u"COM2"), id + 1) << "the id is not given again";
}

TEST_F(PortConfig, WithoutAPersistenceObjectEveryWritingMethodFailsAndChangesNothing)
{
    const SHORT id = addPort(u"COM1", u"label");
    // Taken away only after addPort, because AddByServer itself fails without it.
    SetPersistence(nullptr);
    SHORT newId = -7;
    EXPECT_EQ(config->Add(CComBSTR(u"COM2"), CComBSTR(u"x"), 9600, &newId), E_FAIL);
    EXPECT_EQ(newId, -7) << "refused before an id is taken";
    EXPECT_EQ(config->AddByServer(CComBSTR(u"COM3"), CComBSTR(u"x"), 9600, &newId, false), E_FAIL);
    EXPECT_EQ(newId, -7);
    EXPECT_EQ(config->Remove(id), E_FAIL);
    EXPECT_EQ(config->SetPortLabel(id, CComBSTR(u"other")), E_FAIL);

    EXPECT_EQ(count(), 1);
    EXPECT_EQ(labelOf(id), u"label");
    EXPECT_TRUE(server->take().empty());
    EXPECT_TRUE(settings.takeWrites().empty());
}

TEST_F(PortConfig, AFailingSettingsComponentAnswersEFailAndChangesNothing)
{
    const SHORT id = addPort(u"COM1", u"label");
    // From here on the settings fail, though a persistence object is present. Both causes end in
    // the same E_FAIL.
    settings.throws = true;
    EXPECT_EQ(config->SetPortLabel(id, CComBSTR(u"other")), E_FAIL);
    EXPECT_EQ(labelOf(id), u"label");
    SHORT newId = -7;
    EXPECT_EQ(config->AddByServer(CComBSTR(u"COM2"), CComBSTR(u"x"), 9600, &newId, false), E_FAIL);
    EXPECT_EQ(config->Remove(id), E_FAIL);
    Com::Ref<IEnumTovikNames> names;
    // The names come from the settings, so this read fails too, while the label and the count
    // above and below are answered from memory.
    EXPECT_EQ(config->GetPortNames(ALL_PORTS, &names), E_FAIL);
    // Neither the failed add nor the failed removal touched the map: a port leaves it only if its
    // settings could be deleted.
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(server->take().empty());
}

TEST_F(PortConfig, WithNoPortsTheListsAreEmpty)
{
    EXPECT_EQ(count(), 0);
    Com::Ref<IEnumTovikHandles> handles;
    SHORT n = -1;
    ASSERT_EQ(config->GetPortIds(&handles, &n), S_OK);
    EXPECT_EQ(n, 0);
    SHORT element = 0;
    ULONG fetched = 7;
    // The two enumerators differ when empty: this one fails outright, while the one for names
    // answers S_FALSE and sets the fetched count to 0. Callers should look at the count from
    // GetPortIds first.
    EXPECT_EQ(handles->Next(1, &element, &fetched), E_FAIL) << "an enumerator never filled";

    Com::Ref<IEnumTovikNames> names;
    ASSERT_EQ(config->GetPortNames(ALL_PORTS, &names), S_OK);
    BSTR name = nullptr;
    EXPECT_EQ(names->Next(1, &name, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(PortConfig, LookupsAnswerInAscendingIdOrderAndCompareNamesAsAnsiWithoutCase)
{
    // The ids are entered as 300, 20, 100, 50 so that the ascending answer cannot be the order of
    // entry.
    storePort(300, u"COM\u4E00", portConfigStopped); // a character Windows-1252 lacks
    storePort(20, u"Ĉom7", portConfigRunning);       // neither has it this one
    storePort(100, u"COM2", portConfigWaitForPort);
    storePort(50, u"com2", portConfigDisabled);

    Com::Ref<IEnumTovikHandles> handles;
    SHORT n = 0;
    ASSERT_EQ(config->GetPortIds(&handles, &n), S_OK);
    ASSERT_EQ(n, 4);
    SHORT ids[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(handles->Next(4, ids, &fetched), S_OK);
    EXPECT_EQ(std::vector<SHORT>(ids, ids + 4), (std::vector<SHORT>{20, 50, 100, 300}));

    const struct {
        const char16_t* name;
        HRESULT hr;
        SHORT id;
    } cases[] = {
        {u"COM2", S_OK, 50},                             // the first of two in id order
        {u"Com2", S_OK, 50},       {u"com?", S_OK, 300}, // what Windows-1252 makes of the name
        {u"COM\u4E8C", S_OK, 300}, {u"?OM7", S_OK, 20},  {u"COM22", E_FAIL, -7}, {u"", E_FAIL, -7},
    };
    // Both sides are converted to Windows-1252 before they are compared, and a character missing
    // there becomes a question mark. So COM followed by U+4E8C turns into "COM?" and finds port
    // 300, whose name ends in a different character.
    for (const auto& c : cases) {
        SHORT id = -7;
        EXPECT_EQ(config->GetPortIdByPortName(CComBSTR(c.name), &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
    SHORT id = -7;
    EXPECT_EQ(config->GetPortIdByPortName(nullptr, &id), E_FAIL) << "a null name is the empty name";

    EXPECT_EQ(statusOf(20), portConfigRunning);
    EXPECT_EQ(statusOf(100), portConfigWaitForPort);
    // Set and read back on a waiting port, so a rate can be changed without the port running.
    EXPECT_EQ(config->SetPortRate(100, 115200), S_OK);
    LONG rate = 0;
    EXPECT_EQ(config->GetPortRate(100, &rate), S_OK);
    EXPECT_EQ(rate, 115200);
    EXPECT_TRUE(server->take().empty()) << "a rate is no event";

    // The class name does not depend on the id: an unknown id and even a negative one get the same
    // answer.
    for (SHORT anyId : {SHORT(20), SHORT(999), SHORT(-1)}) {
        CComBSTR className;
        EXPECT_EQ(config->GetPortClassName(anyId, &className.m_str), S_OK);
        EXPECT_EQ(className.view(), u"Brevanta.TovikSerialPort.1");
    }
}

TEST_F(PortConfig, UnknownIdsAndNullResultsAreRefused)
{
    BSTR text = nullptr;
    LONG value = 0;
    enPortConfigStatus state{};
    SHORT id = 0;
    EXPECT_EQ(config->GetPortLabel(5, &text), E_FAIL);
    EXPECT_EQ(config->GetPortName(5, &text), E_FAIL);
    EXPECT_EQ(config->GetPortRate(5, &value), E_FAIL);
    EXPECT_EQ(config->get_status(5, &state), E_FAIL);
    EXPECT_EQ(config->SetPortRate(5, 1), E_FAIL);
    EXPECT_EQ(config->SetPortLabel(5, CComBSTR(u"x")), E_FAIL);
    EXPECT_EQ(config->Remove(5), E_FAIL);

    EXPECT_EQ(config->Add(CComBSTR(u"COM1"), nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(config->AddByServer(CComBSTR(u"COM1"), nullptr, 1, nullptr, false), E_POINTER);
    EXPECT_EQ(config->GetPortIds(nullptr, &id), E_POINTER);
    Com::Ref<IEnumTovikHandles> handles;
    EXPECT_EQ(config->GetPortIds(&handles, nullptr), E_POINTER);
    EXPECT_EQ(config->GetPortNames(ALL_PORTS, nullptr), E_POINTER);
    EXPECT_EQ(config->GetPortClassName(1, nullptr), E_POINTER);
    // No port has the id 1, yet the answer is E_POINTER and not E_FAIL: the result pointer is
    // checked before the port is looked up.
    EXPECT_EQ(config->GetPortLabel(1, nullptr), E_POINTER);
    EXPECT_EQ(config->GetPortName(1, nullptr), E_POINTER);
    EXPECT_EQ(config->GetPortRate(1, nullptr), E_POINTER);
    EXPECT_EQ(config->GetPortIdByPortName(CComBSTR(u"COM1"), nullptr), E_POINTER);
    EXPECT_EQ(config->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(config->get_status(1, nullptr), E_POINTER);
    EXPECT_EQ(config->GetThreadSnapshot(nullptr), E_POINTER);
    IUnknown* snapshot = nullptr;
    // Even a valid pointer gets no snapshot here, so callers must be ready for E_NOTIMPL.
    EXPECT_EQ(config->GetThreadSnapshot(&snapshot), E_NOTIMPL);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(settings.takeWrites().empty());
}

TEST_F(PortConfig, PerPortSettingsAnswerBeforeReachingAPort)
{
    storePort(10, u"COM1", portConfigStopped);
    // The 77 here and in the two enumerations below marks variables that a call left alone.
    LONG value = 77;
    mobileDetect mode = static_cast<mobileDetect>(77);
    portShutdown option = static_cast<portShutdown>(77);
    // Port 10 exists and port 11 does not; both answer E_POINTER, so the null check comes first.
    for (SHORT id : {SHORT(10), SHORT(11)}) {
        EXPECT_EQ(config->get_CTSRTSFlowControl(id, nullptr), E_POINTER);
        EXPECT_EQ(config->get_MobileDetection(id, nullptr), E_POINTER);
        EXPECT_EQ(config->get_TraceCategory(id, nullptr), E_POINTER);
        EXPECT_EQ(config->get_PortShutdownOption(id, nullptr), E_POINTER);
    }
    const HRESULT unknown = E_FAIL;
    EXPECT_EQ(config->get_CTSRTSFlowControl(11, &value), unknown);
    EXPECT_EQ(config->put_CTSRTSFlowControl(11, 1), unknown);
    EXPECT_EQ(config->get_MobileDetection(11, &mode), unknown);
    EXPECT_EQ(config->put_MobileDetection(11, mode), unknown);
    EXPECT_EQ(config->get_TraceCategory(11, &value), unknown);
    EXPECT_EQ(config->put_TraceCategory(11, 1), unknown);
    EXPECT_EQ(config->get_PortShutdownOption(11, &option), unknown);
    EXPECT_EQ(config->put_PortShutdownOption(11, option), unknown);
    EXPECT_EQ(config->SendStreamCloseLog(11), unknown);

    // A stopped port: S_OK, nothing written.
    EXPECT_EQ(config->get_CTSRTSFlowControl(10, &value), S_OK);
    EXPECT_EQ(config->get_MobileDetection(10, &mode), S_OK);
    EXPECT_EQ(config->get_TraceCategory(10, &value), S_OK);
    EXPECT_EQ(config->get_PortShutdownOption(10, &option), S_OK);
    // S_OK from these getters does not mean a value was delivered: for a stopped port the caller
    // keeps whatever the variable held, so it must be initialised beforehand.
    EXPECT_EQ(value, 77);
    EXPECT_EQ(mode, static_cast<mobileDetect>(77));
    EXPECT_EQ(option, static_cast<portShutdown>(77));
    EXPECT_EQ(config->put_CTSRTSFlowControl(10, 1), S_OK);
    EXPECT_EQ(config->put_TraceCategory(10, 1), S_OK);
    EXPECT_EQ(config->SendStreamCloseLog(10), S_OK);
}

TEST_F(PortConfig, SetPortLabelSavesAndAnnounces)
{
    const SHORT id = addPort(u"COM1", u"old");
    EXPECT_EQ(config->SetPortLabel(id, CComBSTR(u"new")), S_OK);
    EXPECT_EQ(labelOf(id), u"new");
    // Settings are kept by port name and not by id, which is why the entry reads COM1.
    EXPECT_EQ(settings.takeWrites(), std::vector<std::string>{"label COM1=new"});
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{statusChanged(id)});
    EXPECT_EQ(config->SetPortLabel(id, nullptr), S_OK);
    EXPECT_EQ(settings.takeWrites(), std::vector<std::string>{"label COM1="}) << "a null label is empty";
}

TEST_F(PortConfig, RemoveByStateAsATable)
{
    {
        std::lock_guard guard(settings.lock);
        settings.disabled.insert("COM2");
    }
    const SHORT stopped = addPort(u"COM1");
    const SHORT disabled = addPort(u"COM2");
    ASSERT_EQ(statusOf(disabled), portConfigDisabled);
    const SHORT automatic = addPort(u"COM3", u"", true);
    const SHORT waiting = 50;
    // Waiting and running ports are stored directly, since nothing in this test can start a port.
    storePort(waiting, u"COM4", portConfigWaitForPort);
    const SHORT running = 60;
    storePort(running, u"COM5", portConfigRunning);
    // The queue now holds 50, 7, 50. Removing port 50 must take out both of its entries and leave
    // the 7.
    config->waitingPorts().push(waiting);
    config->waitingPorts().push(7);
    config->waitingPorts().push(waiting);

    // Apart from the automatic port, which has nothing to delete in the settings, every removal
    // deletes the port's own entry and its entry in the disabled list, whether or not it was
    // disabled.
    const struct {
        SHORT id;
        HRESULT hr;
        std::vector<std::string> writes;
        std::vector<RequestedEvent> events;
        bool gone;
    } cases[] = {
        {stopped, S_OK, {"delete COM1", "deleteDisabled COM1"}, {listChanged(stopped)}, true},
        {disabled, S_OK, {"delete COM2", "deleteDisabled COM2"}, {listChanged(disabled)}, true},
        {automatic, S_OK, {}, {listChanged(automatic)}, true},
        {waiting, S_OK, {"delete COM4", "deleteDisabled COM4"}, {listChanged(waiting)}, true},
        // Pending disable, stopped (with no components to remove), then gone.
        {running,
         S_OK,
         {"delete COM5", "deleteDisabled COM5"},
         {listChanged(running), statusChanged(running), listChanged(running)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(config->Remove(c.id), c.hr);
        EXPECT_EQ(settings.takeWrites(), c.writes);
        // The whole sequence is compared, so for the running port a status event that came before
        // the first list event would fail the row.
        EXPECT_EQ(server->take(), c.events);
        Rc::Pointer<ItemPortConfig> item = config->FindPortItem(c.id);
        EXPECT_EQ(item.isNull(), c.gone);
    }
    EXPECT_EQ(config->waitingPorts().count(), 1u) << "every occurrence of the waiting port went";
    EXPECT_EQ(config->Remove(stopped), E_FAIL) << "gone already";
}

TEST_F(PortConfig, GetPortNamesAnswersTheSettingsListsNotThePortMap)
{
    // This port is in the map but in neither settings list, so it would show up below if the names
    // were taken from the map.
    addPort(u"COM9", u"", true);
    {
        std::lock_guard guard(settings.lock);
        // Deliberately not in alphabetical order: ALL_PORTS must return the names in the order the
        // settings give them.
        settings.portNames = {"COM2", "COM1"};
        settings.disabled = {"COM1"};
    }
    const auto read = [&](enPortStateType type) {
        Com::Ref<IEnumTovikNames> names;
        EXPECT_EQ(config->GetPortNames(type, &names), S_OK);
        std::vector<std::u16string> out;
        BSTR name = nullptr;
        // The check of names keeps a failed GetPortNames from being followed by a call through
        // null. Any answer other than S_OK ends the loop.
        while (names && names->Next(1, &name, nullptr) == S_OK) {
            // The text is copied into the vector before the string, which the caller owns, is
            // freed.
            out.emplace_back(name);
            SysFreeString(name);
        }
        return out;
    };
    EXPECT_EQ(read(ALL_PORTS), (std::vector<std::u16string>{u"COM2", u"COM1"}));
    EXPECT_EQ(read(DISABLED_PORTS), (std::vector<std::u16string>{u"COM1"}));
}

TEST_F(PortConfig, StorePortItemAndErasePortAndTheEndpointMap)
{
    storePort(10, u"COM30001", portConfigRunning);
    storePort(11, u"COM30002", portConfigRunning);
    Rc::Pointer<ItemPortConfig> other = Rc::Heap<ItemPortConfig>::create();
    EXPECT_EQ(config->StorePortItem(other, 10), E_FAIL) << "an id in use";
    // The refused item has no name, so the old name shows that the first item was not replaced.
    EXPECT_EQ(nameOf(10), u"COM30001") << "the map unchanged";

    EXPECT_TRUE(config->RememberEndpoint(0xA, 10));
    EXPECT_FALSE(config->RememberEndpoint(0xA, 11)) << "only a new key";
    EXPECT_TRUE(config->RememberEndpoint(0xB, 11));
    // Endpoints are not checked against the configured ports, so the endpoint map can name a port
    // that does not exist.
    EXPECT_TRUE(config->RememberEndpoint(0xC, 12)); // a port that is not configured
    SHORT id = -7;
    EXPECT_TRUE(config->FindPortByEndpoint(0xA, &id));
    EXPECT_EQ(id, 10);
    id = -7;
    EXPECT_FALSE(config->FindPortByEndpoint(0xD, &id));
    EXPECT_EQ(id, -7);

    EXPECT_EQ(config->ErasePort(99), E_FAIL);
    EXPECT_TRUE(server->take().empty());
    // Erasing a port clears its endpoint as well and announces the change; for the unknown id 99
    // above there was neither an effect nor an event.
    EXPECT_EQ(config->ErasePort(11), S_OK);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{listChanged(11)});
    EXPECT_FALSE(config->FindPortByEndpoint(0xB, &id)) << "its endpoint went with it";

    storePort(13, u"COM1", portConfigStopped);
    // At this point the ports are 10 and 13, and the endpoints are 0xA for 10 and 0xC for 12. Port
    // 10 goes and is reported, 13 has no endpoint and stays, and both endpoints are dropped, even
    // the one without a port.
    EXPECT_EQ(config->RemoveAllTcpPorts(), std::vector<SHORT>{10}) << "12 was never there";
    EXPECT_FALSE(config->FindPortByEndpoint(0xA, &id));
    EXPECT_FALSE(config->FindPortByEndpoint(0xC, &id));
    EXPECT_EQ(count(), 1);
    // Unlike ErasePort, this removal requests no events; the returned ids are the only word of
    // what went.
    EXPECT_TRUE(server->take().empty());
    EXPECT_TRUE(config->RemovePortItem(13));
    EXPECT_FALSE(config->RemovePortItem(13));
}

TEST_F(PortConfig, PhonesAndPortsAreCheckedBeforeTheyAreConnected)
{
    const auto port = makeObject<CTestPort>();
    const auto phone = makeObject<CTestPhone>();
    const auto notAPhone = makeObject<CTestComponent>();
    ITovikComponent* portComponent = port.get();
    ITovikComponent* phoneComponent = phone.get();
    // The two operations take the same arguments and must make the same checks, so one loop body
    // covers both through a member pointer.
    for (auto operation : {&CTovikPortConfig::ConnectPhoneToPort, &CTovikPortConfig::DisconnectPhoneFromPort}) {
        EXPECT_EQ(((*config).*operation)(nullptr, phoneComponent), E_POINTER);
        EXPECT_EQ(((*config).*operation)(portComponent, nullptr), E_POINTER);
        // The object is a component but lacks the phone interface, so the call stops at the
        // interface query and never reaches a phone.
        EXPECT_EQ(((*config).*operation)(portComponent, notAPhone.get()), E_NOINTERFACE);
        EXPECT_EQ(((*config).*operation)(portComponent, phoneComponent), E_NOTIMPL) << "the phone's answer";
    }
    EXPECT_EQ(config->AdviseCookieEvents(1, portComponent), E_NOINTERFACE) << "no connection point container";
    EXPECT_EQ(config->AdviseCookieEvents(1, nullptr), E_POINTER);
    config->NotifyPortPresent(u"COM1"); // unknown: nothing happens
    EXPECT_TRUE(server->take().empty());
}

TEST_F(PortConfig, CookieEventsAreAdvisedOnThePortsConnectionPointOnly)
{
    const auto source = makeObject<CTestCookieSource>();
    // Port 10 is not configured here; the id given to AdviseCookieEvents is not looked up before
    // the connection is made.
    EXPECT_EQ(config->AdviseCookieEvents(10, source.get()), S_OK);
    EXPECT_EQ(source->sinks(), 1) << "one connection of the port configuration";
    const auto other = makeObject<CTestOtherSource>();
    EXPECT_EQ(config->AdviseCookieEvents(10, other.get()), CONNECT_E_NOCONNECTION) << "no such connection point";
}

TEST(PortConfigObject, TraceLinesAndTheSerialCommKey)
{
    {
        TraceMessages trace;
        platform::devices::removeSerialCommKey();
        // The object is a temporary that dies at the end of this statement, so both its
        // construction and its release are traced before the comparison.
        makeObject<CTovikPortConfig>();
        EXPECT_EQ(trace.messages, (std::vector<std::string>{"    FinalConstruct ServerListPortConfigs",
                                                            "    FinalRelease ServerListPortConfigs"}));
    }
    // Each check makes a new object because the key is looked for while the object is being made.
    // It must be absent here and present two lines on.
    EXPECT_FALSE(makeObject<CTovikPortConfig>()->serialCommKeyOpen());
    platform::devices::installSerialCommKey();
    EXPECT_TRUE(makeObject<CTovikPortConfig>()->serialCommKeyOpen());
    // The key outlives this test unless it is removed, and other tests would then find it.
    platform::devices::removeSerialCommKey();
}

TEST(PortConfigObject, InterfacesNameAndCategory)
{
    const auto config = makeObject<CTovikPortConfig>();
    CComBSTR name;
    EXPECT_EQ(config->get_Name(&name.m_str), S_OK);
    EXPECT_EQ(name.view(), u"ListPortConfigs");
    IUnknown* unknown = static_cast<ITovikComponent*>(config.get());
    void* one = nullptr;
    void* two = nullptr;
    void* three = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_ITovikPortConfig, &one), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_ITovikPortConfig2, &two), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_ITovikPortConfig3, &three), S_OK);
    // All three queries give the same address, so a pointer to the third version also serves
    // callers that know only the first.
    EXPECT_EQ(one, two);
    EXPECT_EQ(two, three) << "one pointer for the three";
    // Each successful QueryInterface added a reference, and the raw pointers do not give it back
    // by themselves.
    for (void* p : {one, two, three}) {
        static_cast<IUnknown*>(p)->Release();
    }
    for (const IID* iid :
         {&IID_IPortConfigCookieEvent, &IID_IOutgoingPortConfig, &IID_IFindPortIdByUid, &IID_IThreadDebug}) {
        Com::Ref<IUnknown> found;
        EXPECT_EQ(unknown->QueryInterface(*iid, reinterpret_cast<void**>(&found)), S_OK);
    }
    EXPECT_EQ(config->Start(), S_OK);
    EXPECT_EQ(config->Stop(), S_OK);
    EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, static_cast<enPhoneMode>(0), 1), S_OK);
    EXPECT_EQ(config->Enable(1), E_FAIL) << "unknown";
    EXPECT_EQ(config->StartPort(1), E_FAIL);
    enComponentCat category = accNone;
    EXPECT_EQ(config->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accServer);
}

TEST(WaitingPortQueueTable, DuplicatesOrderAndEmpty)
{
    WaitingPortQueue queue;
    SHORT id = -7;
    EXPECT_FALSE(queue.popFront(id));
    EXPECT_EQ(id, -7);
    for (SHORT pushed : {5, 6, 5, 7, 5}) {
        queue.push(pushed);
    }
    EXPECT_EQ(queue.count(), 5u) << "duplicates stay";
    // From 5, 6, 5, 7, 5 this takes all three fives and leaves 6 and 7 in their order. The unknown
    // 42 on the next line changes nothing.
    queue.remove(5);
    queue.remove(42);
    EXPECT_EQ(queue.count(), 2u);
    EXPECT_TRUE(queue.popFront(id));
    EXPECT_EQ(id, 6);
    EXPECT_TRUE(queue.popFront(id));
    EXPECT_EQ(id, 7);
    // An empty queue answers false and leaves the caller's id alone, as the first check with -7
    // showed.
    EXPECT_FALSE(queue.popFront(id));
    EXPECT_EQ(queue.count(), 0u);
}

TEST(ItemPortConfigStates, NamesAsATable)
{
    const struct {
        int32_t state;
        const char* name;
    } cases[] = {
        {1, "portConfigStopped"},  {2, "portConfigRunning"},      {4, "portConfigPendingDisable"},
        {8, "portConfigDisabled"}, {16, "portConfigWaitForPort"}, {0, "portConfigUNKNOWN"},
        {3, "portConfigUNKNOWN"},  {32, "portConfigUNKNOWN"},     {-1, "portConfigUNKNOWN"},
    };
    // Each state is a single bit, but the names are matched by the whole value: 3 is stopped and
    // running together and has no name.
    for (const auto& c : cases) {
        EXPECT_STREQ(ItemPortConfig::stateName(static_cast<enPortConfigStatus>(c.state)), c.name) << c.state;
    }
    Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
    EXPECT_EQ(item->portId, -1);
    EXPECT_EQ(item->state.load(), portConfigStopped);
    EXPECT_EQ(item->socket, -1);
    // A new item's label is null rather than empty, so code that reads it must cope with null.
    EXPECT_EQ(item->label.m_str, nullptr);
}

TEST(PortConfigWiring, TheStartUpMakesItAndTheRegistryHandsItOut)
{
    ASSERT_EQ(serverModule.Init(ServerObjectMap(), nullptr), S_OK);
    ASSERT_EQ(serverModule.CreateServerComponent(CLSID_TovikResources), S_OK);
    ASSERT_EQ(serverModule.CreateServerComponent(CLSID_TovikPortConfig), S_OK);
    {
        // This block gives up all its references before the module releases its components, so the
        // test itself keeps none of them alive.
        Com::Ref<ITovikPortConfig> keepAlive;
        CTovikPortConfig* object = serverModule.GetPortConfigObject(keepAlive);
        ASSERT_NE(object, nullptr);
        Com::Ref<ITovikResources> registry;
        ASSERT_NE(serverModule.GetResources(registry), nullptr);
        // The registry must hand out the very object the module holds, not a second port
        // configuration with tables of its own.
        Com::Ref<ITovikPortConfig> handedOut;
        ASSERT_EQ(registry->GetITovikPortConfig(&handedOut), S_OK);
        EXPECT_EQ(handedOut.get(), static_cast<ITovikPortConfig*>(object));
    }
    serverModule.ReleaseServerComponents();
    CoResumeClassObjects();
    Com::Ref<ITovikPortConfig> none;
    EXPECT_EQ(serverModule.GetPortConfigObject(none), nullptr);
}

// Lookups, labels, AddByServer and Remove from several threads: every name ends up configured
// once, and the ids of the survivors are distinct.
TEST_F(PortConfig, TheTablesHoldUnderConcurrentUse)
{
    constexpr int threads = 6;
    constexpr int names = 20;
    onThreads(threads, [&](int t) {
        for (int n = 0; n < names; ++n) {
            // Twenty names from COMA to COMT, the same for all six threads, so they compete for
            // each one.
            const std::u16string name = u"COM" + std::u16string(1, char16_t(u'A' + n));
            SHORT id = 0;
            config->AddByServer(CComBSTR(name), CComBSTR(u""), 38400, &id, false);
            SHORT found = 0;
            // Another thread may remove the port between any two of these calls, so results inside
            // the threads are not checked. The state is judged only after they are done.
            if (config->GetPortIdByPortName(CComBSTR(name), &found) == S_OK) {
                config->SetPortLabel(found, CComBSTR(u"thread " + std::u16string(1, char16_t(u'0' + t))));
                CComBSTR label;
                config->GetPortLabel(found, &label.m_str);
                // Only the first thread removes, and only every second name: COMA, COMC and so on.
                // A slower thread may add such a name again, so which of them survive differs from
                // run to run.
                if (t == 0 && n % 2 == 0) {
                    config->Remove(found); // may be refused when another thread removed it
                }
            }
            SHORT total = 0;
            config->get_Count(&total);
        }
    });
    Com::Ref<IEnumTovikHandles> handles;
    SHORT n = 0;
    ASSERT_EQ(config->GetPortIds(&handles, &n), S_OK);
    std::set<std::u16string> seen;
    std::vector<SHORT> ids(static_cast<size_t>(n));
    ULONG fetched = 0;
    // With no ports the enumerator was never filled and Next would answer E_FAIL.
    if (n > 0) {
        ASSERT_EQ(handles->Next(static_cast<ULONG>(n), ids.data(), &fetched), S_OK);
    }
    for (SHORT id : ids) {
        EXPECT_TRUE(seen.insert(nameOf(id)).second) << "one port per name";
    }
    for (int n2 = 0; n2 < names; ++n2) {
        SHORT id = 0;
        const std::u16string name = u"COM" + std::u16string(1, char16_t(u'A' + n2));
        // Which names survived is open, but the lookup by name and the list of ids must agree
        // about each of them.
        EXPECT_EQ(config->GetPortIdByPortName(CComBSTR(name), &id) == S_OK, seen.count(name) == 1);
    }
}

// Concurrent Adds of one name (in either case): while one Add's entry is in the map (seen from
// inside its label's save), no other entry of that name may be there.
TEST_F(PortConfig, ConcurrentAddsOfOneNameNeverBothEnterIt)
{
    std::atomic<int> most{0};
    // Runs inside Add while the label is being saved. The entry is already in the map then, and
    // the failing start has not yet taken it out, so this is the moment when a second entry of the
    // same name could be seen.
    settings.onSaveLabel = [&] {
        int same = 0;
        // Six threads with a hundred Adds each use at most 600 ids, 10000 to 10599, so a range of
        // 700 covers every entry there can be.
        for (SHORT id = 10000; id < 10000 + 700; ++id) {
            Rc::Pointer<ItemPortConfig> item = config->FindPortItem(id);
            if (item && (item->physicalName.view() == u"COM1" || item->physicalName.view() == u"com1")) {
                ++same;
            }
        }
        int seen = most.load();
        // Keeps the largest number seen by any thread. A failed exchange loads the current value
        // into seen, so the loop ends once another thread has stored a number at least as large.
        while (same > seen && !most.compare_exchange_weak(seen, same)) {
        }
    };
    constexpr int threads = 6;
    onThreads(threads, [&](int t) {
        for (int n = 0; n < 100; ++n) {
            SHORT id = 0;
            config->Add(CComBSTR(t % 2 == 0 ? u"COM1" : u"com1"), CComBSTR(u"x"), 9600, &id);
        }
    });
    // Exactly 1 proves two things: no second entry was seen, and the callback did run and find the
    // entry, since otherwise the value would still be 0.
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(count(), 0) << "without a component factory no port starts";
}

} // namespace TovikPortConfigTest_test
