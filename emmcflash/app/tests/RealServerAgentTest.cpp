// The download agent driver (Kessory) with the real server and agent: ZelkServer runs (started by
// the client's activation) with the serial-port, phone, agent and file-list libraries registered
// in the test's root, and this test plays the simulated phone on a pseudo-terminal linked as
// COM7. A client process of this test program creates the port and the phone on it, and its
// Kessory has the server create the agent for the port: an NV backup into the backup folder of the
// root, a restore with the right and with a wrong code (whose text comes from the program's
// Pellinor.so), a download of two files through a file list the client makes in its own process,
// and the agent's removal from the server's registry. The operations run back to back, as the
// program runs them: each one's late end events reach the client while the next one starts.
//
// The client is the role "kessory-client" of this test program, with the test's folder as its
// argument; it reports each answer to the test as a line.
#include "DispInfoDiskIntf.h"
#include "Kessory.h"
#include "KessoryStatus.h"
#include "OlefileListing.h"

#include "outside/downloadagent/tests/AgentProcessSupport.h"
#include "server/tests/ClientProcess.h"
#include "server/tests/ServerProcess.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "com/Apartment.h"
#include "ui/mfc/App.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace RealServerAgentTest_test {

using namespace Zelk::Outside;
using ServerTest::hex;
using ServerTest::say;
using Bytes = std::vector<uint8_t>;

// The programming code the phone takes, and the one every download sends.
constexpr char16_t rightCode[] = u"472619";

std::string utf8(const Lang::String& text)
{
    return platform::toUtf8(std::u16string(text.c_str()));
}

// Keeps the lines of an NV operation.
class KeptStatus final : public KessoryStatus {
public:
    void AddLine(const Lang::String& text) override { lines.push_back(text); }
    void SetRange() override {}
    void ResetProgress() override {}
    void SetPos(int32_t) override {}
    void StepIt() override {}

    // "<result> at <the driver's last percent>: <the wait's line>".
    std::string outcome(bool result, const Kessory& kessory) const
    {
        std::string waitLine = "no wait";
        for (const Lang::String& line : lines) {
            const std::string text = utf8(line);
            if (text.rfind("NV operation", 0) == 0) {
                waitLine = text;
            }
        }
        return std::to_string(result ? 1 : 0) + " at " + std::to_string(kessory.GetLastPercent()) + ": " + waitLine;
    }

    std::vector<Lang::String> lines;
};

// ---- The client's role ----

// The download with the program's arguments: the two files of the folder, not skipping the
// phone's finish. "<result> from <percent before> to <percent after>[: <error text>]".
std::string download(Kessory& kessory, const std::string& folder)
{
    CMutex mutex(FALSE, u"RealServerAgentTestResetMutex");
    CSingleLock lock(&mutex);
    CDeviceTable current;
    CDeviceTable snapshot;
    const HANDLE arrival = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const HANDLE update = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const std::vector<Lang::String> files = {platform::fromNative(folder + "/prog.mbn"),
                                             platform::fromNative(folder + "/boot.img")};
    const uint32_t before = kessory.GetLastPercent();
    Lang::String errorText;
    const bool result =
        kessory.DownloadFiles(files, true, nullptr, lock, current, snapshot, arrival, update, false, errorText);
    CloseHandle(arrival);
    CloseHandle(update);
    return std::to_string(result ? 1 : 0) + " from " + std::to_string(before) + " to " +
           std::to_string(kessory.GetLastPercent()) + (errorText.empty() ? "" : ": " + utf8(errorText));
}

int kessoryClientRole(const std::string& folder)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession("kessory");
    if (!session.server) {
        return 1;
    }
    ITovikServer* server = session.server.get();
    Com::Ref<ITovikComponent> port;
    Com::Ref<ITovikComponent> phone;
    // Counted: the agent's connection points may let go of the sinks after this role's reference.
    auto* kessory = new Kessory;
    // The agent's texts come from the Pellinor.so beside the program.
    kessory->m_programPath = platform::fromNative(ZELK_EMMCFLASH_PROGRAM);
    Lang::String backupPath;
    SHORT agentId = 0;
    ServerTest::serveCommands([&](char command) {
        switch (command) {
        case 'c': say("phone " + hex(AgentTest::createPortAndPhone(server, port, phone))); break;
        case 'a': {
            const HRESULT hr = kessory->CreateAgent(server, AgentTest::processPortId);
            agentId = kessory->GetAgentObjectId();
            say("agent " + hex(hr) + (agentId != 0 ? " made" : " none"));
            break;
        }
        case 'b': {
            KeptStatus status;
            const bool result = kessory->NvBackup(backupPath, nullptr, status, rightCode);
            say("backup " + status.outcome(result, *kessory));
            say(platform::toNative(backupPath.c_str()).path);
            break;
        }
        case 'r':
        case 'w': {
            KeptStatus status;
            const bool result = kessory->NvRestore(nullptr, status, command == 'r' ? rightCode : u"123456", backupPath);
            say("restore " + status.outcome(result, *kessory));
            break;
        }
        case 'd': {
            const std::string outcome = download(*kessory, folder);
            say("download " + outcome);
            break;
        }
        case 'x': {
            const HRESULT hr = kessory->DestroyAgent();
            Com::Ref<ITovikResources> registry;
            Com::Ref<ITovikComponent> component;
            HRESULT found = server->GetITovikResources(&registry);
            if (SUCCEEDED(found)) {
                found = registry->GetComponent(agentId, &component);
            }
            say("destroyed " + hex(hr) + (SUCCEEDED(found) && component ? " still registered" : " gone") +
                (kessory->GetAgentObjectId() == 0 ? "" : " still held"));
            break;
        }
        case 'u': say("unregistered " + hex(server->ClientUnregister(session.self))); break;
        default: say("unknown command"); break;
        }
    });
    kessory->InternalRelease();
    phone = nullptr;
    port = nullptr;
    return 0;
}
const ZelkTest::ChildRole kessoryClientEntry("kessory-client", kessoryClientRole);

// ---- The test's side ----

std::string hexOf(const PhoneMemory::Item& item)
{
    std::string text;
    char pair[3];
    for (const uint8_t byte : item) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(RealServerAgent, TheDriverBacksUpRestoresAndDownloadsThroughTheServersAgent)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    ASSERT_EQ(AgentTest::registerAgentServer(root), 0u);
    SimulatedComPort com7(AgentTest::processComName, {0xA1B2C3D4, 77, modeDiagnostic});
    auto& memory = com7.phone().memory();
    memory.setDeviceId(4321);
    // Item 550 holds the IMEI 490154203237518 in nibbles 3 to 17, which names the backup file.
    memory.setItem(550, PhoneMemory::makeItem({0x08, 0x4A, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81}));
    for (uint16_t id : {0, 1943, 4000}) {
        memory.setItem(id, PhoneMemory::makeItem({static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x5A}));
    }
    const auto original = memory.items();

    ServerTest::ClientProcess client("kessory-client", folder.native());
    const int32_t server = client.start({});
    ASSERT_GT(server, 0);
    EXPECT_EQ(client.command('c'), "phone 00000000");
    ASSERT_TRUE(client.waitForEvent("3:7:5")) << "the phone is ready";
    ASSERT_EQ(client.command('a'), "agent 00000000 made");

    // The backup: a new file in the backup folder, named from the phone's IMEI, whose device
    // storage is named from the phone's device id and holds one stream per item.
    EXPECT_EQ(client.command('b'), "backup 1 at 100: NV operation completed successfully");
    const std::string backup = client.answer();
    EXPECT_EQ(backup, root.path() + "/data/Brevanta/ZELK/NV Backup/IMEI_490154203237518.kvb");
    {
        std::vector<std::string> streams;
        std::vector<std::string> expected = {"00004321", "00004321/default"};
        for (const auto& [id, item] : original) {
            streams.push_back("00004321/default/" + AgentTest::itemName(id));
            expected.push_back(streams.back());
        }
        expected.push_back("File_Version");
        for (const auto& [id, item] : original) {
            expected.push_back("00004321/default/" + AgentTest::itemName(id) + "=" + hexOf(item));
        }
        EXPECT_EQ(EmmcFlashTest::olefileListing(backup, streams), expected);
    }

    // The phone's items change; the restore puts them back; a wrong code changes nothing and ends
    // with the agent's text for it.
    memory.setItem(550, PhoneMemory::makeItem({0xFF}));
    memory.setItem(4000, PhoneMemory::makeItem({0xEE, 0xEE}));
    EXPECT_EQ(client.command('r'), "restore 1 at 100: NV operation completed successfully");
    EXPECT_EQ(memory.items(), original);
    memory.setItem(1943, PhoneMemory::makeItem({0x01}));
    const auto changed = memory.items();
    EXPECT_EQ(client.command('w'),
              "restore 0 at 0: NV operation failed with error \"The phone refused the programming code.\"");
    EXPECT_EQ(memory.items(), changed);

    // The download: the phone in download mode receives exactly the two files, programmer first,
    // and is finished once.
    Bytes programmer(3 * ImageBlockMaxSize + 17, 0x3C);
    Bytes boot(5000);
    for (size_t i = 0; i < boot.size(); ++i) {
        boot[i] = static_cast<uint8_t>(i * 13);
    }
    for (size_t i = 0; i < programmer.size(); i += 7) {
        programmer[i] = static_cast<uint8_t>(i);
    }
    folder.write("prog.mbn", std::string(programmer.begin(), programmer.end()));
    folder.write("boot.img", std::string(boot.begin(), boot.end()));
    com7.phone().setMode(modeDownload);
    EXPECT_EQ(client.command('d'), "download 1 from 0 to 100");
    const auto images = memory.images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].kind, 17);
    EXPECT_EQ(images[0].bytes, programmer);
    EXPECT_EQ(images[1].kind, 19);
    EXPECT_EQ(images[1].bytes, boot);
    EXPECT_EQ(memory.finishes(), 1u);

    EXPECT_EQ(client.command('x'), "destroyed 00000000 gone");
    EXPECT_EQ(client.command('u'), "unregistered 00000000");
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
}

} // namespace RealServerAgentTest_test
