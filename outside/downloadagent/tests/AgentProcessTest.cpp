// The download agent in the real server: ZelkServer runs (started by the client's activation)
// with the serial-port, phone, agent and file-list libraries registered in the root, and this test
// plays the simulated phone on a pseudo-terminal linked as COM7. A client process creates the port,
// the phone and the agent through ComponentCreate, and the agent's events come back to it while it
// waits pumping messages: a backup into a compound file of the client (its storage crossing to the
// server), a restore with the right and a wrong code, a download of two files through a file list
// of the client's, and the agent's removal from the server's registry.
//
// The client is the role "agent-client" of this test program, with the test's folder as its
// argument; it reports each answer to the test as a line.
#include "../TovikDownloadAgent.h"
#include "AgentProcessSupport.h"
#include "AgentSinks.h"

#include "server/tests/ClientProcess.h"
#include "server/tests/ServerProcess.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/DownloadAgent.h"
#include "storage/Storage.h"
#include "storage/tests/StorageTestSupport.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Event.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace AgentProcessTest_test {

using namespace Zelk::Outside;
using ServerTest::hex;
using ServerTest::say;
using ZelkTest::query;
using Bytes = std::vector<uint8_t>;

// ---- The client's role ----

// Keeps how the running operation ended and signals the client's wait.
class EndSink : public CComObjectRootEx<CComMultiThreadModel>, public AgentTest::UnusedAgentEvents {
public:
    BEGIN_COM_MAP(EndSink)
    COM_INTERFACE_ENTRY(ITovikDownloadEvents)
    COM_INTERFACE_ENTRY(ITovikDownloadEvents3)
    END_COM_MAP()

    HRESULT OnEvent(LONG, LONG, LONG, LONG, LONG, LONG) override { return S_OK; }
    HRESULT OnStatus(LONG, LONG, LONG percent, LONG, LONG) override
    {
        std::lock_guard guard(lock);
        lastPercent = percent;
        return S_OK;
    }
    HRESULT OnComplete() override { return end("done"); }
    HRESULT OnError(LONG code, LONG value) override
    {
        return end("error " + std::to_string(code) + " " + std::to_string(value));
    }

    HRESULT end(const std::string& how)
    {
        std::lock_guard guard(lock);
        outcome = how;
        SetEvent(ended);
        return S_OK;
    }
    // Waits for the end, taking the thread's messages (the agent's calls among them); the outcome
    // and the last percent, or "timeout".
    std::string wait()
    {
        if (!AgentTest::waitTakingMessages(ended, std::chrono::seconds(60))) {
            return "timeout";
        }
        ResetEvent(ended);
        std::lock_guard guard(lock);
        return outcome + " at " + std::to_string(lastPercent);
    }

    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex lock;
    std::string outcome;   // guarded by lock
    LONG lastPercent = -1; // guarded by lock
};

// An NV operation on a new (backup) or existing (restore) compound file of the folder, committed
// after the end: "<call result> <outcome>".
std::string nvOperation(ITovikDownloadAgent* agent, EndSink* sink, const std::string& file, bool backup,
                        const char16_t* code)
{
    const std::u16string path = platform::fromNative(file);
    Com::Ref<IStorage> root;
    const HRESULT opened = backup
                               ? StgCreateDocfile(path.c_str(), StorageTest::createMode, 0, &root)
                               : StgOpenStorage(path.c_str(), nullptr, StorageTest::openWriteMode, nullptr, 0, &root);
    if (FAILED(opened)) {
        return "open " + hex(opened);
    }
    Com::OwnedBstr bstrCode(SysAllocString(code));
    const HRESULT hr =
        backup ? agent->Backup(root.get(), bstrCode.get()) : agent->Restore(root.get(), bstrCode.get(), 0, 0, 1);
    const std::string outcome = SUCCEEDED(hr) ? sink->wait() : "not started";
    root->Commit(0);
    return hex(hr) + " " + outcome;
}

int agentClientRole(const std::string& folder)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession("agent");
    if (!session.server) {
        return 1;
    }
    ITovikServer* server = session.server.get();
    Com::Ref<ITovikComponent> port;
    Com::Ref<ITovikComponent> phone;
    Com::Ref<ITovikComponent> agent;
    SHORT agentId = 0;
    std::vector<std::pair<Com::Ref<IConnectionPoint>, DWORD>> points;
    Com::Ref<CComObject<EndSink>> sink = ZelkTest::makeObject<EndSink>();
    ServerTest::serveCommands([&](char command) {
        switch (command) {
        case 'c': say("phone " + hex(AgentTest::createPortAndPhone(server, port, phone))); break;
        case 'a': {
            HRESULT hr = AgentTest::createComponent(server, u"Brevanta.TovikDownloadAgent.1", agent, &agentId);
            for (const IID& iid : {IID_ITovikDownloadEvents, IID_ITovikDownloadEvents3}) {
                Com::Ref<IConnectionPoint> point;
                DWORD cookie = 0;
                if (SUCCEEDED(hr)) {
                    hr = query<IConnectionPointContainer>(agent.get())->FindConnectionPoint(iid, &point);
                }
                if (SUCCEEDED(hr)) {
                    hr = point->Advise(sink->GetUnknown(), &cookie);
                    points.emplace_back(point, cookie);
                }
            }
            say("agent " + hex(hr) + " " + std::to_string(agentId));
            break;
        }
        case 'b':
            say("backup " + nvOperation(query<ITovikDownloadAgent>(agent.get()).get(), sink.get(),
                                        folder + "/backup.kvb", true, u"472619"));
            break;
        case 'r':
        case 'w':
            say("restore " + nvOperation(query<ITovikDownloadAgent>(agent.get()).get(), sink.get(),
                                         folder + "/backup.kvb", false, command == 'r' ? u"472619" : u"123456"));
            break;
        case 'd': {
            Com::Ref<IDownloadFileList> list;
            HRESULT hr = CoCreateInstance(CLSID_DownloadFileList, nullptr, CLSCTX_ALL, COM_IID_OUT(&list));
            for (const auto& [kind, name] : {std::pair<LONG, const char*>{17, "prog.mbn"}, {19, "boot.img"}}) {
                Com::OwnedBstr path(SysAllocString(platform::fromNative(folder + "/" + name).c_str()));
                if (SUCCEEDED(hr)) {
                    hr = list->AddFile(kind, path.get());
                }
            }
            const auto download = query<ITovikDownloadAgent3>(agent.get());
            Com::OwnedBstr code(SysAllocString(u"472619"));
            if (SUCCEEDED(hr)) {
                hr = download->SetOption(10);
            }
            if (SUCCEEDED(hr)) {
                hr = download->StartDownload(list.get(), 0, 1, code.get(), 0, 0, 0, 1, 0, 0);
            }
            list = nullptr;
            say("download " + hex(hr) + " " + (SUCCEEDED(hr) ? sink->wait() : "not started"));
            break;
        }
        case 'x': {
            HRESULT hr = query<ITovikDownloadAgent>(agent.get())->Stop();
            for (auto& [point, cookie] : points) {
                if (SUCCEEDED(hr)) {
                    hr = point->Unadvise(cookie);
                }
            }
            points.clear();
            agent = nullptr;
            if (SUCCEEDED(hr)) {
                hr = server->ComponentRemove(agentId);
            }
            Com::Ref<ITovikResources> registry;
            Com::Ref<ITovikComponent> gone;
            server->GetITovikResources(&registry);
            const HRESULT found = registry ? registry->GetComponent(agentId, &gone) : E_FAIL;
            say("removed " + hex(hr) + (gone ? " still registered" : " gone") + " " + (SUCCEEDED(found) ? "" : "-"));
            break;
        }
        case 'u': say("unregistered " + hex(server->ClientUnregister(session.self))); break;
        default: say("unknown command"); break;
        }
    });
    points.clear();
    agent = nullptr;
    phone = nullptr;
    port = nullptr;
    return 0;
}
const ZelkTest::ChildRole agentClientEntry("agent-client", agentClientRole);

// ---- The test's side ----

TEST(AgentProcess, BackupRestoreAndDownloadFromAClientProcessThroughTheServer)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    ASSERT_EQ(AgentTest::registerAgentServer(root), 0u);
    SimulatedComPort com7(AgentTest::processComName, {0xA1B2C3D4, 77, modeDiagnostic});
    auto& memory = com7.phone().memory();
    for (uint16_t id : {0, 550, 1943, 4000}) {
        memory.setItem(id, PhoneMemory::makeItem({static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x5A}));
    }
    const auto original = memory.items();

    ServerTest::ClientProcess client("agent-client", folder.native());
    const int32_t server = client.start({});
    ASSERT_GT(server, 0);
    EXPECT_EQ(client.command('c'), "phone 00000000");
    ASSERT_TRUE(client.waitForEvent("3:7:5")) << "the phone is ready";
    const std::string created = client.command('a');
    ASSERT_EQ(created.substr(0, 15), "agent 00000000 ");

    // The backup: one stream per item in the client's file, written by the server's agent.
    EXPECT_EQ(client.command('b'), "backup 00000000 done at 100");
    {
        Com::Ref<IStorage> file;
        ASSERT_EQ(
            StgOpenStorage(folder.windows("backup.kvb").c_str(), nullptr, StorageTest::openReadMode, nullptr, 0, &file),
            S_OK);
        EXPECT_EQ(StorageTest::elements(file.get()).size(), original.size());
        for (const auto& [id, item] : original) {
            const std::string name = AgentTest::itemName(id);
            EXPECT_EQ(StorageTest::readStream(file.get(), std::u16string(name.begin(), name.end()).c_str()),
                      std::string(item.begin(), item.end()))
                << name;
        }
    }

    // The phone's items change; a wrong code is refused, the right one puts them back.
    memory.setItem(550, PhoneMemory::makeItem({0xFF}));
    const auto changed = memory.items();
    EXPECT_EQ(client.command('w'), "restore 00000000 error 103 " + std::to_string(agentErrorBadCode) + " at 0");
    EXPECT_EQ(memory.items(), changed);
    EXPECT_EQ(client.command('r'), "restore 00000000 done at 100");
    EXPECT_EQ(memory.items(), original);

    // The download: the phone in download mode receives exactly the two files, programmer first.
    const Bytes programmer(3 * CTovikDownloadAgent::blockSize + 17, 0x3C);
    Bytes boot(5000);
    for (size_t i = 0; i < boot.size(); ++i) {
        boot[i] = static_cast<uint8_t>(i * 13);
    }
    folder.write("prog.mbn", std::string(programmer.begin(), programmer.end()));
    folder.write("boot.img", std::string(boot.begin(), boot.end()));
    com7.phone().setMode(modeDownload);
    EXPECT_EQ(client.command('d'), "download 00000000 done at 100");
    const auto images = memory.images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].kind, 17);
    EXPECT_EQ(images[0].bytes, programmer);
    EXPECT_EQ(images[1].kind, 19);
    EXPECT_EQ(images[1].bytes, boot);

    EXPECT_EQ(client.command('x'), "removed 00000000 gone -");
    EXPECT_EQ(client.command('u'), "unregistered 00000000");
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
}

} // namespace AgentProcessTest_test
