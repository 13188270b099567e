// The open and save dialogs of the program, with a hook that grows the file buffer when the
// user selects a name or path longer than it holds (to its length and 260 more). A filter is written with "|" separators
// ("Images (*.hex)|*.hex|All Files (*.*)|*.*||"). Failures throw: Win32::Exception when the
// system version cannot be read, Lang::ErrnoException "malloc OPENFILENAMEW failed" and
// "wcscpy failure", and Lang::Exception "FileDlg failed to display" for a dialog that
// reports an error.
#pragma once

#include "Lang/String.h"

#include "ui/FileDialogs.h"

#include <vector>

namespace Gui {

class FileDlg {
public:
    FileDlg(const Lang::String& fileName, const Lang::String& filter, const Lang::String& defaultExtension);
    virtual ~FileDlg();
    FileDlg(const FileDlg&) = delete;
    FileDlg& operator=(const FileDlg&) = delete;

    // IDOK with the chosen path, IDCANCEL when the user cancelled.
    int doModal();
    Lang::String GetPathName() const;

    static UINT_PTR HookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL m_bOpenFileDialog = TRUE; // FALSE: the save dialog
    Lang::String m_defaultExtension;
    OPENFILENAMEW* m_ofn = nullptr;
    std::vector<char16_t> m_filter;
    Lang::String m_title; // empty: the system's title
};

} // namespace Gui
