// The folder browser of the main dialog: a start folder selected when it opens, an optional
// root, a caption, an instruction, and a validity check of each selection that sets the
// browser's status text and enables its OK button. Every failure answers FALSE, without a
// message.
#pragma once

#include "ui/mfc/Wnd.h"

class CDirDialog {
public:
    CDirDialog() = default;
    virtual ~CDirDialog();
    CDirDialog(const CDirDialog&) = delete;
    CDirDialog& operator=(const CDirDialog&) = delete;

    // Whether OK may take the folder; the status text is shown with the status flag. The base
    // takes every folder and leaves the status text empty.
    virtual BOOL IsSelectionValid(const CString& path, CString& status);

    // TRUE with the chosen folder in m_strPath.
    BOOL DoModal(CWnd* owner = nullptr);

    CString m_strWindowTitle; // the browser's caption (empty: its own)
    CString m_strPath;        // the result
    CString m_strInitDir;     // the root of the browser (empty: everything)
    CString m_strSelDir;      // the folder selected when it opens
    CString m_strTitle;       // the instruction (empty: "Open")
    int m_iImageIndex = 0;
    BOOL m_bStatus = FALSE; // show the status text

private:
    static int BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
};
