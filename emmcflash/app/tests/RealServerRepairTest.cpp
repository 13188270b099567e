// The repair with real processes: ZelkServer runs (started by the application's connection) with
// the serial-port, phone, agent and file-list libraries registered in the test's root, and this
// test plays a simulated phone in a diagnostic mode on a pseudo-terminal linked as COM9, which the
// server adds as a port of its own. The main dialog, headless in this process over the disk tree
// of the root (whose changes reach it as device notifications), runs the repair with the NV
// backup, the repair and the upgrade on and a raw program loaded: the phone is backed up into a
// new file, switched, sent the programmer and the boot image, and shows its eMMC as a new disk,
// which receives the image the batch build makes of the same program; the phone is reset, comes
// back ready, and its NV items are put back as they were before the programmer changed them.
//
// The second run has the phone's download mode show as another port (COM10): the server reports
// the move (event 14) while the phone settles, and the flow goes on there.
//
// The flow's fixed waits are shortened through its members; nothing here sleeps: the test waits
// on the server's events and the flow waits on its own.
#include "BatchImage.h"
#include "DialogTestSupport.h"
#include "DloadSwitch.h"
#include "SampleUSBStorageDlg.h"
#include "testing/server/ServerEventWaiter.h"

#include "outside/downloadagent/tests/AgentProcessSupport.h"
#include "server/tests/ServerProcess.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "devices/DiskEvents.h"
#include "devices/tests/DiskTreeFixture.h"
#include "testing/ScopedEnv.h"

#include "com/Apartment.h"
#include "com/ComError.h"
#include "com/rpc/RunFolder.h"
#include "contract/PhoneInterfaces.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace RealServerRepairTest_test {

using Zelk::Outside::PhoneMemory;
using Zelk::Outside::SimulatedComPort;
using ZelkTest::ServerEventWaiter;

using Bytes = std::vector<uint8_t>;

// The main dialog, with a look at the phone just before the image write.
class RepairDialog : public SampleUSBStorageDlg {
public:
    std::function<void()> beforeWrite;

protected:
    void WriteImageToDevice() override
    {
        if (beforeWrite) {
            beforeWrite();
        }
        SampleUSBStorageDlg::WriteImageToDevice();
    }
};

class RealServerRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root.path() + "/dev/serial");
        std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
        DevicesTest::buildTableTree(tree);
        for (size_t i = 0; i < programmer.size(); i += 7) {
            programmer[i] = static_cast<uint8_t>(i);
        }
        for (size_t i = 0; i < boot.size(); ++i) {
            boot[i] = static_cast<uint8_t>(i * 13);
        }
        folder.write("prog.mbn", std::string(programmer.begin(), programmer.end()));
        folder.write("boot.img", std::string(boot.begin(), boot.end()));
        folder.write("data.bin", EmmcFlashTest::smallRawData);
        folder.write("raw.xml", EmmcFlashTest::smallRawProgram);
        disks = std::make_unique<platform::devices::DiskEventSource>();

        ASSERT_EQ(AgentTest::registerAgentServer(root), 0u);
        // As in the program: one single-threaded apartment, which takes the server's calls (its
        // events) on this thread while it waits in a message loop.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        apartment = true;
        portControls = std::make_unique<PortControls::ClassRegistration>();
        ASSERT_TRUE(portControls->registered());
        app = std::make_unique<CSampleUSBStorageApp>(std::vector<std::string>{});
        app->SetRegistryKey(u"Brevanta");
        ASSERT_EQ(app->GetServerClient().Connect(u"ZelkEmmcFlash"), S_OK);
        server = app->GetServer();
        ASSERT_TRUE(server);
        const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
        ASSERT_FALSE(entries.empty());
        serverProcess = entries.front().process;
        recorder->Release(); // the reference the object was made with
        ASSERT_EQ(ZelkTest::query<IConnectionPointContainer>(server.get())
                      ->FindConnectionPoint(IID_ITovikServerEvents, &point),
                  S_OK);
        ASSERT_EQ(point->Advise(recorder.get(), &cookie), S_OK);
    }
    void TearDown() override
    {
        if (point) {
            EXPECT_EQ(point->Unadvise(cookie), S_OK);
            point = nullptr;
        }
        server = nullptr;
        if (serverProcess != 0) {
            // The last client's leaving stops the server.
            EXPECT_EQ(app->GetServerClient().Disconnect(), S_OK);
            EXPECT_TRUE(ServerTest::waitForProcessEnd(serverProcess));
        }
        app.reset();
        portControls.reset();
        if (apartment) {
            CoUninitialize();
        }
    }

    // The phone: its device id, the IMEI that names its backup file, a few items, and its eMMC,
    // which the programmer shows once it runs (and whose NV item 4000 it wipes meanwhile).
    void preparePhone(SimulatedComPort& com)
    {
        PhoneMemory& memory = com.phone().memory();
        memory.setDeviceId(4321);
        memory.setItem(550, PhoneMemory::makeItem({0x08, 0x4A, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81}));
        for (uint16_t id : {0, 1943, 4000}) {
            memory.setItem(id, PhoneMemory::makeItem({static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x5A}));
        }
        original = memory.items();
        com.phone().presentEmmcOnFinish(
            tree.path(), emmc, [&memory](const std::string&) { memory.setItem(4000, PhoneMemory::makeItem({0xEE})); });
    }

    // The port that event 14 reported the phone moved to from `from`; 0 before.
    SHORT movedTo(SHORT from) const
    {
        for (const ServerEventWaiter::Event& e : recorder->events()) {
            if (e.event == serverEventUpdatePhonePortStatus && e.portId == from) {
                return e.data;
            }
        }
        return 0;
    }

    enPhoneMode modeOn(SHORT port) const
    {
        enPhoneMode mode = modeNone;
        try {
            PhoneOnPort(server.get(), port)->get_PhoneMode(&mode);
        } catch (const _com_error&) {
        }
        return mode;
    }

    // The repair as a person starts it on the dialog showing COM9; the status log it leaves.
    std::u16string repair(SHORT port, uint32_t settleMs)
    {
        app->WriteProfileString(u"Init", u"Port", u"COM9");
        RepairDialog dialog;
        EXPECT_TRUE(dialog.Create(IDD_SAMPLEUSBSTORAGE_DIALOG, nullptr));
        const HWND window = dialog.m_hWnd;
        EXPECT_TRUE(recorder->pumpUntil([&] { return dialog.m_portView.GetPortState() == 3; })) << "a phone online";
        CheckDlgButton(window, IDC_REPAIR, BST_CHECKED);
        CheckDlgButton(window, IDC_UPGRADE, BST_CHECKED);
        CheckDlgButton(window, IDC_NV_BACKUP, BST_CHECKED);
        SetDlgItemTextW(window, IDC_FLASH_PROGRAMMER, u"prog.mbn");
        SetDlgItemTextW(window, IDC_BOOT_IMAGE, u"boot.img");
        dialog.m_strSearchPath1 = CString(platform::fromUtf8(folder.native("") + "/").c_str());
        dialog.LoadRawProgram(platform::fromUtf8(folder.native("raw.xml")));
        dialog.m_firstArrivalTimeout = 60000;
        dialog.m_lingerTime = 1000;
        dialog.m_switchSettleTime = settleMs;
        // The phone component learns the phone's download mode at its next probe, which the
        // unshortened waits always leave time for: the reset after the write asks for it.
        dialog.beforeWrite = [&] {
            const SHORT now = movedTo(port) != 0 ? movedTo(port) : port;
            EXPECT_TRUE(recorder->pumpUntil([&] { return modeOn(now) == modeDownload; }));
            const int row = dialog.m_deviceList.GetSelectionMark();
            if (row >= 0 && size_t(row) < dialog.GetDeviceTable().size()) {
                writtenPath = platform::toUtf8(
                    std::u16string(static_cast<LPCTSTR>(dialog.GetDeviceTable()[size_t(row)]->m_strDevicePath)));
            }
        };
        EmmcFlashTest::command(window, IDC_DOWNLOAD);
        const std::u16string log = EmmcFlashTest::itemText(window, IDC_STATUS_LOG);
        dialog.DestroyWindow();
        return log;
    }

    // What every repair leaves: the backup, the two images and one finish, the disk holding the
    // batch build's image, the phone reset and its items as before.
    void expectRepaired(SimulatedComPort& com, const std::u16string& log)
    {
        SCOPED_TRACE(platform::toUtf8(log));
        EXPECT_TRUE(
            std::filesystem::is_regular_file(root.path() + "/data/Brevanta/ZELK/NV Backup/IMEI_490154203237518.kvb"));
        PhoneMemory& memory = com.phone().memory();
        std::vector<std::pair<int, Bytes>> received; // the programmer (17), then the boot image (19)
        for (const PhoneMemory::Image& image : memory.images()) {
            received.emplace_back(image.kind, image.bytes);
        }
        EXPECT_TRUE(received == (std::vector<std::pair<int, Bytes>>{{17, programmer}, {19, boot}}));
        EXPECT_EQ(memory.finishes(), 1u);
        EXPECT_EQ(writtenPath, std::filesystem::canonical(tree.at("dev/sdm")).string()) << "the phone's disk";
        EXPECT_EQ(EmmcFlashTest::firstFileDifference(
                      tree.at("dev/sdm"),
                      EmmcFlashTest::batchImage(folder.native("raw.xml"), folder.native("built.img"), "1G")),
                  -1);
        EXPECT_EQ(com.phone().identity().mode, modeDiagnostic) << "reset";
        EXPECT_EQ(memory.items(), original) << "restored";
        EXPECT_NE(log.find(u"Download completed - no errors detected"), std::u16string::npos);
    }

    ZelkTest::StateRoot root;
    // The server that the connection starts takes its root from the environment.
    ZelkTest::ScopedEnv rootForServer{"ZELK_ROOT", root.path()};
    DevicesTest::DiskTree tree{root.path() + "/disks"};
    // The phone's eMMC: 1 GiB, the smallest size of a batch build, on USB.
    const DevicesTest::DiskTree::DiskSpec emmc{
        "sdm",   "pci0000:00/0000:00:14.0/usb3/3-4/3-4:1.0/host24/target24:0:0/24:0:0:0",
        "8:201", uint64_t(1) << 21,
        512,     true,
        false,   "Brevanta",
        "eMMC",  "",
        "",      ""};
    ZelkTest::TempFolder folder;
    Bytes programmer = Bytes(3 * ImageBlockMaxSize + 17, 0x3C);
    Bytes boot = Bytes(5000);
    std::unique_ptr<platform::devices::DiskEventSource> disks;
    bool apartment = false;
    std::unique_ptr<PortControls::ClassRegistration> portControls;
    std::unique_ptr<CSampleUSBStorageApp> app;
    Com::Ref<ITovikServer> server;
    pid_t serverProcess = 0;
    Com::Ref<ServerEventWaiter> recorder{new ServerEventWaiter};
    Com::Ref<IConnectionPoint> point;
    DWORD cookie = 0;
    std::map<uint16_t, PhoneMemory::Item> original;
    std::unique_ptr<platform::ui::ScriptedUser> user = uitest::strictUser(); // no message box is expected
    // The device path of the row selected for the write.
    std::string writtenPath;
};

TEST_F(RealServerRepair, ThePhoneIsBackedUpSwitchedWrittenResetAndRestored)
{
    SimulatedComPort com9("COM9", {0x12345678, 4242, modeDiagnostic}, "Brevanta USB Diag Port", true);
    preparePhone(com9);
    const SHORT port = recorder->waitForReadyPort();
    ASSERT_NE(port, 0);
    const std::u16string log = repair(port, 1000);
    expectRepaired(com9, log);
    EXPECT_EQ(movedTo(port), 0);
}

TEST_F(RealServerRepair, APhoneWhoseDownloadModeIsAnotherPortIsFollowedThere)
{
    SimulatedComPort com9("COM9", {0x12345678, 4242, modeDiagnostic}, "Brevanta USB Diag Port", true);
    preparePhone(com9);
    com9.moveWhenSwitched("COM10");
    const SHORT port = recorder->waitForReadyPort();
    ASSERT_NE(port, 0);
    // The server knows the phone by the cookie it gave it, which it reads again on the new port.
    ASSERT_TRUE(com9.phone().cookie().waitForWrites(1, std::chrono::milliseconds(ZelkTest::generousMs)));
    // The settle time as the flow has it: the move is reported within it.
    const std::u16string log = repair(port, 5000);
    const SHORT now = movedTo(port);
    EXPECT_NE(now, 0) << "event 14";
    EXPECT_NE(now, port);
    expectRepaired(com9, log);
    EXPECT_EQ(modeOn(now), modeDiagnostic) << "ready again on its new port";
}

} // namespace RealServerRepairTest_test
