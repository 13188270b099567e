// The hidden window of a handle notification (DevNotifyHandle.h): it turns a disk's custom
// device events into WM_USER + 1 posts to its target window, with a code as wParam and its
// value as lParam:
//
//   GUID_IO_MEDIA_ARRIVAL       0, arrival flag set
//   GUID_IO_MEDIA_REMOVAL       1, arrival flag cleared
//   GUID_IO_VOLUME_MOUNT        2, arrival flag set
//   GUID_IO_DISK_LAYOUT_CHANGE  0 only when the flag was clear (once after each removal), flag set
//   any other                   nothing
//
// Other device-change messages are ignored; nothing is posted without a target window.
#pragma once

#include "ui/mfc/Wnd.h"

constexpr UINT WM_DEVICE_UPDATE = WM_USER + 1;

class CNotifyWnd : public CWnd {
    DECLARE_DYNAMIC(CNotifyWnd)
    DECLARE_MESSAGE_MAP()
public:
    CNotifyWnd() = default;

    // Always TRUE.
    BOOL OnDeviceChange(UINT event, DWORD_PTR data);

    DWORD m_dwValue = DWORD(-1); // posted as lParam; -1 when unset
    HWND m_hTarget = nullptr;    // receives the posts
    bool m_bArrival = false;     // a medium or volume arrived since the last removal
    HWND m_hOwner = nullptr;     // the window the notification belongs to

private:
    void Post(WPARAM code) const;
};
