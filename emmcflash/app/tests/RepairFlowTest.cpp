// The repair flow of the main dialog in process: the dialog runs modally over the disk tree, with
// a scripted download agent, a phone of the test's own and the manual clock. The scripted user
// acts each time the dialog's thread goes idle, which in the flow is inside one of its waits: the
// steps after the start move the clock on, attach disks and report the phone's move there.
#include "RepairFlow.h"
#include "BatchImage.h"
#include "DialogTestSupport.h"
#include "FakeAgent.h"
#include "PandryDialog.h"
#include "PandryResource.h"
#include "SampleUSBStorageDlg.h"
#include "ZelkServerClient.h"

#include "devices/tests/DiskTreeFixture.h"
#include "win32/sync/Event.h"
#include "win32/sync/Mutex.h"
#include "win32/sync/TimerClock.h"
#include "win32/windows/Message.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace RepairFlowTest_test {

using EmmcFlashTest::CallLog;
using EmmcFlashTest::DialogFixture;
using EmmcFlashTest::ScriptedAgent;
using platform::ui::ScriptedUser;

namespace fs = std::filesystem;

constexpr SHORT phonePort = 7;
constexpr SHORT movedPort = 9;

// A phone on a port: its mode and status, the switch request, and the modules of the agent's
// tests (NV, streaming download, and the reset). Everything it is asked is recorded in the shared log.
class FlowPhone final : public ContractStubs::PhoneMethods,
                        public ContractStubs::ComponentMethods,
                        public ContractStubs::PacketTransportMethods {
public:
    FlowPhone(CallLog& log, SHORT port) : m_log(log), m_port(port), m_modules(log)
    {
        m_modules.onReset = [this](USHORT value) {
            m_log.add("phone " + std::to_string(m_port) + " reset " + std::to_string(value));
            if (mode == modeDownload) {
                mode = modeAfterReset;
            }
        };
    }

    enPhoneMode mode = modeDiagnostic;
    enPhoneStatus status = phoneStatusReady;
    // The mode a reset leaves the phone in.
    enPhoneMode modeAfterReset = modeDiagnostic;
    HRESULT putResult = S_OK;
    HRESULT sendResult = S_OK;
    // The mode the switch request leaves, also when it fails.
    enPhoneMode modeAfterRequest = modeDownload;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikPhone) {
            *object = static_cast<ITovikPhone*>(this);
        } else if (iid == IID_ITovikComponent) {
            *object = static_cast<ITovikComponent*>(this);
        } else if (iid == IID_IPacketTransport) {
            *object = static_cast<IPacketTransport*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT get_PortId(SHORT* port) override
    {
        *port = m_port;
        return S_OK;
    }
    HRESULT get_PhoneStatus(enPhoneStatus* value) override
    {
        *value = status;
        return S_OK;
    }
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        *value = mode;
        return S_OK;
    }
    HRESULT put_PhoneMode(enPhoneMode value) override
    {
        m_log.add("phone " + std::to_string(m_port) + " mode " + std::to_string(value));
        if (SUCCEEDED(putResult)) {
            mode = value;
        }
        return putResult;
    }
    HRESULT SendPacket(ULONG length, const BYTE* request, LONG kind, LONG, ULONG timeoutMs, ULONG*, BYTE*) override
    {
        char text[64];
        snprintf(text, sizeof text, "phone %d packet %u %02X %d %u", m_port, length, request[0], kind, timeoutMs);
        m_log.add(text);
        if (length == 1 && request[0] == 0x3A && (SUCCEEDED(sendResult) || modeAfterRequest == modeDownload)) {
            mode = modeAfterRequest;
        }
        return sendResult;
    }
    HRESULT GetPhoneModule(enPhoneModule, LONG, ITovikPhoneModule** module) override
    {
        *module = &m_modules;
        return S_OK;
    }

private:
    CallLog& m_log;
    SHORT m_port;
    EmmcFlashTest::FakeModule m_modules;
};

// The main dialog over the test's server; a test may put its own operation in the repair's place.
class FlowDialog : public SampleUSBStorageDlg {
public:
    explicit FlowDialog(ITovikServer* server) : m_server(server) {}

    std::function<void(FlowDialog&)> operation;
    bool running = false;
    bool ran = false;

protected:
    Com::Ref<ITovikServer> GetServer() const override { return Com::Ref<ITovikServer>(m_server); }
    void RepairPhone() override
    {
        running = true;
        if (operation) {
            operation(*this);
        } else {
            SampleUSBStorageDlg::RepairPhone();
        }
        running = false;
        ran = true;
    }

private:
    ITovikServer* m_server;
};

const std::string& imageBytes = EmmcFlashTest::smallRawData;

std::string readAt(const std::string& path, uint64_t offset, size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), std::streamsize(length));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// Whether another holder takes the enumeration mutex at once (a thread of its own: the mutex is
// recursive for the thread that holds it).
bool enumerationLockIsFree()
{
    bool taken = false;
    std::thread other([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, enumerationMutexName);
        if (mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0) {
            taken = true;
            ReleaseMutex(mutex);
        }
        if (mutex) {
            CloseHandle(mutex);
        }
    });
    other.join();
    return taken;
}

class RepairFlow : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        installedClock.emplace(clock);
        DevicesTest::buildTableTree(tree);
        folder.write("data.bin", imageBytes);
        folder.write("raw.xml", EmmcFlashTest::smallRawProgram);
        folder.write("ULVANE.HEX", "programmer");
        folder.write("boot.mbn", "boot image");
        agentServer.phones[phonePort] = &phone;
        agent.waitForScript = true;
        agent.script = {[](ScriptedAgent& a) { a.sink()->OnEvent(113, 0, 0, 0, 0, 0); }};
        PortMoveMap().clear();
        ResetEvent(PortMoveEvent());
    }
    void TearDown() override
    {
        agent.join();
        installedClock.reset();
        DialogFixture::TearDown();
    }

    std::string node(const std::string& name) const { return tree.at("dev/" + name); }

    // A removable USB disk of 2 MiB that shows up during the flow.
    void attachDisk(const std::string& name, int host) const
    {
        const std::string usb = "pci0000:00/0000:00:14.0/usb3/3-" + std::to_string(host) + "/3-" +
                                std::to_string(host) + ":1.0/host2" + std::to_string(host) + "/target2" +
                                std::to_string(host) + ":0:0/2" + std::to_string(host) + ":0:0:0";
        tree.addDisk(
            {name, usb, "8:" + std::to_string(200 + host), 4096, 512, true, false, "Brevanta", "eMMC", "", "", ""});
    }

    // The dialog as a person leaves it before the start: repair on, the check boxes given, the
    // files' texts, the search folder and the plan loaded.
    ScriptedUser::Step prepare(FlowDialog& dialog, bool nvBackup, bool upgrade)
    {
        return ScriptedUser::look([&dialog, nvBackup, upgrade, this](HWND window) {
            CheckDlgButton(window, IDC_REPAIR, BST_CHECKED);
            CheckDlgButton(window, IDC_UPGRADE, upgrade ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(window, IDC_NV_BACKUP, nvBackup ? BST_CHECKED : BST_UNCHECKED);
            SetDlgItemTextW(window, IDC_FLASH_PROGRAMMER, programmerText.c_str());
            SetDlgItemTextW(window, IDC_BOOT_IMAGE, bootText.c_str());
            dialog.m_strSearchPath1 = CString(platform::fromUtf8(folder.native("") + "/").c_str());
            dialog.LoadRawProgram(platform::fromUtf8(folder.native("raw.xml")));
            dialog.m_firstArrivalTimeout = 60000;
            dialog.m_lingerTime = 10000;
        });
    }
    // The start command, handled once the step is over.
    static ScriptedUser::Step start()
    {
        return ScriptedUser::look(
            [](HWND window) { PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_DOWNLOAD, BN_CLICKED), 0); });
    }
    // Moves the clock on (and wakes the dialog's wait, so that the next step follows).
    ScriptedUser::Step tick(int64_t milliseconds, std::function<void(HWND)> also = {})
    {
        return ScriptedUser::look([this, milliseconds, also](HWND window) {
            clock->advance(milliseconds);
            if (also) {
                also(window);
            }
            PostMessageW(window, WM_NULL, 0, 0);
        });
    }
    // A disk interface arrival as the notification brings it.
    static void arrive(HWND window, const std::string& path)
    {
        const std::u16string name = platform::fromUtf8(path);
        std::vector<uint8_t> buffer(
            std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W),
                     offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(char16_t)),
            0);
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
        record->dbcc_size = DWORD(buffer.size());
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_classguid = GUID_DEVINTERFACE_DISK;
        std::copy(name.begin(), name.end(), reinterpret_cast<char16_t*>(record->dbcc_name));
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(buffer.data()));
    }
    // A phone online switched: the settle time passes, the phone's disk arrives, the linger
    // time passes.
    std::vector<ScriptedUser::Step> settleArriveAndLinger()
    {
        return {tick(5000), // the settle time after the switch
                tick(0,
                     [this](HWND window) {
                         attachDisk("sdm", 1);
                         arrive(window, node("sdm"));
                     }),
                tick(10000)}; // the linger time
    }
    // The flow's steps between the start and the close, which checks that the flow is over.
    void run(FlowDialog& dialog, std::vector<ScriptedUser::Step> during, bool nvBackup = true, bool upgrade = true)
    {
        std::vector<ScriptedUser::Step> steps{prepare(dialog, nvBackup, upgrade), start()};
        steps.insert(steps.end(), during.begin(), during.end());
        steps.push_back(ScriptedUser::look([&dialog, this](HWND window) {
            finalLog = statusLog(window);
            EXPECT_TRUE(dialog.ran);
            EXPECT_FALSE(dialog.running) << "the flow waits for more than its steps";
        }));
        steps.push_back(ScriptedUser::click(IDOK));
        user->expectDialog(steps);
        for (const std::u16string& box : boxes) {
            user->expectMessageBox(IDOK, box);
        }
        boxes.clear();
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(enumerationLockIsFree());
    }
    std::vector<std::string> agentCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : agent.calls()) {
            if (call.starts_with("Backup") || call.starts_with("Restore") || call.starts_with("StartDownload")) {
                calls.push_back(call.substr(0, call.find(' ')));
            }
        }
        return calls;
    }
    std::vector<std::string> phoneCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : log.calls()) {
            if (call.starts_with("phone ")) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    static std::u16string statusLog(HWND window) { return EmmcFlashTest::itemText(window, IDC_STATUS_LOG); }

    // The texts of the two files' edits as prepare() fills them.
    std::u16string programmerText = u"  C:\\Phones\\Tools\\ULVANE.HEX  ";
    std::u16string bootText = u"boot.mbn";
    // The message boxes the next run shows, in order (each answered OK).
    std::vector<std::u16string> boxes;
    // The status log as the flow left it.
    std::u16string finalLog;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::optional<platform::ScopedTimerClock> installedClock;
    DevicesTest::DiskTree tree{root.path() + "/disks"};
    ZelkTest::TempFolder folder;
    EmmcFlashTest::RecordingControlClass portView{PortControls::CLSID_TovikPortView};
    EmmcFlashTest::RecordingControlClass portList{PortControls::CLSID_TovikPortList};
    CallLog log;
    ScriptedAgent agent;
    EmmcFlashTest::FileListClass fileLists{log};
    EmmcFlashTest::AgentServer agentServer{log, agent};
    FlowPhone phone{log, phonePort};
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

TEST(FindFilesOnSearchPaths, EachNameInTheFirstFolderThatHoldsIt)
{
    ZelkTest::TempFolder first;
    ZelkTest::TempFolder second;
    first.write("prog.hex", "1");
    second.write("prog.hex", "2");
    second.write("boot.mbn", "3");
    fs::create_directory(first.native("boot.mbn")); // a folder of that name is no file
    // Names written where case does not count: one file of the name in another case is taken,
    // two are refused; the exact name wins over them.
    second.write("ULVANE.HEX", "4");
    first.write("Twin.mbn", "5");
    first.write("TWIN.MBN", "6");
    second.write("Pair.bin", "7");
    second.write("pair.bin", "8");
    const Lang::String a = platform::fromUtf8(first.native("") + "/");
    const Lang::String b = platform::fromUtf8(second.native("") + "/");
    struct Case {
        std::vector<Lang::String> names;
        bool found;
        std::vector<Lang::String> paths;
        Lang::String missing;
        std::vector<Lang::String> ambiguous;
    };
    const Case cases[] = {
        {{u"prog.hex", u"boot.mbn"}, true, {a + u"prog.hex", b + u"boot.mbn"}, u"", {}},
        // Only a name's file name and extension count.
        {{u"D:\\elsewhere\\boot.mbn", u"/x/prog.hex"}, true, {b + u"boot.mbn", a + u"prog.hex"}, u"", {}},
        {{u"prog.hex", u"none.bin", u"boot.mbn"}, false, {a + u"prog.hex"}, u"none.bin", {}},
        {{}, true, {}, u"", {}},
        {{u"ulvane.hex", u"BOOT.MBN"}, true, {b + u"ULVANE.HEX", b + u"boot.mbn"}, u"", {}},
        {{u"pair.bin"}, true, {b + u"pair.bin"}, u"", {}},
        {{u"prog.hex", u"twin.mbn"}, false, {a + u"prog.hex"}, u"twin.mbn", {a + u"TWIN.MBN", a + u"Twin.mbn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.missing));
        Lang::String missing;
        std::vector<Lang::String> found{u"left over"};
        std::vector<Lang::String> ambiguous;
        EXPECT_EQ(FindFilesOnSearchPaths(c.names, {a, b}, missing, found, &ambiguous), c.found);
        EXPECT_EQ(found, c.paths);
        EXPECT_EQ(missing, c.missing);
        std::sort(ambiguous.begin(), ambiguous.end());
        EXPECT_EQ(ambiguous, c.ambiguous);
    }
}

TEST_F(RepairFlow, PortsWithoutAPhoneToRepairEndAtOnce)
{
    struct Case {
        LONG state;
        std::u16string message;
    };
    const Case cases[] = {
        {4, u"The port is currently not available.  \nPlease enable the port in configuration application first. "},
        {1, u"Port does not contain a Phone in Download Mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EmmcFlashTest::RecordingPortControl::script().state = c.state;
        FlowDialog dialog(&agentServer);
        boxes = {c.message};
        run(dialog, {});
        EXPECT_TRUE(agent.calls().empty());
        EXPECT_TRUE(phoneCalls().empty());
    }
}

TEST_F(RepairFlow, AFileFoundOnNoSearchPathIsNamed)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    fs::remove(folder.native("boot.mbn"));
    FlowDialog dialog(&agentServer);
    boxes = {u"Could not find file boot.mbn on any search path"};
    run(dialog, {});
    // The programmer (a full path with blanks around it) was found by its name before.
    EXPECT_TRUE(agent.calls().empty());
}

// A file text that names no file, a name that two files in other cases match, and an agent the
// server would not make each end the flow with their message before anything reaches the phone.
TEST_F(RepairFlow, AFlawFoundBeforeTheDownloadEndsTheFlowWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::u16string message;
    };
    const Case cases[] = {
        {"a folder for the programmer", [this] { programmerText = u"C:\\Phones\\Tools\\"; },
         u"Invalid flash programmer filename"},
        {"blanks for the boot image", [this] { bootText = u"  "; }, u"Invalid boot image filename"},
        {"the agent refused", [this] { agentServer.createResult = E_ACCESSDENIED; },
         u"CreateAgent failed (0x80070005)"},
        // The last case: it leaves the folder so.
        {"two boot images in other cases",
         [this] {
             fs::remove(folder.native("boot.mbn"));
             folder.write("BOOT.MBN", "boot image");
             folder.write("Boot.mbn", "boot image");
         },
         u"File boot.mbn is ambiguous: "},
    };
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        FlowDialog dialog(&agentServer);
        boxes = {c.message};
        run(dialog, {});
        EXPECT_TRUE(agentCalls().empty());
        EXPECT_TRUE(phoneCalls().empty());
        programmerText = u"  C:\\Phones\\Tools\\ULVANE.HEX  ";
        bootText = u"boot.mbn";
        agentServer.createResult = S_OK;
    }
}

// A phone online with the NV backup asked for: backup, switch, settle, download, the new disk
// written, reset, and the restore once the phone is ready again.
TEST_F(RepairFlow, APhoneOnlineIsBackedUpSwitchedWrittenResetAndRestored)
{
    FlowDialog dialog(&agentServer);
    run(dialog, settleArriveAndLinger());
    EXPECT_EQ(agentCalls(), (std::vector<std::string>{"Backup", "StartDownload", "Restore"}));
    EXPECT_EQ(phoneCalls(),
              (std::vector<std::string>{"phone 7 mode 4", "phone 7 packet 1 3A 1 1000", "phone 7 reset 65535"}));
    EXPECT_EQ(readAt(node("sdm"), 40 * 512, imageBytes.size()), imageBytes);
    EXPECT_EQ(phone.mode, modeDiagnostic);
    // The programmer's text (a full path with blanks around it) was searched by its name.
    const size_t begin = finalLog.find(u"Begin download to port COM7 using files:");
    ASSERT_NE(begin, std::u16string::npos);
    EXPECT_EQ(finalLog.find(platform::fromUtf8(folder.native("ULVANE.HEX")), begin) < finalLog.find(u"boot.mbn", begin),
              true);
}

// The agent backed the phone up, but the file could not be saved (its folder went away while the
// phone was read, as a card pulled or a failing disk does): the backup failed, and the repair
// stops before the phone is switched or anything downloaded or written.
TEST_F(RepairFlow, ABackupThatCouldNotBeSavedStopsTheRepairBeforeTheSwitch)
{
    const std::string backups = root.path() + "/data/Brevanta/ZELK/NV Backup";
    agent.script = {[backups](ScriptedAgent& a) {
        fs::remove_all(backups);
        a.sink()->OnEvent(113, 0, 0, 0, 0, 0);
    }};
    FlowDialog dialog(&agentServer);
    boxes = {u"NV Backup failed"};
    run(dialog, {});
    EXPECT_EQ(agentCalls(), std::vector<std::string>{"Backup"});
    EXPECT_TRUE(phoneCalls().empty()) << "the phone was switched";
    EXPECT_EQ(phone.mode, modeDiagnostic);
    const size_t saved = finalLog.find(u"Failed to save KVB backup file (error 0x");
    EXPECT_NE(saved, std::u16string::npos) << platform::toUtf8(finalLog);
    EXPECT_LT(saved, finalLog.find(u"NV backup completed (0)"));
    EXPECT_EQ(finalLog.find(u"NV backup completed (1)"), std::u16string::npos);
    EXPECT_FALSE(fs::exists(backups));
}

TEST_F(RepairFlow, APhoneInDownloadModeIsNeitherBackedUpNorRestored)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    FlowDialog dialog(&agentServer);
    run(dialog, {tick(0,
                      [this](HWND window) {
                          attachDisk("sdm", 1);
                          arrive(window, node("sdm"));
                      }),
                 tick(10000)});
    EXPECT_EQ(agentCalls(), std::vector<std::string>{"StartDownload"});
    EXPECT_EQ(phoneCalls(), std::vector<std::string>{"phone 7 reset 65535"});
    EXPECT_EQ(readAt(node("sdm"), 40 * 512, imageBytes.size()), imageBytes);
}

TEST_F(RepairFlow, WithoutTheUpgradeTheFlowEndsAfterTheDownload)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    FlowDialog dialog(&agentServer);
    run(dialog, {}, true, false);
    EXPECT_EQ(agentCalls(), std::vector<std::string>{"StartDownload"});
    EXPECT_TRUE(phoneCalls().empty());
    EXPECT_NE(finalLog.find(u"Download completed - no errors detected"), std::u16string::npos);
}

// The wait for the new disk ends the linger time after the last arrival or update, or the
// first-arrival time after its start when nothing arrives.
TEST_F(RepairFlow, TheNewDiskWaitFollowsArrivalsAndUpdates)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int>> events; // (clock step, 1 arrival / 2 update / 0 none)
        bool result;
        int64_t endsAt;
        std::u16string text;
    };
    const Case cases[] = {
        {"an arrival and an update", {{20000, 1}, {1000, 2}, {9999, 0}, {1, 0}}, true, 31000, u""},
        {"an update alone", {{59999, 2}, {10000, 0}}, true, 69999, u""},
        {"nothing", {{59999, 0}, {1, 0}}, false, 60000, u"Timeout waiting for new storage device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowDialog dialog(&agentServer);
        bool result = !c.result;
        CString text;
        int64_t elapsed = -1;
        dialog.operation = [&](FlowDialog& d) {
            const auto begin = platform::timerNow();
            result = d.WaitForNewStorageDevice(60000, 10000, text);
            elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::timerNow() - begin).count();
        };
        std::vector<ScriptedUser::Step> steps;
        for (const auto& [step, event] : c.events) {
            steps.push_back(tick(step, [&dialog, event](HWND) {
                if (event != 0) {
                    SetEvent(event == 1 ? dialog.m_hArrivalEvent.get() : dialog.m_hUpdateEvent.get());
                }
            }));
        }
        run(dialog, steps);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(elapsed, c.endsAt);
        EXPECT_EQ(text.str(), c.text);
    }
}

TEST_F(RepairFlow, NoNewDiskEndsTheFlowWithItsTextAndWritesNothing)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    FlowDialog dialog(&agentServer);
    boxes = {u"Timeout waiting for new storage device"};
    run(dialog, {tick(60000)});
    EXPECT_NE(finalLog.find(u"Device wait error:"), std::u16string::npos);
    EXPECT_TRUE(phoneCalls().empty()) << "no reset";
}

TEST_F(RepairFlow, TwoNewDisksAreNotWritten)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    FlowDialog dialog(&agentServer);
    boxes = {u"Expected 1 new device, found 2"};
    run(dialog, {tick(0,
                      [this](HWND window) {
                          attachDisk("sdm", 1);
                          attachDisk("sdn", 2);
                          arrive(window, node("sdm"));
                          arrive(window, node("sdn"));
                      }),
                 tick(10000)});
    EXPECT_EQ(readAt(node("sdm"), 40 * 512, imageBytes.size()), std::string(imageBytes.size(), '\0'));
    EXPECT_EQ(readAt(node("sdn"), 40 * 512, imageBytes.size()), std::string(imageBytes.size(), '\0'));
    EXPECT_TRUE(phoneCalls().empty()) << "no reset";
}

// A disk that was there before (a second row of it appended after the phone's disk) is not
// the found one, although its row is the last.
TEST_F(RepairFlow, TheFoundDiskIsWrittenNotTheLastRow)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    const std::string before = readAt(node("sdb"), 0, 64 * 1024);
    FlowDialog dialog(&agentServer);
    run(dialog, {tick(0,
                      [this](HWND window) {
                          attachDisk("sdm", 1);
                          arrive(window, node("sdm"));
                          arrive(window, node("sdb"));
                      }),
                 tick(10000)});
    EXPECT_EQ(readAt(node("sdm"), 40 * 512, imageBytes.size()), imageBytes);
    EXPECT_EQ(readAt(node("sdb"), 0, 64 * 1024), before);
}

// The download fails and the server reports the phone on another port: the flow goes on there
// without the wait for a new disk, and a disk attached before the download is not new.
TEST_F(RepairFlow, APhoneThatMovedGoesOnOnItsNewPort)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    FlowPhone moved(log, movedPort);
    moved.mode = modeDownload;
    agentServer.phones[movedPort] = &moved;
    agent.script = {[](ScriptedAgent& a) { a.sink()->OnEvent(103, 0x10000 + 2001, 0, 0, 0, 0); }};
    const std::string before = readAt(node("sdb"), 0, 64 * 1024);
    FlowDialog dialog(&agentServer);
    run(dialog, {tick(29999, [this](HWND window) {
            attachDisk("sdm", 1);
            arrive(window, node("sdm"));
            server.fire(serverEventUpdatePhonePortStatus, phonePort, movedPort);
        })});
    EXPECT_EQ(readAt(node("sdm"), 40 * 512, imageBytes.size()), imageBytes);
    EXPECT_EQ(readAt(node("sdb"), 0, 64 * 1024), before);
    EXPECT_EQ(phoneCalls(), std::vector<std::string>{"phone 9 reset 65535"});
    EXPECT_TRUE(PortMoveMap().empty()) << "the move was taken";
}

// The phone's download mode shows as another port, where it comes back while it settles after
// the switch: the download, the write's reset and the restore go to that port.
TEST_F(RepairFlow, APhoneThatMovedWhileItSettledIsDownloadedOnItsNewPort)
{
    FlowPhone moved(log, movedPort);
    moved.mode = modeDownload;
    agentServer.phones[movedPort] = &moved;
    FlowDialog dialog(&agentServer);
    std::vector<ScriptedUser::Step> steps = settleArriveAndLinger();
    steps.insert(steps.begin(),
                 tick(0, [this](HWND) { server.fire(serverEventUpdatePhonePortStatus, phonePort, movedPort); }));
    run(dialog, steps);
    EXPECT_EQ(agentCalls(), (std::vector<std::string>{"Backup", "StartDownload", "Restore"}));
    EXPECT_EQ(phoneCalls(),
              (std::vector<std::string>{"phone 7 mode 4", "phone 7 packet 1 3A 1 1000", "phone 9 reset 65535"}));
    EXPECT_EQ(readAt(node("sdm"), 40 * 512, imageBytes.size()), imageBytes);
    EXPECT_EQ(moved.mode, modeDiagnostic);
    std::vector<std::string> agentPorts; // the backup's, the download's and the restore's
    for (const std::string& call : log.calls()) {
        if (call.starts_with("ComponentCreate")) {
            agentPorts.push_back(call.substr(call.rfind(' ') + 1));
        }
    }
    EXPECT_EQ(agentPorts, (std::vector<std::string>{"7", "9", "9"}));
    EXPECT_TRUE(PortMoveMap().empty()) << "the move was taken";
    EXPECT_EQ(WaitForSingleObject(PortMoveEvent(), 0), DWORD(WAIT_TIMEOUT)) << "a later move is waited for anew";
}

TEST_F(RepairFlow, AFailedDownloadWithoutAMoveEndsTheFlow)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    agent.script = {[](ScriptedAgent& a) { a.sink()->OnEvent(103, 0x10000 + 2001, 0, 0, 0, 0); }};
    FlowDialog dialog(&agentServer);
    boxes = {u"Image Download Failed. Cookie(if present) not received."};
    run(dialog, {tick(29999), tick(1)});
    EXPECT_TRUE(phoneCalls().empty());
    EXPECT_EQ(finalLog.find(u"Download completed"), std::u16string::npos);
}

// The enumeration lock held by another holder: the flow ends before any download.
TEST_F(RepairFlow, ALockHeldElsewhereEndsTheFlowBeforeTheDownload)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE other = CreateMutexW(nullptr, FALSE, enumerationMutexName);
        WaitForSingleObject(other, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        ReleaseMutex(other);
        CloseHandle(other);
    });
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);
    FlowDialog dialog(&agentServer);
    dialog.m_resetLockTimeout = 50;
    boxes = {u"Could not lock reset mutex in 50 ms"};
    std::vector<ScriptedUser::Step> steps{prepare(dialog, true, true), start(),
                                          ScriptedUser::look([&](HWND) { EXPECT_TRUE(dialog.ran); }),
                                          ScriptedUser::click(IDOK)};
    user->expectDialog(steps);
    user->expectMessageBox(IDOK, boxes.front());
    EXPECT_EQ(dialog.DoModal(), IDOK);
    SetEvent(release);
    holder.join();
    CloseHandle(held);
    CloseHandle(release);
    EXPECT_TRUE(agent.calls().empty());
    EXPECT_TRUE(enumerationLockIsFree());
}

TEST_F(RepairFlow, APhoneNotReadyInTimeIsNotRestored)
{
    phone.modeAfterReset = modeDownload;
    FlowDialog dialog(&agentServer);
    std::vector<ScriptedUser::Step> steps = settleArriveAndLinger();
    for (int second = 0; second < 60; ++second) {
        steps.push_back(tick(1000));
    }
    boxes = {u"Timeout waiting for device - NV Restore skipped"};
    run(dialog, steps);
    EXPECT_EQ(agentCalls(), (std::vector<std::string>{"Backup", "StartDownload"}));
}

TEST_F(RepairFlow, TheResetRunsOnlyForAPhoneInDownloadMode)
{
    struct Case {
        const char* what;
        enPhoneMode mode;
        SHORT port;
        std::vector<std::string> calls;
        std::u16string box;
        std::u16string line;
    };
    const Case cases[] = {
        {"download mode", modeDownload, phonePort, {"phone 7 reset 65535"}, u"", u""},
        {"diagnostic mode", modeDiagnostic, phonePort, {}, u"", u"Cannot reset device - not presently in DLOAD mode"},
        {"no phone", modeDownload, 8, {}, u"could not retrieve phone pointer", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        phone.mode = c.mode;
        FlowDialog dialog(&agentServer);
        dialog.operation = [&](FlowDialog& d) { d.ResetDloadDevice(c.port); };
        if (!c.box.empty()) {
            boxes = {c.box};
        }
        run(dialog, {});
        EXPECT_EQ(phoneCalls(), c.calls);
        if (!c.line.empty()) {
            EXPECT_NE(finalLog.find(c.line), std::u16string::npos);
        }
    }
}

// The fuse dialog's "Send Image": the programmer alone goes to the phone through the main
// dialog's download, which skips the phone's finish; a phone online is switched and settles first.
TEST_F(RepairFlow, TheFuseDialogSendsItsProgrammerThroughTheMainDialog)
{
    const std::string programmer = folder.native("ULVANE.HEX");
    struct Case {
        const char* what;
        LONG state;
        std::vector<std::string> phoneCalls;
    };
    const Case cases[] = {
        {"download mode", 2, {}},
        {"online", 3, {"phone 7 mode 4", "phone 7 packet 1 3A 1 1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        agent.log.clear();
        EmmcFlashTest::RecordingPortControl::script().state = c.state;
        phone.mode = c.state == 2 ? modeDownload : modeDiagnostic;
        FlowDialog dialog(&agentServer);
        std::u16string fuseStatus;
        bool sendEnabled = false;
        dialog.operation = [&](FlowDialog& d) {
            PandryDialog fuses(&d, &phone, phonePort);
            ASSERT_TRUE(fuses.Create(IDD_PANDRY, &d));
            SetDlgItemTextW(fuses.m_hWnd, IDC_FUSE_PROGRAMMER, platform::fromUtf8(programmer).c_str());
            fuses.UpdateButtons(true);
            sendEnabled = EmmcFlashTest::enabled(fuses.m_hWnd, IDC_FUSE_SEND_IMAGE);
            EmmcFlashTest::command(fuses.m_hWnd, IDC_FUSE_SEND_IMAGE);
            fuseStatus = EmmcFlashTest::itemText(fuses.m_hWnd, IDC_FUSE_STATUS);
            fuses.DestroyWindow();
        };
        std::vector<ScriptedUser::Step> steps;
        if (c.state == 3) {
            steps.push_back(tick(5000)); // the settle time after the switch
        }
        run(dialog, steps);
        EXPECT_TRUE(sendEnabled);
        EXPECT_EQ(agentCalls(), std::vector<std::string>{"StartDownload"});
        std::vector<std::string> files;
        for (const std::string& call : log.calls()) {
            if (call.starts_with("AddFile")) {
                files.push_back(call);
            }
        }
        EXPECT_EQ(files, (std::vector<std::string>{"AddFile 17 " + programmer, "AddFile 22 (null)"}));
        EXPECT_EQ(phoneCalls(), c.phoneCalls);
        EXPECT_EQ(fuseStatus, u"Image send complete. Check main window for error messages.");
        const size_t sending = finalLog.find(u"Sending image...");
        const size_t downloading = finalLog.find(u"Downloading programmer");
        const size_t sent = finalLog.find(u"Image sent successfully");
        const size_t complete = finalLog.find(u"Image send complete. Check main window for error messages.");
        ASSERT_NE(complete, std::u16string::npos) << platform::toUtf8(finalLog);
        EXPECT_LT(sending, downloading);
        EXPECT_LT(downloading, sent);
        EXPECT_LT(sent, complete);
    }
}

// A download that fails is logged in the main dialog; the fuse dialog ends its send all the same.
TEST_F(RepairFlow, AFailedSendOfTheFuseDialogIsLoggedInTheMainDialog)
{
    EmmcFlashTest::RecordingPortControl::script().state = 2;
    phone.mode = modeDownload;
    agent.script = {[](ScriptedAgent& a) { a.sink()->OnEvent(103, 0x10000 + 2001, 0, 0, 0, 0); }};
    FlowDialog dialog(&agentServer);
    std::u16string fuseStatus;
    dialog.operation = [&](FlowDialog& d) {
        PandryDialog fuses(&d, &phone, phonePort);
        ASSERT_TRUE(fuses.Create(IDD_PANDRY, &d));
        SetDlgItemTextW(fuses.m_hWnd, IDC_FUSE_PROGRAMMER, u"missing.hex");
        EmmcFlashTest::command(fuses.m_hWnd, IDC_FUSE_SEND_IMAGE);
        fuseStatus = EmmcFlashTest::itemText(fuses.m_hWnd, IDC_FUSE_STATUS);
        fuses.DestroyWindow();
    };
    run(dialog, {});
    EXPECT_EQ(fuseStatus, u"Image send complete. Check main window for error messages.");
    EXPECT_EQ(finalLog.find(u"Image sent successfully"), std::u16string::npos) << platform::toUtf8(finalLog);
    EXPECT_NE(finalLog.find(u"Downloading programmer"), std::u16string::npos);
    EXPECT_TRUE(enumerationLockIsFree());
}

// A switch whose request fails: what the phone then says goes to the status log.
TEST_F(RepairFlow, AFailedSwitchLogsWhatThePhoneSays)
{
    struct Case {
        const char* what;
        HRESULT put;
        HRESULT send;
        enPhoneStatus status;
        enPhoneMode afterRequest;
        std::u16string line;
    };
    const HRESULT failed = HRESULT(0x80040001);
    const Case cases[] = {
        {"offline, the request fails", S_OK, failed, phoneStatusReady, modeDiagnosticOffline,
         u"Switch to DLOAD mode - phone offline but DLOAD failed"},
        {"not offline", failed, S_OK, phoneStatusReady, modeDiagnosticOffline,
         u"Switch to DLOAD mode - offline failed"},
        {"not ready", failed, S_OK, phoneStatusNone, modeDiagnosticOffline,
         u"Switch to DLOAD mode - invalid phone status"},
        {"switched all the same", S_OK, failed, phoneStatusReady, modeDownload, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phone.mode = modeDiagnostic;
        phone.putResult = c.put;
        phone.sendResult = c.send;
        phone.status = c.status;
        phone.modeAfterRequest = c.afterRequest;
        FlowDialog dialog(&agentServer);
        dialog.operation = [](FlowDialog& d) { d.SwitchToDloadMode(phonePort); };
        run(dialog, {});
        const size_t at = finalLog.find(u"Switch to DLOAD mode");
        if (c.line.empty()) {
            EXPECT_EQ(at, std::u16string::npos);
        } else {
            EXPECT_NE(finalLog.find(c.line), std::u16string::npos);
        }
    }
}

} // namespace RepairFlowTest_test
