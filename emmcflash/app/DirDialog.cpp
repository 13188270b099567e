/*
 * Runs the shell's folder browser and turns the choice into a path. DoModal tidies the start
 * folder, resolves the optional root to an item id list, and passes its own object through
 * BROWSEINFO to the static callback. While the browser is open the callback selects the start
 * folder, sets the caption and asks IsSelectionValid about each selection. The result is stored at
 * the very end, so a cancelled or failed run leaves m_strPath as it was.
 */
#include "DirDialog.h"

#include "com/Ref.h"
#include "ui/FolderBrowser.h"

CDirDialog::~CDirDialog() = default;

BOOL CDirDialog::IsSelectionValid(const CString&, CString& status)
{
    status.Empty();
    return TRUE;
}

BOOL CDirDialog::DoModal(CWnd* owner)
{
    if (!m_strSelDir.IsEmpty()) {
        afx::TString start = m_strSelDir.str();
        while (!start.empty() && start.back() == u' ') {
            start.pop_back();
        }
        if (!start.empty() && (start.back() == u'\\' || start.back() == u'/')) {
            start.pop_back();
        }
        m_strSelDir = CString(start);
    }
    // Fetched before any item id list exists, since both the root and the chosen list are freed
    // through it.
    Com::Ref<IMalloc> allocator;
    if (FAILED(SHGetMalloc(&allocator)) || !allocator) {
        return FALSE;
    }

    PIDLIST_RELATIVE root = nullptr;
    if (!m_strInitDir.IsEmpty()) {
        Com::Ref<IShellFolder> desktop;
        if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) {
            return FALSE;
        }
        WCHAR name[MAX_PATH] = {};
        const afx::TString& text = m_strInitDir.str();
        // At most 259 characters are copied, so the zeroed array keeps its terminator; a longer
        // root is cut there.
        std::copy_n(text.begin(), std::min<size_t>(text.size(), MAX_PATH - 1), name);
        ULONG eaten = 0;
        if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, name, &eaten, &root, nullptr))) {
            return FALSE;
        }
    }

    WCHAR display[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner ? owner->GetSafeHwnd() : nullptr;
    // A null root lets the browser start from the desktop.
    info.pidlRoot = root;
    info.pszDisplayName = display;
    info.lpszTitle = m_strTitle.IsEmpty() ? u"Open" : static_cast<LPCTSTR>(m_strTitle);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | (m_bStatus ? BIF_STATUSTEXT : 0);
    info.lpfn = &CDirDialog::BrowseCallback;
    // The callback is static and has no object of its own; this value comes back to it as data.
    info.lParam = reinterpret_cast<LPARAM>(this);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    // Freed before the choice is tested, so that cancelling frees it too.
    if (root) {
        allocator->Free(root);
    }
    if (!chosen) {
        return FALSE;
    }
    m_iImageIndex = info.iImage;
    WCHAR path[MAX_PATH] = {};
    // The answer is kept until the list has been freed, on success and failure alike.
    const BOOL found = SHGetPathFromIDListW(chosen, path);
    allocator->Free(chosen);
    if (!found) {
        return FALSE;
    }
    m_strPath = CString(path);
    return TRUE;
}

int CDirDialog::BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data)
{
    CDirDialog& self = *reinterpret_cast<CDirDialog*>(data);
    if (message == BFFM_INITIALIZED) {
        if (!self.m_strSelDir.IsEmpty()) {
            // TRUE says that the last argument is a path text and not an item id list.
            SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                         reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(self.m_strSelDir)));
        }
        if (!self.m_strWindowTitle.IsEmpty()) {
            SetWindowTextW(window, self.m_strWindowTitle);
        }
    } else if (message == BFFM_SELCHANGED) {
        WCHAR path[MAX_PATH] = {};
        // An item without a file system path is checked as an empty path, so an override of
        // IsSelectionValid must expect one.
        if (!SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)) {
            path[0] = 0;
        }
        CString status;
        const BOOL valid = self.IsSelectionValid(CString(path), status);
        if (self.m_bStatus) {
            SendMessageW(window, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(status)));
        }
        SendMessageW(window, BFFM_ENABLEOK, 0, valid);
    }
    return 0;
}
