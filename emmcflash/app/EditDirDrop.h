// An edit that takes a folder dropped on it: the first dropped path's folder, a dropped file
// giving the folder that holds it and a dropped folder itself, with a separator at its end.
// The dialog template gives such edits WS_EX_ACCEPTFILES.
#pragma once

#include "ui/mfc/Controls.h"

class CEditDirDrop : public CEdit {
    DECLARE_MESSAGE_MAP()
public:
    void OnDropFiles(HDROP drop);
};
