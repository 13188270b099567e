// The fuse dialog headless, over the main dialog (whose log receives its status lines) and a
// phone whose packets are answered by the simulated phone's fuse block: the rows added,
// replaced and removed, the values and names refused, the reads and writes with their failures,
// the buttons following the phone's mode each second on the manual clock, and the fuse-list
// files opened and saved byte for byte.
#include "PandryDialog.h"
#include "DialogTestSupport.h"
#include "PandryResource.h"
#include "Resource.h"
#include "SampleUSBStorageDlg.h"

#include "packet/ComponentLibrary.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/PhoneFuses.h"
#include "phonesim/SimulatedComPort.h"

#include "com/OwnedBstr.h"
#include "contract/PortInterfaces.h"
#include "contract/interfaces/tests/Stubs.h"
#include "ui/FileDialogs.h"
#include "win32/Errors.h"
#include "win32/files/FileApi.h"
#include "win32/sync/TimerClock.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace PandryDialogTest_test {

using EmmcFlashTest::command;
using EmmcFlashTest::DialogFixture;
using EmmcFlashTest::enabled;
using EmmcFlashTest::itemText;
using EmmcFlashTest::RecordingControlClass;
using platform::ui::ScriptedUser;
using Zelk::Outside::PhoneFuses;

// A phone in download mode whose packets go to a fuse block; sends for the failing address fail
// as a time-out.
class FusePhone : public EmmcFlashTest::FakeDownloadPhone {
public:
    // The fixture's first test expects Read and Write to be enabled in this mode, so tests that
    // press them need not set a mode.
    FusePhone() { mode = modeDownload; }

    // Tests seed this block before pressing a button and inspect it afterwards. It sees just the
    // packets that SendPacket lets through.
    PhoneFuses fuses;
    // Empty means that no address fails. An optional is used because 0 is itself a valid address.
    // Tests call reset() to end the failure.
    std::optional<uint32_t> failingAddress;

    // responseLength works both ways: on entry it is the room in the caller's buffer, on success
    // the length of the answer. On the two time-out paths neither it nor the buffer is touched.
    HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG, LONG, ULONG, ULONG* responseLength,
                       BYTE* response) override
    {
        const std::vector<uint8_t> bytes(request, request + requestLength);
        // The address is taken from bytes 1 to 4, lowest byte first, so 20 00 00 00 is 0x20. The
        // size test comes first because a shorter request has no byte 4. That byte is widened
        // before the shift, as a value from 0x80 up shifted by 24 would overflow an int.
        if (failingAddress && bytes.size() >= 5 &&
            uint32_t(bytes[1] | bytes[2] << 8 | bytes[3] << 16 | uint32_t(bytes[4]) << 24) == *failingAddress) {
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        const auto answer = fuses.answer(bytes);
        // A request the fuse block gives no answer to looks to the dialog just like a phone that
        // stays silent.
        if (!answer) {
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        // What does not fit is dropped, yet the full length is reported: a 16-byte answer to a
        // 12-byte buffer copies 12 bytes and reports 16.
        const size_t copied = std::min<size_t>(answer->size(), *responseLength);
        std::copy_n(answer->begin(), copied, response);
        *responseLength = static_cast<ULONG>(answer->size());
        return S_OK;
    }
};

// Binary mode keeps the CR LF line ends that the saved lists are compared by. A file that cannot
// be opened gives an empty string.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the fuse dialog as a modeless child of a real main dialog, so a test can press buttons and
// read both windows between steps. Modal dialogs opened on the way are answered by the scripted
// user, whose steps must be queued before the command that opens them.
class FuseDialog : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        // The manual clock goes in before either dialog is created, so that a timer set during
        // creation already runs on it.
        installedClock.emplace(clock);
        ASSERT_TRUE(main.Create(IDD_SAMPLEUSBSTORAGE_DIALOG));
        // The main dialog's window has to exist by now, as it becomes the parent of this one.
        ASSERT_TRUE(dialog.Create(IDD_PANDRY, &main));
        window = dialog.m_hWnd;
    }
    // Undoes SetUp backwards. The child window goes before its parent, the messages left over are
    // pumped while the manual clock is still installed, and the base fixture is torn down last.
    void TearDown() override
    {
        dialog.DestroyWindow();
        main.DestroyWindow();
        uitest::pump();
        installedClock.reset();
        DialogFixture::TearDown();
    }

    // The address dialog's answer.
    void expectEntry(const std::u16string& address, bool raw, const std::u16string& lsb, const std::u16string& msb,
                     const std::u16string& name)
    {
        // These steps are just queued here and run when the test presses Add. The look step comes
        // first, so each use of this helper also checks that the raw box starts out unchecked.
        std::vector<ScriptedUser::Step> steps = {
            ScriptedUser::look([](HWND entry) { EXPECT_EQ(IsDlgButtonChecked(entry, IDC_VELMAR_RAW), 0u); }),
            ScriptedUser::typeInto(IDC_VELMAR_ADDRESS, address), ScriptedUser::typeInto(IDC_VELMAR_LSB, lsb),
            ScriptedUser::typeInto(IDC_VELMAR_MSB, msb), ScriptedUser::typeInto(IDC_VELMAR_NAME, name)};
        // A click toggles the box, so one is queued just for a raw row; the unchecked start makes
        // a single click enough.
        if (raw) {
            steps.push_back(ScriptedUser::click(IDC_VELMAR_RAW));
        }
        // OK comes last because it ends the dialog: whatever was queued after it would find no
        // edits to type into.
        steps.push_back(ScriptedUser::click(IDOK));
        user->expectDialog(steps, u"Specify the address and LSB/MSB");
    }
    void expectFile(const std::string& path)
    {
        // edt1 is the file name edit of the common file dialogs, so the same two steps serve both
        // the open and the save chooser.
        user->expectDialog({ScriptedUser::typeInto(edt1, platform::fromUtf8(path)), ScriptedUser::click(IDOK)});
    }
    // Reads the row as the user sees it, in column order: address, type, LSB, MSB, name. Comparing
    // the text checks the digits and the type word along with the values.
    std::vector<std::u16string> row(int item) const
    {
        std::vector<std::u16string> cells;
        // The column count is fixed here, so a column added to the list needs a change in this
        // loop and in the rows the tests expect.
        for (int column = 0; column < 5; ++column) {
            cells.push_back(std::u16string(static_cast<LPCTSTR>(dialog.m_list.GetItemText(item, column))));
        }
        return cells;
    }
    std::u16string status() const { return itemText(window, IDC_FUSE_STATUS); }
    // The tests search this text for their message and do not compare it whole, since it gathers
    // lines from several commands.
    std::u16string log() const { return itemText(main.m_hWnd, IDC_STATUS_LOG); }
    // Goes straight to the dialog's own row method, so no address dialog opens and nothing needs
    // to be scripted. Rows are keyed by address: two entries with the same one end up as a single
    // row.
    void addRows(const std::vector<FuseList::Row>& rows)
    {
        for (const FuseList::Row& r : rows) {
            dialog.AddOrReplaceRow(r.address, r.raw, r.lsb, r.msb, CString(r.name));
        }
    }

    // Members are destroyed in reverse order, so the clock, the scripted user and the phone,
    // declared above the dialogs, outlive them.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    // An optional, so that SetUp and TearDown decide when the manual clock is in force, not the
    // lifetime of the fixture object.
    std::optional<platform::ScopedTimerClock> installedClock;
    RecordingControlClass portView{PortControls::CLSID_TovikPortView};
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
    ZelkTest::TempFolder folder;
    FusePhone phone;
    SampleUSBStorageDlg main;
    // Holds the addresses of main and phone, so it must stay declared below both. The last
    // argument is the port id.
    PandryDialog dialog{&main, &phone, 7};
    HWND window = nullptr;
};

TEST_F(FuseDialog, TheListsColumnsAndTheButtonsFollowingThePhonesModeEachSecond)
{
    EXPECT_EQ(dialog.m_list.GetExtendedStyle() & LVS_EX_FULLROWSELECT, DWORD(LVS_EX_FULLROWSELECT));
    EXPECT_EQ(dialog.m_list.GetColumnWidth(4), 92);
    EXPECT_EQ(platform::ui::windowText(window), u"Velmar Fuse");
    // The phone is already in download mode here, so the missing row alone keeps Read disabled.
    EXPECT_FALSE(enabled(window, IDC_FUSE_READ)) << "no rows yet";
    EXPECT_FALSE(enabled(window, IDC_FUSE_SEND_IMAGE)) << "no programmer yet";

    // A row and a programmer name meet the conditions that do not depend on the phone. From here
    // on the mode alone decides what is enabled.
    addRows({{0x10, true, 0, 0, u""}});
    SetDlgItemTextW(window, IDC_FUSE_PROGRAMMER, u"prog.hex");
    // From the second step on, the expected state of at least one button differs from the step
    // before, so a state left over from the previous mode cannot pass.
    const struct {
        enPhoneMode mode;
        bool readWrite;
        bool send;
    } steps[] = {
        {modeDiagnostic, false, true},    {modeDownload, true, true},           {modeNone, false, false},
        {modeStreamDownload, true, true}, {modeDiagnosticOffline, false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.mode);
        phone.mode = s.mode;
        // 999 + 1 = 1000 ms per step keeps the steps on whole seconds of the manual clock. Each
        // advance is followed by a pump, because a timer reaches a window as a message and the
        // buttons change when that message is handled.
        clock->advance(999);
        uitest::pump();
        clock->advance(1);
        uitest::pump();
        EXPECT_EQ(enabled(window, IDC_FUSE_READ), s.readWrite);
        EXPECT_EQ(enabled(window, IDC_FUSE_WRITE), s.readWrite);
        EXPECT_EQ(enabled(window, IDC_FUSE_SEND_IMAGE), s.send);
    }
    // Without a phone nothing that needs one is enabled.
    PandryDialog without(&main, nullptr, 7);
    // This dialog gets a null phone but the same port id and parent as the fixture's.
    ASSERT_TRUE(without.Create(IDD_PANDRY, &main));
    // The row removes the other reason for a disabled Read button, so what is left is the missing
    // phone.
    without.AddOrReplaceRow(0x10, true, 0, 0, u"");
    EXPECT_FALSE(enabled(without.m_hWnd, IDC_FUSE_READ));
    // The window is destroyed while the local object behind it still exists.
    without.DestroyWindow();
}

TEST_F(FuseDialog, AddingReplacingAndRefusingRows)
{
    expectEntry(u"0x00780000", true, u"1", u"0", u"secure boot");
    // The address dialog is modal: this call returns once the queued steps have run and the row is
    // in the list.
    command(window, IDC_FUSE_ADD);
    ASSERT_EQ(dialog.m_list.GetItemCount(), 1);
    EXPECT_EQ(row(0),
              (std::vector<std::u16string>{u"0x00780000", u"Raw", u"0x00000001", u"0x00000000", u"secure boot"}));
    // Besides the text in the cell, the row carries its address as a number in the item data.
    EXPECT_EQ(dialog.m_list.GetItemData(0), 0x00780000u);

    // The raw box starts unchecked: a row entered without it is corrected; empty edits give 0.
    expectEntry(u"", false, u"", u"", u"");
    command(window, IDC_FUSE_ADD);
    ASSERT_EQ(dialog.m_list.GetItemCount(), 2);
    EXPECT_EQ(row(1), (std::vector<std::u16string>{u"0x00000000", u"Corrected", u"0x00000000", u"0x00000000", u""}));

    // An existing address: No leaves the row, Yes rewrites it in place.
    expectEntry(u"7864320", false, u"0x5", u"0x6", u"other");
    // 7864320 is 0x00780000 in decimal (0x78 = 120, and 120 * 65536 = 7864320), so the match is
    // made on the value and not on the way it was typed.
    user->expectMessageBox(IDNO, u"This address has already been specified.");
    command(window, IDC_FUSE_ADD);
    EXPECT_EQ(row(0)[4], u"secure boot");
    expectEntry(u"7864320", false, u"0x5", u"0x6", u"other");
    // The same entry again, this time accepted. The expected text is another sentence of the
    // question than in the round before.
    user->expectMessageBox(IDYES, u"Would you like to replace the already specified value?");
    command(window, IDC_FUSE_ADD);
    // Still two rows: the replaced one keeps its index and takes over type, values and name
    // together.
    ASSERT_EQ(dialog.m_list.GetItemCount(), 2);
    EXPECT_EQ(row(0),
              (std::vector<std::u16string>{u"0x00780000", u"Corrected", u"0x00000005", u"0x00000006", u"other"}));

    // Values that are no integer 0..0xFFFFFFFF, and names a saved list could not read back.
    const struct {
        // The first value ends in a letter O, not a zero. \"-1\" must not wrap round to
        // 0xFFFFFFFF, and 0x100000000 is one above the largest 32-bit value. A comma separates the
        // fields of a saved list, so a name holding one would be split on reading.
        std::u16string address, lsb, msb, name, status;
    } refused[] = {
        {u"0x2O", u"1", u"1", u"", u"\"0x2O\" is not a number from 0 to 0xFFFFFFFF"},
        {u"0x20", u"junk", u"1", u"", u"\"junk\" is not a number from 0 to 0xFFFFFFFF"},
        {u"0x20", u"1", u"-1", u"", u"\"-1\" is not a number from 0 to 0xFFFFFFFF"},
        {u"0x20", u"1", u"1.5", u"", u"\"1.5\" is not a number from 0 to 0xFFFFFFFF"},
        {u"0x20", u"0x100000000", u"1", u"", u"\"0x100000000\" is not a number from 0 to 0xFFFFFFFF"},
        {u"0x20", u"1", u"1", u"a,b", u"The name \"a,b\" cannot be kept in a fuse list"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(platform::toUtf8(r.status));
        expectEntry(r.address, true, r.lsb, r.msb, r.name);
        command(window, IDC_FUSE_ADD);
        // The count stays at 2 through the whole loop. No message box is queued either, because a
        // refusal is told in the status line.
        EXPECT_EQ(dialog.m_list.GetItemCount(), 2) << "nothing added";
        EXPECT_EQ(status(), r.status);
        EXPECT_NE(log().find(r.status), std::u16string::npos) << "the status goes to the main dialog's log";
    }

    // Cancel adds nothing.
    user->expectDialog({ScriptedUser::click(IDCANCEL)}, u"Specify the address and LSB/MSB");
    command(window, IDC_FUSE_ADD);
    EXPECT_EQ(dialog.m_list.GetItemCount(), 2);
}

TEST_F(FuseDialog, RemoveDeletesTheFirstSelectedRowOnly)
{
    addRows({{0x10, true, 0, 0, u"a"}, {0x20, true, 0, 0, u"b"}, {0x30, true, 0, 0, u"c"}});
    // Two rows are selected at once, so that removing one of them differs from removing the
    // selection.
    dialog.m_list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    dialog.m_list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    command(window, IDC_FUSE_REMOVE);
    ASSERT_EQ(dialog.m_list.GetItemCount(), 2);
    EXPECT_EQ(row(0)[4], u"a");
    EXPECT_EQ(row(1)[4], u"c");
    // After the first removal row c has moved up to index 1 and is still selected, so it goes now.
    // Row a was never selected, which is why the third press finds nothing.
    command(window, IDC_FUSE_REMOVE);
    EXPECT_EQ(dialog.m_list.GetItemCount(), 1);
    command(window, IDC_FUSE_REMOVE);
    EXPECT_EQ(dialog.m_list.GetItemCount(), 1) << "nothing selected: nothing removed";
}

TEST_F(FuseDialog, ReadFillsEachRowAndGoesOnAfterAFailingOne)
{
    // A fuse row lists the MSB word first, the dialog the LSB first: {0x11111111, 0x22222222}
    // appears below as LSB 0x22222222 and MSB 0x11111111.
    phone.fuses.setRow(0x10, {0x11111111, 0x22222222});
    phone.fuses.setRow(0x20, {0x33333333, 0x44444444});
    // Corrected values are set apart from the raw ones and are returned when the request's raw
    // flag is 0.
    phone.fuses.setCorrected(0x30, {0x55555555, 0x66666666});
    // The failing address is the middle row, so the row after it shows whether reading goes on.
    phone.failingAddress = 0x20;
    addRows({{0x10, true, 0, 0, u""}, {0x20, true, 0, 0, u""}, {0x30, false, 0, 0, u""}});
    command(window, IDC_FUSE_READ);
    EXPECT_EQ(row(0), (std::vector<std::u16string>{u"0x00000010", u"Raw", u"0x22222222", u"0x11111111", u""}));
    EXPECT_EQ(row(1)[2], u"0x00000000") << "a failing row keeps its cells";
    EXPECT_EQ(row(2), (std::vector<std::u16string>{u"0x00000030", u"Corrected", u"0x66666666", u"0x55555555", u""}));
    // Address 0x20 is missing because SendPacket fails it before the fuse block sees it. The third
    // member is the raw flag: 1 for row 0x10, 0 for 0x30.
    const std::vector<PhoneFuses::Received> received = {{false, 0x10, 1, {}}, {false, 0x30, 0, {}}};
    EXPECT_EQ(phone.fuses.received(), received) << "the raw flag follows the type";
    // 0x800705b4 is HRESULT_FROM_WIN32(ERROR_TIMEOUT), the code FusePhone returns: 1460 is 0x5b4.
    EXPECT_NE(log().find(u"Read address 0x00000020 - com_error 0x800705b4"), std::u16string::npos)
        << platform::toUtf8(log());
    // The closing line appears even though a row failed, so the failure has to be looked up in the
    // log.
    EXPECT_EQ(status(), u"Fuse read completed");

    // A wrong echo is the validator's text; a short answer is a COM error (E_FAIL), no values.
    phone.failingAddress.reset();
    // The first argument picks the command whose answers are spoiled: false for reads, true for
    // writes.
    phone.fuses.setAnswer(false, PhoneFuses::Answer::WrongAddress);
    command(window, IDC_FUSE_READ);
    EXPECT_NE(log().find(u"Fuse blowing - VelmarRead - request address (0x00000010) != response addres (0x01000010)"),
              std::u16string::npos);
    // The phone's values are changed before the short answer, so that values taken from it would
    // show as 0x77777777 instead of the earlier 0x22222222.
    phone.fuses.setRow(0x10, {0x77777777, 0x77777777});
    phone.fuses.setAnswer(false, PhoneFuses::Answer::Short);
    command(window, IDC_FUSE_READ);
    EXPECT_NE(log().find(u"Read address 0x00000010 - com_error 0x80004005"), std::u16string::npos);
    EXPECT_EQ(row(0)[2], u"0x22222222") << "a short answer shows no values";
}

TEST_F(FuseDialog, WriteSkipsCorrectedRowsAndGoesOnAfterAFailingOne)
{
    // MSB 0x1 is already blown before the write, which makes the merging of old and new bits
    // visible.
    phone.fuses.setRow(0x10, {0x1, 0x0});
    phone.failingAddress = 0x20;
    // In order: a row that is written, one that times out, a corrected one and another that is
    // written. The last shows that neither of the two before it ends the loop.
    addRows({{0x10, true, 0x0F, 0xF0, u""},
             {0x20, true, 0x1, 0x1, u""},
             {0x30, false, 0xFF, 0xFF, u""},
             {0x40, true, 0xA, 0xB, u""}});
    command(window, IDC_FUSE_WRITE);
    const auto rows = phone.fuses.rows();
    // MSB 0xF0 | 0x01 = 0xF1 and LSB 0x0F | 0x00 = 0x0F, listed MSB first.
    EXPECT_EQ(rows.at(0x10), (PhoneFuses::Row{0xF1, 0x0F})) << "bits blown over the old ones";
    EXPECT_EQ(rows.count(0x20), 0u);
    EXPECT_EQ(rows.count(0x30), 0u) << "a corrected row is never written";
    EXPECT_EQ(rows.at(0x40), (PhoneFuses::Row{0xB, 0xA}));
    const std::u16string text = log();
    const size_t started = text.find(u"Fuse write started");
    const size_t failed = text.find(u"Write address 0x00000020 - com_error 0x800705b4");
    const size_t skipped = text.find(u"Skipping corrected address 0x00000030");
    const size_t completed = text.find(u"Fuse write completed");
    // A message not found gives npos, the largest size_t, which would satisfy a less-than check as
    // its right-hand side. Hence the presence of the four messages is settled before their order.
    ASSERT_NE(started, std::u16string::npos);
    ASSERT_NE(failed, std::u16string::npos);
    ASSERT_NE(skipped, std::u16string::npos);
    ASSERT_NE(completed, std::u16string::npos);
    EXPECT_LT(started, failed);
    EXPECT_LT(failed, skipped);
    EXPECT_LT(skipped, completed);

    // The write's echo checked: another command byte fails with the write's text.
    phone.failingAddress.reset();
    // The spoiled answer carries command byte 0x0 where the write expects its own 0x33 back.
    phone.fuses.setAnswer(true, PhoneFuses::Answer::WrongCommand);
    command(window, IDC_FUSE_WRITE);
    EXPECT_NE(log().find(u"Fuse blowing - VelmarWrite - response command field (0x0) not equal to 0x33"),
              std::u16string::npos);
}

TEST_F(FuseDialog, TheListIsSavedAsTextAndCSourceByteForByte)
{
    // One row with a name, one corrected row and one without a name, so the different shapes of a
    // saved line occur.
    addRows({{0x00780000, true, 1, 0, u"secure boot"},
             {0x00780008, false, 0xFF, 0, u"corrected"},
             {0x007800A0, true, 0xFFFFFFFF, 0x80000000, u""}});
    const std::string text = folder.native("fuses.txt");
    expectFile(text);
    SendMessageW(window, WM_COMMAND, ID_FUSE_SAVE_TEXT, 0);
    // A line holds address, raw flag (1 raw, 0 corrected), LSB, MSB and name. Hex digits are saved
    // in lower case, so 0x007800A0 becomes 0x007800a0, and an empty name drops its comma too.
    EXPECT_EQ(fileBytes(text), "0x00780000,1,0x00000001,0x00000000,secure boot\r\n"
                               "0x00780008,0,0x000000ff,0x00000000,corrected\r\n"
                               "0x007800a0,1,0xffffffff,0x80000000\r\n");

    // The C file is asked for with a save chooser: a new name is taken, and an existing file is
    // replaced once the user says yes.
    const std::string source = folder.native("table.c");
    user->expectDialog({ScriptedUser::look([](HWND chooser) {
                            const std::optional<platform::ui::FileDialogView> view =
                                platform::ui::fileDialogView(chooser);
                            // Guards the uses of the view below. Inside the lambda a failed ASSERT
                            // leaves just the lambda, and the remaining steps still run.
                            ASSERT_TRUE(view);
                            EXPECT_FALSE(view->open);
                            ASSERT_FALSE(view->filters.empty());
                            EXPECT_EQ(view->filters.front().first, u"C implementation files (*.c)");
                        }),
                        ScriptedUser::typeInto(edt1, platform::fromUtf8(source)), ScriptedUser::click(IDOK)});
    SendMessageW(window, WM_COMMAND, ID_FUSE_SAVE_C, 0);
    // Shows that the chooser really came up. Had it not, the checks inside the look step would
    // have been skipped unnoticed.
    EXPECT_EQ(user->expectationsLeft(), 0u);
    // The expected output is a file in the source tree, so a change to the generated C text needs
    // that file changed with it.
    EXPECT_EQ(fileBytes(source), fileBytes(ZELK_SOURCE_DIR "/emmcflash/app/tests/data/FuseList.c"));
    folder.write("table.c", "old");
    expectFile(source);
    user->expectMessageBox(IDYES); // the question about replacing it
    SendMessageW(window, WM_COMMAND, ID_FUSE_SAVE_C, 0);
    EXPECT_EQ(user->expectationsLeft(), 0u);
    EXPECT_EQ(fileBytes(source), fileBytes(ZELK_SOURCE_DIR "/emmcflash/app/tests/data/FuseList.c"));
}

// A list goes only into a regular file: a FIFO chosen in its place (as a device would be) is
// reported, and neither written nor replaced. (No device node is used here: a save that replaced
// it would replace the machine's own.)
TEST_F(FuseDialog, AListIsNeverSavedIntoAFifo)
{
    // A row must exist, so that there is something to save.
    addRows({{0x00780000, true, 1, 0, u"secure boot"}});
    const struct {
        UINT save;
        const char* name;
    } cases[] = {{ID_FUSE_SAVE_C, "table.c"}, {ID_FUSE_SAVE_TEXT, "fuses.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pipe = folder.native(c.name);
        // Opening a FIFO for writing normally blocks until a reader appears, and there is none
        // here: a save that opened it that way would hang the test.
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        expectFile(pipe);
        user->expectMessageBox(IDYES); // the save dialog's question about replacing it
        SendMessageW(window, WM_COMMAND, c.save, 0);
        EXPECT_EQ(user->expectationsLeft(), 0u);
        std::u16string chosen = platform::fromUtf8(pipe); // as the file dialog gives it
        // The status shows the path in Windows form, so the expected text needs backslashes:
        // /tmp/x becomes \\tmp\\x.
        std::replace(chosen.begin(), chosen.end(), u'/', u'\\');
        EXPECT_EQ(status(), u"Fuse blowing - " + chosen + u" is a FIFO, not a regular file");
        struct stat st {};
        // stat must succeed and still report a FIFO. A save that wrote a new file and renamed it
        // over the name would leave a regular file here.
        EXPECT_TRUE(::stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
    // Counted after both cases: the two FIFOs make 2, and a temporary file left by either save
    // would make it 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.native()), {}), 2) << "nothing beside them";
}

// The programmer's file dialog offers the phone images, the bin and mbn files and all files.
TEST_F(FuseDialog, TheProgrammerIsChosenAmongThePhoneImageKinds)
{
    user->expectDialog({ScriptedUser::look([](HWND chooser) {
                            const std::optional<platform::ui::FileDialogView> view =
                                platform::ui::fileDialogView(chooser);
                            ASSERT_TRUE(view);
                            EXPECT_TRUE(view->open);
                            // Comparing the whole vector checks the order as well, and so which
                            // filter is offered first.
                            EXPECT_EQ(view->filters, (std::vector<std::pair<std::u16string, std::u16string>>{
                                                         {u"BREVANTA Phone Images (.hex,.hxb)", u"*.hex;*.hxb"},
                                                         {u"BREVANTA Hex Images (.hex)", u"*.hex"},
                                                         {u"BREVANTA Hex Bundles (.hxb)", u"*.hxb"},
                                                         {u"BREVANTA Progressive Boot (.pbn)", u"*.pbn"},
                                                         {u"Microsoft WinCE bin files (*.bin)", u"*.bin"},
                                                         {u"BREVANTA binary files (*.mbn)", u"*.mbn"},
                                                         {u"All Files (*.*)", u"*.*"},
                                                     }));
                        }),
                        ScriptedUser::click(IDCANCEL)});
    command(window, IDC_FUSE_BROWSE_PROGRAMMER);
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

TEST_F(FuseDialog, OpeningAListAddsAndReplacesRowsAndReportsWhatItSkips)
{
    addRows({{0x10, true, 1, 1, u"before"}});
    folder.write("list.txt", "; a comment\r\n0x20,1\r\n0x10,0,0x2,0x3,after\r\nzz,1\r\n0x30,1,2\r\n");
    const std::string path = folder.native("list.txt");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << "a read-only list opens all the same";
    expectFile(path);
    SendMessageW(window, WM_COMMAND, ID_FUSE_OPEN_LIST, 0);
    // Row 0x10 is replaced without the question that the Add button asks, so no message box is
    // queued. One row replaced and one added make 2.
    ASSERT_EQ(dialog.m_list.GetItemCount(), 2);
    EXPECT_EQ(row(0),
              (std::vector<std::u16string>{u"0x00000010", u"Corrected", u"0x00000002", u"0x00000003", u"after"}));
    EXPECT_EQ(row(1), (std::vector<std::u16string>{u"0x00000020", u"Raw", u"0x00000000", u"0x00000000", u""}));
    EXPECT_NE(log().find(u"Fuse list line 4 skipped - \"zz\" is not a number from 0 to 0xFFFFFFFF"),
              std::u16string::npos);

    EXPECT_EQ(fileBytes(path), "; a comment\r\n0x20,1\r\n0x10,0,0x2,0x3,after\r\nzz,1\r\n0x30,1,2\r\n")
        << "reading leaves the list as it was";
}

// A list that cannot be opened is reported with the reason, creates nothing and changes no row.
TEST_F(FuseDialog, AListThatCannotBeOpenedIsReportedAndChangesNothing)
{
    addRows({{0x10, true, 1, 1, u"kept"}});
    const std::vector<std::u16string> kept = row(0);
    folder.write("held.txt", "0x10,0,0x2,0x3,replaced\r\n");
    folder.write("locked.txt", "0x10,0,0x2,0x3,replaced\r\n");
    ASSERT_EQ(::chmod(folder.native("locked.txt").c_str(), 0), 0);
    // A directory with the name of a text file, so that its name alone does not give it away.
    std::filesystem::create_directory(folder.native("lists.txt"));
    // Another program holds this one open without sharing it.
    const HANDLE holder =
        CreateFileW(platform::fromUtf8(folder.native("held.txt")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The share mode of 0 makes opening held.txt fail for as long as this handle is open, so it
    // must last through the loop.
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        std::u16string refusal;           // the open dialog's, which then is cancelled
        std::vector<std::u16string> says; // in the report, in order
    };
    const Case cases[] = {
        {"missing.txt", u"File not found.\nCheck the file name and try again.", {}},
        {"lists.txt", u"This is a folder. Type the name of a file.", {}},
        {"held.txt", u"", {u"Fuse blowing - Failed to Open File \"", u"held.txt\": Permission denied."}},
        {"locked.txt", u"", {u"Fuse blowing - Failed to Open File \"", u"locked.txt\": Permission denied."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "locked.txt" && ::geteuid() == 0) {
            continue; // the file's mode binds no one running as root
        }
        const std::string path = folder.native(c.name);
        // Clears what the previous case reported; otherwise the check for an empty status could
        // fail on old text.
        SetDlgItemTextW(window, IDC_FUSE_STATUS, u"");
        // There are two ways to fail. The chooser accepts held.txt and locked.txt, and opening
        // them fails afterwards; missing.txt and lists.txt are refused by the chooser itself with
        // a message box.
        if (c.refusal.empty()) {
            expectFile(path);
        } else {
            // After a refusal the chooser is still open, so Cancel is needed as a third step to
            // end it.
            user->expectDialog({ScriptedUser::typeInto(edt1, platform::fromUtf8(path)), ScriptedUser::click(IDOK),
                                ScriptedUser::click(IDCANCEL)});
            user->expectMessageBox(IDOK, c.refusal);
        }
        SendMessageW(window, WM_COMMAND, ID_FUSE_OPEN_LIST, 0);
        const std::u16string text = status();
        size_t at = 0;
        for (const std::u16string& part : c.says) {
            // Each search starts behind the part found before, so the parts must come in this
            // order. The folder's path lies between them and is not spelled out.
            at = text.find(part, at);
            ASSERT_NE(at, std::u16string::npos) << platform::toUtf8(text);
            at += part.size();
        }
        if (c.says.empty()) {
            EXPECT_EQ(text, u"") << "a cancelled choice reports nothing";
        }
        ASSERT_EQ(dialog.m_list.GetItemCount(), 1);
        EXPECT_EQ(row(0), kept);
    }
    // Released after the last case, and before the file's bytes are read below.
    CloseHandle(holder);
    EXPECT_FALSE(std::filesystem::exists(folder.native("missing.txt"))) << "reading creates no file";
    EXPECT_EQ(fileBytes(folder.native("held.txt")), "0x10,0,0x2,0x3,replaced\r\n");
}

TEST_F(FuseDialog, CloseEndsTheDialog)
{
    // A second object, because the fixture's dialog already has a window and DoModal creates its
    // own.
    PandryDialog modal(&main, &phone, 7);
    user->expectDialog({ScriptedUser::chooseMenu(ID_FUSE_CLOSE)}, u"Velmar Fuse");
    EXPECT_EQ(modal.DoModal(), IDOK);
}

// The serial-port and phone components from their libraries, on a simulated phone in download
// mode linked as COM7, as the server sets them up; the fuse dialog on the phone component.
class FuseDialogOnASimulatedPhone : public DialogFixture {
protected:
    // Differs from the 7 in COM7, so a mix-up of port id and port number would show.
    static constexpr SHORT portId = 3;

    void SetUp() override
    {
        DialogFixture::SetUp();
        ASSERT_EQ(Zelk::Outside::registerLibraryFile(ZELK_SERIALPORT_LIBRARY, true), S_OK);
        ASSERT_EQ(Zelk::Outside::registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
        // An ASSERT inside a helper leaves just that helper. The wrapper stops SetUp too, before
        // it uses a port or phone that was not made.
        ASSERT_NO_FATAL_FAILURE(ZelkTest::startPortAndPhone(server.get(), portId, u"COM7", port, phone));
        ASSERT_EQ(ZelkTest::query<IConnectionPointContainer>(port.get())
                      ->FindConnectionPoint(IID_IPortConfigCookieEvent, &point),
                  S_OK);
        // The sink is connected before the phone meets its port, so the ready event cannot be
        // missed.
        ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
        ASSERT_EQ(ZelkTest::query<ITovikPhone>(phone.get())->ConnectToPort(port.get()), S_OK);
        ZelkTest::query<IPortIdentity>(port.get())->SetPortId(portId);
        // The event carries the port id set just before. Waiting for it means that a test starts
        // with the phone known to be in download mode.
        ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDownload, portId}));
    }
    void TearDown() override
    {
        // gtest runs TearDown even after SetUp failed half way, so each of these may still be
        // null. The sink is disconnected first and the phone stopped before the port it is
        // connected to.
        if (point) {
            point->Unadvise(cookie);
        }
        if (phone) {
            EXPECT_EQ(phone->Stop(), S_OK);
        }
        if (port) {
            EXPECT_EQ(port->Stop(), S_OK);
        }
        DialogFixture::TearDown();
    }

    // Declared first and so destroyed last, after the components that talk to it are released.
    Zelk::Outside::SimulatedComPort com7{"COM7", {0xA1B2C3D4, 77, modeDownload}};
    Com::Ref<CComObject<ZelkTest::RecordingServer>> server = ZelkTest::makeObject<ZelkTest::RecordingServer>();
    Com::Ref<CComObject<ZelkTest::RecordingCookieSink>> sink = ZelkTest::makeObject<ZelkTest::RecordingCookieSink>();
    Com::Ref<ITovikComponent> port;
    Com::Ref<ITovikComponent> phone;
    Com::Ref<IConnectionPoint> point;
    DWORD cookie = 0;
};

TEST_F(FuseDialogOnASimulatedPhone, RowsAreReadAndWrittenEndToEnd)
{
    PhoneFuses& fuses = com7.phone().fuses();
    fuses.setRow(0x00780000, {0x00000000, 0x00000001});
    fuses.setCorrected(0x00780008, {0x12345678, 0x9ABCDEF0});
    Com::Ref<ITovikPhone> tovikPhone = ZelkTest::query<ITovikPhone>(phone.get());
    // A null main dialog is accepted: the messages are then read from the status line alone.
    PandryDialog dialog(nullptr, tovikPhone.get(), portId);
    ASSERT_TRUE(dialog.Create(IDD_PANDRY));
    const HWND window = dialog.m_hWnd;
    dialog.AddOrReplaceRow(0x00780000, true, 0, 0, u"secure boot");
    dialog.AddOrReplaceRow(0x00780008, false, 0, 0, u"");
    // This address is not set in the fuse block, so the read has to cope with a row the phone
    // holds nothing for.
    dialog.AddOrReplaceRow(0x007800A0, true, 0xF0, 0x0F, u"");
    ASSERT_TRUE(enabled(window, IDC_FUSE_READ)) << "the phone is in download mode";

    command(window, IDC_FUSE_READ);
    EXPECT_EQ(dialog.m_list.GetItemText(0, 2), CString(u"0x00000001"));
    EXPECT_EQ(dialog.m_list.GetItemText(0, 3), CString(u"0x00000000"));
    EXPECT_EQ(dialog.m_list.GetItemText(1, 2), CString(u"0x9abcdef0"));
    EXPECT_EQ(dialog.m_list.GetItemText(1, 3), CString(u"0x12345678"));
    EXPECT_EQ(dialog.m_list.GetItemText(2, 2), CString(u"0x00000000")) << "a row never blown reads as zeros";
    EXPECT_EQ(itemText(window, IDC_FUSE_STATUS), u"Fuse read completed");

    // The read has just overwritten 0xF0 and 0x0F with zeros. They are put back, or the write
    // would blow nothing in this row.
    dialog.SetRowText(2, 0x007800A0, true, 0xF0, 0x0F, u"");
    command(window, IDC_FUSE_WRITE);
    EXPECT_EQ(itemText(window, IDC_FUSE_STATUS), u"Fuse write completed");
    const auto rows = fuses.rows();
    EXPECT_EQ(rows.at(0x007800A0), (PhoneFuses::Row{0x0F, 0xF0}));
    // rows() holds the raw rows; the values given to setCorrected do not show up there, so a count
    // of 0 means that nothing was written.
    EXPECT_EQ(rows.count(0x00780008), 0u) << "the corrected row was skipped";
    const auto received = fuses.received();
    // Entries 0 to 2 are the reads, 3 and 4 the writes. The size is asserted first, since the
    // lines below index up to 4.
    ASSERT_EQ(received.size(), 5u) << "three reads, two writes";
    EXPECT_TRUE(received[3].write);
    EXPECT_EQ(received[3].address, 0x00780000u);
    EXPECT_EQ(received[4].address, 0x007800A0u);
    dialog.DestroyWindow();
}

} // namespace PandryDialogTest_test
