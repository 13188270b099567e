// What a renderer of a real display gives the model while it is attached: the dialog font's
// base units, a measure of label texts and the real keyboard's modifiers. Without a renderer
// the model keeps its fixed ones (ui/Dialog.h, ui/Input.h).
#pragma once

#include "win32/Types.h"

#include <functional>
#include <string_view>

namespace platform::ui {

// The dialog base units (GetDialogBaseUnits, MapDialogRect, dialog templates): the average
// character width and the character height of the dialog font, in the model's pixels. Zero
// restores the fixed units (6 across, 13 down).
void setDialogBaseUnits(int x, int y);
// A measure of a label's text in the model's pixels: a static of a dialog template without a
// width or a height takes its text's. Null, or a measure that answers 0 by 0: such a static keeps
// its template size.
void setTextMeasure(std::function<SIZE(std::u16string_view)> measure);
// The size a control wants as the renderer draws it, in the model's pixels: a button's for its
// text and frame (BCM_GETIDEALSIZE). Null, or a measure that answers 0 by 0: the model's own
// estimate from the text's measure.
void setControlMeasure(std::function<SIZE(HWND control)> measure);
// The real keyboard: GetKeyState and GetAsyncKeyState also count a key as held when it answers
// so (null: only the keys held through holdKey).
void setKeyboard(std::function<bool(int key)> held);

} // namespace platform::ui
