// The download agent in process, created by ProgID from its registered library, for a port whose
// phone component runs on the serial-port component with a simulated phone linked as COM7: a
// backup into a compound file, a restore with the right, a wrong and a malformed programming
// code, a download of two files (bytes in order, programmer first, progress to 100), an
// unreadable file, a port without a phone, Stop from a sink and between operations, a second
// operation while one runs, and the events on both interfaces.
#include "../TovikDownloadAgent.h"
#include "AgentProcessSupport.h"
#include "AgentSinks.h"

#include "packet/ComponentLibrary.h"
#include "packet/PhoneProtocol.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/DownloadAgent.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "storage/Storage.h"
#include "storage/tests/StorageTestSupport.h"
#include "win32/Errors.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace DownloadAgentTest_test {

using namespace Zelk::Outside;
using ZelkTest::query;
using Bytes = std::vector<uint8_t>;

// The one id the Host answers with a phone. A test that needs a port without one gives the agent
// portId + 1, which is 5.
constexpr SHORT portId = 4;

// The server as the agent and the phone see it: its registry answers the phone of portId.
class Host : public CComObjectRootEx<CComMultiThreadModel>,
             public ContractStubs::ServerMethods,
             public ContractStubs::ServerInternalMethods,
             public ContractStubs::ResourcesMethods {
public:
    BEGIN_COM_MAP(Host)
    COM_INTERFACE_ENTRY(ITovikServer)
    COM_INTERFACE_ENTRY(ITovikServerInternal)
    COM_INTERFACE_ENTRY(ITovikResources)
    END_COM_MAP()

    HRESULT GetITovikResources(ITovikResources** out) override
    {
        *out = static_cast<ITovikResources*>(this);
        // The caller receives a reference of its own and releases it later, so the count must rise
        // before the pointer is handed out.
        GetUnknown()->AddRef();
        return S_OK;
    }
    // An id without a phone gets S_OK with a null pointer, not an error code, so success alone
    // does not tell the caller that there is a phone. Otherwise QueryInterface adds the reference
    // the caller then owns.
    HRESULT GetPhoneByPortId(SHORT id, ITovikPhone** out) override
    {
        *out = nullptr;
        if (id != portId || !phone) {
            return S_OK;
        }
        return phone->QueryInterface(out);
    }
    HRESULT RequestEvent(enServerEvent, SHORT, SHORT) override { return S_OK; }

    // Filled by start() and emptied in TearDown. Host and phone refer to each other while it is
    // set, and neither count would reach zero if it stayed.
    Com::Ref<ITovikComponent> phone;
};

// One event as the sinks saw it: which interface and method, and its arguments.
enum class Call { OnEvent, OnStatus, OnComplete, OnError };
using Event = std::tuple<Call, LONG, LONG, LONG>;

// Puts the calls of both interfaces into a single list in order of arrival, so a test can check
// the order across the interfaces. OnEvent keeps its first two arguments and OnStatus its first
// three; the rest are dropped.
class Sink : public CComObjectRootEx<CComMultiThreadModel>, public AgentTest::UnusedAgentEvents {
public:
    BEGIN_COM_MAP(Sink)
    COM_INTERFACE_ENTRY(ITovikDownloadEvents)
    COM_INTERFACE_ENTRY(ITovikDownloadEvents3)
    END_COM_MAP()

    HRESULT OnEvent(LONG code, LONG value, LONG, LONG, LONG, LONG) override
    {
        return add({Call::OnEvent, code, value, 0});
    }
    HRESULT OnStatus(LONG kind, LONG value, LONG percent, LONG, LONG) override
    {
        // Recorded before the hook runs. When the hook stops the agent, the progress that
        // triggered it is therefore already in the list, and the stop test expects it as the last
        // record.
        add({Call::OnStatus, kind, value, percent});
        if (onStatus) {
            onStatus(kind, percent);
        }
        return S_OK;
    }
    HRESULT OnComplete() override { return add({Call::OnComplete, 0, 0, 0}); }
    HRESULT OnError(LONG code, LONG value) override { return add({Call::OnError, code, value, 0}); }

    HRESULT add(Event event)
    {
        events.add(event);
        return S_OK;
    }
    // The percents of the progress events of that kind, in order.
    std::vector<LONG> percents(LONG kind)
    {
        // Works on the records gathered so far, so call it after the operation has ended, or the
        // sequence may lack its last steps.
        std::vector<LONG> result;
        for (const auto& [call, k, value, percent] : events.records()) {
            if (call == Call::OnStatus && k == kind) {
                result.push_back(percent);
            }
        }
        return result;
    }

    ZelkTest::Recorder<Event> events;
    std::function<void(LONG, LONG)> onStatus; // set before the operation starts
};

// The end of a successful operation on both interfaces, and of a failed one.
std::vector<Event> doneEvents(LONG doneKind)
{
    // Meant for comparison with ending(): the status with 100 percent, then event 113, then
    // OnComplete, in this order. Fields a call does not use are 0, as the Sink's methods fill
    // them.
    return {{Call::OnStatus, doneKind, 0, 100}, {Call::OnEvent, 113, 0, 0}, {Call::OnComplete, 0, 0, 0}};
}

Bytes pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Since 7 * 256 is a multiple of 256, the first two terms alone would repeat every 256
        // bytes. The third term shifts each such stretch by one: with seed 1, byte 0 is 1, byte 1
        // is 8 and byte 256 is 2. Data moved by 256 bytes thus no longer compares equal.
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// SetUp registers the libraries and fills the simulated phone, then each test calls start() to
// build and connect the components before it uses nv or download. Operations report through the
// sink, so tests start one, wait on the recorded events and only then look at the phone's memory
// or the storage. A test that runs several operations notes the record count before each and
// passes it as `from`.
class DownloadAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() creates the components by ProgID and newFileList() by class id, so the
        // registration has to come first.
        for (const char* library :
             {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY, ZELK_DOWNLOADAGENT_LIBRARY, ZELK_DOWNLOADFILELIST_LIBRARY}) {
            ASSERT_EQ(registerLibraryFile(library, true), S_OK) << library;
        }
        auto& memory = com7.phone().memory();
        memory.setItem(550, PhoneMemory::makeItem({0x08, 0x3A, 0x45, 0x01, 0x23}));
        memory.setItem(1943, PhoneMemory::makeItem({0xEF, 0xCD, 0xAB, 0x89}));
        memory.setItem(0, PhoneMemory::makeItem({0x78, 0x56, 0x34, 0x12}));
        for (uint16_t id = 3000; id < 3040; ++id) { // more than one list answer holds
            // The seed is the low byte of the id, from 184 for item 3000 to 223 for item 3039, so
            // no two of these items hold the same bytes and a mix-up between them shows.
            memory.setItem(id, PhoneMemory::makeItem(pattern(128, static_cast<uint8_t>(id))));
        }
        // Taken once all 43 items are set. The backup is compared with this copy, and the restore
        // must bring the phone back to it.
        original = memory.items();
    }
    void TearDown() override
    {
        // The agent stops first, because an operation still under way uses the phone, and the
        // phone uses the port. The null checks cover a start() that failed early or was not
        // called.
        if (agent) {
            EXPECT_EQ(agent->Stop(), S_OK);
        }
        for (auto& [point, cookie] : points) {
            point->Unadvise(cookie);
        }
        if (phone) {
            phone->Stop();
        }
        if (port) {
            port->Stop();
        }
        host->phone = nullptr; // the phone holds the host as its server
    }

    // The port and phone on COM7 with the phone ready in `mode`, and the agent with both sinks.
    void start(enPhoneMode mode = modeDiagnostic, SHORT agentPort = portId)
    {
        // Set before the phone component connects, since the wait for readiness below expects this
        // very mode in the status.
        com7.phone().setMode(mode);
        port = ZelkTest::createComponent(u"Brevanta.TovikSerialPort.1");
        phone = ZelkTest::createComponent(u"Brevanta.TovikPhone.1");
        agent = ZelkTest::createComponent(u"Brevanta.TovikDownloadAgent.1");
        ASSERT_TRUE(port && phone && agent);
        // The agent finds its phone through the host's GetPhoneByPortId, so this has to be in
        // place before an operation starts.
        host->phone = phone;
        for (ITovikComponent* c : {phone.get(), port.get(), agent.get()}) {
            ASSERT_EQ(c->put_Server(host.get()), S_OK);
            // Only the agent gets agentPort. With portId + 1 the phone still becomes ready under
            // 4, while the agent asks the host for 5 and receives a null phone.
            ASSERT_EQ(c->put_PortId(c == agent.get() ? agentPort : portId), S_OK);
            ASSERT_EQ(c->Start(), S_OK);
        }
        Com::OwnedBstr name(SysAllocString(u"COM7"));
        ASSERT_EQ(query<ITovikPort>(port.get())->PortOpen(name.get()), S_OK);
        Com::Ref<IConnectionPoint> cookiePoint;
        ASSERT_EQ(
            query<IConnectionPointContainer>(port.get())->FindConnectionPoint(IID_IPortConfigCookieEvent, &cookiePoint),
            S_OK);
        DWORD cookie = 0;
        // Advised before ConnectToPort and SetPortId, so that the ready status they lead to cannot
        // pass before the recorder listens.
        ASSERT_EQ(cookiePoint->Advise(status->GetUnknown(), &cookie), S_OK);
        points.emplace_back(cookiePoint, cookie);
        ASSERT_EQ(query<ITovikPhone>(phone.get())->ConnectToPort(port.get()), S_OK);
        query<IPortIdentity>(port.get())->SetPortId(portId);
        // Holds the test back until the phone has reported ready, so no operation meets a phone
        // that is still connecting.
        ASSERT_TRUE(status->calls.waitFor({phoneStatusReady, mode, portId}));

        for (const IID& iid : {IID_ITovikDownloadEvents, IID_ITovikDownloadEvents3}) {
            Com::Ref<IConnectionPoint> point;
            ASSERT_EQ(query<IConnectionPointContainer>(agent.get())->FindConnectionPoint(iid, &point), S_OK);
            // The same sink object is advised on both connection points. Each cookie is valid only
            // for the point that issued it, so the two are stored as a pair for Unadvise.
            ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
            points.emplace_back(point, cookie);
        }
        // Two interfaces of one agent object: Backup, Restore and Stop are called through the
        // first, SetOption and StartDownload through the second.
        nv = query<ITovikDownloadAgent>(agent.get());
        download = query<ITovikDownloadAgent3>(agent.get());
        ASSERT_TRUE(nv && download);
    }

    static Com::Ref<IDownloadFileList> newFileList()
    {
        Com::Ref<IDownloadFileList> list;
        // The ASSERT macros work only in functions that return void, so a failure is noted with
        // EXPECT and the caller checks the returned pointer.
        EXPECT_EQ(CoCreateInstance(CLSID_DownloadFileList, nullptr, CLSCTX_ALL, COM_IID_OUT(&list)), S_OK);
        return list;
    }

    Com::Ref<IStorage> newStorage(const std::string& name)
    {
        Com::Ref<IStorage> storage;
        EXPECT_EQ(StgCreateDocfile(folder.windows(name).c_str(), StorageTest::createMode, 0, &storage), S_OK);
        return storage;
    }

    // Waits for the last event of an operation: OnComplete or OnError on the third interface.
    bool waitForEnd(size_t from = 0)
    {
        // True means the operation has ended, not that it succeeded: an OnError after `from`
        // counts as well. A test that needs success also compares ending().
        return sink->events.waitFor({Call::OnComplete, 0, 0, 0}, from) || !failures(from).empty();
    }
    std::vector<Event> failures(size_t from = 0)
    {
        std::vector<Event> result;
        const auto all = sink->events.records();
        // `from` is an index into the whole record. With the record count taken before an
        // operation, failures of earlier operations stay out of the result.
        for (size_t i = from; i < all.size(); ++i) {
            if (std::get<0>(all[i]) == Call::OnError) {
                result.push_back(all[i]);
            }
        }
        return result;
    }
    // The last three events: how the operation ended.
    std::vector<Event> ending()
    {
        const auto all = sink->events.records();
        // The minimum keeps the start iterator inside the list: with two records it steps back
        // two, with none it yields an empty result.
        return std::vector<Event>(all.end() - std::min<ptrdiff_t>(3, static_cast<ptrdiff_t>(all.size())), all.end());
    }
    // Waits for the failure of the operation whose events begin after the first `from`.
    void waitForError(LONG id, LONG failedKind, size_t from = 0)
    {
        // OnError is the last of the three failure events, so once it is recorded the two before
        // it are there too and ending() can be checked.
        ASSERT_TRUE(sink->events.waitFor({Call::OnError, 103, id, 0}, from));
        const auto end = ending();
        // Has to be an ASSERT, because the lines below index three elements.
        ASSERT_EQ(end.size(), 3u);
        EXPECT_EQ(std::get<0>(end[0]), Call::OnStatus);
        EXPECT_EQ(std::get<1>(end[0]), failedKind);
        EXPECT_EQ(std::get<2>(end[0]), id);
        EXPECT_EQ(end[1], (Event{Call::OnEvent, 103, id, 0}));
        EXPECT_EQ(end[2], (Event{Call::OnError, 103, id, 0}));
    }

    // Members are destroyed in reverse order of declaration, so the folder and the simulated port
    // outlive the components declared after them.
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    SimulatedComPort com7{"COM7", {0x11223344, 5, modeDiagnostic}};
    std::map<uint16_t, PhoneMemory::Item> original;
    Com::Ref<CComObject<Host>> host = ZelkTest::makeObject<Host>();
    Com::Ref<CComObject<ZelkTest::RecordingCookieSink>> status = ZelkTest::makeObject<ZelkTest::RecordingCookieSink>();
    Com::Ref<CComObject<Sink>> sink = ZelkTest::makeObject<Sink>();
    Com::Ref<ITovikComponent> port;
    Com::Ref<ITovikComponent> phone;
    Com::Ref<ITovikComponent> agent;
    Com::Ref<ITovikDownloadAgent> nv;
    Com::Ref<ITovikDownloadAgent3> download;
    // Each advised connection point with its cookie, gathered by start() and undone in TearDown.
    std::vector<std::pair<Com::Ref<IConnectionPoint>, DWORD>> points;
    // The programming code under which the restore test expects the simulated phone to accept
    // writes.
    Com::OwnedBstr code{SysAllocString(u"472619")};
};

// A percent sequence as the agent promises it: from 0 to 100, whole, rising, each once.
void expectProgress(const std::vector<LONG>& percents)
{
    // front() and back() are undefined on an empty vector, so this check must end the function.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    for (size_t i = 1; i < percents.size(); ++i) {
        // Strictly greater, so a repeated percent fails too: 0, 10, 10, 100 is reported at index
        // 2.
        EXPECT_GT(percents[i], percents[i - 1]) << "at " << i;
    }
}

TEST_F(DownloadAgent, ABackupWritesOneStreamPerItemAndEndsOnBothInterfaces)
{
    start();
    const auto storage = newStorage("backup.kvb");
    ASSERT_EQ(nv->Backup(storage.get(), code.get()), S_OK);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(ending(), doneEvents(agentStatusNvDone));
    expectProgress(sink->percents(agentStatusNvProgress));

    const auto elements = StorageTest::elements(storage.get());
    // Equal counts, together with the check of each item below, rule out additional streams in the
    // storage.
    ASSERT_EQ(elements.size(), original.size());
    for (const auto& [id, item] : original) {
        const std::string name = AgentTest::itemName(id);
        // Widens the name char by char, which is right only for ASCII names.
        const std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(StorageTest::readStream(storage.get(), wide.c_str()), std::string(item.begin(), item.end())) << name;
    }
}

TEST_F(DownloadAgent, ARestorePutsTheItemsBackOnlyUnderTheRightCode)
{
    start();
    const auto storage = newStorage("backup.kvb");
    ASSERT_EQ(nv->Backup(storage.get(), code.get()), S_OK);
    ASSERT_TRUE(waitForEnd());
    auto& memory = com7.phone().memory();
    // One item altered and one removed, so the restore has to both overwrite and recreate.
    // `changed` is the state the phone must keep through the refused attempts.
    memory.setItem(550, PhoneMemory::makeItem({0xFF}));
    memory.removeItem(3001);
    const auto changed = memory.items();

    // A wrong code: the phone refuses the first write and keeps what it holds.
    struct {
        const char16_t* code;
        uint64_t refused; // writes the phone saw and refused
    } wrong[] = {{u"000000", 1}, {u"12", 0}, {u"47261x", 0}};
    uint64_t refusedBefore = 0;
    for (const auto& w : wrong) {
        SCOPED_TRACE(std::string(w.code, w.code + std::char_traits<char16_t>::length(w.code)));
        const size_t from = sink->events.records().size();
        Com::OwnedBstr bad(SysAllocString(w.code));
        // Even a bad code is accepted at the call; the failure arrives later through the events.
        ASSERT_EQ(nv->Restore(storage.get(), bad.get(), 0, 0, 1), S_OK);
        waitForError(agentErrorBadCode, agentStatusNvFailed, from);
        EXPECT_EQ(failures(from).size(), 1u);
        EXPECT_EQ(memory.items(), changed);
        // The phone's counter runs on over the loop, so each round compares with the previous
        // total: 0 + 1 = 1, then 1 + 0 and again 1 + 0.
        EXPECT_EQ(memory.refusedWrites(), refusedBefore + w.refused);
        refusedBefore = memory.refusedWrites();
    }

    const size_t from = sink->events.records().size();
    ASSERT_EQ(nv->Restore(storage.get(), code.get(), 0, 0, 1), S_OK);
    // Without `from` the OnComplete of the backup above would satisfy this wait at once.
    ASSERT_TRUE(sink->events.waitFor({Call::OnComplete, 0, 0, 0}, from));
    EXPECT_EQ(ending(), doneEvents(agentStatusNvDone));
    EXPECT_EQ(memory.items(), original);
    // One write for each item, those that had not changed included; the refused attempt is not
    // among them.
    EXPECT_EQ(memory.writes().size(), original.size());
}

TEST_F(DownloadAgent, ARestoreOfAStorageWithoutItemsFailsAndLeavesThePhoneAlone)
{
    start();
    const auto storage = newStorage("empty.kvb");
    // A stream whose name is not an item's, so the storage is not empty and the agent has to tell
    // items from other streams.
    StorageTest::createStream(storage.get(), u"File_Version", "\x02\x00");
    ASSERT_EQ(nv->Restore(storage.get(), code.get(), 0, 0, 1), S_OK);
    waitForError(agentErrorNoNvItems, agentStatusNvFailed);
    EXPECT_TRUE(com7.phone().memory().writes().empty());
}

TEST_F(DownloadAgent, ADownloadSendsTheProgrammerThenTheBootImageByteForByte)
{
    start(modeDownload);
    // Three full blocks and a short one of 123 bytes, while the boot image fills one block
    // exactly, so both kinds of file end are sent. That makes five blocks, the least number of
    // progress steps expected below. Different seeds keep the files distinguishable.
    const Bytes programmer = pattern(3 * CTovikDownloadAgent::blockSize + 123, 1);
    const Bytes boot = pattern(CTovikDownloadAgent::blockSize, 99);
    folder.write("prog.mbn", std::string(programmer.begin(), programmer.end()));
    folder.write("boot.img", std::string(boot.begin(), boot.end()));
    Com::Ref<IDownloadFileList> list = newFileList();
    ASSERT_TRUE(list);
    Com::OwnedBstr bootPath(SysAllocString(folder.windows("boot.img").c_str()));
    Com::OwnedBstr programmerPath(SysAllocString(folder.windows("prog.mbn").c_str()));
    ASSERT_EQ(list->AddFile(19, bootPath.get()), S_OK); // added first, sent second
    // An entry without a path adds nothing to send: two images are expected from three entries.
    ASSERT_EQ(list->AddFile(22, nullptr), S_OK);
    ASSERT_EQ(list->AddFile(17, programmerPath.get()), S_OK);
    ASSERT_EQ(download->SetOption(10), S_OK);
    ASSERT_EQ(download->StartDownload(list.get(), 0, 1, code.get(), 0, 0, 0, 1, 0, 0), S_OK);
    list = nullptr; // the agent read it at the call
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(ending(), doneEvents(agentStatusDownloadDone));
    const auto percents = sink->percents(agentStatusDownloadProgress);
    expectProgress(percents);
    EXPECT_GE(percents.size(), 5u) << "one step for each block at least";

    const auto images = com7.phone().memory().images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].kind, 17);
    EXPECT_EQ(images[0].bytes, programmer);
    EXPECT_EQ(images[1].kind, 19);
    EXPECT_EQ(images[1].bytes, boot);
    EXPECT_EQ(com7.phone().memory().finishes(), 0u) << "finishing is the client's call";
}

// The first case lists a readable file before the missing one. The phone must still hold no image
// at the end, so the agent has to find the unreadable file before it sends anything.
TEST_F(DownloadAgent, AFileThatCannotBeReadOrAnEmptyListSendsNothing)
{
    start(modeDownload);
    folder.write("prog.mbn", "programmer");
    const struct {
        std::vector<std::pair<LONG, std::string>> files;
        LONG error;
    } cases[] = {
        {{{17, "prog.mbn"}, {19, "missing.img"}}, agentErrorFileUnreadable},
        {{}, agentErrorNoFiles},
        {{{22, ""}}, agentErrorNoFiles},
    };
    for (const auto& c : cases) {
        Com::Ref<IDownloadFileList> list = newFileList();
        ASSERT_TRUE(list);
        for (const auto& [kind, name] : c.files) {
            // An empty name stands for an entry with a null path, which leaves the last list with
            // an entry but no file to send.
            Com::OwnedBstr path(name.empty() ? nullptr : SysAllocString(folder.windows(name).c_str()));
            ASSERT_EQ(list->AddFile(kind, path.get()), S_OK);
        }
        const size_t from = sink->events.records().size();
        ASSERT_EQ(download->StartDownload(list.get(), 0, 0, code.get(), 0, 0, 0, 1, 0, 0), S_OK);
        waitForError(c.error, agentStatusDownloadFailed, from);
        EXPECT_EQ(failures(from).size(), 1u);
    }
    EXPECT_TRUE(com7.phone().memory().images().empty());
}

TEST_F(DownloadAgent, APortWithoutAPhoneFailsTheOperation)
{
    // The phone itself is connected and ready; only the agent's port id has no phone at the host.
    start(modeDiagnostic, portId + 1);
    const auto storage = newStorage("backup.kvb");
    ASSERT_EQ(nv->Backup(storage.get(), code.get()), S_OK);
    waitForError(agentErrorNoPhone, agentStatusNvFailed);
    EXPECT_TRUE(StorageTest::elements(storage.get()).empty());
}

TEST_F(DownloadAgent, NullArgumentsAreRefusedAtTheCall)
{
    start();
    EXPECT_EQ(nv->Backup(nullptr, code.get()), E_POINTER);
    EXPECT_EQ(nv->Restore(nullptr, code.get(), 0, 0, 1), E_POINTER);
    EXPECT_EQ(download->StartDownload(nullptr, 0, 0, code.get(), 0, 0, 0, 1, 0, 0), E_POINTER);
    // A call refused by its return value must not report through the events as well.
    EXPECT_TRUE(sink->events.records().empty());
}

TEST_F(DownloadAgent, StopEndsTheOperationWithoutAFurtherEventAndTheNextOneRuns)
{
    start(modeDownload);
    // With 40 equal blocks the fourth brings the progress to exactly 10 percent (4 * 100 / 40),
    // the value awaited below.
    const Bytes image = pattern(40 * CTovikDownloadAgent::blockSize, 5);
    folder.write("prog.mbn", std::string(image.begin(), image.end()));
    Com::Ref<IDownloadFileList> list = newFileList();
    ASSERT_TRUE(list);
    Com::OwnedBstr path(SysAllocString(folder.windows("prog.mbn").c_str()));
    ASSERT_EQ(list->AddFile(17, path.get()), S_OK);
    // The sink stops the agent when the download has made some progress, from the agent's thread.
    std::atomic<bool> stopped{false};
    sink->onStatus = [&](LONG kind, LONG percent) {
        // exchange lets only the first progress of 10 or more call Stop. The flag is atomic
        // because the agent's thread sets it and the test's thread reads it.
        if (kind == agentStatusDownloadProgress && percent >= 10 && !stopped.exchange(true)) {
            nv->Stop();
        }
    };
    ASSERT_EQ(download->StartDownload(list.get(), 0, 0, code.get(), 0, 0, 0, 1, 0, 0), S_OK);
    // The sink records before it calls the hook, so this wait can end before the hook's own Stop.
    // Either order works, because the Stop below returns only after the agent's thread, and with
    // it the hook, has finished.
    ASSERT_TRUE(sink->events.waitFor({Call::OnStatus, agentStatusDownloadProgress, 0, 10}));
    ASSERT_EQ(nv->Stop(), S_OK); // waits for the thread
    const auto afterStop = sink->events.records();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(std::get<3>(afterStop.back()), 10) << "nothing after the progress that stopped it";
    for (const auto& [call, kind, value, percent] : afterStop) {
        EXPECT_TRUE(call == Call::OnStatus && kind == agentStatusDownloadProgress) << "no end event";
    }
    const auto images = com7.phone().memory().images();
    ASSERT_EQ(images.size(), 1u);
    // The phone keeps the part it received, which must be shorter than the file.
    EXPECT_LT(images[0].bytes.size(), image.size());

    // A Stop without an operation changes nothing; the agent takes the next one.
    EXPECT_EQ(nv->Stop(), S_OK);
    // Cleared while no operation runs, since the agent's thread reads it. The lambda refers to
    // locals of this test, and the sink outlives them.
    sink->onStatus = nullptr;
    const size_t from = afterStop.size();
    ASSERT_EQ(download->StartDownload(list.get(), 0, 0, code.get(), 0, 0, 0, 1, 0, 0), S_OK);
    ASSERT_TRUE(sink->events.waitFor({Call::OnComplete, 0, 0, 0}, from));
    // back() picks the image of the second download, which must be whole despite the partial one
    // before it.
    EXPECT_EQ(com7.phone().memory().images().back().bytes, image);
}

TEST_F(DownloadAgent, ASecondOperationWhileOneRunsIsRefused)
{
    start();
    ZelkTest::HoldGate gate;
    // Holds the backup inside the phone's answer to the item list request until the gate opens,
    // then answers as the phone's memory would.
    com7.phone().setHandler(1, PhoneProtocol::commandNvList, [&](const Bytes& request) {
        gate.pass();
        return com7.phone().memory().answer(1, request);
    });
    const auto storage = newStorage("backup.kvb");
    ASSERT_EQ(nv->Backup(storage.get(), code.get()), S_OK);
    // Makes sure the backup is really under way, so the calls below meet a running operation and
    // not one that has yet to start or is already over.
    ASSERT_TRUE(gate.waitUntilInside());
    EXPECT_EQ(nv->Backup(storage.get(), code.get()), HRESULT_FROM_WIN32(ERROR_BUSY));
    EXPECT_EQ(nv->Restore(storage.get(), code.get(), 0, 0, 1), HRESULT_FROM_WIN32(ERROR_BUSY));
    gate.letGo();
    ASSERT_TRUE(waitForEnd());
    // The refused calls must leave the running backup undisturbed, so it still ends as a success.
    EXPECT_EQ(ending(), doneEvents(agentStatusNvDone));
}

} // namespace DownloadAgentTest_test
