#include "PumpPendingMessages.h"

#include "win32/Message.h"

namespace {

bool isClick(UINT message)
{
    return (message >= WM_LBUTTONDOWN && message <= WM_LBUTTONDBLCLK) ||
           (message >= WM_NCLBUTTONDOWN && message <= WM_NCRBUTTONDBLCLK);
}

} // namespace

void PumpPendingMessages(HWND window)
{
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageW(&msg, nullptr, 0, 0) == 0) {
            PostQuitMessage(int(msg.wParam));
            return;
        }
        if ((window && msg.hwnd == window) || !isClick(msg.message)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}
