// The notification area: icons of this process with their callback message, icon and tip.
// A user's action on an icon posts the callback message to its window with the icon's id in
// wParam and the mouse message in lParam.
#pragma once

#include "ui/Gdi.h"

constexpr DWORD NIM_ADD = 0x00000000;
constexpr DWORD NIM_MODIFY = 0x00000001;
constexpr DWORD NIM_DELETE = 0x00000002;
constexpr UINT NIF_MESSAGE = 0x00000001;
constexpr UINT NIF_ICON = 0x00000002;
constexpr UINT NIF_TIP = 0x00000004;

// The first-version records (a tip of 63 characters and its NUL).
struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};
struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[64];
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

// FALSE for a record of another size, a window that is not one, an icon added twice, or a
// modification or deletion of an icon that is not there. A tip is cut at its 63rd character.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
