// Keeps a window (the dialog's cancel button) enabled while any instance lives: the first
// instance enables it, the last one to go disables it. The count is shared by every instance
// of the process; instances live on the user-interface thread.
#pragma once

#include <cstdint>

class CWnd;

class CButtonEnable2 {
public:
    // window is not owned; null: nothing is enabled or disabled, but the instance counts.
    explicit CButtonEnable2(CWnd* window);
    ~CButtonEnable2();
    CButtonEnable2(const CButtonEnable2&) = delete;
    CButtonEnable2& operator=(const CButtonEnable2&) = delete;

    // The instances alive in the process.
    static int32_t GetCount() { return s_count; }

private:
    void Enable(bool enable);

    CWnd* m_window;
    static int32_t s_count;
};
