// The phone selection dialog over a recording port list (the calls it makes and what their
// failures leave), and the port controls of outside/ in the program's dialogs: the port list
// and the port view showing the stand-in server's ports and following its events.
#include "SelectPhone.h"
#include "DialogTestSupport.h"
#include "Resource.h"
#include "SampleUSBStorageDlg.h"

#include "ui/ControlKit.h"

#include <algorithm>
#include <optional>

#include <thread>

namespace SelectPhoneTest_test {

using EmmcFlashTest::DialogFixture;
using EmmcFlashTest::FakeDownloadPhone;
using EmmcFlashTest::RecordingControlClass;
using EmmcFlashTest::RecordingPortControl;
using platform::ui::ScriptedUser;

// Runs the phone selection dialog and the program's main dialog modally while a scripted user
// looks, clicks and chooses, then checks what the closed dialog kept. The script is queued before
// DoModal, because that call returns only once a button has closed the window. Look steps
// therefore check the open window, and the lines after DoModal check the result. This fixture
// serves the dialog a port list that only records its calls. The later fixture registers the real
// port controls over a table of ports that tests change while a dialog is open.
class SelectPhone : public DialogFixture {
protected:
    RecordingControlClass portList{PortControls::CLSID_TovikPortList};
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

// IDCANCEL is expected to leave the same id as IDOK, so a caller has to go by DoModal's result to
// tell a choice from a cancelled dialog. While the window is open only "11 server" has been
// recorded; "4 out" and "2" follow on closing, in that order.
TEST_F(SelectPhone, TheSelectionIsReadWhenTheWindowGoesWhicheverButtonClosedIt)
{
    for (int button : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(button);
        // The script is reached through a static call and outlives each dialog, so without
        // clearing it the second pass would also see the three calls of the first.
        RecordingPortControl::script().calls.clear();
        CSelectPhone dialog;
        user->expectDialog({ScriptedUser::look([](HWND) {
                                EXPECT_EQ(RecordingPortControl::script().calls, std::vector<std::string>{"11 server"});
                            }),
                            ScriptedUser::click(button)},
                           u"Select Phone");
        EXPECT_EQ(dialog.DoModal(), button);
        EXPECT_EQ(dialog.m_selectedPortId, 5);
        EXPECT_EQ(RecordingPortControl::script().calls, (std::vector<std::string>{"11 server", "4 out", "2"}));
    }
}

// A failure of 4 ends the reading early, one of 2 comes after both calls, and either leaves -1 as
// the selection. A failure of 11 is ignored: the window still opens and the id 5 is still read.
TEST_F(SelectPhone, FailingCallsOfThePortList)
{
    struct Case {
        const char* what;
        std::vector<DISPID> failing;
        LONG selected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"dispatch 4 fails: -1, and 2 is not called", {4}, -1, {"11 server", "4 out"}},
        {"dispatch 2 fails: -1", {2}, -1, {"11 server", "4 out", "2"}},
        {"the server cannot be given: the dialog opens all the same", {11}, 5, {"11 server", "4 out", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPortControl::script().calls.clear();
        // Assigned anew on each pass, so the failure set for one case does not carry over into the
        // next.
        RecordingPortControl::script().failing = c.failing;
        CSelectPhone dialog;
        user->expectDialog(
            {ScriptedUser::look([](HWND window) { EXPECT_TRUE(IsWindowVisible(window)); }), ScriptedUser::click(IDOK)});
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_selectedPortId, c.selected);
        EXPECT_EQ(RecordingPortControl::script().calls, c.calls);
    }
}

// The program's own port controls over the stand-in server's ports.
class PortControlsOfTheServer : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        diagnostic.mode = modeDiagnostic;
        download.mode = modeDownload;
        // The ids differ from the row positions, so a row index mistaken for an id would show: row
        // 2 is port 6. Each entry points at a phone of the fixture, which lets a test change a
        // phone's mode after the table is filled.
        registry.ports = {{3, u"COM3", u"left", portConfigRunning, &diagnostic},
                          {4, u"COM4", u"", portConfigDisabled, nullptr},
                          {6, u"COM6", u"right", portConfigRunning, &download},
                          {8, u"COM8", u"", portConfigWaitForPort, nullptr}};
        // A fatal failure in SetUp keeps the test body from running, so no dialog is opened
        // without its controls.
        ASSERT_TRUE(classes.registered());
    }

    FakeDownloadPhone diagnostic;
    FakeDownloadPhone download;
    PortControls::ClassRegistration classes;
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

// The rows of the port list (name, label, phone).
std::vector<std::u16string> rows(ScriptedUser& user, HWND list)
{
    std::vector<std::u16string> shown;
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // The bar keeps the three cells apart, so text that lands in the wrong column changes the
        // joined string.
        shown.push_back(user.cell(list, i, 0) + u"|" + user.cell(list, i, 1) + u"|" + user.cell(list, i, 2));
    }
    return shown;
}

// Row 2 is chosen before two ports are appended, and the id read at the end must still be 6, so
// refreshing the list must not lose the selection.
TEST_F(PortControlsOfTheServer, ThePortListShowsThePortsFollowsTheEventsAndGivesTheChosenId)
{
    CSelectPhone dialog;
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            EXPECT_EQ(
                                rows(*user, GetDlgItem(window, IDC_PORT_LIST)),
                                (std::vector<std::u16string>{u"COM3|left|phone online", u"COM4||not available",
                                                             u"COM6|right|phone in download mode", u"COM8||no phone"}));
                        }),
                        ScriptedUser::clickListItem(IDC_PORT_LIST, 2),
                        // A port added to the server shows after its event; the selection stays.
                        ScriptedUser::look([&](HWND) {
                            // The port goes into the table before the event is fired, since the
                            // event carries only the id and the list has to find the name and
                            // label there. The rows are read in the next step, so the refresh need
                            // not finish inside fire.
                            registry.ports.push_back({9, u"COM9", u"new", portConfigRunning, nullptr});
                            server.fire(serverEventUpdatePortStatus, 9, 0);
                        }),
                        ScriptedUser::look([&](HWND window) {
                            const std::vector<std::u16string> shown = rows(*user, GetDlgItem(window, IDC_PORT_LIST));
                            // The assertion guards the index below it. It leaves only this lambda,
                            // so the script still goes on to the click that closes the dialog.
                            ASSERT_EQ(shown.size(), 5u);
                            EXPECT_EQ(shown[4], u"COM9|new|no phone");
                        }),
                        // A server in this process raises its events on a thread of its own.
                        ScriptedUser::look([&](HWND) {
                            registry.ports.push_back({10, u"COM10", u"", portConfigRunning, nullptr});
                            // The join holds the dialog's thread until the event has been
                            // delivered, so a handler that waited for that thread would hang here.
                            // It also keeps the captured references valid while the other thread
                            // runs.
                            std::thread([&] { server.fire(serverEventUpdatePortStatus, 10, 0); }).join();
                        }),
                        ScriptedUser::look([&](HWND window) {
                            const std::vector<std::u16string> shown = rows(*user, GetDlgItem(window, IDC_PORT_LIST));
                            ASSERT_EQ(shown.size(), 6u);
                            EXPECT_EQ(shown[5], u"COM10||no phone");
                        }),
                        ScriptedUser::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_selectedPortId, 6);
    // The list let go of the server's events at its end.
    EXPECT_EQ(server.sinkCount(), 1u); // the application's own sink
}

// A remembered name is matched without regard to case and saved back in the server's spelling:
// "com6" finds id 6 and becomes "COM6". A name the server lacks, "COM77", gives state 4 and id -1,
// yet is kept in the profile.
TEST_F(PortControlsOfTheServer, ThePortViewShowsTheRememberedPortAndItsState)
{
    struct Case {
        const char16_t* remembered;
        LONG state;
        SHORT id;
        std::u16string name;
    };
    const Case cases[] = {
        {u"COM3", 3, 3, u"COM3"}, {u"com6", 2, 6, u"COM6"},    {u"COM4", 4, 4, u"COM4"},
        {u"COM8", 1, 8, u"COM8"}, {u"COM77", 4, -1, u"COM77"}, {u"", 3, 3, u"COM3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.remembered));
        ZelkTest::StateRoot own;
        // Written before the dialog opens, because the view is expected to show the remembered
        // port from the first step.
        app->WriteProfileString(u"Init", u"Port", c.remembered);
        SampleUSBStorageDlg dialog;
        user->expectDialog({ScriptedUser::look([&](HWND) {
                                EXPECT_EQ(dialog.m_portView.GetPortState(), c.state);
                                EXPECT_EQ(dialog.m_portView.GetPortId(), c.id);
                            }),
                            ScriptedUser::click(IDOK)});
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(profileText(u"Port"), CString(c.name.c_str()));
    }
}

TEST_F(PortControlsOfTheServer, ThePortViewFollowsThePhoneAndTheUsersChoice)
{
    app->WriteProfileString(u"Init", u"Port", u"COM3");
    SampleUSBStorageDlg dialog;
    user->expectDialog({ScriptedUser::look([&](HWND) {
                            EXPECT_EQ(dialog.m_portView.GetPortState(), 3);
                            // No event is fired after this change, so the state has to be read
                            // from the phone at each call: 3 turns into 2 at once.
                            diagnostic.mode = modeDownload;
                            EXPECT_EQ(dialog.m_portView.GetPortState(), 2);
                        }),
                        ScriptedUser::chooseComboItem(IDC_PORT_VIEW, 2), ScriptedUser::look([&](HWND) {
                            EXPECT_EQ(dialog.m_portView.GetPortId(), 6);
                            EXPECT_EQ(dialog.m_portView.GetPortName(), CString(u"COM6"));
                        }),
                        ScriptedUser::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The profile held COM3 at the start, so COM6 here shows that the choice made in the view was
    // saved.
    EXPECT_EQ(profileText(u"Port"), CString(u"COM6"));
}

// A report list's column widths.
std::vector<int> columnWidths(HWND list)
{
    std::vector<int> widths;
    for (int column = 0; column < 3; ++column) {
        widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0)));
    }
    return widths;
}

// What a column's caption and cells need, as the list measures them.
int neededWidth(ScriptedUser& user, HWND list, int column)
{
    // These must match the list's own captions and their order, as the header is not read.
    static const char16_t* const captions[] = {u"Port", u"Label", u"Phone"};
    int needed = 0;
    const auto measure = [&](const std::u16string& text) {
        std::optional<SIZE> drawn = platform::ui::measuredText(text);
        // Without a measurement a character counts as 8 pixels; 12 more are added either way.
        // "COM7 AT port" has 12 characters, so the estimate is 12 * 8 + 12 = 108, more than the
        // label column's 80.
        needed = std::max(needed, (drawn ? static_cast<int>(drawn->cx) : static_cast<int>(text.size()) * 8) + 12);
    };
    // Measuring the caption first gives a list without rows a needed width too.
    measure(captions[column]);
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        measure(user.cell(list, row, column));
    }
    return needed;
}

// A label longer than its column widens the column where the list has room: no column is
// narrower than it was made, and a text is cut only when the columns fill the list.
TEST_F(PortControlsOfTheServer, ThePortListWidensAColumnToItsTextWhereTheListHasRoom)
{
    // One port with a long label replaces the fixture's four, so the label column is the one that
    // must grow.
    registry.ports = {{7, u"COM7", u"COM7 AT port", portConfigRunning, nullptr}};
    CSelectPhone dialog;
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            HWND list = GetDlgItem(window, IDC_PORT_LIST);
                            RECT client{};
                            GetClientRect(list, &client);
                            // The columns are expected to reach the client width less this
                            // allowance, not the full client width.
                            const int frame = 2 * GetSystemMetrics(SM_CXEDGE);
                            const std::vector<int> widths = columnWidths(list);
                            const int least[] = {80, 80, 160};
                            int total = 0;
                            bool whole = true;
                            for (int column = 0; column < 3; ++column) {
                                EXPECT_GE(widths[column], least[column]) << column;
                                // Stays true only while every column so far holds its widest text
                                // uncut.
                                whole = whole && widths[column] >= neededWidth(*user, list, column);
                                total += widths[column];
                            }
                            EXPECT_GT(widths[1], 80) << "the label's column was not widened";
                            EXPECT_GE(widths[1], neededWidth(*user, list, 1)) << "the label is cut";
                            // A cut text is accepted only if the columns fill the list exactly;
                            // the check above still demands that the label itself is whole.
                            EXPECT_TRUE(whole || total == client.right - frame);
                            // The last column reaches the list's right edge.
                            EXPECT_GE(total, client.right - frame);
                        }),
                        ScriptedUser::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

} // namespace SelectPhoneTest_test
