// Inside the controls: what the control classes share. Used by Button.cpp, Static.cpp,
// Edit.cpp, ListView.cpp and Controls.cpp.
#pragma once

#include "ui/Controls.h"
#include "ui/Model.h"

#include <optional>
#include <string_view>

namespace platform::ui {

LRESULT buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT staticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT richEditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT listViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT tabProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT statusBarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ipAddressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT comboProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The size the renderer says the control wants (setControlMeasure); none without a renderer's
// measure.
std::optional<SIZE> measuredControl(HWND control);
// A text's size as the renderer draws it (setTextMeasure); none without a renderer's measure.
std::optional<SIZE> measuredText(std::u16string_view text);

// WM_COMMAND with the control's id and a notification code to its parent.
void notifyParent(HWND control, WORD code);
// WM_NOTIFY with a record whose header is filled in here; answers the parent's result.
LRESULT notifyParent(HWND control, NMHDR& header, UINT code);

inline DWORD styleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
}

// A point of a mouse message.
inline POINT pointOf(LPARAM lParam)
{
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

} // namespace platform::ui
