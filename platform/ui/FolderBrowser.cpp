/*
 * Lets the user type a folder in a modal dialog and returns the choice as a shell item list, and
 * provides the allocator and desktop folder objects that go with such lists. makeList packs a path
 * into a list of one item and pathOf unpacks it, so the two must agree on the layout.
 * browseForFolder keeps a Browse on its stack while browseProcedure runs the window. Typed text
 * and selections sent by the callback both go through the edit to select, which stores the folder
 * and tells the callback.
 */
#include "ui/FolderBrowser.h"

#include "ui/Model.h"

#include "com/TaskMem.h"
#include "win32/files/FileSystem.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"
#include "win32/text/Utf8.h"

#include <cstring>
#include <filesystem>
#include <map>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

// A new list of one item holding the path, or of none for an empty path.
PIDLIST_ABSOLUTE makeList(std::u16string_view path)
{
    // The layout is a 16-bit size that counts itself, the UTF-16 text, and a 16-bit zero that ends
    // the list. C:\a has 4 characters, so cb is 2 + 8 = 10 and the block takes 12 bytes. An empty
    // path gives the closing zero alone.
    size_t bytes = path.size() * sizeof(char16_t);
    // The size must fit in 16 bits, so the longest path has 32766 characters: 2 + 65532 = 65534. A
    // longer one gives null, as a failed allocation does.
    if (sizeof(USHORT) + bytes > 0xFFFF) {
        return nullptr;
    }
    size_t size = path.empty() ? sizeof(USHORT) : sizeof(USHORT) + bytes + sizeof(USHORT);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) {
        return nullptr;
    }
    // This also writes the zero that ends the list.
    std::memset(block, 0, size);
    if (!path.empty()) {
        USHORT cb = static_cast<USHORT>(sizeof(USHORT) + bytes);
        std::memcpy(block, &cb, sizeof cb);
        std::memcpy(block + sizeof cb, path.data(), bytes);
    }
    return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

// The path of a list of one item; nothing for the desktop or another list.
std::optional<std::u16string> pathOf(PCIDLIST_ABSOLUTE list)
{
    if (!list) {
        return std::nullopt;
    }
    const auto* at = reinterpret_cast<const BYTE*>(list);
    USHORT cb;
    // Copied with memcpy, as a list need not be aligned for a USHORT.
    std::memcpy(&cb, at, sizeof cb);
    // An item must hold at least one whole UTF-16 unit after its size. The desktop's list starts
    // with size 0 and is turned away here.
    if (cb <= sizeof(USHORT) || (cb - sizeof(USHORT)) % sizeof(char16_t) != 0) {
        return std::nullopt;
    }
    USHORT end;
    // Another size in place of the closing zero means a second item, and such a list does not hold
    // one path.
    std::memcpy(&end, at + cb, sizeof end);
    if (end != 0) {
        return std::nullopt;
    }
    std::u16string path((cb - sizeof(USHORT)) / sizeof(char16_t), u'\0');
    std::memcpy(path.data(), at + sizeof(USHORT), cb - sizeof(USHORT));
    return path;
}

// The Linux folder of a path in the program's form, when it exists.
std::optional<std::string> existingFolder(std::u16string_view path)
{
    NativePath native = toNative(path);
    std::error_code ignored;
    if (!native || !fs::is_directory(native.path, ignored)) {
        return std::nullopt;
    }
    return native.path;
}

// The state of one call, on browseForFolder's stack for as long as the modal window runs. The info
// stays the caller's.
template<class Info>
struct Browse {
    Info* info;
    // Empty until an existing folder is given; OK ends the dialog only when there is a value here.
    std::optional<std::u16string> selection; // the program's form
    HWND dialog = nullptr;
};

// The browsers being shown, by window.
platform::Lock viewsLock{"the folder browsers' viewsLock"};
std::map<HWND, FolderBrowserView>& views() ZELK_REQUIRES(viewsLock)
{
    static auto* shown = new std::map<HWND, FolderBrowserView>;
    return *shown;
}

// Without a callback the answer is 0, so the places that call this need not test lpfn.
template<class Info>
int callBack(HWND dialog, Browse<Info>& browse, UINT message, LPARAM lParam)
{
    return browse.info->lpfn ? browse.info->lpfn(dialog, message, lParam, browse.info->lParam) : 0;
}

// Makes the folder (a Linux path) the selection when it exists, and tells the callback.
template<class Info>
void select(HWND dialog, Browse<Info>& browse, const std::string& native)
{
    std::error_code ignored;
    // This runs on each change of the edit, so half-typed paths arrive too; one that names no
    // folder returns without a callback.
    if (native.empty() || !fs::is_directory(native, ignored)) {
        return;
    }
    browse.selection = fromNative(fs::path(native).lexically_normal().string());
    // OK is enabled before the callback runs, so a callback that sends BFFM_ENABLEOK with 0 has
    // the last word.
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    PIDLIST_ABSOLUTE list = makeList(*browse.selection);
    // The list is only lent to the callback. It is freed right after the call, so a callback that
    // wants to keep it has to copy it.
    callBack(dialog, browse, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
    CoTaskMemFree(list);
}

template<class Char>
std::u16string textOfParam(LPARAM text)
{
    return textOf(reinterpret_cast<const Char*>(text));
}

// Handles the window's own messages and the BFFM_ requests sent to it. DWLP_USER is set first,
// because requests made during BFFM_INITIALIZED come back here and need the Browse.
template<class Info, class Char>
INT_PTR browseProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto& browse = *reinterpret_cast<Browse<Info>*>(lParam);
        SetDlgItemTextW(dialog, browseTitleId, textOf(browse.info->lpszTitle).c_str());
        ShowWindow(GetDlgItem(dialog, browseStatusId), (browse.info->ulFlags & BIF_STATUSTEXT) ? SW_SHOW : SW_HIDE);
        // An existing root is the first selection, so OK works before anything is typed. It is set
        // directly and not through select, so no BFFM_SELCHANGED is sent for it.
        std::optional<std::u16string> root = pathOf(browse.info->pidlRoot);
        if (root && existingFolder(*root)) {
            browse.selection = *root;
        }
        EnableWindow(GetDlgItem(dialog, IDOK), browse.selection ? TRUE : FALSE);
        browse.dialog = dialog;
        {
            FolderBrowserView view{{}, browse.info->ulFlags};
            if (root) {
                view.root = existingFolder(*root).value_or(std::string{});
            }
            // The lock ends with this block, before BFFM_INITIALIZED runs the caller's code.
            platform::LockGuard guard(viewsLock);
            views()[dialog] = std::move(view);
        }
        callBack(dialog, browse, BFFM_INITIALIZED, 0);
        return TRUE;
    }
    auto* browse = reinterpret_cast<Browse<Info>*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!browse) {
        return FALSE;
    }
    // The value goes into DWLP_MSGRESULT, where the sender's SendMessage finds it; TRUE only says
    // that the message was handled.
    auto answer = [&](LRESULT value) {
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, value);
        return TRUE;
    };
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(static_cast<uintptr_t>(wParam))) {
        case browseFolderId:
            if (HIWORD(static_cast<uintptr_t>(wParam)) == EN_CHANGE) {
                select(dialog, *browse, toUtf8(windowText(GetDlgItem(dialog, browseFolderId))));
            }
            return TRUE;
        case IDOK:
            // BFFM_ENABLEOK can enable the button with nothing selected, so the selection is
            // tested here and not taken from the button's state.
            if (browse->selection) {
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
        }
    case BFFM_SETSELECTIONA:
    case BFFM_SETSELECTIONW: {
        std::optional<std::u16string> path;
        // wParam says what lParam points to: 0 for an item list, else a text. The form of that
        // text follows from the message, not from the dialog's Char.
        if (!wParam) {
            path = pathOf(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam));
        } else {
            path = message == BFFM_SETSELECTIONA ? textOfParam<char>(lParam) : textOfParam<char16_t>(lParam);
        }
        // A path that is no existing folder answers FALSE and leaves the edit as it was.
        std::optional<std::string> folder = path ? existingFolder(*path) : std::nullopt;
        if (folder) {
            // Shown as the user would have typed it; the edit's change selects it.
            SetDlgItemTextW(dialog, browseFolderId, fromUtf8(*folder).c_str());
        }
        return answer(folder ? TRUE : FALSE);
    }
    case BFFM_SETSTATUSTEXTA:
    case BFFM_SETSTATUSTEXTW:
        SetDlgItemTextW(
            dialog, browseStatusId,
            (message == BFFM_SETSTATUSTEXTA ? textOfParam<char>(lParam) : textOfParam<char16_t>(lParam)).c_str());
        return answer(0);
    case BFFM_ENABLEOK: EnableWindow(GetDlgItem(dialog, IDOK), lParam ? TRUE : FALSE); return answer(0);
    default: return FALSE;
    }
}

// Returns a new list that the caller must free, or null without an info, after a cancel or on a
// failure.
template<class Info, class Char>
PIDLIST_ABSOLUTE browseForFolder(Info* info)
{
    if (!info) {
        return nullptr;
    }
    ensureModel();
    Browse<Info> browse{info, std::nullopt};
    // No default push button: without a user the browser answers cancel.
    static const DialogTemplate dialog{
        .caption = u"Browse For Folder",
        .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
        .cx = 227,
        .cy = 100,
        .items = {
            {.id = browseTitleId, .className = WC_STATICW, .x = 7, .y = 7, .cx = 213, .cy = 20},
            {.id = browseStatusId, .className = WC_STATICW, .x = 7, .y = 30, .cx = 213, .cy = 10},
            {.id = browseFolderId,
             .className = WC_EDITW,
             .style = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
             .x = 7,
             .y = 45,
             .cx = 213,
             .cy = 12},
            {.id = IDOK,
             .className = WC_BUTTONW,
             .text = u"OK",
             .style = WS_TABSTOP | BS_PUSHBUTTON,
             .x = 116,
             .y = 79,
             .cx = 50,
             .cy = 14},
            {.id = IDCANCEL,
             .className = WC_BUTTONW,
             .text = u"Cancel",
             .style = WS_TABSTOP | BS_PUSHBUTTON,
             .x = 170,
             .y = 79,
             .cx = 50,
             .cy = 14},
        }};
    INT_PTR result;
    if constexpr (std::is_same_v<Char, char>) {
        result = DialogBoxIndirectParamA(nullptr, &dialog, info->hwndOwner, &browseProcedure<Info, Char>,
                                         reinterpret_cast<LPARAM>(&browse));
    } else {
        result = DialogBoxIndirectParamW(nullptr, &dialog, info->hwndOwner, &browseProcedure<Info, Char>,
                                         reinterpret_cast<LPARAM>(&browse));
    }
    {
        // The key is set in WM_INITDIALOG; if that never ran it is null and nothing is erased.
        platform::LockGuard guard(viewsLock);
        views().erase(browse.dialog);
    }
    if (result != IDOK || !browse.selection) {
        return nullptr;
    }
    if (info->pszDisplayName) {
        std::u16string name = *browse.selection;
        size_t slash = name.find_last_of(u'\\');
        if (slash != std::u16string::npos && slash + 1 < name.size()) {
            name = name.substr(slash + 1);
        }
        // The info carries no size for this buffer, so the caller has to provide MAX_PATH
        // characters.
        copyText(name, info->pszDisplayName, static_cast<int>(MAX_PATH));
    }
    info->iImage = 0;
    return makeList(*browse.selection);
}

template<class Char>
BOOL pathFromList(PCIDLIST_ABSOLUTE list, Char* path)
{
    if (!path) {
        return FALSE;
    }
    // Set before the list is read, so a failure leaves an empty text.
    path[0] = 0;
    std::optional<std::u16string> found = pathOf(list);
    // Measured in the caller's text form without the NUL: 259 characters fit into a MAX_PATH of
    // 260, 260 do not.
    if (!found || textForm<Char>(*found).size() >= MAX_PATH) {
        return FALSE;
    }
    copyText(*found, path, static_cast<int>(MAX_PATH));
    return TRUE;
}

// An object of one interface that lives as long as the process: its count does not matter.
template<class Interface>
class ProcessObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        *object = iid == IID_IUnknown || iid == Com::uuidOf<Interface>() ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // Fixed counts that never reach 0: a caller may pair AddRef and Release as usual, and nothing
    // is ever destroyed by it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

// Uses the same task memory as makeList, so a list can be freed through this object as well as
// through ILFree.
class TaskAllocator final : public ProcessObject<IMalloc> {
public:
    void* Alloc(SIZE_T size) override { return CoTaskMemAlloc(size); }
    void* Realloc(void* block, SIZE_T size) override { return CoTaskMemRealloc(block, size); }
    void Free(void* block) override { CoTaskMemFree(block); }
    SIZE_T GetSize(void*) override { return static_cast<SIZE_T>(-1); }
    // For IMalloc, -1 means that it cannot tell whether the block is its own.
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

class DesktopFolder final : public ProcessObject<IShellFolder> {
public:
    HRESULT ParseDisplayName(HWND, IUnknown*, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                             ULONG* attributes) override
    {
        if (!name || !list) {
            return E_INVALIDARG;
        }
        *list = nullptr;
        // The list is already null here, so a failure below leaves the caller nothing to free.
        NativePath native = toNative(name);
        std::error_code ignored;
        if (!native) {
            return HRESULT_FROM_WIN32(native.error);
        }
        // Looked up once, so the existence test and the folder attribute below rest on the same
        // status. A file is accepted as well as a folder.
        fs::file_status status = fs::status(native.path, ignored);
        if (!fs::exists(status)) {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        *list = makeList(fromNative(fs::path(native.path).lexically_normal().string()));
        if (!*list) {
            return E_OUTOFMEMORY;
        }
        if (eaten) {
            *eaten = static_cast<ULONG>(std::char_traits<char16_t>::length(name));
        }
        // The caller passes in the attributes it asks about and gets back those that hold. Asking
        // for SFGAO_FILESYSTEM and SFGAO_FOLDER on a plain file leaves SFGAO_FILESYSTEM.
        if (attributes) {
            *attributes &= SFGAO_FILESYSTEM | (fs::is_directory(status) ? SFGAO_FOLDER : 0);
        }
        return S_OK;
    }
    // From here on the methods answer E_NOTIMPL, so this folder can only parse names.
    HRESULT EnumObjects(HWND, DWORD, IUnknown**) override { return E_NOTIMPL; }
    HRESULT BindToObject(PCIDLIST_ABSOLUTE, IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT BindToStorage(PCIDLIST_ABSOLUTE, IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT CompareIDs(LPARAM, PCIDLIST_ABSOLUTE, PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(UINT, PCIDLIST_ABSOLUTE*, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetUIObjectOf(HWND, UINT, PCIDLIST_ABSOLUTE*, REFIID, UINT*, void**) override { return E_NOTIMPL; }
    HRESULT GetDisplayNameOf(PCIDLIST_ABSOLUTE, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT SetNameOf(HWND, PCIDLIST_ABSOLUTE, LPCWSTR, DWORD, PIDLIST_RELATIVE*) override { return E_NOTIMPL; }
};

} // namespace

// Returns a copy made under the lock, so it stays usable after the browser has closed.
std::optional<FolderBrowserView> folderBrowserView(HWND dialog)
{
    platform::LockGuard guard(viewsLock);
    auto found = views().find(dialog);
    if (found == views().end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace platform::ui

PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* info)
{
    using namespace platform::ui;
    return browseForFolder<BROWSEINFOA, char>(info);
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info)
{
    using namespace platform::ui;
    return browseForFolder<BROWSEINFOW, char16_t>(info);
}

// The type of path picks the text form; the list holds UTF-16 in both cases.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path)
{
    using namespace platform::ui;
    return pathFromList(list, path);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path)
{
    using namespace platform::ui;
    return pathFromList(list, path);
}

// Matches the CoTaskMemAlloc in makeList.
void ILFree(PIDLIST_RELATIVE list)
{
    CoTaskMemFree(list);
}

HRESULT SHGetMalloc(IMalloc** allocator)
{
    using namespace platform::ui;
    // Built on the first call and shared by every caller; the language guarantees a single
    // construction even when threads arrive together.
    static TaskAllocator theAllocator;
    if (!allocator) {
        return E_INVALIDARG;
    }
    *allocator = &theAllocator;
    return S_OK;
}

HRESULT SHGetDesktopFolder(IShellFolder** folder)
{
    using namespace platform::ui;
    static DesktopFolder theDesktop;
    if (!folder) {
        return E_INVALIDARG;
    }
    *folder = &theDesktop;
    return S_OK;
}
