/*
 * Runs the fuse list window: rows come in from the address dialog or a list file, are refreshed
 * from or written to the phone one transaction per row, and go out as text or C source. Handlers
 * that work on the phone or on list files stop the button timer, do their work, turn exceptions of
 * the handled types into status lines and start the timer again. Nearly every path ends in
 * UpdateButtons, which also pulls the programmer path from its edit field into
 * m_strFlashProgrammer, so code that sets that member must push it to the field first.
 */
#include "PandryDialog.h"

#include "DialogIcon.h"
#include "Gui/FileDlg.h"
#include "OutputFile.h"
#include "PandryResource.h"
#include "Resource.h"
#include "SampleUSBStorageDlg.h"
#include "VelmarAddressDialog.h"

#include "Packets/Download/VelmarRead.h"
#include "Packets/Download/VelmarWrite.h"

#include "Lang/Throw.h"
#include "System/Io/SafeSave.h"
#include "Xtl/Format.h"
#include "Xtl/Fstream.h"

#include "ui/ShownPath.h"
#include "win32/text/SystemMessage.h"

#include <istream>
#include <ostream>

namespace {

// Filters are pairs of shown text and pattern separated by a bar, with a double bar at the end.
const char16_t* const fuseListFilter = u"Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
const char16_t* const cSourceFilter = u"C implementation files (*.c)|*.c|All Files (*.*)|*.*||";
const char16_t* const programmerFilter =
    u"BREVANTA Phone Images (.hex,.hxb)|*.hex;*.hxb|BREVANTA Hex Images (.hex)|*.hex|BREVANTA Hex Bundles "
    u"(.hxb)|*.hxb|BREVANTA Progressive Boot (.pbn)|*.pbn|Microsoft WinCE bin files (*.bin)|*.bin|"
    u"BREVANTA binary files (*.mbn)|*.mbn|All Files (*.*)|*.*||";

// The order here fixes the column numbers 0 to 4 that SetRowText, Rows, CellValue and the read and
// write loops use; moving an entry means changing all of them.
const struct {
    const char16_t* header;
    int width;
} columns[] = {{u"Address", 92}, {u"Type", 92}, {u"LSB", 92}, {u"MSB", 92}, {u"Name", 92}};

CString hexCell(uint32_t value)
{
    return CString(FuseList::hexText(value));
}

} // namespace

BEGIN_MESSAGE_MAP(PandryDialog, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
ON_BN_CLICKED(IDC_FUSE_ADD, OnAddAddress)
ON_BN_CLICKED(IDC_FUSE_REMOVE, OnRemoveAddress)
ON_BN_CLICKED(IDC_FUSE_READ, OnReadAddresses)
ON_BN_CLICKED(IDC_FUSE_WRITE, OnWriteToDevice)
ON_BN_CLICKED(IDC_FUSE_BROWSE_PROGRAMMER, OnBrowseFlashProgrammer)
ON_BN_CLICKED(IDC_FUSE_SEND_IMAGE, OnSendImage)
ON_COMMAND(ID_FUSE_OPEN_LIST, OnOpenFuseList)
ON_COMMAND(ID_FUSE_SAVE_TEXT, OnSaveFuseListAsText)
ON_COMMAND(ID_FUSE_SAVE_C, OnSaveFuseListAsC)
ON_COMMAND(ID_FUSE_CLOSE, OnClose)
END_MESSAGE_MAP()

PandryDialog::PandryDialog(SampleUSBStorageDlg* main, ITovikPhone* phone, SHORT portId)
    : CDialog(IDD_PANDRY, main), m_main(main), m_phone(phone), m_portId(portId)
{
    LinkPandryResources();
    LinkDialogResources();
    m_hIcon = LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
}

// Binds m_list to its control on the first exchange, and carries the programmer path in either
// direction on each one.
void PandryDialog::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_FUSE_LIST, m_list);
    DDX_Text(dx, IDC_FUSE_PROGRAMMER, m_strFlashProgrammer);
}

BOOL PandryDialog::OnInitDialog()
{
    // The base call runs the first data exchange, which attaches m_list; the list calls below need
    // that.
    CDialog::OnInitDialog();
    SetDialogIcon(*this, m_hIcon);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    int column = 0;
    for (const auto& c : columns) {
        m_list.InsertColumn(column++, c.header, LVCFMT_LEFT, c.width);
    }
    // Sets the buttons at once, as the first timer tick comes only a second later.
    UpdateButtons(true);
    SetTimer(buttonTimer, buttonTimerMs);
    return TRUE;
}

void PandryDialog::OnPaint()
{
    if (!PaintIconWhenIconic(*this, m_hIcon)) {
        CDialog::OnPaint();
    }
}

HCURSOR PandryDialog::OnQueryDragIcon()
{
    return m_hIcon;
}

void PandryDialog::OnTimer(UINT_PTR id)
{
    if (id == buttonTimer) {
        UpdateButtons(true);
    }
}

void PandryDialog::StopTimer()
{
    KillTimer(buttonTimer);
}

// SetTimer with an id already in use on this window replaces that timer, so a restart without a
// stop still leaves a single one.
void PandryDialog::RestartTimer()
{
    SetTimer(buttonTimer, buttonTimerMs);
}

// Works out the buttons anew from the programmer field, the row count and the phone's mode. It is
// called after changes to the list as well as on each tick, so a button need not wait for the
// timer.
void PandryDialog::UpdateButtons(bool allowReadWrite)
{
    // Takes over what the user has typed so far; a value set only in m_strFlashProgrammer would be
    // overwritten here by the text of the field.
    UpdateData(TRUE);
    enPhoneMode mode = modeNone;
    // Without a phone the mode stays modeNone. After a failed call it is set back to modeNone, so
    // nothing the call may have left in it counts.
    if (m_phone && FAILED(m_phone->get_PhoneMode(&mode))) {
        mode = modeNone;
    }
    const bool download = mode == modeDownload || mode == modeStreamDownload;
    const bool readWrite = allowReadWrite && m_list.GetItemCount() > 0 && download;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_FUSE_SEND_IMAGE), !m_strFlashProgrammer.IsEmpty() && mode != modeNone);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_FUSE_READ), readWrite);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_FUSE_WRITE), readWrite);
}

// An empty text clears the status field but adds no line to the main log. The buttons are set
// again with each status, so a message shown in the middle of a loop also asks the phone for its
// mode.
void PandryDialog::ShowStatus(const CString& text)
{
    if (!text.IsEmpty() && m_main) {
        m_main->m_status.AddLine(text.str());
    }
    SetDlgItemText(IDC_FUSE_STATUS, text);
    UpdateButtons(true);
}

void PandryDialog::ReportException(const Lang::Exception& exception)
{
    // The message loses its line break because it becomes a single status line.
    ShowStatus(CString(u"Fuse blowing - " + Xtl::widen(platform::withoutLineBreak(exception.what()))));
}

// Joins the parts that are there with " - ": prefix "Read address <a>" and code 0x80004005 give
// "Read address <a> - com_error 0x80004005", followed by the description if there is one. An empty
// prefix leaves no leading dash.
void PandryDialog::ReportComError(const CString& prefix, const _com_error& error)
{
    std::u16string text = prefix.str();
    if (!text.empty()) {
        text += u" - ";
    }
    text += Xtl::format(u"com_error 0x%08x", static_cast<uint32_t>(error.Error()));
    const std::u16string description = error.Description();
    if (!description.empty()) {
        text += u" - " + description;
    }
    ShowStatus(CString(text));
}

// Compares the number kept as item data, not the cell text, so the way an address is written plays
// no part.
int PandryDialog::FindRow(uint32_t address) const
{
    const int count = m_list.GetItemCount();
    for (int item = 0; item < count; ++item) {
        if (m_list.GetItemData(item) == address) {
            return item;
        }
    }
    return -1;
}

// Writes all five cells and the item data together. The data must hold the same address as column
// 0: FindRow searches by the data, while reading and writing the phone parse the cell.
void PandryDialog::SetRowText(int item, uint32_t address, bool raw, uint32_t lsb, uint32_t msb, const CString& name)
{
    m_list.SetItemText(item, 0, hexCell(address));
    m_list.SetItemText(item, 1, raw ? FuseList::rawText : FuseList::correctedText);
    m_list.SetItemText(item, 2, hexCell(lsb));
    m_list.SetItemText(item, 3, hexCell(msb));
    m_list.SetItemText(item, 4, name);
    m_list.SetItemData(item, address);
    UpdateButtons(true);
}

// Keeps one row per address: adding an address that is already listed changes that row in place,
// and a new one goes to the end. The index InsertItem returns is the one to fill.
void PandryDialog::AddOrReplaceRow(uint32_t address, bool raw, uint32_t lsb, uint32_t msb, const CString& name)
{
    int item = FindRow(address);
    if (item < 0) {
        item = m_list.InsertItem(m_list.GetItemCount(), hexCell(address));
    }
    SetRowText(item, address, raw, lsb, msb, name);
}

// Hands out the texts as shown, without parsing them, so a saved list holds the values of the last
// read where there was one.
std::vector<FuseList::Cells> PandryDialog::Rows() const
{
    std::vector<FuseList::Cells> rows;
    const int count = m_list.GetItemCount();
    for (int item = 0; item < count; ++item) {
        rows.push_back({m_list.GetItemText(item, 0).str(), m_list.GetItemText(item, 1).str(),
                        m_list.GetItemText(item, 2).str(), m_list.GetItemText(item, 3).str(),
                        m_list.GetItemText(item, 4).str()});
    }
    return rows;
}

// An empty result has already been reported, so callers just skip the row.
std::optional<uint32_t> PandryDialog::CellValue(int item, int column)
{
    const CString text = m_list.GetItemText(item, column);
    const std::optional<uint32_t> value = FuseList::parseValue(text.str());
    if (!value) {
        ShowStatus(CString(FuseList::notANumberText(text.str())));
    }
    return value;
}

std::optional<uint32_t> PandryDialog::EnteredValue(const CString& text)
{
    // A field left blank means 0, so an entry with just an address gets LSB 0 and MSB 0, and a
    // blank address is address 0.
    if (text.IsEmpty()) {
        return 0u;
    }
    const std::optional<uint32_t> value = FuseList::parseValue(text.str());
    if (!value) {
        ShowStatus(CString(FuseList::notANumberText(text.str())));
    }
    return value;
}

// Checks the address, LSB, MSB and name in turn and stops at the first bad one, so one mistake
// gives one status line. The list is touched only after all checks and the answer to the duplicate
// question; any answer but Yes leaves the old row as it was.
void PandryDialog::OnAddAddress()
{
    VelmarAddressDialog entry(this);
    if (entry.DoModal() != IDOK) {
        return;
    }
    const std::optional<uint32_t> address = EnteredValue(entry.m_strAddress);
    if (!address) {
        return;
    }
    const std::optional<uint32_t> lsb = EnteredValue(entry.m_strLsb);
    if (!lsb) {
        return;
    }
    const std::optional<uint32_t> msb = EnteredValue(entry.m_strMsb);
    if (!msb) {
        return;
    }
    const std::u16string name = entry.m_strName.str();
    if (!FuseList::isStorableName(name)) {
        ShowStatus(CString(FuseList::unstorableNameText(name)));
        return;
    }
    if (FindRow(*address) >= 0 &&
        MessageBox(u"This address has already been specified. Would you like to replace the already specified value?",
                   nullptr, MB_YESNO) != IDYES) {
        return;
    }
    AddOrReplaceRow(*address, entry.m_bRaw != 0, *lsb, *msb, entry.m_strName);
}

void PandryDialog::OnRemoveAddress()
{
    // Searching from -1 finds the first selected row, so one click removes one row even when
    // several are selected.
    const int item = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (item >= 0) {
        m_list.DeleteItem(item);
    }
    // Removing the last row must disable reading and writing.
    UpdateButtons(true);
}

// Asks the phone for each row in list order and puts the answer into its LSB and MSB cells;
// address, type and name stay. A row that fails keeps its old values, is reported, and the loop
// goes on, so the closing status line appears even when rows failed.
void PandryDialog::OnReadAddresses()
{
    StopTimer();
    UpdateButtons(true);
    for (int item = 0; item < m_list.GetItemCount(); ++item) {
        const CString addressText = m_list.GetItemText(item, 0);
        const CString prefix(Xtl::format(u"Read address %s", addressText.str()));
        try {
            const std::optional<uint32_t> address = CellValue(item, 0);
            if (!address) {
                continue;
            }
            VelmarReadTransaction read(m_phone.get());
            read.request().setAddress(*address);
            // The type cell decides how the row is read: the raw text asks for the raw value,
            // other text for the corrected one.
            read.request().setRaw(m_list.GetItemText(item, 1).str() == FuseList::rawText);
            if (read.Execute()) {
                m_list.SetItemText(item, 2, hexCell(read.response().lsb()));
                m_list.SetItemText(item, 3, hexCell(read.response().msb()));
            } else if (read.lastComError().Error() != S_OK) {
                ReportComError(prefix, read.lastComError());
            } else {
                ReportException(read.lastException());
            }
        } catch (const _com_error& error) {
            ReportComError(prefix, error);
        } catch (const Lang::Exception& exception) {
            ReportException(exception);
        }
    }
    ShowStatus(u"Fuse read completed");
    UpdateButtons(true);
    RestartTimer();
}

// Sends the LSB and MSB cells of each row to the phone in list order. Rows marked corrected are
// skipped with a status line, and a failed row does not stop those after it, so earlier rows may
// be written when a later one fails.
void PandryDialog::OnWriteToDevice()
{
    StopTimer();
    ShowStatus(u"Fuse write started");
    for (int item = 0; item < m_list.GetItemCount(); ++item) {
        const CString addressText = m_list.GetItemText(item, 0);
        if (m_list.GetItemText(item, 1).str() == FuseList::correctedText) {
            ShowStatus(CString(Xtl::format(u"Skipping corrected address %s", addressText.str())));
            continue;
        }
        const CString prefix(Xtl::format(u"Write address %s", addressText.str()));
        try {
            const std::optional<uint32_t> address = CellValue(item, 0);
            // Each cell is parsed only if the one before it was good, so a row with several bad
            // cells gives one message, and testing msb alone covers all three. Nothing is sent for
            // a row unless all three are numbers.
            const std::optional<uint32_t> lsb = address ? CellValue(item, 2) : std::nullopt;
            const std::optional<uint32_t> msb = lsb ? CellValue(item, 3) : std::nullopt;
            if (!msb) {
                continue;
            }
            VelmarWriteTransaction write(m_phone.get());
            write.request().address = *address;
            write.request().lsb = *lsb;
            write.request().msb = *msb;
            if (write.Execute()) {
                continue;
            }
            if (write.lastComError().Error() != S_OK) {
                ReportComError(prefix, write.lastComError());
            } else {
                ReportException(write.lastException());
            }
        } catch (const _com_error& error) {
            ReportComError(prefix, error);
        } catch (const Lang::Exception& exception) {
            ReportException(exception);
        }
    }
    ShowStatus(u"Fuse write completed");
    RestartTimer();
}

// The flags are added to those the dialog already set, so its defaults stay in force. Callers must
// treat an empty path as a cancel and do nothing.
Lang::String PandryDialog::ChooseFile(bool open, const char16_t* filter, const char16_t* extension, DWORD flags)
{
    Gui::FileDlg dialog(u"", filter, extension);
    dialog.m_bOpenFileDialog = open ? TRUE : FALSE;
    dialog.m_ofn->Flags |= flags;
    return dialog.doModal() == IDOK ? dialog.GetPathName() : Lang::String();
}

void PandryDialog::OnBrowseFlashProgrammer()
{
    UpdateData(TRUE);
    try {
        const Lang::String path = ChooseFile(true, programmerFilter, u"hex", 0);
        if (!path.empty()) {
            m_strFlashProgrammer = CString(platform::ui::shownPath(path).c_str()); // the form the user types
            // Must come before UpdateButtons below, which reads the field back and would otherwise
            // restore the old path.
            UpdateData(FALSE);
        }
    } catch (const Lang::Exception& exception) {
        ReportException(exception);
    }
    UpdateButtons(true);
}

// The closing status is shown whatever the outcome, as no result comes back from SendProgrammer.
void PandryDialog::OnSendImage()
{
    StopTimer();
    ShowStatus(u"Sending image...");
    SendProgrammer();
    ShowStatus(u"Image send complete. Check main window for error messages.");
    RestartTimer();
}

void PandryDialog::SendProgrammer()
{
    // Picks up a path typed into the field, so the main dialog gets the current text.
    UpdateData(TRUE);
    UpdateButtons(false);
    ShowStatus(u"Downloading programmer");
    // The main dialog sends it (its download, its log and its message boxes); a dialog opened
    // without one has nothing to send with.
    if (m_main) {
        m_main->SendImage(m_portId, m_strFlashProgrammer.str());
    }
    UpdateButtons(true);
}

// Throws on any failure, leaving the report to the calling handler.
void PandryDialog::SaveFile(const Lang::String& path, const std::string& bytes)
{
    // A list is saved into a regular file only: a device, FIFO, socket or folder in its place is
    // neither written nor replaced.
    if (const OutputRefusal refusal = CheckOutputFile(path, {}); refusal != OutputRefusal::none) {
        LANG_THROW(Lang::Exception(Xtl::format(u"%ls is %ls, not a regular file", path, OutputKindText(refusal))));
    }
    // The bytes go to the temporary path that saveSafely supplies, not to path itself. An
    // exception thrown in the callback tells it that the new content is not complete.
    System::Io::saveSafely(System::Path(path), [&](const System::Path& temporary) {
        Xtl::FileBuffer buffer;
        // Binary mode keeps the line ends exactly as FuseList built them.
        if (!buffer.open(temporary, Xtl::Ios::out | Xtl::Ios::trunc | Xtl::Ios::binary)) {
            LANG_THROW(Lang::Exception("The file could not be created"));
        }
        std::ostream out(&buffer);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the test brings out errors of data still in the buffer; without it a
        // full disk could go unnoticed until the close.
        out.flush();
        if (!out) {
            LANG_THROW(Lang::Exception("The file could not be written"));
        }
        buffer.closeChecked();
    });
}

// Merges a list file into the rows already shown instead of clearing them first. No question is
// asked about addresses already listed: the file's row replaces the old one, and if the file names
// an address twice, the later row wins.
void PandryDialog::OnOpenFuseList()
{
    StopTimer();
    try {
        const Lang::String path = ChooseFile(true, fuseListFilter, u"txt", 0);
        if (!path.empty()) {
            // Read only: a list is never created or changed by reading it.
            Xtl::FileBuffer buffer;
            if (!buffer.open(System::Path(path), Xtl::Ios::in | Xtl::Ios::binary)) {
                LANG_THROW(Lang::Exception("The fuse list could not be opened"));
            }
            std::istream in(&buffer);
            // The whole file is parsed before the list changes, so a failure to open or load it
            // leaves the rows as they were.
            const FuseList::Loaded loaded = FuseList::load(in);
            // Skipped entries are reported one by one, so each gets its own line in the main log,
            // while the status field keeps just the last.
            for (const std::u16string& skipped : loaded.skipped) {
                ShowStatus(CString(skipped));
            }
            for (const FuseList::Row& row : loaded.rows) {
                AddOrReplaceRow(row.address, row.raw, row.lsb, row.msb, CString(row.name));
            }
        }
    } catch (const Lang::Exception& exception) {
        ReportException(exception);
    }
    UpdateButtons(true);
    RestartTimer();
}

// The file dialog runs its own message loop, which would go on delivering timer ticks, so the
// timer rests until the save is over. The texts are taken from the list only after a path was
// chosen.
void PandryDialog::OnSaveFuseListAsText()
{
    StopTimer();
    try {
        const Lang::String path = ChooseFile(false, fuseListFilter, u"txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        if (!path.empty()) {
            SaveFile(path, FuseList::textFile(Rows()));
        }
    } catch (const Lang::Exception& exception) {
        ReportException(exception);
    }
    UpdateButtons(true);
    RestartTimer();
}

void PandryDialog::OnSaveFuseListAsC()
{
    StopTimer();
    try {
        // A save dialog: the C file may be a new one, and an existing one is replaced only when
        // the user says so.
        const Lang::String path = ChooseFile(false, cSourceFilter, u"c", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        if (!path.empty()) {
            SaveFile(path, FuseList::cSourceFile(Rows()));
        }
    } catch (const Lang::Exception& exception) {
        ReportException(exception);
    }
    UpdateButtons(true);
    RestartTimer();
}

void PandryDialog::OnClose()
{
    EndDialog(IDOK);
}
