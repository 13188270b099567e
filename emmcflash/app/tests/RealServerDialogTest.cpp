// The dialogs' port controls against the real server: ZelkServer runs as a process of its own
// (started by the application's connection) with the serial-port and phone libraries
// registered, and this test plays a simulated phone linked as COM9, which the server adds as a
// port of its own and whose phone it connects. The port view of the main dialog shows that port
// and its phone, the port list of the phone selection lists it, and the port chosen there is the
// one whose phone the download-mode command switches: the phone gets the mode and the request.
#include "DialogTestSupport.h"
#include "ProgramRun.h"
#include "Resource.h"
#include "SampleUSBStorageDlg.h"
#include "testing/server/ServerEventWaiter.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "testing/ScopedEnv.h"

#include "com/Apartment.h"
#include "com/rpc/RunFolder.h"
#include "ui/Model.h"
#include "win32/sync/Event.h"
#include "win32/sync/TimerClock.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RealServerDialogTest_test {

using EmmcFlashTest::shownPort;
using platform::ui::ScriptedUser;
using ZelkTest::generousMs;
using ZelkTest::ServerEventWaiter;

constexpr uint8_t downloadRequest = 0x3A;

// Waits for the end of a process that is not this one's child; false after the limit.
bool waitForProcessEnd(pid_t process, int limitMs = generousMs)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (fd < 0) {
        return errno == ESRCH; // already gone
    }
    pollfd end{fd, POLLIN, 0};
    const bool ended = ::poll(&end, 1, limitMs) == 1;
    ::close(fd);
    return ended;
}

// Runs a program of the suite in the root to its end: its exit status.
int run(const std::string& program, const std::vector<std::string>& arguments, const ZelkTest::StateRoot& root)
{
    EmmcFlashTest::ProgramRun process(program, arguments, root.path());
    const int status = process.finish();
    EXPECT_EQ(status, 0) << program << "\n" << process.out << process.err;
    return status;
}

// ZelkServer registered in the test's root with the serial-port and phone libraries, started by
// the application's connection.
class RealServerDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root.path() + "/dev/serial");
        std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
        ASSERT_EQ(run(ZELK_SERVER_PROGRAM, {"-RegServer"}, root), 0);
        ASSERT_EQ(run(ZELK_REGCOMPONENT_PROGRAM, {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY}, root), 0);
        ASSERT_TRUE(portControls.registered());
    }

    ZelkTest::StateRoot root;
    // The server that the connection starts takes its root from the environment.
    const ZelkTest::ScopedEnv rootForServer{"ZELK_ROOT", root.path()};
    // As in the program: one single-threaded apartment, which takes the server's calls (its
    // events) on this thread while it waits in a message loop.
    struct Apartment {
        Apartment() { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
        ~Apartment() { CoUninitialize(); }
    } apartment;
    PortControls::ClassRegistration portControls;
};

TEST_F(RealServerDialogs, ThePortControlsShowTheServersPortAndTheChosenPortsPhoneIsSwitched)
{
    CSampleUSBStorageApp app(std::vector<std::string>{});
    app.SetRegistryKey(u"Brevanta");
    ASSERT_EQ(app.GetServerClient().Connect(u"ZelkEmmcFlash"), S_OK);
    Com::Ref<ITovikServer> server = app.GetServer();
    ASSERT_TRUE(server);
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    ASSERT_FALSE(entries.empty());
    const pid_t serverProcess = entries.front().process;

    Com::Ref<ServerEventWaiter> recorder(new ServerEventWaiter);
    recorder->Release(); // the reference the object was made with
    auto container = ZelkTest::query<IConnectionPointContainer>(server.get());
    ASSERT_TRUE(container);
    Com::Ref<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ITovikServerEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(recorder.get(), &cookie), S_OK);

    // The phone arrives; the server adds its port and reports the phone ready on it.
    Zelk::Outside::SimulatedComPort com9("COM9", {0x12345678, 4242, modeDiagnostic}, "Brevanta USB Diag Port", true);
    ZelkTest::Recorder<std::vector<uint8_t>> downloadRequests;
    com9.phone().setHandler(1, downloadRequest, [&](const std::vector<uint8_t>& request) {
        downloadRequests.add(request);
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{downloadRequest});
    });
    const SHORT portId = recorder->waitForReadyPort();
    ASSERT_NE(portId, 0) << "the phone on COM9 ready";

    app.WriteProfileString(u"Init", u"Port", u"COM9");
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
    SampleUSBStorageDlg dialog;
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            EXPECT_EQ(dialog.m_portView.GetPortName(), CString(u"COM9"));
                            EXPECT_EQ(dialog.m_portView.GetPortId(), portId);
                            EXPECT_EQ(dialog.m_portView.GetPortState(), 3) << "a phone online";
                            EXPECT_EQ(shownPort(GetDlgItem(window, IDC_PORT_VIEW)),
                                      u"COM9 (COM9 (Auto add)): phone online");
                        }),
                        ScriptedUser::click(IDC_ENTER_DOWNLOAD_MODE), ScriptedUser::click(IDOK)});
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            const HWND list = GetDlgItem(window, IDC_PORT_LIST);
                            ASSERT_EQ(static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)), 1);
                            EXPECT_EQ(user->cell(list, 0, 0), u"COM9");
                            EXPECT_EQ(user->cell(list, 0, 1), u"COM9 (Auto add)");
                            EXPECT_EQ(user->cell(list, 0, 2), u"phone online");
                        }),
                        ScriptedUser::clickListItem(IDC_PORT_LIST, 0), ScriptedUser::click(IDOK)},
                       u"Select Phone");
    EXPECT_EQ(dialog.DoModal(), IDOK);

    // The chosen port's phone got the offline mode, then the one-byte request.
    ASSERT_TRUE(downloadRequests.waitFor({downloadRequest}));
    EXPECT_EQ(downloadRequests.records().size(), 1u);
    EXPECT_EQ(com9.phone().identity().mode, modeDiagnosticOffline);
    EXPECT_EQ(app.GetProfileString(u"Init", u"Port", u""), CString(u"COM9"));

    // The last client's leaving stops the server.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point = nullptr;
    container = nullptr;
    server = nullptr;
    EXPECT_EQ(app.GetServerClient().Disconnect(), S_OK);
    EXPECT_TRUE(waitForProcessEnd(serverProcess));
}

pid_t runningServer()
{
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    return entries.empty() ? 0 : entries.front().process;
}

// The server killed under the main dialog: the port view says at once that no server is
// connected and the log why; a moment later the dialog is connected to a new server, whose port
// the port view and Select Phone show, and the program is that server's client (its leaving ends
// the server).
TEST_F(RealServerDialogs, AfterTheServersKillTheDialogSaysSoAndFollowsTheNextServer)
{
    const auto clock = std::make_shared<platform::ManualClock>();
    const platform::ScopedTimerClock installed(clock);

    CSampleUSBStorageApp app(std::vector<std::string>{});
    app.SetRegistryKey(u"Brevanta");
    ASSERT_EQ(app.GetServerClient().Connect(u"ZelkEmmcFlash"), S_OK);
    const pid_t first = runningServer();
    ASSERT_NE(first, 0);
    Zelk::Outside::SimulatedComPort com9("COM9", {0x12345678, 4242, modeDiagnostic}, "Brevanta USB Diag Port", true);
    app.WriteProfileString(u"Init", u"Port", u"COM9");

    SampleUSBStorageDlg dialog;
    ASSERT_TRUE(dialog.Create(IDD_SAMPLEUSBSTORAGE_DIALOG));
    const HWND view = GetDlgItem(dialog.GetSafeHwnd(), IDC_PORT_VIEW);
    const auto log = [&] {
        return std::u16string(platform::ui::windowText(GetDlgItem(dialog.GetSafeHwnd(), IDC_STATUS_LOG)));
    };
    const std::u16string online = u"COM9 (COM9 (Auto add)): phone online";
    ASSERT_TRUE(uitest::pumpUntil([&] { return shownPort(view) == online; })) << platform::toUtf8(shownPort(view));

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitForProcessEnd(first));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !app.GetServer(); })) << "the server's end was not noticed";
    EXPECT_EQ(shownPort(view), u"no ZELK Server connected");
    EXPECT_EQ(dialog.m_portView.GetPortState(), portViewNoPort);
    EXPECT_NE(log().find(u"The ZELK Server ended without its stop; connecting to a new one."), std::u16string::npos)
        << platform::toUtf8(log());

    // A moment later a new server through activation, registered with; its port and phone shown.
    clock->advance(SampleUSBStorageDlg::restartMilliseconds);
    ASSERT_TRUE(uitest::pumpUntil([&] { return app.GetServer() && shownPort(view) == online; }))
        << platform::toUtf8(shownPort(view));
    const pid_t second = runningServer();
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_NE(log().find(u"Connected to the ZELK Server."), std::u16string::npos) << platform::toUtf8(log());
    // Select Phone lists the new server's port.
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            const HWND list = GetDlgItem(window, IDC_PORT_LIST);
                            ASSERT_EQ(static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)), 1);
                            EXPECT_EQ(user->cell(list, 0, 0), u"COM9");
                            EXPECT_EQ(user->cell(list, 0, 2), u"phone online");
                        }),
                        ScriptedUser::click(IDCANCEL)},
                       u"Select Phone");
    dialog.SendMessage(WM_COMMAND, IDC_ENTER_DOWNLOAD_MODE);
    EXPECT_EQ(user->expectationsLeft(), 0u);
    EXPECT_EQ(runningServer(), second);

    // The program is the new server's client: its leaving, the last, ends that server.
    dialog.DestroyWindow();
    EXPECT_EQ(app.GetServerClient().Disconnect(), S_OK);
    EXPECT_TRUE(waitForProcessEnd(second));
}

} // namespace RealServerDialogTest_test
