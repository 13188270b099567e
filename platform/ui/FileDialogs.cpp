/*
 * Runs the modal dialogs that ask for a file name and writes the accepted answer into the caller's
 * record. The exported calls meet in fileDialog, which checks the record, builds the template and
 * keeps one Run on its stack. fileProcedure finds that Run through DWLP_USER, leaves the set-up to
 * initialise and OK to accept, and both reach the caller's hook through tellHook. The map of shown
 * dialogs, guarded by viewsLock, lets other code read a dialog's set-up.
 */
#include "ui/FileDialogs.h"

#include "ui/MessageBox.h"
#include "ui/Model.h"

#include "win32/files/NativePath.h"
#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"
#include "win32/text/Utf8.h"

#include <filesystem>
#include <map>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

// Per thread, so dialogs on two threads do not overwrite each other's code. fileDialog clears it
// on entry and sets it again before it returns.
thread_local DWORD lastError = 0;

// The file dialogs being shown, by window.
platform::Lock viewsLock{"the file dialogs' viewsLock"};
// The map is made on first use and never deleted, so no destructor can take it away while the
// process ends. The caller holds viewsLock for as long as it uses the reference.
std::map<HWND, FileDialogView>& views() ZELK_REQUIRES(viewsLock)
{
    static auto* shown = new std::map<HWND, FileDialogView>;
    return *shown;
}

// Ties a record type to its character type, its notification and the shorter size it may have, so
// the templates below serve both text forms.
template<class Record>
struct Form;
template<>
struct Form<OPENFILENAMEA> {
    using Char = char;
    using Notify = OFNOTIFYA;
    static constexpr DWORD olderSize = OPENFILENAME_SIZE_VERSION_400A;
};
template<>
struct Form<OPENFILENAMEW> {
    using Char = char16_t;
    using Notify = OFNOTIFYW;
    static constexpr DWORD olderSize = OPENFILENAME_SIZE_VERSION_400W;
};

struct Filter {
    std::u16string description;
    std::u16string pattern;
};

// The pairs of NUL-ended texts of a filter list, up to the empty text that ends it.
template<class Char>
std::vector<Filter> filtersOf(const Char* list)
{
    std::vector<Filter> filters;
    if (!list) {
        return filters;
    }
    const Char* at = list;
    while (*at) {
        Filter filter;
        filter.description = textOf(at);
        at += std::char_traits<Char>::length(at) + 1;
        filter.pattern = textOf(at);
        // A list that stops after a description leaves at on the closing NUL. Stepping over it
        // would read past the list, so the filter keeps an empty pattern and the loop ends.
        if (*at) {
            at += std::char_traits<Char>::length(at) + 1;
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The state of one call. It lives on fileDialog's stack and outlasts the window because the dialog
// is modal, so the window can hold a plain pointer to it.
template<class Record>
struct Run {
    Record* record;
    bool open;
    std::vector<Filter> filters;
    HWND hook = nullptr;
    HWND dialog = nullptr;
    DWORD error = 0; // the failure that ended the dialog
};

// The hook's child dialog: the record's hook is its dialog procedure.
template<class Record>
INT_PTR hookProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The hook is stored before the message is passed on, so WM_INITDIALOG itself reaches it. A
    // message that comes earlier finds no hook and counts as not handled.
    if (message == WM_INITDIALOG && lParam) {
        SetWindowLongPtrW(window, DWLP_USER,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<const Record*>(lParam)->lpfnHook));
    }
    auto hook = reinterpret_cast<LPOFNHOOKPROC>(GetWindowLongPtrW(window, DWLP_USER));
    return hook ? static_cast<INT_PTR>(hook(window, message, wParam, lParam)) : FALSE;
}

// Sends one CDN_ code and returns the hook's answer. Until run.hook is set the answer is 0, which
// accept reads as consent. The note can live on the stack because SendMessageW returns only after
// the hook has handled it.
template<class Record>
LRESULT tellHook(HWND dialog, Run<Record>& run, UINT code)
{
    if (!run.hook) {
        return 0;
    }
    typename Form<Record>::Notify note{};
    note.hdr = NMHDR{dialog, 0, code};
    note.lpOFN = run.record;
    return SendMessageW(run.hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&note));
}

// The Linux path of the typed name: relative to the initial folder, else to the working folder.
template<class Record>
fs::path nativeOf(const std::u16string& typed, const Run<Record>& run)
{
    fs::path path(toUtf8(typed));
    // With an initial folder that maps to /home/u/docs, ../b.txt becomes /home/u/docs/../b.txt and
    // below /home/u/b.txt. An initial folder that has no Linux form falls back to the working
    // folder.
    if (path.is_relative()) {
        std::u16string initial = textOf(run.record->lpstrInitialDir);
        NativePath base = initial.empty() ? NativePath{} : toNative(initial);
        std::error_code ignored;
        path = (base && !initial.empty() ? fs::path(base.path) : fs::current_path(ignored)) / path;
    }
    // The dots are folded as text without asking the disk, so this also works for a file that does
    // not exist yet.
    return path.lexically_normal();
}

// The typed name's last component.
std::u16string lastComponent(const std::u16string& typed)
{
    size_t slash = typed.find_last_of(u'/');
    return slash == std::u16string::npos ? typed : typed.substr(slash + 1);
}

std::u16string typedName(HWND dialog)
{
    return windowText(GetDlgItem(dialog, edt1));
}

// Shows why the name cannot be taken; the dialog stays open.
void refuse(HWND dialog, const std::u16string& text)
{
    MessageBoxW(dialog, text.c_str(), windowText(dialog).c_str(), MB_OK | MB_ICONWARNING);
}

bool askYes(HWND dialog, const std::u16string& text)
{
    return MessageBoxW(dialog, text.c_str(), windowText(dialog).c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

// Handles OK. The checks go from the name to the disk, then to the user's consent and last to the
// hook; a return up to there leaves the dialog open. After that the dialog ends, either with the
// answer written or with run.error set.
template<class Record>
void accept(HWND dialog, Run<Record>& run)
{
    using Char = typename Form<Record>::Char;
    Record& record = *run.record;
    std::u16string typed = typedName(dialog);
    if (typed.empty()) {
        return;
    }
    std::u16string extension = textOf(record.lpstrDefExt);
    // Only the last component is searched, since a dot in a folder's name is no extension:
    // v1.2/report with txt becomes v1.2/report.txt. It comes before the checks so that they see
    // the name that will be answered.
    if (!extension.empty() && lastComponent(typed).find(u'.') == std::u16string::npos) {
        typed += u"." + extension;
    }
    fs::path path = nativeOf(typed, run);
    std::error_code ignored;
    // The overloads with an error code keep a failing lookup from throwing through the dialog
    // procedure; it counts as no folder here and as missing below.
    if (fs::is_directory(path, ignored)) {
        refuse(dialog, typed + u"\nThis is a folder. Type the name of a file.");
        return;
    }
    bool exists = fs::exists(path, ignored);
    // OFN_FILEMUSTEXIST brings the folder check with it, so a wrong folder is reported before a
    // missing file.
    if ((record.Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !fs::is_directory(path.parent_path(), ignored)) {
        refuse(dialog, typed + u"\nThe folder does not exist.\nCheck the path and try again.");
        return;
    }
    if (run.open && (record.Flags & OFN_FILEMUSTEXIST) && !exists) {
        refuse(dialog, typed + u"\nFile not found.\nCheck the file name and try again.");
        return;
    }
    if (!run.open && (record.Flags & OFN_OVERWRITEPROMPT) && exists &&
        !askYes(dialog, typed + u" already exists.\nDo you want to replace it?")) {
        return;
    }
    if ((record.Flags & OFN_CREATEPROMPT) && !exists &&
        !askYes(dialog, typed + u"\nThis file does not exist.\nDo you want to create it?")) {
        return;
    }
    // The hook is asked last, so it hears only of names that passed the checks above.
    if (tellHook(dialog, run, CDN_FILEOK) != 0) {
        return;
    }
    // Without the check box, as in a save dialog, OFN_READONLY stays as the caller gave it.
    if (HWND readOnly = GetDlgItem(dialog, chx1)) {
        const bool checked = SendMessageW(readOnly, BM_GETCHECK, 0, 0) == BST_CHECKED;
        record.Flags = checked ? (record.Flags | OFN_READONLY) : (record.Flags & ~OFN_READONLY);
    }
    std::basic_string<Char> answer = textForm<Char>(fromNative(path.string()));
    // Counted after the conversion, in the record's own characters, plus the NUL: an answer of 12
    // characters needs nMaxFile of at least 13. The size reported is capped at what one character
    // can hold. The dialog ends with IDCANCEL, and run.error tells this from a real cancel.
    if (answer.size() + 1 > record.nMaxFile) {
        record.lpstrFile[0] = static_cast<Char>(std::min<size_t>(answer.size() + 1, std::numeric_limits<Char>::max()));
        run.error = FNERR_BUFFERTOOSMALL;
        EndDialog(dialog, IDCANCEL);
        return;
    }
    std::copy(answer.begin(), answer.end(), record.lpstrFile);
    record.lpstrFile[answer.size()] = 0;
    size_t name = answer.find_last_of(Char('\\'));
    name = name == std::basic_string<Char>::npos ? 0 : name + 1;
    size_t dot = answer.find_last_of(Char('.'));
    record.nFileOffset = static_cast<WORD>(name);
    // Both offsets count characters from the start: C:\docs\a.txt gives 8 for the name and 10 for
    // the extension. A dot before the name belongs to a folder, so C:\v1.2\report has no extension
    // and the offset points at the closing NUL.
    record.nFileExtension =
        static_cast<WORD>(dot == std::basic_string<Char>::npos || dot < name ? answer.size() : dot + 1);
    if (record.lpstrFileTitle && record.nMaxFileTitle > 0) {
        copyText(fromNative(path.filename().string()), record.lpstrFileTitle, static_cast<int>(record.nMaxFileTitle));
    }
    EndDialog(dialog, IDOK);
}

// Answers a CDM_ message: the text into the caller's buffer, and the length it needs.
template<class Char>
INT_PTR answerText(HWND dialog, const std::u16string& text, WPARAM size, LPARAM buffer)
{
    copyText(text, reinterpret_cast<Char*>(buffer), static_cast<int>(size));
    // A dialog procedure's return only says that the message was handled, so the length travels in
    // DWLP_MSGRESULT. It does not depend on the buffer's size: a.txt answers 6.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, static_cast<LONG_PTR>(textForm<Char>(text).size() + 1));
    return TRUE;
}

// Fills the controls, registers the view and only then makes the hook's child, so the hook's first
// messages find a finished dialog.
template<class Record>
void initialise(HWND dialog, Run<Record>& run)
{
    using Char = typename Form<Record>::Char;
    Record& record = *run.record;
    std::u16string title = textOf(record.lpstrTitle);
    SetWindowTextW(dialog, (title.empty() ? std::u16string(run.open ? u"Open" : u"Save As") : title).c_str());
    HWND types = GetDlgItem(dialog, cmb1);
    for (const Filter& filter : run.filters) {
        SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(filter.description.c_str()));
    }
    if (!run.filters.empty()) {
        // nFilterIndex counts from 1, the combo box from 0. An index of 0 or past the end picks
        // the first filter: with three filters, 5 becomes 1 and selects entry 0.
        DWORD index = record.nFilterIndex >= 1 && record.nFilterIndex <= run.filters.size() ? record.nFilterIndex : 1;
        record.nFilterIndex = index;
        SendMessageW(types, CB_SETCURSEL, index - 1, 0);
    }
    // The initial name, shown as a Linux path when it names a folder.
    std::u16string initial = textOf(record.lpstrFile);
    if (initial.find_first_of(u"\\/") != std::u16string::npos) {
        if (NativePath native = toNative(initial)) {
            initial = fromUtf8(native.path);
        }
    }
    // The hook does not exist yet, so a change notice raised by this first text is not passed on.
    SetWindowTextW(GetDlgItem(dialog, edt1), initial.c_str());
    if (HWND readOnly = GetDlgItem(dialog, chx1)) {
        SendMessageW(readOnly, BM_SETCHECK, (record.Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    run.dialog = dialog;
    {
        FileDialogView view{run.open, {}, {}, record.Flags};
        for (const Filter& filter : run.filters) {
            view.filters.emplace_back(filter.description, filter.pattern);
        }
        if (std::u16string folder = textOf(record.lpstrInitialDir); !folder.empty()) {
            if (NativePath native = toNative(folder)) {
                view.initialFolder = native.path;
            }
        }
        platform::LockGuard guard(viewsLock);
        views()[dialog] = std::move(view);
    }
    // The lock is released by now, which matters because the hook's own code runs inside the
    // creation of the child.
    if ((record.Flags & OFN_EXPLORER) && (record.Flags & OFN_ENABLEHOOK)) {
        static const DialogTemplate child{.style = WS_CHILD | WS_VISIBLE | DS_CONTROL, .cx = 280, .cy = 10};
        if constexpr (std::is_same_v<Char, char>) {
            run.hook = CreateDialogIndirectParamA(nullptr, &child, dialog, &hookProcedure<Record>,
                                                  reinterpret_cast<LPARAM>(&record));
        } else {
            run.hook = CreateDialogIndirectParamW(nullptr, &child, dialog, &hookProcedure<Record>,
                                                  reinterpret_cast<LPARAM>(&record));
        }
        tellHook(dialog, run, CDN_INITDONE);
    }
}

// DWLP_USER is set before initialise, because filling the controls can send messages back here. A
// message that comes before WM_INITDIALOG finds no Run and is left to the default handling.
template<class Record>
INT_PTR fileProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    using Char = typename Form<Record>::Char;
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        initialise(dialog, *reinterpret_cast<Run<Record>*>(lParam));
        return TRUE;
    }
    auto* run = reinterpret_cast<Run<Record>*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!run) {
        return FALSE;
    }
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(static_cast<uintptr_t>(wParam))) {
        case edt1:
            if (HIWORD(static_cast<uintptr_t>(wParam)) == EN_CHANGE) {
                tellHook(dialog, *run, CDN_SELCHANGE);
            }
            return TRUE;
        case cmb1:
            if (HIWORD(static_cast<uintptr_t>(wParam)) == CBN_SELCHANGE) {
                LRESULT chosen = SendMessageW(GetDlgItem(dialog, cmb1), CB_GETCURSEL, 0, 0);
                // Entry 2 of the combo box gives 3, and a negative answer, meaning no choice,
                // gives 1. The record is updated before the hook is told, so the hook can read the
                // new index.
                run->record->nFilterIndex = chosen >= 0 ? static_cast<DWORD>(chosen + 1) : 1;
                tellHook(dialog, *run, CDN_TYPECHANGE);
            }
            return TRUE;
        case IDOK: accept(dialog, *run); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
        }
    case CDM_GETSPEC: return answerText<Char>(dialog, lastComponent(typedName(dialog)), wParam, lParam);
    case CDM_GETFILEPATH:
        return answerText<Char>(dialog, fromNative(nativeOf(typedName(dialog), *run).string()), wParam, lParam);
    case CDM_GETFOLDERPATH:
        return answerText<Char>(dialog, fromNative(nativeOf(typedName(dialog), *run).parent_path().string()), wParam,
                                lParam);
    default: return FALSE;
    }
}

template<class Record>
BOOL fileDialog(Record* record, bool open)
{
    using Char = typename Form<Record>::Char;
    lastError = 0;
    if (!record || (record->lStructSize != sizeof(Record) && record->lStructSize != Form<Record>::olderSize)) {
        lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!record->lpstrFile || record->nMaxFile == 0) {
        lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    if ((record->Flags & OFN_ENABLEHOOK) && !record->lpfnHook) {
        lastError = CDERR_NOHOOK;
        return FALSE;
    }
    ensureModel();
    Run<Record> run{record, open, filtersOf(record->lpstrFilter)};
    // No default push button: without a user the dialog answers cancel.
    DialogTemplate dialog{
        .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
        .cx = 280,
        .cy = 90,
        .items = {
            {.id = stc3, .className = WC_STATICW, .text = u"File &name:", .x = 7, .y = 50, .cx = 50, .cy = 10},
            {.id = edt1,
             .className = WC_EDITW,
             .style = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
             .x = 60,
             .y = 48,
             .cx = 150,
             .cy = 12},
            {.id = stc2, .className = WC_STATICW, .text = u"Files of &type:", .x = 7, .y = 66, .cx = 50, .cy = 10},
            {.id = cmb1,
             .className = WC_COMBOBOXW,
             .style = WS_TABSTOP | CBS_DROPDOWNLIST,
             .x = 60,
             .y = 64,
             .cx = 150,
             .cy = 100},
            {.id = IDOK,
             .className = WC_BUTTONW,
             .text = open ? u"&Open" : u"&Save",
             .style = WS_TABSTOP | BS_PUSHBUTTON,
             .x = 220,
             .y = 48,
             .cx = 50,
             .cy = 14},
            {.id = IDCANCEL,
             .className = WC_BUTTONW,
             .text = u"Cancel",
             .style = WS_TABSTOP | BS_PUSHBUTTON,
             .x = 220,
             .y = 64,
             .cx = 50,
             .cy = 14},
        }};
    // initialise and accept look for chx1 itself, so this is the one place that decides whether
    // the read-only choice is offered.
    if (open && !(record->Flags & OFN_HIDEREADONLY)) {
        dialog.items.push_back({.id = chx1,
                                .className = WC_BUTTONW,
                                .text = u"Open as &read-only",
                                .style = WS_TABSTOP | BS_AUTOCHECKBOX,
                                .x = 60,
                                .y = 78,
                                .cx = 150,
                                .cy = 10});
    }
    INT_PTR result;
    if constexpr (std::is_same_v<Char, char>) {
        result = DialogBoxIndirectParamA(nullptr, &dialog, record->hwndOwner, &fileProcedure<Record>,
                                         reinterpret_cast<LPARAM>(&run));
    } else {
        result = DialogBoxIndirectParamW(nullptr, &dialog, record->hwndOwner, &fileProcedure<Record>,
                                         reinterpret_cast<LPARAM>(&run));
    }
    {
        // Done for every outcome of the dialog. If the window was never set up, run.dialog is
        // still null and there is nothing to erase.
        platform::LockGuard guard(viewsLock);
        views().erase(run.dialog);
    }
    if (result == -1) {
        lastError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    // A cancel leaves run.error at 0, so the caller can tell it from a failure.
    lastError = run.error;
    return result == IDOK && !run.error;
}

} // namespace

// Returns a copy made under the lock, so the caller can go on using it after the dialog has
// closed.
std::optional<FileDialogView> fileDialogView(HWND dialog)
{
    platform::LockGuard guard(viewsLock);
    auto found = views().find(dialog);
    if (found == views().end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace platform::ui

BOOL GetOpenFileNameA(LPOPENFILENAMEA record)
{
    return platform::ui::fileDialog(record, true);
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW record)
{
    return platform::ui::fileDialog(record, true);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA record)
{
    return platform::ui::fileDialog(record, false);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW record)
{
    return platform::ui::fileDialog(record, false);
}

DWORD CommDlgExtendedError()
{
    return platform::ui::lastError;
}
