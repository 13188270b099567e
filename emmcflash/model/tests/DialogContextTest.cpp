// The dialog's operation context on the window model: its search-path lines and default path,
// the cancel button kept enabled while any context lives, the progress bars and log lines of
// a plan run, errors as modal message boxes, a cancel clicked while a copy waits; the status
// log and its report sink; and the message pump of the waits inside an application.
#include "LegacyTree.h"
#include "ModelTest.h"

#include "BuildParams.h"
#include "ButtonEnable2.h"
#include "CopyData.h"
#include "FileHandleAccess.h"
#include "FilePartition.h"
#include "Md5Context.h"
#include "PumpPendingMessages.h"
#include "ReportRichEdit.h"
#include "StatusScrollCtrl.h"
#include "ZeroPartition.h"

#include "ui/mfc/App.h"
#include "ui/mfc/Controls.h"
#include "ui/tests/UiTest.h"

#include "Xtl/Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace DialogContextTest_test {

using namespace LegacyTree;

constexpr uint64_t MiB = 1024 * 1024;

// The write part of the main dialog: cancel button, another button, the two bars and the log
// (180 x 104 pixels: 22 columns and 6 lines of 16 pixels).
const platform::ui::DialogResource writeDialog{
    3601,
    {.caption = u"Write",
     .style = WS_POPUP | WS_CAPTION | WS_VISIBLE,
     .x = 40,
     .y = 40,
     .cx = 200,
     .cy = 160,
     .items = {
         {.id = 1013,
          .className = u"RichEdit20W",
          .style = ES_MULTILINE | ES_READONLY | WS_VSCROLL,
          .cx = 120,
          .cy = 64},
         {.id = 1012, .className = u"msctls_progress32", .y = 70, .cx = 200, .cy = 10},
         {.id = 1007, .className = u"msctls_progress32", .y = 84, .cx = 200, .cy = 10},
         {.id = 1008,
          .className = u"Button",
          .text = u"Browse",
          .style = BS_PUSHBUTTON,
          .x = 10,
          .y = 120,
          .cx = 50,
          .cy = 14},
         {.id = 1006,
          .className = u"Button",
          .text = u"Cancel",
          .style = BS_PUSHBUTTON | WS_DISABLED,
          .x = 140,
          .y = 120,
          .cx = 50,
          .cy = 14},
     }}};

// A progress bar that records what it is told: "range 0-100", "step 1", "stepit", "pos 40".
class RecordingBar : public CProgressCtrl {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::string what;
        switch (message) {
        case PBM_SETRANGE32: what = "range " + std::to_string(int(wParam)) + "-" + std::to_string(int(lParam)); break;
        case PBM_SETSTEP: what = "step " + std::to_string(int(wParam)); break;
        case PBM_STEPIT: what = "stepit"; break;
        case PBM_SETPOS: what = "pos " + std::to_string(int(wParam)); break;
        default: break;
        }
        if (!what.empty()) {
            seen.push_back(what);
            if (onRecord) {
                onRecord(what);
            }
        }
        return CProgressCtrl::WindowProc(message, wParam, lParam);
    }

    std::vector<std::string> seen;
    std::function<void(const std::string&)> onRecord;
};

class WriteDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    WriteDialog() : CDialog(3601), cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WriteDialog() override
    {
        if (m_hWnd) {
            DestroyWindow();
        }
        CloseHandle(cancelEvent);
    }

    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 1006, cancel);
        DDX_Control(dx, 1007, item);
        DDX_Control(dx, 1008, browse);
        DDX_Control(dx, 1012, overall);
        DDX_Control(dx, 1013, log);
    }

    // The context of one write, as the dialog makes it.
    std::unique_ptr<CBuildParams> context(const std::vector<Lang::String>& folders = {}, int64_t deviceSize = INT64_MAX,
                                          uint32_t sectorSize = 512)
    {
        return std::make_unique<CBuildParams>(&cancel, folders, cancelEvent, &overall, &item, sectorSize, &log,
                                              deviceSize);
    }

    // The log's lines, without the empty one after the last line break.
    std::vector<std::u16string> lines() const
    {
        CString text;
        log.GetWindowText(text);
        std::vector<std::u16string> found;
        std::u16string all = text.str();
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find(u"\r\n", at);
            if (end == std::u16string::npos) {
                found.push_back(all.substr(at));
                break;
            }
            found.push_back(all.substr(at, end - at));
            at = end + 2;
        }
        return found;
    }

    bool cancelEnabled() const { return cancel.IsWindowEnabled() != FALSE; }

    // The handler of the cancel button, as the main dialog's: it sets the cancel event.
    void OnCancelWrite() { SetEvent(cancelEvent); }
    void OnBrowse() { ++browseClicks; }

    HANDLE cancelEvent;
    CButton cancel;
    CButton browse;
    RecordingBar item;
    RecordingBar overall;
    CRichEditCtrl log;
    int browseClicks = 0;
};

BEGIN_MESSAGE_MAP(WriteDialog, CDialog)
ON_BN_CLICKED(1006, OnCancelWrite)
ON_BN_CLICKED(1008, OnBrowse)
END_MESSAGE_MAP()

class DialogContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::clearLogs();
        ASSERT_TRUE(dialog.Create(3601));
        user = uitest::strictUser();
    }
    void TearDown() override { user.reset(); }

    WriteDialog dialog;
    std::unique_ptr<platform::ui::ScriptedUser> user;
};

TEST_F(DialogContext, SearchFoldersGiveTheDefaultPathAndTheirLogLines)
{
    const struct {
        std::vector<std::u16string> folders;
        std::u16string defaultPath;
        std::vector<std::u16string> lines;
    } cases[] = {
        {{}, u"", {}},
        {{u"C:\\images\\", u"D:\\100% done\\"},
         u"C:\\images\\",
         {u"Search path 1 = /images/", u"Search path 2 = /100% done/"}}, // shown in the platform's form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folders.size());
        dialog.log.SetWindowText(u"");
        auto context = dialog.context(c.folders, 5 * 1024 * MiB, 4096);
        EXPECT_EQ(context->GetDefaultPath(), c.defaultPath);
        EXPECT_EQ(dialog.lines(), c.lines);
        EXPECT_EQ(context->GetSearchPaths(), c.folders);
        EXPECT_EQ(context->GetSectorSize(), 4096u);
        EXPECT_EQ(context->GetDeviceSize(), int64_t(5 * 1024 * MiB));
        EXPECT_EQ(context->GetWakeMask(), DWORD(0x4FF));
        EXPECT_EQ(context->GetWindowHandle(), dialog.cancel.m_hWnd);
        EXPECT_EQ(context->GetCancelEvent(), dialog.cancelEvent);
    }
}

TEST_F(DialogContext, TheCancelButtonIsEnabledWhileAnyContextLives)
{
    EXPECT_FALSE(dialog.cancelEnabled());
    auto first = dialog.context();
    EXPECT_TRUE(dialog.cancelEnabled());
    auto second = dialog.context();
    EXPECT_EQ(CButtonEnable2::GetCount(), 2);
    first.reset();
    EXPECT_TRUE(dialog.cancelEnabled());
    second.reset();
    EXPECT_FALSE(dialog.cancelEnabled());
    EXPECT_EQ(CButtonEnable2::GetCount(), 0);

    // An instance without a window counts all the same.
    auto third = dialog.context();
    {
        CButtonEnable2 windowless(nullptr);
        EXPECT_EQ(CButtonEnable2::GetCount(), 2);
    }
    EXPECT_TRUE(dialog.cancelEnabled());
    third.reset();
    EXPECT_FALSE(dialog.cancelEnabled());
}

TEST_F(DialogContext, APlanRunShowsProgressDigestsAndTheDevice)
{
    ModelTest::Folder folder;
    const std::string a = ModelTest::pattern(2 * MiB + MiB / 2, 21);
    const std::string b = ModelTest::pattern(1000, 22);
    folder.write("in/a.bin", a);
    folder.write("in/b.bin", b);
    folder.write("disk.img", "");
    const uint64_t size = 16 * MiB;
    ASSERT_EQ(::truncate(folder.native("disk.img").c_str(), int64_t(size)), 0);

    auto plan = build({physicalPartition(u"0", {primary(u"true", u"8192", u"0C", {file(u"a.bin", u"0")}),
                                                primary(u"false", u"16", u"83", {file(u"b.bin", u"0")})})});
    ASSERT_EQ(plan.size(), 1u);
    CPhysicalPartition& disk = *plan[0];
    disk.FitLastPartition(uint32_t(size / 512));
    CFileHandleAccess device;
    ASSERT_TRUE(
        device.Open(folder.windows("disk.img"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));

    // What the dialog's image write does: the range of the plan's operations, the device, the plan.
    auto context = dialog.context({folder.windows("in/")}, int64_t(size));
    const int32_t operations = disk.GetOperationCount();
    ASSERT_EQ(operations, 3); // the MBR and two file regions
    context->SetOverallRange(uint32_t(operations));
    context->ReportDevice(u"Card Reader", u"/dev/sdz", u"USB\\VID_1234", u"3", u"", u"none", u"16777216", u"512");
    ASSERT_TRUE(disk.Write(device, *context)) << ModelTest::show(dialog.lines());
    device.Close();

    EXPECT_EQ(dialog.overall.seen, (std::vector<std::string>{"range 0-3", "step 1", "stepit", "stepit", "stepit"}));
    EXPECT_EQ(dialog.overall.GetPos(), 3);
    // One transfer per file: the range and 0, then the percent of what was read (the reads of a
    // file this small are all started at once).
    EXPECT_EQ(dialog.item.seen,
              (std::vector<std::string>{"range 0-100", "pos 0", "pos 100", "range 0-100", "pos 0", "pos 100"}));
    EXPECT_EQ(dialog.item.GetPos(), 100);

    const std::vector<std::u16string> lines = dialog.lines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::u16string>(lines.begin(), lines.begin() + 9),
              (std::vector<std::u16string>{
                  u"Search path 1 = " + platform::fromUtf8(folder.native("in/")), u"Friendly Name: \"Card Reader\"",
                  u"Device Path:   /dev/sdz", u"Device Inst:   USB\\VID_1234", u"Device Number: 3", u"Device Letter: ",
                  u"Volume Name:   none", u"Device Size:   16777216 bytes", u"Block Size:    512 bytes"}));
    std::vector<std::u16string> digests;
    for (const auto& line : lines) {
        if (line.starts_with(u"MD5: ")) {
            digests.push_back(line);
        }
    }
    const std::string path = folder.native("disk.img");
    const std::vector<std::u16string> expected = {
        ModelTest::md5Line(ModelTest::md5sumOf(folder.native("in/a.bin"), 0, a.size())),
        ModelTest::md5Line(ModelTest::md5sumOf(folder.native("in/b.bin"), 0, b.size()))};
    ASSERT_EQ(digests.size(), 2u) << ModelTest::show(lines);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(u"MD5: " + expected[i].substr(5), digests[i]);
    }
    EXPECT_EQ(ModelTest::md5sumOf(path, 512, a.size()), ModelTest::md5sumOf(folder.native("in/a.bin"), 0, a.size()));
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

TEST_F(DialogContext, ReportErrorIsAModalMessageBox)
{
    auto context = dialog.context();
    const std::u16string text = u"Failed to open input file 100% of the time";
    user->expectMessageBox(IDOK, text);
    context->ReportError(text);
    EXPECT_EQ(user->expectationsLeft(), 0u);
    const auto boxes = platform::ui::messageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OK);
    EXPECT_EQ(boxes[0].answer, IDOK);
    EXPECT_TRUE(dialog.lines().empty()); // the log is not the error's place
}

// The user clicks the other button and then the cancel button while the copy waits for the
// pipe: the clicks are pumped inside the wait, only the cancel button's reaches its handler,
// and the transfer ends as cancelled with no message box.
TEST_F(DialogContext, ACancelClickedWhileACopyWaitsEndsItQuietly)
{
    ModelTest::Folder folder;
    ModelTest::FifoSource fifo(folder);
    folder.write("image.bin", "");
    CFileHandleAccess out;
    ASSERT_TRUE(
        out.Open(folder.windows("image.bin"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    auto context = dialog.context();
    ASSERT_TRUE(dialog.cancelEnabled());
    // The transfer has started its reads (which pend) when it resets the item bar: the user acts then.
    bool clicked = false;
    dialog.item.onRecord = [&](const std::string& what) {
        if (what == "pos 0" && !clicked) {
            clicked = true;
            user->click(dialog.browse.m_hWnd);
            user->click(dialog.cancel.m_hWnd);
        }
    };
    Md5Context md5;
    EXPECT_EQ(CopyData(fifo.source, out, *context, md5, 3 * MiB, 0, 0), CopyResult::Cancelled);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(dialog.lines(), std::vector<std::u16string>{u"Transfer cancelled"});
    EXPECT_EQ(dialog.browseClicks, 0);
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)); // nothing left behind
    context.reset();
    EXPECT_FALSE(dialog.cancelEnabled());
    dialog.item.onRecord = nullptr;
}

// The same through the real section writers, each into a pipe nobody reads (so its first write
// of the source pends): the writer's own cancelled line follows the transfer's in the log.
TEST_F(DialogContext, ACancelClickedWhileASectionWriterWaitsShowsBothCancelledLines)
{
    ModelTest::Folder folder;
    folder.write("in/in.bin", ModelTest::pattern(2 * MiB, 5));
    for (const bool zeros : {false, true}) {
        SCOPED_TRACE(zeros ? "zeros" : "file");
        platform::ui::clearLogs();
        dialog.log.SetWindowText(u"");
        ModelTest::FifoDestination fifo(folder);
        auto context = dialog.context({folder.windows("in/")});
        bool clicked = false;
        dialog.item.onRecord = [&](const std::string& what) {
            if (what == "pos 0" && !clicked) {
                clicked = true;
                user->click(dialog.cancel.m_hWnd);
            }
        };
        CZeroPartition zeroSection;
        CFilePartition fileSection;
        fileSection.AddEntry(u"in.bin", 0, 0);
        CImageSection& section = zeros ? static_cast<CImageSection&>(zeroSection) : fileSection;
        EXPECT_FALSE(section.Write(fifo.destination, *context, 0, int64_t(2 * MiB), 2));
        EXPECT_TRUE(clicked);
        const std::vector<std::u16string> lines = dialog.lines();
        ASSERT_GE(lines.size(), 4u) << ModelTest::show(lines);
        EXPECT_EQ(lines[1], zeros ? u"Writing zeros to device at 0x0000000000000000"
                                  : u"Writing file \"in.bin\" to file partition at 0x0000000000000000");
        EXPECT_EQ(std::vector<std::u16string>(lines.end() - 2, lines.end()),
                  (std::vector<std::u16string>{u"Transfer cancelled",
                                               zeros ? u"Zeros write cancelled" : u"File write cancelled"}))
            << ModelTest::show(lines);
        EXPECT_TRUE(platform::ui::messageBoxLog().empty());
        context.reset();
        EXPECT_FALSE(dialog.cancelEnabled());
        ResetEvent(dialog.cancelEvent);
        dialog.item.onRecord = nullptr;
        ::unlink(folder.native("fifo").c_str());
    }
}

// The centre of a window, in screen coordinates.
POINT centreOnScreen(HWND window)
{
    RECT r{};
    GetClientRect(window, &r);
    POINT centre{r.right / 2, r.bottom / 2};
    ClientToScreen(window, &centre);
    return centre;
}

// The application object of a test: what its loop pre-translates, and its idle calls.
class RecordingApp : public CWinApp {
public:
    BOOL PreTranslateMessage(MSG* message) override
    {
        pretranslated.push_back(message->message);
        return CWinApp::PreTranslateMessage(message);
    }
    BOOL OnIdle(LONG count) override
    {
        idleCounts.push_back(count);
        return CWinApp::OnIdle(count);
    }
    std::vector<UINT> pretranslated;
    std::vector<LONG> idleCounts;
};

TEST_F(DialogContext, ThePumpHandlesThroughTheApplicationAndGivesItIdleTime)
{
    RecordingApp app;
    ASSERT_EQ(AfxGetApp(), &app);
    const HWND button = dialog.cancel.m_hWnd;
    const POINT onButton = centreOnScreen(button);
    const POINT offButton = centreOnScreen(dialog.browse.m_hWnd);
    SetCursorPos(offButton.x, offButton.y);
    uitest::pump();                                           // the dialog's first painting
    PostMessageW(dialog.m_hWnd, WM_APP + 1, 0, 0);            // handled
    PostMessageW(dialog.browse.m_hWnd, WM_LBUTTONDOWN, 0, 0); // a click elsewhere: dropped
    PostMessageW(dialog.m_hWnd, WM_APP + 2, 0, 0);            // handled
    PumpPendingMessages(button);
    EXPECT_EQ(app.pretranslated, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    // Idle time after each message, the dropped one too; none of them points at the button.
    EXPECT_EQ(app.idleCounts, (std::vector<LONG>{0, 0, 0}));

    // A message posted while the cursor is on the enabled button gets no idle time, wherever
    // the cursor is when it is pumped; one posted with the cursor elsewhere does.
    auto context = dialog.context();
    ASSERT_TRUE(dialog.cancelEnabled());
    ASSERT_EQ(WindowFromPoint(onButton), button);
    app.idleCounts.clear();
    app.pretranslated.clear();
    SetCursorPos(onButton.x, onButton.y);
    PostMessageW(dialog.m_hWnd, WM_APP + 4, 0, 0);
    SetCursorPos(offButton.x, offButton.y);
    PumpPendingMessages(button);
    PostMessageW(dialog.m_hWnd, WM_APP + 5, 0, 0);
    SetCursorPos(onButton.x, onButton.y);
    PumpPendingMessages(button);
    EXPECT_EQ(app.pretranslated, (std::vector<UINT>{WM_APP + 4, WM_APP + 5}));
    EXPECT_EQ(app.idleCounts, std::vector<LONG>{0});
    context.reset();
    SetCursorPos(offButton.x, offButton.y);

    // A quit ends the pumping and stays for the application's loop.
    app.idleCounts.clear();
    PostMessageW(dialog.m_hWnd, WM_APP + 3, 0, 0);
    PostQuitMessage(7);
    PumpPendingMessages(nullptr);
    EXPECT_EQ(app.idleCounts, std::vector<LONG>{0});
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, WPARAM(7));
}

TEST_F(DialogContext, TheStatusLogDropsFormattedLinesOver255AndKeepsTheLastLineInView)
{
    CStatusScrollCtrl log(&dialog.log);
    const std::u16string fits(255 - 4, u'x');
    const std::u16string over(256 - 4, u'y');
    log.AddLineF(u"%s 1/2", fits);
    log.AddLineF(u"%s 1/2", over);
    ASSERT_EQ(dialog.lines(), std::vector<std::u16string>{fits + u" 1/2"});
    // AddLine takes any length.
    log.AddLine(over + u"%d");
    EXPECT_EQ(dialog.lines(), (std::vector<std::u16string>{fits + u" 1/2", over + u"%d"}));

    // The sink of the dialog's checks: a line too long is not added and its length answered.
    CReportRichEdit sink(&dialog.log);
    EXPECT_EQ(sink.ReportF(u"%s", over.substr(0, 255)), 0);
    EXPECT_EQ(sink.ReportF(u"%s%s", over, std::u16string(u"1234")), 256);
    sink.Report(u"last");
    const std::vector<std::u16string> lines = dialog.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], over.substr(0, 255));
    EXPECT_EQ(lines[3], u"last");

    // 22 columns: each long line wraps into 12; six lines fit, so the empty line after "last"
    // is the bottom visible one.
    const int count = dialog.log.GetLineCount();
    EXPECT_EQ(count, 3 * 12 + 1 + 1);
    EXPECT_EQ(dialog.log.GetFirstVisibleLine(), count - 6);
    for (int i = 0; i < 3; ++i) {
        log.AddLine(Xtl::format(u"line %d", i));
        EXPECT_EQ(dialog.log.GetFirstVisibleLine(), dialog.log.GetLineCount() - 6);
    }
}

} // namespace DialogContextTest_test
