// The program's icon on a dialog: set as its large and small icon, and drawn centred in the
// client area while the dialog is minimised.
#pragma once

#include "ui/mfc/Wnd.h"

void SetDialogIcon(CWnd& dialog, HICON icon);
// Draws the icon when the window is minimised and answers true; false (nothing drawn) when it
// is not, and the window paints as usual.
bool PaintIconWhenIconic(CWnd& dialog, HICON icon);
