// The folder browser and the shell's item lists, as the programs use them.
//
// An item list names a file system item by its path in the program's form: one item holding
// the path's UTF-16 text, then the empty item that ends every list. The desktop, above every
// folder, is the empty list; it has no path. Lists are blocks of the task allocator
// (CoTaskMemFree, or SHGetMalloc's Free).
//
// SHBrowseForFolder is a modal dialog answered by the user (ui/User.h; without a user it
// answers cancel at once): the user types a Linux folder into its edit (browseFolderId), and
// each existing folder typed becomes the selection, told to the callback (BFFM_SELCHANGED). OK
// is enabled while the selection is a folder, unless the callback says otherwise
// (BFFM_ENABLEOK). The callback gets BFFM_INITIALIZED first and may send BFFM_SETSELECTION,
// BFFM_SETSTATUSTEXT (shown with BIF_STATUSTEXT) and BFFM_ENABLEOK. The answer is the item
// list of the selection, with its name in pszDisplayName.
#pragma once

#include "ui/Controls.h"

#include "com/Unknown.h"
#include "win32/files/FileSystem.h"

#include <optional>
#include <string>

struct SHITEMID {
    USHORT cb; // the item's size, cb included; 0 ends the list
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPSTR pszDisplayName; // MAX_PATH characters
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName; // MAX_PATH characters
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_STATUSTEXT = 0x0004;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_VALIDATE = 0x0020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;

constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100;
constexpr UINT BFFM_ENABLEOK = WM_USER + 101;      // lParam: non-zero enables
constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102; // wParam TRUE: lParam is a path, FALSE: an item list
constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;
constexpr UINT BFFM_SETSTATUSTEXTW = WM_USER + 104;

namespace platform::ui {
// The browser's controls: the caller's title, the status text, and the folder the user types.
constexpr int browseTitleId = 0x3742;
constexpr int browseStatusId = 0x3743;
constexpr int browseFolderId = 0x3744;

// A folder browser being shown, for a renderer that shows the desktop's own folder chooser in
// its place. The rest is the browser's own: its caption, title and status texts, the folder
// chosen (browseFolderId's text, a Linux folder), and OK's state.
struct FolderBrowserView {
    std::string root; // the Linux folder the browsing starts at; empty: none given
    UINT flags = 0;
};
// Null for a window that is no folder browser being shown.
std::optional<FolderBrowserView> folderBrowserView(HWND dialog);
} // namespace platform::ui

PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* info);
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The path of the item into MAX_PATH characters; FALSE (and an empty text) for the desktop, a
// list that is not one item, or a path too long.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
void ILFree(PIDLIST_RELATIVE list);

// The task allocator as an object.
struct IMalloc : IUnknown {
    virtual void* Alloc(SIZE_T size) = 0;
    virtual void* Realloc(void* block, SIZE_T size) = 0;
    virtual void Free(void* block) = 0;
    virtual SIZE_T GetSize(void* block) = 0; // (SIZE_T)-1: not known
    virtual int DidAlloc(void* block) = 0;   // -1: not known
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};
inline constexpr IID IID_IMalloc = Com::guidFromText("{00000002-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IMalloc, IID_IMalloc);

constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;
constexpr ULONG SFGAO_FOLDER = 0x20000000;

// A folder of the shell's namespace; the desktop's answers ParseDisplayName only.
struct IShellFolder : IUnknown {
    // The item list of a path in the program's form; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
    // for a path that names nothing. *attributes keeps those of SFGAO_FOLDER and
    // SFGAO_FILESYSTEM that the item has.
    virtual HRESULT ParseDisplayName(HWND owner, IUnknown* bindContext, LPWSTR name, ULONG* eaten,
                                     PIDLIST_RELATIVE* list, ULONG* attributes) = 0;
    virtual HRESULT EnumObjects(HWND owner, DWORD flags, IUnknown** items) = 0;
    virtual HRESULT BindToObject(PCIDLIST_ABSOLUTE list, IUnknown* bindContext, REFIID iid, void** out) = 0;
    virtual HRESULT BindToStorage(PCIDLIST_ABSOLUTE list, IUnknown* bindContext, REFIID iid, void** out) = 0;
    virtual HRESULT CompareIDs(LPARAM how, PCIDLIST_ABSOLUTE first, PCIDLIST_ABSOLUTE second) = 0;
    virtual HRESULT CreateViewObject(HWND owner, REFIID iid, void** out) = 0;
    virtual HRESULT GetAttributesOf(UINT count, PCIDLIST_ABSOLUTE* lists, ULONG* attributes) = 0;
    virtual HRESULT GetUIObjectOf(HWND owner, UINT count, PCIDLIST_ABSOLUTE* lists, REFIID iid, UINT* reserved,
                                  void** out) = 0;
    virtual HRESULT GetDisplayNameOf(PCIDLIST_ABSOLUTE list, DWORD flags, void* name) = 0;
    virtual HRESULT SetNameOf(HWND owner, PCIDLIST_ABSOLUTE list, LPCWSTR name, DWORD flags, PIDLIST_RELATIVE* out) = 0;

protected:
    ~IShellFolder() = default;
};
inline constexpr IID IID_IShellFolder = Com::guidFromText("{000214E6-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IShellFolder, IID_IShellFolder);

HRESULT SHGetMalloc(IMalloc** allocator);
HRESULT SHGetDesktopFolder(IShellFolder** folder);
