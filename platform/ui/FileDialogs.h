// The open and save dialogs, answered by the user like any modal dialog (ui/User.h): without a
// user they answer cancel at once.
//
// The dialog shows the record's filters (pairs of description and pattern, each ended by a
// NUL, the list by a second NUL) in a combo box (cmb1) and the file name in an edit (edt1),
// where the user types a Linux path, absolute or relative to the initial folder (else to the
// working folder). OK checks the name against the record's flags, as a person would meet
// them: a missing file under OFN_FILEMUSTEXIST, a missing folder under OFN_PATHMUSTEXIST,
// and an existing file under OFN_OVERWRITEPROMPT (save) each show a message box and keep the
// dialog open. An accepted name gets the default extension when it has none, and is answered
// in the program's path form (platform::fromNative) in lpstrFile, with nFileOffset,
// nFileExtension, lpstrFileTitle and nFilterIndex.
//
// With OFN_EXPLORER and OFN_ENABLEHOOK the hook is the dialog procedure of a child dialog of
// the file dialog: it gets WM_INITDIALOG (lParam: the record), WM_NOTIFY with an OFNOTIFY for
// CDN_INITDONE, CDN_SELCHANGE (the file name changed), CDN_TYPECHANGE and CDN_FILEOK (a
// non-zero DWLP_MSGRESULT refuses the name), and WM_DESTROY. The file dialog answers
// CDM_GETSPEC, CDM_GETFILEPATH and CDM_GETFOLDERPATH in its own text form, with the length
// the text needs, NUL included.
//
// A failure answers FALSE with CommDlgExtendedError's code (CDERR_STRUCTSIZE for a record size
// that is neither of the two, CDERR_INITIALIZATION without a file buffer,
// FNERR_BUFFERTOOSMALL when the answer does not fit: the first character then holds the size
// needed); a cancel answers FALSE with 0.
//
// An open dialog without OFN_HIDEREADONLY has an "Open as read-only" check box (chx1), checked
// when OFN_READONLY is given; an accepted name sets or clears OFN_READONLY by it.
#pragma once

#include "ui/Controls.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;
using LPOPENFILENAMEW = OPENFILENAMEW*;
// The record without its last three members, as older callers give it.
constexpr DWORD OPENFILENAME_SIZE_VERSION_400A = static_cast<DWORD>(offsetof(OPENFILENAMEA, pvReserved));
constexpr DWORD OPENFILENAME_SIZE_VERSION_400W = static_cast<DWORD>(offsetof(OPENFILENAMEW, pvReserved));

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
constexpr DWORD OFN_NOVALIDATE = 0x00000100;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

// The file dialog's controls.
constexpr int chx1 = 0x0410;
constexpr int stc2 = 0x0441;
constexpr int stc3 = 0x0442;
constexpr int cmb1 = 0x0470;
constexpr int edt1 = 0x0480;

constexpr UINT CDN_FIRST = 0u - 601u;
constexpr UINT CDN_INITDONE = CDN_FIRST - 0;
constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
constexpr UINT CDN_FOLDERCHANGE = CDN_FIRST - 2;
constexpr UINT CDN_HELP = CDN_FIRST - 4;
constexpr UINT CDN_FILEOK = CDN_FIRST - 5;
constexpr UINT CDN_TYPECHANGE = CDN_FIRST - 6;

constexpr UINT CDM_FIRST = WM_USER + 100;
constexpr UINT CDM_GETSPEC = CDM_FIRST + 0;
constexpr UINT CDM_GETFILEPATH = CDM_FIRST + 1;
constexpr UINT CDM_GETFOLDERPATH = CDM_FIRST + 2;

struct OFNOTIFYA {
    NMHDR hdr;
    LPOPENFILENAMEA lpOFN;
    LPSTR pszFile;
};
struct OFNOTIFYW {
    NMHDR hdr;
    LPOPENFILENAMEW lpOFN;
    LPWSTR pszFile;
};

constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD CDERR_NOHOOK = 0x000B;
constexpr DWORD FNERR_SUBCLASSFAILURE = 0x3001;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

namespace platform::ui {
// A file dialog being shown, for a renderer that shows the desktop's own file chooser in its
// place. The rest is the dialog's own: its caption is the title, edt1 the name, cmb1 the
// filter chosen, chx1 the read-only choice; OK and Cancel are IDOK and IDCANCEL.
struct FileDialogView {
    bool open = true;
    std::vector<std::pair<std::u16string, std::u16string>> filters; // description, patterns (";" between)
    std::string initialFolder;                                      // a Linux folder; empty: the working folder
    DWORD flags = 0;
};
// Null for a window that is no file dialog being shown.
std::optional<FileDialogView> fileDialogView(HWND dialog);
} // namespace platform::ui

BOOL GetOpenFileNameA(LPOPENFILENAMEA record);
BOOL GetOpenFileNameW(LPOPENFILENAMEW record);
BOOL GetSaveFileNameA(LPOPENFILENAMEA record);
BOOL GetSaveFileNameW(LPOPENFILENAMEW record);
// The code of the calling thread's last common dialog failure; 0 after a success or a cancel.
DWORD CommDlgExtendedError();
