/*
 * Gives a dialog its icon with WM_SETICON and, while it is minimised, paints that icon itself
 * between BeginPaint and EndPaint.
 */
#include "DialogIcon.h"

void SetDialogIcon(CWnd& dialog, HICON icon)
{
    dialog.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    dialog.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool PaintIconWhenIconic(CWnd& dialog, HICON icon)
{
    if (!IsIconic(dialog.m_hWnd)) {
        return false;
    }
    PAINTSTRUCT paint;
    HDC context = BeginPaint(dialog.m_hWnd, &paint);
    dialog.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    RECT client;
    dialog.GetClientRect(&client);
    // Half of the spare width, rounded up: a client 37 wide with a 32 wide icon gives (37 - 32 +
    // 1) / 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(context, x, y, icon);
    EndPaint(dialog.m_hWnd, &paint);
    return true;
}
