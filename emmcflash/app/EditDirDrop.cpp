/*
 * Answers a drop by cutting the first path down to its drive and folder and making that the edit's
 * text.
 */
#include "EditDirDrop.h"

#include "AppCmdLine.h"

#include "win32/files/FileSystem.h"
#include "win32/files/PathSplit.h"

BEGIN_MESSAGE_MAP(CEditDirDrop, CEdit)
ON_WM_DROPFILES()
END_MESSAGE_MAP()

void CEditDirDrop::OnDropFiles(HDROP drop)
{
    WCHAR first[MAX_PATH] = {};
    if (DragQueryFileW(drop, 0, first, MAX_PATH) > 0) {
        Lang::String path = first;
        if (IsExistingDirectory(path)) {
            // Without the separator, splitting C:\a\b would take b for a file name.
            path = WithFolderSeparator(path);
        }
        const platform::PathParts parts = platform::splitPath(path);
        SetWindowText(platform::makePath(parts.drive, parts.folder, u"", u"").c_str());
    }
    // Frees the drop's memory, so the query comes first.
    DragFinish(drop);
    Default();
}
