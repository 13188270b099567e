/*
 * Drains the calling thread's message queue: each turn peeks at a message without removing it,
 * then either handles it or takes it off and drops it. Both branches have to remove a message, or
 * the loop would meet the same one again.
 */
#include "PumpPendingMessages.h"

#include "ui/Input.h"
#include "ui/mfc/App.h"

#include "win32/windows/Message.h"

namespace {

bool isClick(UINT message)
{
    return (message >= WM_LBUTTONDOWN && message <= WM_LBUTTONDBLCLK) ||
           (message >= WM_NCLBUTTONDOWN && message <= WM_NCRBUTTONDBLCLK);
}

// Takes the next message and handles it; false (with the quit code) at WM_QUIT.
bool handleNext(int& quitCode)
{
    if (CWinThread* thread = AfxGetThread()) {
        if (thread->PumpMessage()) {
            return true;
        }
        // PumpMessage answers false at WM_QUIT and leaves that message in m_msgCur, whose wParam
        // is the exit code.
        quitCode = int(thread->m_msgCur.wParam);
        return false;
    }
    MSG msg{};
    if (GetMessageW(&msg, nullptr, 0, 0) == 0) {
        quitCode = int(msg.wParam);
        return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

} // namespace

void PumpPendingMessages(HWND window)
{
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if ((window && msg.hwnd == window) || !isClick(msg.message)) {
            int quitCode = 0;
            if (!handleNext(quitCode)) {
                PostQuitMessage(quitCode);
                return;
            }
        } else {
            MSG dropped{};
            GetMessageW(&dropped, nullptr, 0, 0);
        }
        if (CWinApp* app = AfxGetApp(); app && (!window || WindowFromPoint(msg.pt) != window)) {
            app->OnIdle(0);
        }
    }
}
