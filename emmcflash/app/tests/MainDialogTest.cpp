// The main dialog headless, driven by the scripted user: the profile values it reads and
// writes, the enabling rules of the repair and upgrade check boxes, the loaders with their
// listing and failures, the search folders, and the port view's calls.
#include "DialogTestSupport.h"
#include "PhysicalPartition.h"
#include "Resource.h"
#include "SampleUSBStorageDlg.h"

#include "portcontrols/PortControls.h"
#include "ui/FileDialogs.h"
#include "ui/FolderBrowser.h"
#include "win32/files/NativePath.h"
#include "win32/sync/TimerClock.h"
#include "win32/text/Utf8.h"

namespace MainDialogTest_test {

using EmmcFlashTest::clickRow;
using EmmcFlashTest::command;
using EmmcFlashTest::DialogFixture;
using EmmcFlashTest::enabled;
using EmmcFlashTest::itemText;
using EmmcFlashTest::RecordingControlClass;
using EmmcFlashTest::RecordingPortControl;
using EmmcFlashTest::visible;
using platform::ui::ScriptedUser;

// The dialog with one row of the device list that counts as a removable, writable disk.
class TestDialog : public SampleUSBStorageDlg {
public:
    // With the default no row counts as writable, so a test that wants the start button usable for
    // writing alone must name a row first.
    int writableRow = -1;
    // Holds the operations in the order the dialog started them. Tests compare the whole vector,
    // so an operation too many fails as surely as a missing one.
    std::vector<std::string> started;

protected:
    // The check for row >= 0 matters because writableRow starts at -1: without it a row of -1, the
    // list control's value for no row, would equal the default and count as a writable disk.
    bool IsRowRemovableAndWritable(int row) const override { return row >= 0 && row == writableRow; }
    // This and the two overrides below replace the real operations with a note of their name. A
    // start command can therefore be followed up to the point where it chooses an operation,
    // without a phone or a disk being touched.
    void RepairPhone() override { started.push_back("repair"); }
    void WriteImageToDevice() override { started.push_back("image write"); }
    // Turns the arguments into text, so a comparison covers them too: a phone on port 7 gives
    // "fuse dialog phone 7", a null pointer on the same port "fuse dialog null 7".
    void RunFuseDialog(ITovikPhone* phone, SHORT portId) override
    {
        started.push_back("fuse dialog " + std::string(phone ? "phone" : "null") + " " + std::to_string(portId));
    }
};

// One program element with the five attributes a load needs to build a partition. Tests count on
// it giving a plan of exactly one entry.
const char* const rawProgram = "<data>"
                               "<program start_sector='0' num_partition_sectors='34' filename='primary.bin' "
                               "file_sector_offset='0'/>"
                               "</data>";
// One patch whose values come back in the log: PatchLoads looks for offset 88, size 4, start 1 and
// the comment "entries CRC", so a change here has to be made there as well.
const char* const patchFile = "<patches><patch filename='DISK' start_sector='1' byte_offset='88' size_in_bytes='4' "
                              "value='CRC32(2,16384)' what='entries CRC'/></patches>";

// Counts hits that do not overlap, since each search resumes behind the last hit. The part must
// not be empty: the position would then stay where it is and the loop would not end.
size_t occurrences(const std::u16string& text, const std::u16string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Common ground of the tests that use recording port controls. The members are built before a
// test's body runs, so both control classes and the scripted user are in place before a dialog is
// created, and they outlast the dialogs, which are locals of the test.
class MainDialog : public DialogFixture {
protected:
    // A file of the test's folder, as the user types it.
    std::u16string file(const std::string& name, const std::string& content)
    {
        // The name may contain folders, as in "build/rawprogram0.xml". Writing a name again
        // replaces its content, which the failing loads use to put a new bad.xml in place for each
        // case.
        folder.write(name, content);
        return platform::fromUtf8(folder.native(name));
    }
    // edt1 is the standard identifier of the file name edit in the Windows common file dialogs.
    // Typing a full path there makes the answer independent of the folder the dialog opens in.
    static ScriptedUser::Step chooseFile(const std::u16string& path) { return ScriptedUser::typeInto(edt1, path); }
    // The open-file dialog's answer.
    void expectFile(const std::u16string& path) { user->expectDialog({chooseFile(path), ScriptedUser::click(IDOK)}); }
    std::u16string log(HWND dialog) { return itemText(dialog, IDC_STATUS_LOG); }

    RecordingControlClass portView{PortControls::CLSID_TovikPortView};
    RecordingControlClass portList{PortControls::CLSID_TovikPortList};
    ZelkTest::TempFolder folder;
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

// Each row stores some profile values, opens the dialog once and compares controls and members
// with what the row expects. Both waiting times end up within 1 to 120000: a stored 0 becomes 1,
// 500000 becomes 120000, and -5 read as unsigned is 4294967291, so it lands on the upper limit,
// not the lower one.
TEST_F(MainDialog, ProfileValuesAtStartWithTheirDefaultsAndClamps)
{
    // The member initialisers are the values expected when nothing is stored. Rows are filled by
    // position, so a row that expects another linger time must also spell out the programmer, boot
    // image, trust and first arrival before it. Reordering the members changes the meaning of the
    // rows.
    struct Row {
        const char* what;
        std::vector<std::pair<const char16_t*, const char16_t*>> texts;
        std::vector<std::pair<const char16_t*, int>> numbers;
        std::u16string programmer = u"ULVANE.HEX";
        std::u16string bootImage = u"torvane.mbn";
        int trusted = 1;
        uint32_t firstArrival = 60000;
        uint32_t linger = 10000;
    };
    // The trust rows show that the stored number is reduced to 0 or 1 and not merely tested for
    // being non-zero: 7 becomes 1, but -3 becomes 0. The path rows cover both separators, as the
    // file name is cut out behind a backslash as well as behind a slash.
    const Row rows[] = {
        {"nothing stored", {}, {}},
        {"first arrival 0", {}, {{u"FIRST_DEVICE_WAIT_TIMEOUT_MS", 0}}, u"ULVANE.HEX", u"torvane.mbn", 1, 1},
        {"first arrival 500000",
         {},
         {{u"FIRST_DEVICE_WAIT_TIMEOUT_MS", 500000}},
         u"ULVANE.HEX",
         u"torvane.mbn",
         1,
         120000},
        {"first arrival -5, counted unsigned",
         {},
         {{u"FIRST_DEVICE_WAIT_TIMEOUT_MS", -5}},
         u"ULVANE.HEX",
         u"torvane.mbn",
         1,
         120000},
        {"first arrival 120000 and linger 0",
         {},
         {{u"FIRST_DEVICE_WAIT_TIMEOUT_MS", 120000}, {u"NEXT_DEVICE_LINGER_TIME_MS", 0}},
         u"ULVANE.HEX",
         u"torvane.mbn",
         1,
         120000,
         1},
        {"linger 120001",
         {},
         {{u"NEXT_DEVICE_LINGER_TIME_MS", 120001}},
         u"ULVANE.HEX",
         u"torvane.mbn",
         1,
         60000,
         120000},
        {"trust 7", {}, {{u"Trust Boot", 7}}, u"ULVANE.HEX", u"torvane.mbn", 1},
        {"trust -3", {}, {{u"Trust Boot", -3}}, u"ULVANE.HEX", u"torvane.mbn", 0},
        {"trust 0", {}, {{u"Trust Boot", 0}}, u"ULVANE.HEX", u"torvane.mbn", 0},
        {"full paths keep their file names",
         {{u"Flash Prg", uR"(C:\images\build 7\Prog_Emmc.hex)"}, {u"Boot Image", u"/opt/images/boot.mbn"}},
         {},
         u"Prog_Emmc.hex",
         u"boot.mbn"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs a profile without the values of the row before. The row "linger 120001",
        // for instance, expects the default first arrival of 60000 although its predecessor stored
        // 120000. The root has to exist before the writes below.
        ZelkTest::StateRoot own;
        for (const auto& [name, value] : row.texts) {
            app->WriteProfileString(u"Init", name, value);
        }
        for (const auto& [name, value] : row.numbers) {
            app->WriteProfileInt(u"Init", name, value);
        }
        // Built after the profile is written, so the values are there at whatever point of its
        // construction or start the dialog reads them.
        SampleUSBStorageDlg dialog;
        user->expectDialog({ScriptedUser::look([&](HWND window) {
                                EXPECT_EQ(itemText(window, IDC_FLASH_PROGRAMMER), row.programmer);
                                EXPECT_EQ(itemText(window, IDC_BOOT_IMAGE), row.bootImage);
                                EXPECT_EQ(IsDlgButtonChecked(window, IDC_TRUSTED_MODE), UINT(row.trusted));
                                // Box and member are compared separately, because the member
                                // follows the box only when data is exchanged; at the start both
                                // must already agree.
                                EXPECT_EQ(dialog.m_bTrustedMode, row.trusted);
                                EXPECT_EQ(dialog.m_firstArrivalTimeout, row.firstArrival);
                                EXPECT_EQ(dialog.m_lingerTime, row.linger);
                                EXPECT_EQ(itemText(window, IDC_SPC), u"472619");
                            }),
                            ScriptedUser::click(IDOK)});
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

// Both cases run the same steps and differ in the closing one. The box starts ticked and is
// unticked as the last act before the close, after the start command, so no earlier exchange can
// have picked the change up: the close box stores 1, OK stores 0.
TEST_F(MainDialog, TheCloseWritesThePartsValuesAndKeepsAnEmptyPath)
{
    // "Trust Boot" is stored with the value of the last data exchange: a change of the box
    // right before the close box is not stored, while OK exchanges the data first.
    struct Case {
        const char* what;
        ScriptedUser::Step close;
        INT_PTR result;
        UINT trusted;
    };
    const Case cases[] = {
        {"closed by the close box", ScriptedUser::closeBox(), IDCANCEL, 1},
        {"closed by OK", ScriptedUser::click(IDOK), IDOK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::StateRoot own;
        // The script is shared by the cases, so it is put back to its initial state first.
        // Otherwise the calls of the first dialog would still stand at the front of the list and
        // calls[0] of the second case would check the wrong dialog. The name and state must be set
        // after this.
        RecordingPortControl::script() = RecordingPortControl::Script{};
        app->WriteProfileString(u"Init", u"Path 2", u"/kept/folder/");
        app->WriteProfileString(u"Init", u"Port", u"COM4");
        // Differs from the stored COM4 on purpose: COM9 in the profile afterwards proves that the
        // value was taken from the port view at the close and not just left alone.
        RecordingPortControl::script().name = u"COM9";
        // A phone in download mode: the repair goes straight to its search folders and files.
        RecordingPortControl::script().state = 2;
        SampleUSBStorageDlg dialog;
        // Upgrade is unticked before the start because, with both boxes ticked and no plan loaded,
        // the start button is disabled. Repair alone enables it.
        user->expectDialog({ScriptedUser::look([](HWND window) {
                                SetDlgItemTextW(window, IDC_FLASH_PROGRAMMER, u"new.hex");
                                SetDlgItemTextW(window, IDC_BOOT_IMAGE, u"new.mbn");
                            }),
                            // Path 2 shows the remembered folder; emptied, a start takes the empty text.
                            ScriptedUser::click(IDC_USE_SEARCH_PATH2), ScriptedUser::look([](HWND window) {
                                EXPECT_EQ(itemText(window, IDC_SEARCH_PATH2), u"/kept/folder/");
                                SetDlgItemTextW(window, IDC_SEARCH_PATH2, u"");
                            }),
                            ScriptedUser::click(IDC_UPGRADE), ScriptedUser::click(IDC_DOWNLOAD),
                            ScriptedUser::click(IDC_TRUSTED_MODE), c.close});
        // The start is meant to end here: new.hex exists in no search folder. Reaching this
        // message also shows that the emptied second search folder did not stop the repair
        // earlier, as a path that is no folder would.
        user->expectMessageBox(IDOK, u"Could not find file new.hex on any search path");
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(profileText(u"Flash Prg"), CString(u"new.hex"));
        EXPECT_EQ(profileText(u"Boot Image"), CString(u"new.mbn"));
        EXPECT_EQ(app->GetProfileInt(u"Init", u"Trust Boot", 9), c.trusted);
        EXPECT_EQ(profileText(u"Port"), CString(u"COM9"));
        EXPECT_EQ(profileText(u"Path 2"), CString(u"/kept/folder/"));
        EXPECT_EQ(profileText(u"Path 3"), CString(u"<none>"));

        // At start the port view gets the server, the remembered port and 1, 1, then 1; at the
        // close it is asked for its port name.
        const std::vector<std::string>& calls = RecordingPortControl::script().calls;
        // An assertion that ends the test, since the lines below index the list. With at least
        // three entries the last call is also a different one from the two checked at the start.
        ASSERT_GE(calls.size(), 3u);
        // An entry begins with the number of the control's call, followed by its arguments. Call 7
        // hands over the server and the port, and call 2 asks for the port name.
        EXPECT_EQ(calls[0], "7 server COM4 1 1");
        EXPECT_EQ(calls[1], "11 1");
        EXPECT_EQ(calls.back(), "2");
    }
}

TEST_F(MainDialog, APortViewThatFailsLeavesTheStoredPortAndTheDialogStarts)
{
    app->WriteProfileString(u"Init", u"Port", u"COM4");
    // These are the numbers of the calls that shall fail: 7, which connects the view at the start,
    // and 2, which asks for its name at the close. With no name to be had, the stored COM4 must
    // survive, while the other values are still written.
    RecordingPortControl::script().failing = {7, 2};
    SampleUSBStorageDlg dialog;
    user->expectDialog(
        {ScriptedUser::look([](HWND window) { EXPECT_TRUE(IsWindowVisible(window)); }), ScriptedUser::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(profileText(u"Port"), CString(u"COM4"));
    EXPECT_EQ(profileText(u"Flash Prg"), CString(u"ULVANE.HEX"));
}

TEST_F(MainDialog, TheEnablingRulesApplyFromTheFirstChangeOfABox)
{
    // The controls the rules name, and whether each is enabled for repair R and upgrade U.
    struct Rule {
        int id;
        // A plain function pointer, which the lambdas of the table convert to because they capture
        // nothing. A rule that needed a variable of the test could not be written here without
        // changing this type.
        bool (*when)(bool repair, bool upgrade);
    };
    // The rules as they stand without a plan. That is why the start button is enabled for repair
    // alone and stays disabled with both boxes ticked; with a plan loaded, the selected row or the
    // load itself has its say too, as the tests further down show.
    const Rule rules[] = {
        {IDC_PORT_VIEW, [](bool r, bool) { return r; }},
        {IDC_FLASH_PROGRAMMER, [](bool r, bool) { return r; }},
        {IDC_BOOT_IMAGE, [](bool r, bool) { return r; }},
        {IDC_SPC, [](bool r, bool) { return r; }},
        {IDC_TRUSTED_MODE, [](bool r, bool) { return r; }},
        {IDC_NV_BACKUP, [](bool r, bool) { return r; }},
        {IDC_DEVICE_LIST, [](bool r, bool u) { return u && !r; }},
        {IDC_DOWNLOAD, [](bool r, bool u) { return r && !u; }},
        {IDC_LOAD_RAW_PROGRAM, [](bool, bool u) { return u; }},
        {IDC_LOAD_PATCH, [](bool, bool u) { return u; }},
    };
    auto expectRules = [&](bool repair, bool upgrade) {
        // The two flags are copied into the step, because it runs long after expectRules has
        // returned. The table may be referred to, as it lives until the end of the test.
        return ScriptedUser::look([&, repair, upgrade](HWND window) {
            SCOPED_TRACE(std::string("repair ") + (repair ? "on" : "off") + ", upgrade " + (upgrade ? "on" : "off"));
            EXPECT_EQ(IsDlgButtonChecked(window, IDC_REPAIR), UINT(repair));
            EXPECT_EQ(IsDlgButtonChecked(window, IDC_UPGRADE), UINT(upgrade));
            for (const Rule& rule : rules) {
                EXPECT_EQ(enabled(window, rule.id), rule.when(repair, upgrade)) << "control " << rule.id;
            }
        });
    };
    SampleUSBStorageDlg dialog;
    // Both boxes start ticked, and the clicks then pass through all four combinations. The first
    // look shows that the rules are not applied at the start: the device list is still enabled
    // there, while the same two ticks reached by clicks later disable it.
    user->expectDialog({
        // Before any change: the template's states (start and cancel disabled, the rest enabled).
        ScriptedUser::look([&](HWND window) {
            for (const Rule& rule : rules) {
                EXPECT_EQ(enabled(window, rule.id), rule.id != IDC_DOWNLOAD) << "control " << rule.id;
            }
            EXPECT_FALSE(enabled(window, IDC_CANCEL_OPERATION));
        }),
        ScriptedUser::click(IDC_UPGRADE),
        expectRules(true, false), //
        ScriptedUser::click(IDC_REPAIR),
        expectRules(false, false), //
        ScriptedUser::click(IDC_UPGRADE),
        expectRules(false, true), //
        ScriptedUser::click(IDC_REPAIR),
        expectRules(true, true), //
        ScriptedUser::click(IDC_UPGRADE),
        ScriptedUser::click(IDC_UPGRADE),
        expectRules(true, true),
        ScriptedUser::click(IDOK),
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Loads the same file twice, first with both boxes ticked and then with upgrade alone. The plan
// has one entry each time the button is judged, so the different outcome comes from the mode:
// writableRow is left at -1, and no row can satisfy the second load.
TEST_F(MainDialog, ARawProgramLoadFillsThePlanListsItAndAppliesTheButtonRule)
{
    // Placed in a subfolder so that the first search folder can be recognised as the folder of the
    // loaded file and not the test's root.
    const std::u16string path = file("build/rawprogram0.xml", rawProgram);
    // The file dialog answers in the program's path form and the folder keeps it; the edit shows
    // the folder in this platform's form, with its separator.
    const std::u16string folderKept = platform::fromNative(folder.native("build")) + u"\\";
    const std::u16string folderShown = platform::fromUtf8(folder.native("build")) + u"/";
    TestDialog dialog;
    user->expectDialog({ScriptedUser::click(IDC_LOAD_RAW_PROGRAM), ScriptedUser::look([&](HWND window) {
                            EXPECT_EQ(dialog.m_plan.size(), 1u);
                            EXPECT_EQ(itemText(window, IDC_SEARCH_PATH1), folderShown);
                            EXPECT_EQ(dialog.m_strSearchPath1, CString(folderKept.c_str()));
                            // The listing of a raw plan names its patches only: none yet.
                            EXPECT_EQ(log(window), u"");
                            // Repair and upgrade: enabled with a plan.
                            EXPECT_TRUE(enabled(window, IDC_DOWNLOAD));
                        }),
                        // Upgrade alone: the selected row must be a writable disk.
                        ScriptedUser::click(IDC_REPAIR), ScriptedUser::click(IDC_LOAD_RAW_PROGRAM),
                        ScriptedUser::look([&](HWND window) { EXPECT_FALSE(enabled(window, IDC_DOWNLOAD)); }),
                        ScriptedUser::click(IDOK)});
    // Answers are queued in the order in which the dialogs open. The main dialog comes first, then
    // one file dialog for each click on the load button; its steps run inside DoModal, so
    // everything must be queued before that call.
    expectFile(path);
    expectFile(path);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Three events judge the button, each in its own way: a load looks at the mode and the row at the
// selection mark, a click at the clicked row alone, and a change of a box at the mode and the
// selected row. The steps keep mark, click and mode apart to tell the three from each other.
TEST_F(MainDialog, TheDownloadButtonFollowsTheSelectedRowAndTheClickedRow)
{
    const std::u16string path = file("raw.xml", rawProgram);
    TestDialog dialog;
    dialog.writableRow = 1;
    auto download = [](bool expected) {
        return ScriptedUser::look([expected](HWND window) { EXPECT_EQ(enabled(window, IDC_DOWNLOAD), expected); });
    };
    // Moves the mark without a click. That lets a load be tested against row 0 and then row 1
    // while no click handler has run in between.
    auto selectionMark = [&](int row) {
        return ScriptedUser::look([&dialog, row](HWND) { dialog.m_deviceList.SetSelectionMark(row); });
    };
    // With row 1 writable, a load under upgrade alone gives disabled for mark 0 and enabled for
    // mark 1. Ticking repair again disables the button although a plan is there, because a change
    // of a box applies the rule for both boxes; a click on row 1 then enables it once more.
    user->expectDialog({
        // Without a plan no row makes the button usable.
        ScriptedUser::look([](HWND window) { clickRow(window, 1); }),
        download(false),
        // Upgrade alone: the row at the selection mark decides after a load.
        ScriptedUser::click(IDC_REPAIR),
        selectionMark(0),
        ScriptedUser::click(IDC_LOAD_RAW_PROGRAM),
        download(false),
        selectionMark(1),
        ScriptedUser::click(IDC_LOAD_RAW_PROGRAM),
        download(true),
        // A click tests the clicked row, whatever the mode.
        ScriptedUser::look([](HWND window) { clickRow(window, 0); }),
        download(false),
        ScriptedUser::click(IDC_REPAIR),
        download(false),
        ScriptedUser::look([](HWND window) { clickRow(window, 1); }),
        download(true),
        // Repair unticked, writing alone: the selected row decides at once.
        ScriptedUser::click(IDC_REPAIR),
        download(true),
        ScriptedUser::click(IDC_REPAIR),
        download(false),
        selectionMark(0),
        ScriptedUser::look([](HWND window) { clickRow(window, 0); }),
        ScriptedUser::click(IDC_REPAIR),
        download(false),
        ScriptedUser::click(IDOK),
    });
    // One answer for each of the two loads. The content is the same, so the button can differ
    // between them because of the selection mark alone.
    expectFile(path);
    expectFile(path);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Covers which operation the start command picks. Repair wins when both boxes are ticked: the
// command itself then starts no image write, which the recording override would have noted.
TEST_F(MainDialog, TheStartCommandStartsTheOperationOfTheMode)
{
    struct Case {
        bool repair;
        bool upgrade;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {true, true, {"repair"}},
        {true, false, {"repair"}},
        {false, true, {"image write"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("repair ") + (c.repair ? "on" : "off") + ", upgrade " + (c.upgrade ? "on" : "off"));
        TestDialog dialog;
        // The script is put together for each case, since a click toggles a box. Both boxes start
        // ticked, so a click is added just for a box that shall be off.
        std::vector<ScriptedUser::Step> steps;
        if (!c.repair) {
            steps.push_back(ScriptedUser::click(IDC_REPAIR));
        }
        if (!c.upgrade) {
            steps.push_back(ScriptedUser::click(IDC_UPGRADE));
        }
        // Sent to the window as a command and not as a click on the button, because the button is
        // disabled in some of these modes, for example with upgrade alone and no plan. This way
        // the handler's own choice is tested apart from the enabling rules.
        steps.push_back(ScriptedUser::look([](HWND window) { command(window, IDC_DOWNLOAD); }));
        steps.push_back(ScriptedUser::click(IDOK));
        user->expectDialog(steps);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.started, c.started);
    }
}

TEST_F(MainDialog, TheCancelCommandSetsTheCancelEvent)
{
    SampleUSBStorageDlg dialog;
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            // A timeout of 0 reads the event's state without waiting. This first
                            // look is needed to show that the event was clear and that the command
                            // below is what sets it.
                            EXPECT_EQ(WaitForSingleObject(dialog.m_hCancelEvent.get(), 0), WAIT_TIMEOUT);
                            command(window, IDC_CANCEL_OPERATION);
                            // A manual-reset event: it stays set for whoever waits next.
                            EXPECT_EQ(WaitForSingleObject(dialog.m_hCancelEvent.get(), 0), WAIT_OBJECT_0);
                            EXPECT_EQ(WaitForSingleObject(dialog.m_hCancelEvent.get(), 0), WAIT_OBJECT_0);
                        }),
                        ScriptedUser::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// In repair mode the cancel command also stops the download agent, so that a running wait of
// the driver ends with the stopped error; without repair the driver is left alone.
TEST_F(MainDialog, TheCancelCommandStopsTheAgentInRepairMode)
{
    for (bool repair : {true, false}) {
        SCOPED_TRACE(repair ? "repair" : "no repair");
        SampleUSBStorageDlg dialog;
        std::vector<ScriptedUser::Step> steps;
        if (!repair) {
            steps.push_back(ScriptedUser::click(IDC_REPAIR));
        }
        steps.push_back(ScriptedUser::look([&](HWND window) {
            command(window, IDC_CANCEL_OPERATION);
            // The driver's event and error code are checked together, and the dialog's own cancel
            // event after them. That last one must be set in both rounds; the first two change in
            // repair mode alone, and otherwise keep the clear event and the code 0.
            EXPECT_EQ(WaitForSingleObject(dialog.m_kessory->GetErrorEvent(), 0), repair ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            EXPECT_EQ(dialog.m_kessory->GetErrorCode(), repair ? Kessory::stoppedError : 0u);
            EXPECT_EQ(WaitForSingleObject(dialog.m_hCancelEvent.get(), 0), WAIT_OBJECT_0);
        }));
        steps.push_back(ScriptedUser::click(IDOK));
        user->expectDialog(steps);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

// The NV operations' status over the dialog: progress bar 1007 from 0 to 100 in steps of 1,
// and lines in the log, a formatted one only up to 255 characters.
TEST_F(MainDialog, TheDriversStatusShowsInTheItemBarAndTheLog)
{
    SampleUSBStorageDlg dialog;
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            // The bar starts with values that the status object must change, so
                            // that an omission shows. Left at a range of 0 to 20, the later
                            // position 40 would be cut to 20; left at a step of 10, the step from
                            // 40 would not end at 41; without the reset the position would still
                            // be 15.
                            dialog.m_itemProgress.SetRange32(0, 20);
                            dialog.m_itemProgress.SetStep(10);
                            dialog.m_itemProgress.SetPos(15);
                            dialog.m_log.SetWindowText(u"");
                            KessoryStatusUI status(&dialog.m_itemProgress, &dialog.m_log);
                            status.ResetProgress();
                            EXPECT_EQ(dialog.m_itemProgress.GetPos(), 0);
                            status.SetRange();
                            PBRANGE range{};
                            // The message fills both limits into the structure passed as the last
                            // argument. TRUE merely selects the lower limit as the return value,
                            // which is not used here.
                            SendMessageW(GetDlgItem(window, IDC_ITEM_PROGRESS), PBM_GETRANGE, TRUE,
                                         reinterpret_cast<LPARAM>(&range));
                            EXPECT_EQ(range.iLow, 0);
                            EXPECT_EQ(range.iHigh, 100);
                            status.SetPos(40);
                            status.StepIt();
                            EXPECT_EQ(dialog.m_itemProgress.GetPos(), 41) << "steps of 1";

                            status.AddLine(u"Beginning NV backup...");
                            // 250 characters leave room for five more. The number 7 padded to five
                            // digits gives 00007 and a total of 255, while 8 padded to six digits
                            // gives 000008 and a total of 256, one over the limit.
                            const std::u16string longest(250, u'x');
                            status.AddLineF(u"%s%05u", longest.c_str(), 7u); // 255 characters
                            status.AddLineF(u"%s%06u", longest.c_str(), 8u); // 256: dropped
                            const std::u16string log = itemText(window, IDC_STATUS_LOG);
                            // The whole text is compared, so this also shows that the dropped line
                            // leaves no trace, not even an empty line, and that each accepted line
                            // ends with a carriage return and line feed.
                            EXPECT_EQ(log, u"Beginning NV backup...\r\n" + longest + u"00007\r\n");
                        }),
                        ScriptedUser::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// A good file is loaded first in each case, and the button is seen enabled. Only then can the
// second load show that a failure takes an existing plan away and disables the button, instead of
// leaving the old plan ready to be written.
TEST_F(MainDialog, AFailingRawProgramLoadShowsItsMessageAndLeavesNoPlan)
{
    struct Case {
        const char* what;
        const char* content;
        std::u16string message;
    };
    // The first content breaks off inside a tag, so the parser itself fails. The second is well
    // formed but lacks the sector count and the file offset, so the failure comes from building
    // the partition.
    const Case cases[] = {
        {"malformed XML", "<data><program start_sector='0'", u"Xerces"},
        {"incomplete program", "<data><program start_sector='0' filename='a.bin'/></data>", u"not set"},
        // A patch file builds no partition: no message, and still no plan.
        {"a patch file", patchFile, u""},
    };
    const std::u16string good = file("good.xml", rawProgram);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string bad = file("bad.xml", c.content);
        TestDialog dialog;
        user->expectDialog({ScriptedUser::click(IDC_LOAD_RAW_PROGRAM),
                            ScriptedUser::look([&](HWND window) { EXPECT_TRUE(enabled(window, IDC_DOWNLOAD)); }),
                            ScriptedUser::click(IDC_LOAD_RAW_PROGRAM), ScriptedUser::look([&](HWND window) {
                                EXPECT_TRUE(dialog.m_plan.empty());
                                EXPECT_FALSE(enabled(window, IDC_DOWNLOAD));
                            }),
                            ScriptedUser::click(IDOK)});
        expectFile(good);
        expectFile(bad);
        // An empty message stands for a load that ends without a word. No box is queued for it, as
        // the script would then wait for an answer nobody asks for.
        if (!c.message.empty()) {
            user->expectMessageBox(IDOK, c.message);
        }
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

// Clicks the patch button three times: without a plan, with a file of the wrong kind and with a
// proper patch file. Unlike a failing raw program load, a failing patch load must keep the plan
// and leave the button enabled.
TEST_F(MainDialog, PatchLoads)
{
    const std::u16string raw = file("raw.xml", rawProgram);
    const std::u16string patches = file("patch0.xml", patchFile);
    TestDialog dialog;
    // Written by one step and read by a later one, so it is declared outside the steps and
    // captured by reference. It lets the failed load be checked for having added nothing to the
    // log.
    size_t logBefore = 0;
    user->expectDialog({
        // Without a plan: the message, and no file is asked for.
        ScriptedUser::click(IDC_LOAD_PATCH),
        ScriptedUser::click(IDC_LOAD_RAW_PROGRAM),
        ScriptedUser::look([&](HWND window) { logBefore = log(window).size(); }),
        // A document that is no patch file leaves the plan as it was.
        ScriptedUser::click(IDC_LOAD_PATCH),
        ScriptedUser::look([&](HWND window) {
            // Guards the call of front() below. Inside a step the assertion leaves just that
            // lambda, and the steps after it still run.
            ASSERT_EQ(dialog.m_plan.size(), 1u);
            EXPECT_TRUE(dialog.m_plan.front()->m_devicePatches.empty());
            EXPECT_EQ(log(window).size(), logBefore);
            EXPECT_TRUE(enabled(window, IDC_DOWNLOAD));
        }),
        ScriptedUser::click(IDC_LOAD_PATCH),
        ScriptedUser::look([&](HWND window) {
            ASSERT_EQ(dialog.m_plan.size(), 1u);
            EXPECT_EQ(dialog.m_plan.front()->m_devicePatches.size(), 1u);
            EXPECT_EQ(occurrences(log(window), u"file = DISK, comment = \"entries CRC\""), 1u);
            EXPECT_EQ(occurrences(log(window), u"  offset 88, size 4, start 1, value CRC32(2,16384)"), 1u);
            // Combo 1009's selection end (no such control in the template, but the message map
            // has it) lists the plan again.
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COMBO_1009, CBN_SELENDOK), 0);
            // The count goes from 1 to 2 because a listing is appended to the log and does not
            // replace the one before.
            EXPECT_EQ(occurrences(log(window), u"file = DISK, comment = \"entries CRC\""), 2u);
        }),
        ScriptedUser::click(IDOK),
    });
    // The queue mirrors the clicks: a message for the first patch click, the file for the raw
    // load, the raw file once more as the wrong answer to the second patch click, its message, and
    // at last the real patch file.
    user->expectMessageBox(IDOK, u"You must load a raw programming XML definition first");
    expectFile(raw);
    expectFile(raw);
    user->expectMessageBox(IDOK, u"Unknown exception");
    expectFile(patches);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// One contents file drives everything a user would otherwise load by hand: the plan, its patches,
// the names of the programmer and the boot image, and the search folders. The paths in it are
// relative to the folder of the contents file, here rel.
TEST_F(MainDialog, ABuildContentsFileLoadsItsFilesAndNamesTheSearchFolders)
{
    // The two definition files have to exist, as they are really loaded. The programmer and the
    // boot image are not created: their names are shown without the files being opened. The folder
    // boot/tools is left out too, for the check at the end.
    file("rel/common/build/rawprogram0.xml", rawProgram);
    file("rel/common/build/patch0.xml", patchFile);
    folder.write("rel/bin/.keep", "");
    const std::u16string contents = file("rel/contents.xml", R"(<contents><builds_flat>
        <build><name>boot</name>
          <flash_programmer><file_name>prog_emmc.mbn</file_name><file_path>boot/tools/</file_path></flash_programmer>
          <dload_boot_image><file_name>dload.mbn</file_name><file_path>boot/tools/</file_path></dload_boot_image>
        </build>
        <build><name>common</name>
          <partition_file><file_name>rawprogram0.xml</file_name><file_path>common/build/</file_path></partition_file>
          <partition_patch_file><file_name>patch0.xml</file_name><file_path>common/build/</file_path></partition_patch_file>
          <download_file><file_path>common/build/</file_path></download_file>
          <download_file><file_path>bin/</file_path></download_file>
        </build></builds_flat></contents>)");
    TestDialog dialog;
    user->expectDialog({ScriptedUser::click(IDC_LOAD_BUILD_CONTENTS), ScriptedUser::look([&](HWND window) {
                            ASSERT_EQ(dialog.m_plan.size(), 1u);
                            EXPECT_EQ(dialog.m_plan.front()->m_devicePatches.size(), 1u);
                            EXPECT_EQ(itemText(window, IDC_FLASH_PROGRAMMER), u"prog_emmc.mbn");
                            EXPECT_EQ(itemText(window, IDC_BOOT_IMAGE), u"dload.mbn");
                            // The file names folders seven times, but just three different ones:
                            // boot/tools, common/build and bin. Repeated folders are therefore
                            // kept once. The assertion also guards the indices 0 and 2 used below.
                            ASSERT_EQ(dialog.m_buildSearchPaths.size(), 3u);
                            // The log's lines of the loaded contents, in order.
                            const std::u16string text = log(window);
                            // Each search starts at the previous hit, so the lines must appear in
                            // this order and not merely somewhere. After a miss the position stays
                            // where it was, so one missing line does not make the following ones
                            // fail as well.
                            size_t at = 0;
                            // The type of the list is deduced, which requires elements of one
                            // type; that is why the literals are wrapped in strings while the
                            // concatenated ones need no wrapping.
                            for (const std::u16string& line :
                                 {std::u16string(u"partition file \""), std::u16string(u"patch file \""),
                                  std::u16string(u"flash programmer \"prog_emmc.mbn\""),
                                  std::u16string(u"download boot image \"dload.mbn\""),
                                  u"search: \"" + dialog.m_buildSearchPaths[0] + u"\"",
                                  u"search: \"" + dialog.m_buildSearchPaths[2] + u"\""}) {
                                const size_t found = text.find(line, at);
                                EXPECT_NE(found, std::u16string::npos) << platform::toUtf8(line);
                                at = found == std::u16string::npos ? at : found;
                            }
                            std::vector<Lang::String> paths;
                            CString failing;
                            // boot/tools does not exist: the build folders are tested as if used.
                            EXPECT_FALSE(dialog.BuildSearchPaths(paths, failing));
                            EXPECT_NE(std::u16string(failing).find(u"tools"), std::u16string::npos);
                        }),
                        ScriptedUser::click(IDOK)});
    expectFile(contents);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Follows the second and third search folder through showing, hiding, a path that is a file, and
// the folder browser. Folder 3 is hidden again before the start, so its remembered path, which
// nobody created, cannot stop the repair in place of folder 2.
TEST_F(MainDialog, SearchFolders)
{
    // A path that exists but is a file: the check has to ask for a folder and may not be content
    // with finding something there.
    folder.write("not-a-folder", "x");
    const std::u16string notFolder = platform::fromUtf8(folder.native("not-a-folder"));
    const std::u16string chosen = platform::fromUtf8(folder.native("chosen"));
    folder.write("chosen/.keep", "");
    // The folder browser answers in the program's path form; the separator it uses is added.
    // The chosen folder shows in this platform's form and is kept in the Windows form.
    const std::u16string chosenShown = platform::fromUtf8(folder.native("chosen")) + u"/";
    const std::u16string chosenKept = platform::fromNative(folder.native("chosen")) + u"\\";
    app->WriteProfileString(u"Init", u"Path 3", u"/remembered/");
    // A phone in download mode: the repair's start begins with the search folders.
    RecordingPortControl::script().state = 2;
    SampleUSBStorageDlg dialog;
    user->expectDialog({
        ScriptedUser::look([](HWND window) {
            for (int id : {IDC_SEARCH_PATH2, IDC_SEARCH_PATH3, IDC_BROWSE_SEARCH_PATH2, IDC_BROWSE_SEARCH_PATH3}) {
                EXPECT_FALSE(visible(window, id)) << id;
            }
        }),
        // The check boxes show and hide the edit and its button, and bring back the remembered folder.
        ScriptedUser::click(IDC_USE_SEARCH_PATH3),
        ScriptedUser::look([](HWND window) {
            EXPECT_TRUE(visible(window, IDC_SEARCH_PATH3));
            EXPECT_TRUE(visible(window, IDC_BROWSE_SEARCH_PATH3));
            EXPECT_EQ(itemText(window, IDC_SEARCH_PATH3), u"/remembered/");
        }),
        ScriptedUser::click(IDC_USE_SEARCH_PATH3),
        ScriptedUser::look([](HWND window) {
            EXPECT_FALSE(visible(window, IDC_SEARCH_PATH3));
            EXPECT_FALSE(visible(window, IDC_BROWSE_SEARCH_PATH3));
        }),
        // Folder 2 naming a file stops a start, named with its separator.
        ScriptedUser::click(IDC_USE_SEARCH_PATH2),
        ScriptedUser::typeInto(IDC_SEARCH_PATH2, notFolder),
        ScriptedUser::click(IDC_UPGRADE),
        ScriptedUser::click(IDC_DOWNLOAD),
        // A browse puts the chosen folder with its separator into the edit.
        ScriptedUser::look([&](HWND window) { SetDlgItemTextW(window, IDC_SEARCH_PATH2, chosen.c_str()); }),
        ScriptedUser::click(IDC_BROWSE_SEARCH_PATH2),
        ScriptedUser::look([&](HWND window) {
            EXPECT_EQ(itemText(window, IDC_SEARCH_PATH2), chosenShown);
            std::vector<Lang::String> paths;
            CString failing;
            EXPECT_TRUE(dialog.BuildSearchPaths(paths, failing));
            // Two entries: the first search folder comes first although no load has set it, and
            // the second follows in its kept form. The third adds nothing, because its box is no
            // longer ticked.
            EXPECT_EQ(paths, (std::vector<Lang::String>{u"", chosenKept}));
        }),
        ScriptedUser::click(IDOK),
    });
    // The path was typed without a separator at its end, yet the message shows it with one, so the
    // separator is added before the folder is tested.
    user->expectMessageBox(IDOK, u"The search path:\n" + notFolder + u"/\ndoes not evaluate to a folder.");
    user->expectDialog({ScriptedUser::click(IDOK)}, u"Search path folder");
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// With state 4 the command stops at its message. The empty list of registry calls shows that it
// does so before looking up a phone; states 1, 2 and 3 get past this point in the next test.
TEST_F(MainDialog, TheFuseCommandWithoutAPhoneShowsItsMessage)
{
    RecordingPortControl::script().state = 4;
    SampleUSBStorageDlg dialog;
    user->expectDialog({ScriptedUser::click(IDC_PANDRY), ScriptedUser::click(IDOK)});
    user->expectMessageBox(IDOK, u"Please select a phone above and place it in download mode.");
    // Empties the message box log before the dialog runs, so that the single entry checked below
    // can only stem from this dialog. The log is read because it holds the caption, which the
    // expectation above does not check.
    platform::ui::clearLogs();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const auto boxes = platform::ui::messageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"No phone selected");
    EXPECT_TRUE(registry.calls.empty());
}

TEST_F(MainDialog, TheFuseCommandOpensTheFuseDialogForThePhoneOfThePortView)
{
    EmmcFlashTest::FakeDownloadPhone phone;
    // Port 7 has a phone and port 8 exists without one. The second is needed for the case where
    // the lookup is made but hands back no phone.
    registry.ports = {{7, u"COM7", u"", portConfigRunning, &phone}, {8, u"COM8", u"", portConfigRunning, nullptr}};
    struct Case {
        LONG state;
        SHORT portId;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {2, 7, {"fuse dialog phone 7"}},
        {3, 7, {"fuse dialog phone 7"}},
        {1, 7, {"fuse dialog phone 7"}},
        // No phone on the port: nothing opens, and nothing is said.
        {2, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.portId));
        RecordingPortControl::script().state = c.state;
        RecordingPortControl::script().portId = c.portId;
        // The registry lives through all cases, so its record is cleared for each. The comparison
        // below then demands exactly one lookup, made with the port id that the port view
        // reported, even when no phone is found.
        registry.calls.clear();
        TestDialog dialog;
        user->expectDialog({ScriptedUser::click(IDC_PANDRY), ScriptedUser::click(IDOK)});
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.started, c.started);
        EXPECT_EQ(registry.calls, std::vector<std::string>{"GetPhoneByPortId " + std::to_string(c.portId)});
    }
}

// Opens the selection twice, confirmed the first time and cancelled the second. The single
// registry call shows that a cancelled selection does not even look the phone up.
TEST_F(MainDialog, TheDownloadModeCommandSwitchesThePhoneChosenInTheSelection)
{
    EmmcFlashTest::FakeDownloadPhone phone;
    registry.ports = {{5, u"COM5", u"bench", portConfigRunning, &phone}};
    RecordingPortControl::script().selected = 5;
    SampleUSBStorageDlg dialog;
    user->expectDialog({ScriptedUser::click(IDC_ENTER_DOWNLOAD_MODE), ScriptedUser::click(IDC_ENTER_DOWNLOAD_MODE),
                        ScriptedUser::click(IDOK)});
    user->expectDialog({ScriptedUser::click(IDOK)}, u"Select Phone");
    // Cancel switches nothing.
    user->expectDialog({ScriptedUser::click(IDCANCEL)}, u"Select Phone");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(registry.calls, std::vector<std::string>{"GetPhoneByPortId 5"});
    // The order matters: the mode is put first and the request packet sent after it. One pair of
    // calls for two clicks also confirms that the cancelled selection sent nothing.
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"put_PhoneMode 4", "SendPacket 1 3A 1 0 1000 1"}));
    EXPECT_EQ(phone.mode, modeDownload);
}

// Every case confirms the selection and expects a message, and the dialog must still close
// normally with OK. Failures reported as a result code show that code in hexadecimal; a thrown
// exception gets the message without a number.
TEST_F(MainDialog, FailuresOfTheDownloadModeSwitch)
{
    // Fails by a C++ exception in place of a result code, which must not escape from the command
    // handler into the message loop.
    struct ThrowingPhone : EmmcFlashTest::FakeDownloadPhone {
        HRESULT put_PhoneMode(enPhoneMode) override { throw std::runtime_error("the phone went away"); }
    };
    // The first phone refuses the mode put, and E_ACCESSDENIED is the 0x80070005 of the message.
    // The second accepts the put and fails at the packet, so its own code shows that the result of
    // the second step is reported too.
    EmmcFlashTest::FakeDownloadPhone refusing;
    refusing.putResult = E_ACCESSDENIED;
    EmmcFlashTest::FakeDownloadPhone silent;
    silent.sendResult = HRESULT(0x80040001);
    ThrowingPhone throwing;
    EmmcFlashTest::FakeDownloadPhone good;
    struct Case {
        const char* what;
        ITovikPhone* phone;
        std::u16string message;
        LONG selected = 5;
        std::vector<DISPID> failing = {};
    };
    // Three different causes end in 0x80004005, the value of E_FAIL: a port without a phone, no
    // port selected (-1), and a list whose call 4 fails. In the last case port 5 is set as
    // selected, yet it must not be used.
    const Case cases[] = {
        {"the mode put fails", &refusing, u"Error 0x80070005 while swiching selected device to download mode"},
        {"the request fails", &silent, u"Error 0x80040001 while swiching selected device to download mode"},
        {"no phone on the port", nullptr, u"Error 0x80004005 while swiching selected device to download mode"},
        {"another failure", &throwing, u"Exception while switching selected device to download mode"},
        // OK with no port chosen, or with a list that could not say: the lookup finds no phone,
        // and nothing is sent to the phone that is there.
        {"nothing chosen", &good, u"Error 0x80004005 while swiching selected device to download mode", -1},
        {"the list cannot say", &good, u"Error 0x80004005 while swiching selected device to download mode", 5, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry.ports = {{5, u"COM5", u"", portConfigRunning, c.phone}};
        RecordingPortControl::script().selected = c.selected;
        RecordingPortControl::script().failing = c.failing;
        SampleUSBStorageDlg dialog;
        user->expectDialog({ScriptedUser::click(IDC_ENTER_DOWNLOAD_MODE), ScriptedUser::click(IDOK)});
        user->expectDialog({ScriptedUser::click(IDOK)}, u"Select Phone");
        user->expectMessageBox(IDOK, c.message);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    // Checked after the loop, since two cases share this phone: in neither may a mode change or a
    // packet have reached it.
    EXPECT_TRUE(good.calls.empty());
}

// The application in its dialog mode, connected to the stand-in server with its registry.
class DialogMode : public ::testing::Test {
protected:
    // The registry is handed to the server before the server is registered, so a client that finds
    // the server also finds its ports.
    void SetUp() override
    {
        server.resources = static_cast<ITovikResources*>(&registry);
        server.registerInProcess();
    }

    // Members are destroyed in reverse order: the server, which holds a pointer to the registry,
    // goes before the registry, and the state root goes after both.
    ZelkTest::StateRoot root;
    EmmcFlashTest::FakeRegistry registry;
    EmmcFlashTest::FakeServer server;
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

// Runs the whole application object twice, once without arguments and once with "-f" and a file.
// The redirection has to reach the dialog's members by the time its window is up, which is when
// the step looks at them.
TEST_F(DialogMode, TheApplicationRunsTheMainDialogWithOurPortControlsAndTheRedirection)
{
    EmmcFlashTest::FakeDownloadPhone phone;
    registry.ports = {{3, u"COM3", u"bench", portConfigRunning, &phone}};
    struct Case {
        std::vector<std::string> arguments;
        bool redirect;
        std::u16string file;
    };
    const Case cases[] = {
        {{}, false, u""},
        {{"-f", "/tmp/out.img"}, true, u"/tmp/out.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        CSampleUSBStorageApp app(c.arguments);
        user->expectDialog({ScriptedUser::look([&](HWND window) {
                                // Finds the existing C++ object behind the window handle, or null
                                // if there is none. The dialog is a local of the application's
                                // start, so the test has no other way to its members.
                                auto* dialog = dynamic_cast<SampleUSBStorageDlg*>(CWnd::FromHandlePermanent(window));
                                ASSERT_NE(dialog, nullptr);
                                EXPECT_EQ(dialog->m_bRedirect, c.redirect);
                                EXPECT_EQ(dialog->m_strRedirectFile, c.file);
                                // The port view is our control, showing the server's one port.
                                EXPECT_EQ(dialog->m_portView.GetPortId(), 3);
                                EXPECT_EQ(dialog->m_portView.GetPortState(), 3);
                            }),
                            ScriptedUser::click(IDOK)});
        // In MFC, FALSE from InitInstance means that no main message loop shall follow. The dialog
        // has already run and closed by then, so this is the normal outcome, and the exit status 0
        // tells it from a failure.
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.GetExitStatus(), 0);
        // Called by hand because the framework's run, which would do it, is not used here. It has
        // to happen before the next round creates another application object.
        app.ExitInstance();
    }
}

// The dialog over the stand-in server with the program's own port controls, made without its own
// loop: the test pumps the thread's messages, on a manual timer clock.
class ServerEnd : public DialogFixture {
protected:
    // Ports and the remembered port must be in place before Create, because creating the dialog
    // runs its initialisation, which connects the port view. The window handle is kept for the
    // steps that act on the dialog from outside.
    void SetUp() override
    {
        DialogFixture::SetUp();
        ASSERT_TRUE(portControls.registered());
        registry.ports = {{5, u"COM5", u"bench", portConfigRunning, &phone}};
        app->WriteProfileString(u"Init", u"Port", u"COM5");
        ASSERT_TRUE(dialog.Create(IDD_SAMPLEUSBSTORAGE_DIALOG));
        window = dialog.GetSafeHwnd();
    }
    void TearDown() override
    {
        dialog.DestroyWindow();
        uitest::pump();
        DialogFixture::TearDown();
    }

    // The qualified name is needed: inside the class the plain name would find this member without
    // parameters and not the helper that takes a window.
    std::u16string shownPort() { return EmmcFlashTest::shownPort(GetDlgItem(window, IDC_PORT_VIEW)); }
    std::u16string log() { return itemText(window, IDC_STATUS_LOG); }

    PortControls::ClassRegistration portControls;
    EmmcFlashTest::FakeDownloadPhone phone;
    // The order of these members counts. The clock exists before it is installed, and the dialog
    // comes after both, so its timers run on the manual clock, and it is destroyed before the
    // clock is taken away.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::ScopedTimerClock installed{clock};
    SampleUSBStorageDlg dialog;
    HWND window = nullptr;
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

// The server's stop event: the port view says at once that no server is connected, the log
// says the server stopped, Download mode says there is no server instead of an empty Select
// Phone, and no server is activated while none shows its task window; once one does, the next
// tick registers with it and the port view shows its ports.
TEST_F(ServerEnd, AfterTheStopEventTheDialogSaysSoAndWaitsForTheNextServersWindow)
{
    // The starting point: connected, with the port shown. The same text is expected at the end, so
    // the test comes back to this state by way of a new connection.
    EXPECT_EQ(shownPort(), u"COM5 (bench): phone online");
    ASSERT_EQ(server.fire(serverEventServerStopping, -1, 0), S_OK);
    uitest::pump();
    EXPECT_FALSE(app->GetServer());
    EXPECT_EQ(shownPort(), u"no ZELK Server connected");
    EXPECT_EQ(dialog.m_portView.GetPortState(), portViewNoPort);
    EXPECT_NE(log().find(u"The ZELK Server stopped; waiting for one to start."), std::u16string::npos)
        << platform::toUtf8(log());

    user->expectMessageBox(IDOK, u"No ZELK Server is connected");
    command(window, IDC_ENTER_DOWNLOAD_MODE);
    // The command is handled before the call returns, so an empty queue here means the message has
    // been shown and answered. A Select Phone dialog would have had no answer queued.
    EXPECT_EQ(user->expectationsLeft(), 0u);
    // Taken before the tick, so the comparison below is about this one poll and not about the
    // activations made when the dialog started.
    const int activations = server.count("CreateInstance");
    // Moves the manual clock by exactly one poll interval; the pump then delivers the timer
    // message. Without the pump the tick would not reach the dialog.
    clock->advance(SampleUSBStorageDlg::pollMilliseconds);
    uitest::pump();
    EXPECT_EQ(server.count("CreateInstance"), activations) << "activated with no server's window shown";
    EXPECT_FALSE(app->GetServer());

    // A bare window of the server's class name is all that is needed: it has the default window
    // procedure and is not made visible, so the dialog reacts to its existence alone.
    WNDCLASSA taskClass{};
    taskClass.lpfnWndProc = DefWindowProcA;
    taskClass.lpszClassName = TovikTaskWindowClass;
    RegisterClassA(&taskClass);
    HWND task = CreateWindowExA(WS_EX_TOOLWINDOW, TovikTaskWindowClass, TovikTaskWindowClass, WS_POPUP, 0, 0, 10, 10,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(task, nullptr);
    // Counted anew before the second tick. Exactly one more registration is expected, so a dialog
    // that registered twice with the same server would fail here.
    const int registrations = server.count("ClientRegister");
    clock->advance(SampleUSBStorageDlg::pollMilliseconds);
    uitest::pump();
    EXPECT_TRUE(app->GetServer());
    EXPECT_EQ(server.count("ClientRegister"), registrations + 1);
    EXPECT_EQ(shownPort(), u"COM5 (bench): phone online");
    EXPECT_NE(log().find(u"Connected to the ZELK Server."), std::u16string::npos) << platform::toUtf8(log());
    // The window would otherwise outlive the test and look like a running server to later dialogs
    // in the same process.
    DestroyWindow(task);
}

} // namespace MainDialogTest_test
