/*
 * Enables or disables a window only when the shared count leaves or reaches zero.
 */
#include "ButtonEnable2.h"

#include "ui/mfc/Wnd.h"

int32_t CButtonEnable2::s_count = 0;

CButtonEnable2::CButtonEnable2(CWnd* window) : m_window(window)
{
    if (s_count == 0) {
        Enable(true);
    }
    ++s_count;
}

CButtonEnable2::~CButtonEnable2()
{
    // The last instance disables its own window, whichever one the first enabled.
    if (--s_count <= 0) {
        s_count = 0;
        Enable(false);
    }
}

void CButtonEnable2::Enable(bool enable)
{
    if (m_window && m_window->GetSafeHwnd()) {
        m_window->EnableWindow(enable ? TRUE : FALSE);
    }
}
