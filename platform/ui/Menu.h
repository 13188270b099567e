// Menus: handles of the handle model (a destroyed or made-up menu fails with
// ERROR_INVALID_MENU_HANDLE), built by command or by position, and popup menus tracked as a
// modal: TrackPopupMenu asks the user (ui/User.h) for a choice.
//
// A top-level window may have a menu bar (SetMenu, or a dialog template's menu) and a system
// menu (GetSystemMenu: the standard SC_* items, to which a program appends its own below
// 0xF000); the window owns both and destroys them with itself. When the user opens a popup of
// either, the window gets WM_INITMENU and WM_INITMENUPOPUP, and then, for each owner-drawn
// item (MF_OWNERDRAW, whose text argument is the item's data), WM_MEASUREITEM and WM_DRAWITEM
// with a device context that records on the window's display list, the items stacked from
// the top by their measured heights. A choice in the menu bar posts WM_COMMAND, one in the
// system menu WM_SYSCOMMAND.
#pragma once

#include "ui/Dialog.h"
#include "ui/Resources.h"
#include "ui/User.h"

#include <optional>

constexpr UINT MF_INSERT = 0x0000;
constexpr UINT MF_CHANGE = 0x0080;
constexpr UINT MF_APPEND = 0x0100;
constexpr UINT MF_DELETE = 0x0200;
constexpr UINT MF_REMOVE = 0x1000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_CHECKED = MF_CHECKED;

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;

constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;

// Owner-drawn items.
constexpr UINT ODT_MENU = 1;
constexpr UINT ODT_LISTBOX = 2;
constexpr UINT ODT_COMBOBOX = 3;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_CHECKED = 0x0008;
constexpr UINT ODS_FOCUS = 0x0010;

struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;
// For a menu item, hwndItem is the menu's handle.
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu); // with its sub-menus
BOOL IsMenu(HMENU menu);
// The new item: a command (item is its id), a separator, or a pop-up (MF_POPUP: item is the
// sub-menu, which the menu then owns).
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
// DeleteMenu destroys a sub-menu at the place, RemoveMenu leaves it to the caller.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// The previous check state (MF_CHECKED or MF_UNCHECKED); -1 for an item that is not there.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// The previous state (MF_GRAYED, MF_DISABLED or MF_ENABLED); -1 for an item that is not there.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
int GetMenuItemCount(HMENU menu);
// The command id at a position; -1 for a pop-up or no item.
UINT GetMenuItemID(HMENU menu, int position);
int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags);
// The item's flags (a pop-up: its item count in the high byte); -1 for no item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);

// With TPM_RETURNCMD the chosen id, or 0 when the menu is dismissed; without it TRUE when an
// item was chosen, whose id goes to the owner as WM_COMMAND (unless TPM_NONOTIFY).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);

// The window's menu bar; null for none or a child window.
HMENU GetMenu(HWND window);
// Gives the window a menu bar (null: none); the previous one is the caller's again. FALSE for a
// child window (ERROR_CHILD_WINDOW_MENU).
BOOL SetMenu(HWND window, HMENU menu);
// Shows the menu bar again: its own owner-drawn items are measured and drawn.
BOOL DrawMenuBar(HWND window);
// The window's copy of the system menu, made at the first call; with revert, the copy is
// destroyed and the answer is null. Null for a window without WS_SYSMENU.
HMENU GetSystemMenu(HWND window, BOOL revert);

namespace platform::ui {

// The menu's items as a view (empty for a bad handle).
std::vector<MenuItemView> menuView(HMENU menu);

// An owner-drawn item as its owner drew it: the texts drawn, in their order, and the first icon
// (its picture; none when it drew no icon).
struct OwnerDrawnItem {
    UINT id = 0;
    std::u16string text;
    std::optional<Image> icon;
};
// Has the window measure and draw the menu's own owner-drawn items (WM_MEASUREITEM,
// WM_DRAWITEM) into a context of their own, the window's display list staying as it was, and
// tells what each drew: a renderer shows them its own way.
std::vector<OwnerDrawnItem> ownerDrawnItems(HWND window, HMENU menu);

} // namespace platform::ui
