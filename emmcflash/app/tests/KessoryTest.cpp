// The download agent driver in process, against a scripted agent that fires the events a test
// asks for from a thread of its own, and a fake phone: the agent's creation and removal, the
// two event interfaces, the download with its outcomes, the NV operations and their wait, the
// backup file's name and numbering, and the agent's error texts.
#include "Kessory.h"
#include "AgentErrorText.h"
#include "FakeAgent.h"
#include "KessoryStatus.h"
#include "NvBackupName.h"
#include "PhoneStorage.h"

#include "testing/TempFolder.h"
#include "ui/mfc/App.h"
#include "win32/files/FileSystem.h"
#include "win32/files/NativePath.h"
#include "win32/process/System.h"
#include "win32/sync/Event.h"
#include "win32/sync/Mutex.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace KessoryTest_test {

using EmmcFlashTest::AgentServer;
using EmmcFlashTest::CallLog;
using EmmcFlashTest::FakeAgentPhone;
using EmmcFlashTest::FileListClass;
using EmmcFlashTest::NvItem;
using EmmcFlashTest::ScriptedAgent;

namespace fs = std::filesystem;

constexpr SHORT agentPort = 7;

// The texts of the tests' agent text library.
const std::u16string stoppedText = u"The operation was stopped";
const std::u16string refusedText = u"The phone refused the programming code";

struct ReleaseKessory {
    void operator()(Kessory* kessory) const { kessory->InternalRelease(); }
};
using KessoryHolder = std::unique_ptr<Kessory, ReleaseKessory>;

// A status sink that keeps its lines and positions; each position also signals an event, so a
// script can wait until the driver has shown one.
class RecordingStatus final : public KessoryStatus {
public:
    RecordingStatus() : positionShown(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~RecordingStatus() override { CloseHandle(positionShown); }

    void AddLine(const Lang::String& text) override { lines.push_back(text); }
    void SetRange() override { calls.push_back("range 0-100"); }
    void ResetProgress() override { calls.push_back("reset"); }
    void SetPos(int32_t position) override
    {
        positions.push_back(position);
        SetEvent(positionShown);
    }
    void StepIt() override { calls.push_back("step"); }

    std::vector<Lang::String> lines;
    std::vector<std::string> calls;
    std::vector<int32_t> positions;
    HANDLE positionShown;
};

// Steps of a script.
ScriptedAgent::Step onEvent(LONG code, LONG value)
{
    return [=](ScriptedAgent& agent) { agent.sink()->OnEvent(code, value, 0, 0, 0, 0); };
}
ScriptedAgent::Step onStatus(LONG kind, LONG value, LONG percent)
{
    return [=](ScriptedAgent& agent) { agent.sink()->OnStatus(kind, value, percent, 0, 0); };
}
ScriptedAgent::Step onComplete()
{
    return [](ScriptedAgent& agent) { agent.sink3()->OnComplete(); };
}
ScriptedAgent::Step onError(LONG code, LONG value)
{
    return [=](ScriptedAgent& agent) { agent.sink3()->OnError(code, value); };
}
// An NV operation's end as the agent reports it: on both interfaces, the status first.
std::vector<ScriptedAgent::Step> nvDone(std::vector<ScriptedAgent::Step> before = {})
{
    before.insert(before.end(), {onStatus(148, 0, 100), onEvent(113, 0), onComplete()});
    return before;
}
ScriptedAgent::Step waitFor(HANDLE event)
{
    return [=](ScriptedAgent&) { WaitForSingleObject(event, 30000); };
}

bool signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class KessoryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.phones[agentPort] = &phone;
        fs::copy_file(ZELK_TEST_PELLINOR, texts.native("Pellinor.so"));
        kessory->m_programPath = texts.windows("ZelkEmmcFlash");
    }
    // The driver goes before the agent on the test's stack, whose connection points would
    // otherwise let go of its sinks last.
    void TearDown() override
    {
        agent.join();
        EXPECT_EQ(kessory->DestroyAgent(), S_OK);
        kessory.reset();
    }

    void createAgent() { ASSERT_EQ(kessory->CreateAgent(&server, agentPort), S_OK); }

    // The calls after the agent was made.
    std::vector<std::string> callsSince(size_t first) const
    {
        const std::vector<std::string> all = log.calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }

    ZelkTest::StateRoot root;
    CallLog log;
    ScriptedAgent agent;
    FakeAgentPhone phone{log};
    AgentServer server{log, agent};
    std::optional<FileListClass> fileLists{std::in_place, log};
    ZelkTest::TempFolder texts;
    KessoryHolder kessory{new Kessory};
};

// ---- The agent's creation and removal ----

TEST_F(KessoryFixture, CreateAndDestroyTheAgentOfAPort)
{
    createAgent();
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"GetPhoneByPortId 7", "GetPhoneModule 13 0",
                                                     "ComponentCreate Brevanta.TovikDownloadAgent.1 7"}));
    EXPECT_EQ(agent.calls(), (std::vector<std::string>{"Advise events", "Advise events3"}));
    EXPECT_EQ(agent.events.sinkCount(), 1u);
    EXPECT_EQ(agent.events3.sinkCount(), 1u);
    EXPECT_EQ(kessory->GetAgentObjectId(), 20001);
    EXPECT_NE(kessory->GetEventsCookie(), 0u);
    EXPECT_NE(kessory->GetEvents3Cookie(), 0u);

    log.clear();
    agent.log.clear();
    EXPECT_EQ(kessory->DestroyAgent(), S_OK);
    EXPECT_EQ(agent.calls(), (std::vector<std::string>{"Stop", "Unadvise events", "Unadvise events3"}));
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"ComponentRemove 20001"}));
    EXPECT_EQ(agent.events.sinkCount() + agent.events3.sinkCount(), 0u);
    EXPECT_EQ(kessory->GetAgentObjectId(), 0);

    // Gone: a second removal makes no call.
    log.clear();
    agent.log.clear();
    EXPECT_EQ(kessory->DestroyAgent(), S_OK);
    EXPECT_TRUE(log.calls().empty());
    EXPECT_TRUE(agent.calls().empty());
}

TEST_F(KessoryFixture, EdgesOfCreationAndRemoval)
{
    // No agent yet: removal answers S_OK and calls nobody.
    EXPECT_EQ(kessory->DestroyAgent(), S_OK);
    EXPECT_TRUE(log.calls().empty());
    EXPECT_TRUE(agent.calls().empty());

    // No phone on the port: E_POINTER, and no agent is created.
    EXPECT_EQ(kessory->CreateAgent(&server, 9), E_POINTER);
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"GetPhoneByPortId 9"}));
    EXPECT_EQ(kessory->GetAgentObjectId(), 0);

    // The server's refusal is the answer.
    KessoryHolder refused{new Kessory};
    server.createResult = E_ACCESSDENIED;
    EXPECT_EQ(refused->CreateAgent(&server, agentPort), E_ACCESSDENIED);
    EXPECT_EQ(refused->GetAgentObjectId(), 0);
    server.createResult = S_OK;

    // A component that is no agent: E_POINTER; the server still removes it later.
    KessoryHolder notAnAgent{new Kessory};
    agent.offersAgent = false;
    log.clear();
    EXPECT_EQ(notAnAgent->CreateAgent(&server, agentPort), E_POINTER);
    EXPECT_EQ(notAnAgent->DestroyAgent(), S_OK);
    EXPECT_EQ(log.calls().back(), "ComponentRemove 20001");
    EXPECT_TRUE(agent.calls().empty()) << "nothing to stop or unadvise";
}

// ---- The event interfaces ----

// Code 103 keeps the low 16 bits of its value on the first interface and all 32 on the second;
// every done event clears the error code.
TEST_F(KessoryFixture, EventsSetTheErrorCodeAndSignal)
{
    createAgent();
    struct Case {
        const char* what;
        ScriptedAgent::Step fire;
        bool done;
        bool failed;
        uint32_t code;
    };
    const Case cases[] = {
        {"OnEvent 103", onEvent(103, 0x12345), false, true, 0x2345},
        {"OnEvent 103 negative", onEvent(103, -1), false, true, 0xFFFF},
        {"OnStatus 149", onStatus(149, 0x10067, 200), false, true, 0x67},
        {"OnStatus 156", onStatus(156, 0x7FFF0001, 200), false, true, 1},
        {"OnError 103", onError(103, 0x12345), false, true, 0x12345},
        {"OnError 103 high bit", onError(103, static_cast<LONG>(0x80000007u)), false, true, 0x80000007u},
        {"OnError other code", onError(104, 5), false, false, 0},
        {"OnEvent other code", onEvent(112, 5), false, false, 0},
        {"OnEvent 113", onEvent(113, 9), true, false, 0},
        {"OnStatus 148", onStatus(148, 9, 200), true, false, 0},
        {"OnStatus 155", onStatus(155, 9, 200), true, false, 0},
        {"OnComplete", onComplete(), true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEvent(kessory->GetDoneEvent());
        ResetEvent(kessory->GetErrorEvent());
        onError(103, 777)(agent); // an earlier failure, which done events clear
        ResetEvent(kessory->GetErrorEvent());
        std::thread([&] { c.fire(agent); }).join();
        EXPECT_EQ(signalled(kessory->GetDoneEvent()), c.done);
        EXPECT_EQ(signalled(kessory->GetErrorEvent()), c.failed);
        if (c.done || c.failed) {
            EXPECT_EQ(kessory->GetErrorCode(), c.code);
        } else {
            EXPECT_EQ(kessory->GetErrorCode(), 777u) << "untouched";
        }
    }
}

// A percent moves the progress once: not again for the same value, never above 100, and only
// its low 16 bits count.
TEST_F(KessoryFixture, PercentsSignalProgressOnlyWhenTheyMove)
{
    createAgent();
    struct Step {
        LONG percent;
        bool moves;
        uint32_t last;
    };
    const Step steps[] = {{40, true, 40},   {40, false, 40},       {101, false, 40}, {0x10000 + 60, true, 60},
                          {100, true, 100}, {0x7FFF0000, true, 0}, {-1, false, 0},   {0, false, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.percent);
        onStatus(0, 0, s.percent)(agent);
        EXPECT_EQ(signalled(kessory->GetProgressEvent()), s.moves);
        EXPECT_EQ(kessory->GetLastPercent(), s.last);
    }
    EXPECT_FALSE(signalled(kessory->GetDoneEvent()));
    EXPECT_FALSE(signalled(kessory->GetErrorEvent()));
}

// ---- The download ----

class Download : public KessoryFixture {
protected:
    Download() : mutex(FALSE, u"KessoryTestResetMutex"), lock(&mutex)
    {
        arrival = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        update = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        for (const char16_t* path : {u"\\\\?\\disk-a", u"\\\\?\\disk-b"}) {
            current.push_back(std::make_unique<CDispInfoDiskIntf>());
            current.back()->m_strDevicePath = path;
        }
        snapshot.push_back(std::make_unique<CDispInfoDiskIntf>());
        snapshot.back()->m_strDevicePath = u"old";
    }
    ~Download() override
    {
        CloseHandle(arrival);
        CloseHandle(update);
    }

    bool download(const std::vector<Lang::String>& files, bool skipFinish = false, bool trusted = true)
    {
        return kessory->DownloadFiles(files, trusted, nullptr, lock, current, snapshot, arrival, update, skipFinish,
                                      errorText);
    }
    std::vector<std::string> snapshotPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& row : snapshot) {
            paths.push_back(platform::toUtf8(std::u16string(static_cast<LPCTSTR>(row->m_strDevicePath))));
        }
        return paths;
    }

    CMutex mutex;
    CSingleLock lock;
    CDeviceTable current;
    CDeviceTable snapshot;
    HANDLE arrival;
    HANDLE update;
    Lang::String errorText;
};

TEST_F(Download, TheFilesGoInWithTheirKinds)
{
    createAgent();
    struct Case {
        std::vector<Lang::String> files;
        bool skipFinish;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {{u"prog.hex"}, false, {"AddFile 17 prog.hex"}},
        {{u"prog.hex", u"boot.mbn", u"third.bin"}, false, {"AddFile 17 prog.hex", "AddFile 19 boot.mbn"}},
        {{u"prog.hex", u"boot.mbn"}, true, {"AddFile 17 prog.hex", "AddFile 19 boot.mbn", "AddFile 22 (null)"}},
        {{}, true, {"AddFile 22 (null)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added.size());
        log.clear();
        agent.log.clear();
        agent.script = {onEvent(113, 0)};
        ASSERT_TRUE(download(c.files, c.skipFinish)) << platform::toUtf8(errorText);
        agent.join();
        std::vector<std::string> expected = c.added;
        expected.push_back("file list released");
        if (!c.skipFinish) {
            expected.push_back("Finish");
        }
        std::vector<std::string> calls = log.calls();
        // The list is released when the download ends, after or before the module's finish.
        std::sort(calls.begin(), calls.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(agent.calls(),
                  (std::vector<std::string>{"SetOption 10", "StartDownload list 0 1 472619 0 0 0 1 0 0"}));
    }
    agent.script = {onEvent(113, 0)};
    agent.log.clear();
    ASSERT_TRUE(download({u"prog.hex"}, false, false));
    EXPECT_EQ(agent.calls().back(), "StartDownload list 0 0 472619 0 0 0 1 0 0") << "not trusted";
}

TEST_F(Download, DoneTakesTheSnapshotAndResetsTheEvents)
{
    createAgent();
    agent.script = {onStatus(0, 0, 50), onStatus(155, 0, 100)};
    ASSERT_TRUE(download({u"prog.hex", u"boot.mbn"})) << platform::toUtf8(errorText);
    EXPECT_EQ(snapshotPaths(), (std::vector<std::string>{"\\\\?\\disk-a", "\\\\?\\disk-b"}));
    EXPECT_NE(snapshot[0].get(), current[0].get()) << "rows of its own";
    EXPECT_FALSE(signalled(arrival));
    EXPECT_FALSE(signalled(update));
    EXPECT_TRUE(lock.IsLocked()) << "the caller's lock stays held for the caller";
    EXPECT_TRUE(errorText.empty());
}

// An agent error becomes the library's text; a failing step before the wait says which.
TEST_F(Download, FailuresGiveTheirTexts)
{
    createAgent();
    // The agent ends on both interfaces, as it always does.
    agent.script = {onEvent(103, 0x10000 + 2001), onError(103, 2001)};
    EXPECT_FALSE(download({u"prog.hex", u"boot.mbn"}));
    EXPECT_EQ(errorText, u"Kessory failed with error \"" + refusedText + u"\"");
    agent.join();

    agent.script = {onError(103, 4242)};
    EXPECT_FALSE(download({u"prog.hex"}));
    EXPECT_EQ(errorText, u"Kessory failed with error \"4242\"") << "an id without text";
    agent.join();

    agent.script = {};
    agent.startResult = E_ACCESSDENIED;
    EXPECT_FALSE(download({u"prog.hex"}));
    EXPECT_EQ(errorText, u"Error 0x80070005 starting download");
    agent.startResult = S_OK;

    fileLists->addResult = E_OUTOFMEMORY;
    EXPECT_FALSE(download({u"prog.hex"}));
    EXPECT_EQ(errorText, u"Error 0x8007000E adding files to DownloadFileList");

    fileLists.reset(); // no class served under the file list's id
    agent.log.clear();
    EXPECT_FALSE(download({u"prog.hex"}));
    EXPECT_EQ(errorText, u"Failed to create DownloadFileList component: The component \"Brevanta.DownloadFileList.1\" "
                         u"is not registered in the state root " +
                             platform::fromUtf8(root.path()) +
                             u": register it with \"ZelkRegComponent DownloadFileList.so\" "
                             u"(bash " ZELK_SOURCE_DIR u"/scripts/run.sh registers everything)");
    EXPECT_TRUE(agent.calls().empty());
    for (const std::string& call : log.calls()) {
        EXPECT_NE(call, "Finish") << "no failure finishes the module";
    }
    EXPECT_EQ(snapshotPaths(), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(signalled(arrival)) << "untouched";
}

TEST_F(Download, DoneWinsOverAnErrorAtTheSameTime)
{
    createAgent();
    agent.waitForScript = true; // both are in before the driver waits
    agent.script = {onError(103, 2001), onEvent(113, 0)};
    EXPECT_TRUE(download({u"prog.hex"})) << platform::toUtf8(errorText);
    agent.script = {onEvent(113, 0), onEvent(103, 2001)};
    EXPECT_TRUE(download({u"prog.hex"})) << platform::toUtf8(errorText);
}

// The reset lock held elsewhere: the download ends after the driver's time-out (shortened
// here), with nothing of the done step done.
TEST_F(Download, AResetLockHeldElsewhereEndsTheDownload)
{
    createAgent();
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE other = CreateMutexW(nullptr, FALSE, u"KessoryTestResetMutex");
        WaitForSingleObject(other, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        ReleaseMutex(other);
        CloseHandle(other);
    });
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);
    kessory->m_resetLockTimeout = 50;
    agent.script = {onEvent(113, 0)};
    EXPECT_FALSE(download({u"prog.hex", u"boot.mbn"}));
    EXPECT_EQ(errorText, u"Could not lock reset mutex in 50 ms");
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(snapshotPaths(), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(signalled(arrival));
    for (const std::string& call : log.calls()) {
        EXPECT_NE(call, "Finish");
    }
    SetEvent(release);
    holder.join();
    CloseHandle(held);
    CloseHandle(release);
}

// ---- The NV operations' wait ----

TEST_F(KessoryFixture, TheWaitTakesAnErrorOverDone)
{
    createAgent();
    RecordingStatus status;
    onComplete()(agent);
    onError(103, 2001)(agent);
    EXPECT_FALSE(kessory->WaitForAgent(nullptr, status));
    EXPECT_EQ(status.lines, (std::vector<Lang::String>{u"NV operation failed with error \"" + refusedText + u"\""}));
}

TEST_F(KessoryFixture, ThePercentsMoveTheBarOnce)
{
    createAgent();
    RecordingStatus status;
    agent.script = {onStatus(0, 0, 40), waitFor(status.positionShown), onStatus(0, 0, 40), onStatus(0, 0, 101),
                    onEvent(113, 0)};
    agent.start();
    EXPECT_TRUE(kessory->WaitForAgent(nullptr, status));
    EXPECT_EQ(status.positions, (std::vector<int32_t>{40}));
    EXPECT_EQ(status.lines, (std::vector<Lang::String>{u"NV operation completed successfully"}));
}

// A window whose message stops the driver, as the dialog's cancel command does while a wait
// pumps messages.
Kessory* stopTarget = nullptr;
constexpr UINT stopMessage = WM_USER + 77;

LRESULT stopperProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == stopMessage) {
        stopTarget->StopAgent();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(KessoryFixture, StopAgentDuringAWaitEndsItWithTheStoppedText)
{
    createAgent();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = stopperProcedure;
    windowClass.lpszClassName = u"KessoryStopper";
    RegisterClassW(&windowClass);
    const HWND stopper =
        CreateWindowExW(0, u"KessoryStopper", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(stopper, nullptr);
    stopTarget = kessory.get();
    // The agent only reports progress; the stop comes from the message it posts.
    agent.script = {onStatus(0, 0, 10), [stopper](ScriptedAgent&) { PostMessageW(stopper, stopMessage, 0, 0); }};
    agent.log.clear();
    agent.start();
    RecordingStatus status;
    EXPECT_FALSE(kessory->WaitForAgent(stopper, status));
    EXPECT_EQ(status.lines, (std::vector<Lang::String>{u"NV operation failed with error \"" + stoppedText + u"\""}));
    EXPECT_EQ(agent.calls(), (std::vector<std::string>{"Stop"}));
    EXPECT_EQ(kessory->GetErrorCode(), 103u);
    DestroyWindow(stopper);
    stopTarget = nullptr;
}

// ---- NV backup and restore ----

class NvOperations : public KessoryFixture {
protected:
    void SetUp() override
    {
        KessoryFixture::SetUp();
        phone.module.items[550] = {S_OK, 0, imeiBuffer()};
        agent.backupItems = {{u"550", std::string("\x08\x4A\x09", 3)}, {u"0", "esn"}};
    }
    // IMEI 490154203237518, nibbles 3 to 17 of the buffer.
    static std::vector<BYTE> imeiBuffer() { return {0x08, 0x4A, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81}; }
    std::string backupFolder() const { return root.path() + "/data/Brevanta/ZELK/NV Backup"; }
};

TEST_F(NvOperations, ABackupFillsANewFileThatARestoreReadsBack)
{
    createAgent();
    agent.script = nvDone({onStatus(0, 0, 30)});
    RecordingStatus status;
    Lang::String path;
    ASSERT_TRUE(kessory->NvBackup(path, nullptr, status, u"135790"));
    agent.join();
    const std::u16string folder = platform::fromNative(backupFolder());
    EXPECT_EQ(path, folder + u"\\IMEI_490154203237518.kvb");
    const std::vector<Lang::String> expected = {
        u"Beginning NV backup...",
        u"Device ID is 1234",
        u"Folder path: " + platform::fromUtf8(backupFolder()), // shown in the platform's form
        u"Backup file: " + platform::fromUtf8(backupFolder() + "/IMEI_490154203237518.kvb"),
        u"KVB file opened",
        u"Starting NV backup thread",
        u"Waiting for NV backup to complete",
        u"NV operation completed successfully",
        u"NV backup completed (1)",
    };
    EXPECT_EQ(status.lines, expected);
    EXPECT_EQ(status.calls, (std::vector<std::string>{"reset", "range 0-100"}));
    EXPECT_EQ(agent.calls().back(), "Backup 135790");

    // The file: the device storage of the phone's id with its configuration, as the agent wrote it.
    {
        CPhoneStorageFile file;
        ASSERT_TRUE(file.OpenRead(path.c_str()));
        int16_t device = 0;
        std::u16string name;
        ASSERT_TRUE(file.GetFirstConfiguration(device, name));
        EXPECT_EQ(device, 1234);
        EXPECT_EQ(name, u"default");
    }

    agent.script = nvDone();
    RecordingStatus restoreStatus;
    ASSERT_TRUE(kessory->NvRestore(nullptr, restoreStatus, u"135790", path));
    agent.join();
    EXPECT_EQ(agent.restoredItems, agent.backupItems);
    EXPECT_EQ(agent.calls().back(), "Restore 135790 0 0 1");
    EXPECT_EQ(restoreStatus.lines,
              (std::vector<Lang::String>{u"Beginning NV restore...", u"Starting NV restore thread",
                                         u"Waiting for NV restore to complete", u"NV operation completed successfully",
                                         u"NV restore completed (1)"}));

    // A second backup of the same phone keeps the first.
    agent.script = nvDone();
    Lang::String second;
    RecordingStatus again;
    ASSERT_TRUE(kessory->NvBackup(second, nullptr, again, u"135790"));
    EXPECT_EQ(second, folder + u"\\IMEI_490154203237518_1.KVB");
}

// The agent ends an operation on each of its channels (status, event, completion) and the wait
// returns at the first; the others may come only while the next operation starts, as they do
// from another process during the next start call. They belong to the last operation and end
// nothing: a done backup's late ends leave a failing restore failed, and a failed restore's late
// ends leave the next backup done.
TEST_F(NvOperations, TheLastOperationsLateEndsDoNotEndTheNext)
{
    createAgent();
    HANDLE nextStarts = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    agent.onStart = [nextStarts] { SetEvent(nextStarts); };

    RecordingStatus backupStatus;
    agent.script = {onStatus(148, 0, 100), waitFor(nextStarts), onEvent(113, 0), onComplete()};
    Lang::String path;
    ASSERT_TRUE(kessory->NvBackup(path, nullptr, backupStatus, u"135790"));

    RecordingStatus restoreStatus;
    agent.script = {onStatus(0, 0, 40),      waitFor(restoreStatus.positionShown),
                    onStatus(149, 2001, 40), waitFor(nextStarts),
                    onEvent(103, 2001),      onError(103, 2001)};
    EXPECT_FALSE(kessory->NvRestore(nullptr, restoreStatus, u"135790", path));
    EXPECT_EQ(restoreStatus.lines[3], u"NV operation failed with error \"" + refusedText + u"\"");
    EXPECT_EQ(kessory->GetErrorCode(), 2001u);

    RecordingStatus againStatus;
    agent.script = {onStatus(0, 0, 30), waitFor(againStatus.positionShown), onStatus(148, 0, 100), onEvent(113, 0),
                    onComplete()};
    Lang::String second;
    EXPECT_TRUE(kessory->NvBackup(second, nullptr, againStatus, u"135790"));
    EXPECT_EQ(againStatus.positions, (std::vector<int32_t>{30})) << "the late ends move no bar";
    agent.join();
    agent.onStart = nullptr;
    CloseHandle(nextStarts);
}

TEST_F(NvOperations, FailuresOfTheBackupAndRestore)
{
    createAgent();
    // The device id cannot be read: 32767; the agent refuses to start.
    phone.deviceIdResult = E_FAIL;
    agent.backupResult = E_ACCESSDENIED;
    RecordingStatus status;
    Lang::String path;
    EXPECT_FALSE(kessory->NvBackup(path, nullptr, status, u"1"));
    ASSERT_GE(status.lines.size(), 2u);
    EXPECT_EQ(status.lines[1], u"Failed to read device ID, using 32767");
    EXPECT_EQ(status.lines.back(), u"Exception 0x80070005 starting NV backup");
    {
        CPhoneStorageFile file;
        ASSERT_TRUE(file.OpenRead(path.c_str())) << "the new file stays";
        int16_t device = 0;
        std::u16string name;
        ASSERT_TRUE(file.GetFirstConfiguration(device, name));
        EXPECT_EQ(device, 32767);
    }

    // The agent's failure ends the restore with its text.
    agent.script = {onEvent(103, 2001)};
    RecordingStatus restore;
    EXPECT_FALSE(kessory->NvRestore(nullptr, restore, u"1", path));
    agent.join();
    EXPECT_EQ(restore.lines.back(), u"NV restore completed (0)");
    EXPECT_EQ(restore.lines[restore.lines.size() - 2], u"NV operation failed with error \"" + refusedText + u"\"");

    // A file that is no backup: false, nothing asked of the agent.
    agent.log.clear();
    RecordingStatus none;
    EXPECT_FALSE(kessory->NvRestore(nullptr, none, u"1", texts.windows("Pellinor.so")));
    EXPECT_TRUE(agent.calls().empty());
    EXPECT_EQ(none.lines, (std::vector<Lang::String>{u"Beginning NV restore..."}));
}

// ---- Names of backup files ----

TEST_F(NvOperations, TheBaseNameComesFromTheFirstItemThatReads)
{
    createAgent();
    std::vector<BYTE> meid(8);
    const uint64_t meidValue = 0xA0000012345678ull;
    for (size_t i = 0; i < 8; ++i) {
        meid[i] = static_cast<BYTE>(meidValue >> (8 * i));
    }
    struct Case {
        const char* what;
        std::map<USHORT, NvItem> items;
        HRESULT moduleResult;
        std::u16string name;
    };
    const Case cases[] = {
        {"IMEI", {{550, {S_OK, 0, imeiBuffer()}}}, S_OK, u"IMEI_490154203237518.kvb"},
        {"IMEI not read (status 5): MEID",
         {{550, {S_OK, 5, imeiBuffer()}}, {1943, {S_OK, 0, meid}}},
         S_OK,
         u"MEID_A0000012345678.kvb"},
        {"IMEI all zero, MEID 0: the ESN even when 0",
         {{550, {S_OK, 0, {}}}, {1943, {S_OK, 0, {}}}, {0, {S_OK, 0, {}}}},
         S_OK,
         u"00000000.kvb"},
        {"ESN", {{0, {S_OK, 0, {0x78, 0x56, 0x34, 0x12, 0xFF}}}}, S_OK, u"12345678.kvb"},
        {"calls fail", {{550, {E_FAIL, 0, {}}}, {1943, {E_FAIL, 0, {}}}, {0, {E_FAIL, 0, {}}}}, S_OK, u"nv.kvb"},
        {"no NV module", {}, E_NOINTERFACE, u"nv.kvb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::TempFolder folder;
        phone.module.items = c.items;
        phone.moduleResult = c.moduleResult;
        const Lang::String path = kessory->MakeBackupFileName(folder.windows());
        EXPECT_EQ(path, folder.windows() + u"\\" + c.name);
        EXPECT_TRUE(fs::exists(folder.native(platform::toUtf8(c.name)))) << "the file is made";
    }
    phone.moduleResult = S_OK;
    phone.module.items = {{550, {S_OK, 0, imeiBuffer()}}};
    log.clear();
    ZelkTest::TempFolder folder;
    kessory->MakeBackupFileName(folder.windows());
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"GetPhoneModule 12 0", "ReadNvItem 550 0 status 4"}));
}

TEST(BackupNumbering, NamesFollowTheFilesPresentWhateverTheirCase)
{
    ZelkTest::TempFolder folder;
    const std::u16string dir = folder.windows();
    // On a file system that tells case apart: the plain name, then numbers 1 and 2.
    for (const char16_t* expected : {u"nv.kvb", u"NV_1.KVB", u"NV_2.KVB"}) {
        const Lang::String path = CreateNewBackupFile(dir, u"nv", MakeUniqueBackupPath(dir, u"nv"));
        EXPECT_EQ(path, dir + u"\\" + expected);
    }

    struct Case {
        std::vector<std::string> present;
        std::u16string expected;
    };
    const Case cases[] = {
        {{}, u"Imei_1.kvb"},
        {{"IMEI_1.KVB"}, u"IMEI_1_1.KVB"},
        {{"IMEI_1_5.KVB", "imei_1_7.kvb"}, u"IMEI_1_8.KVB"},
        {{"imei_1.KVB"}, u"IMEI_1_1.KVB"},
        {{"IMEI_1_3.kvb.bak", "IMEI_1_x.KVB"}, u"Imei_1.kvb"}, // a name found but no number
        {{"IMEI_1_2x.kvb"}, u"IMEI_1_3.KVB"},                  // digits read as far as they go
        {{"other.kvb", "IMEI_12.kvb"}, u"Imei_1.kvb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present.size());
        ZelkTest::TempFolder files;
        for (const std::string& name : c.present) {
            files.write(name, "earlier");
        }
        EXPECT_EQ(MakeUniqueBackupPath(files.windows() + u"\\", u"Imei_1"), files.windows() + u"\\" + c.expected);
    }
}

// Another program makes a file of the chosen name between the search and the creation: it is
// kept, and the next number is taken.
TEST(BackupNumbering, AFileMadeAfterTheSearchIsNeverReplaced)
{
    ZelkTest::TempFolder folder;
    const std::u16string dir = folder.windows();
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> madeMeanwhile;
        std::u16string expected;
    };
    const Case cases[] = {
        {{}, {"nv.kvb"}, u"NV_1.KVB"},
        {{"nv.kvb"}, {"NV_1.KVB", "NV_2.KVB"}, u"NV_3.KVB"},
    };
    for (const Case& c : cases) {
        ZelkTest::TempFolder files;
        for (const std::string& name : c.before) {
            files.write(name, "earlier");
        }
        const Lang::String chosen = MakeUniqueBackupPath(files.windows(), u"nv");
        for (const std::string& name : c.madeMeanwhile) {
            files.write(name, "made meanwhile");
        }
        EXPECT_EQ(CreateNewBackupFile(files.windows(), u"nv", chosen), files.windows() + u"\\" + c.expected);
        for (const std::string& name : c.madeMeanwhile) {
            EXPECT_EQ(files.read(name), "made meanwhile") << name;
        }
    }
    // A folder that cannot take the file: no name.
    EXPECT_EQ(CreateNewBackupFile(dir + u"\\missing", u"nv", dir + u"\\missing\\nv.kvb"), u"");
}

// ---- Error texts ----

TEST_F(KessoryFixture, ErrorTextsFromTheAgentsLibrary)
{
    const Lang::String program = texts.windows("ZelkEmmcFlash");
    EXPECT_EQ(LookupAgentErrorText(2001, program), refusedText);
    EXPECT_EQ(LookupAgentErrorText(103, program), stoppedText);
    EXPECT_EQ(LookupAgentErrorText(7, program), u"7");
    EXPECT_EQ(LookupAgentErrorText(0x12345, program), u"74565");
    ZelkTest::TempFolder empty;
    EXPECT_EQ(LookupAgentErrorText(2001, empty.windows("ZelkEmmcFlash")), u"2001 (2.126)");
    // The program's own folder by default: the same as naming the program.
    std::u16string self(1024, u'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    EXPECT_EQ(LookupAgentErrorText(2001), LookupAgentErrorText(2001, self));
}

} // namespace KessoryTest_test
