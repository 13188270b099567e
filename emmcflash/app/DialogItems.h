// The controls of the program's dialog templates (DialogResources.cpp, PandryResources.cpp):
// buttons, check boxes, labels and edits in dialog units.
#pragma once

#include "ui/Controls.h"
#include "ui/Dialog.h"

namespace DialogItems {

using platform::ui::DialogItem;

inline constexpr DWORD pushButton = BS_PUSHBUTTON | WS_TABSTOP;
inline constexpr DWORD checkBox = BS_AUTOCHECKBOX | WS_TABSTOP;
inline constexpr DWORD edit = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

inline DialogItem button(int id, const char16_t* text, int x, int y, int cx, DWORD style = pushButton)
{
    return {.id = id, .className = u"Button", .text = text, .style = style, .x = x, .y = y, .cx = cx, .cy = 14};
}

// A "..." that browses for the text of the edit to its left: on the edit's row and as tall.
inline DialogItem browseButton(int id, int x, int y)
{
    return {.id = id, .className = u"Button", .text = u"...", .style = pushButton, .x = x, .y = y, .cx = 18, .cy = 12};
}

inline DialogItem check(int id, const char16_t* text, int x, int y, int cx)
{
    return {.id = id, .className = u"Button", .text = text, .style = checkBox, .x = x, .y = y, .cx = cx, .cy = 10};
}

inline DialogItem label(const char16_t* text, int x, int y, int cx)
{
    return {.id = IDC_STATIC, .className = u"Static", .text = text, .x = x, .y = y, .cx = cx, .cy = 8};
}

inline DialogItem editBox(int id, int x, int y, int cx, DWORD style = edit, bool hidden = false, DWORD exStyle = 0)
{
    return {.id = id,
            .className = u"Edit",
            .style = style,
            .hidden = hidden,
            .exStyle = exStyle,
            .x = x,
            .y = y,
            .cx = cx,
            .cy = 12};
}

} // namespace DialogItems
