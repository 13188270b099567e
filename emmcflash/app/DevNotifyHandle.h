// A handle notification on one disk: a file handle open on the disk's path, the registration of
// the custom events of that handle (RegisterDeviceNotificationW), and the hidden window that gets
// them and posts WM_USER + 1 to the owner (NotifyWnd.h).
//
// It is empty (no file, no registration, no window, value -1) or holds all three, except that
// a path that cannot be opened leaves the window made and no registration. The path is opened
// for queries only (no access), so a user who may not read a disk still gets its events. A
// copy opens nothing: it duplicates the other's file handle and registers on its own.
#pragma once

#include "NotifyWnd.h"

#include "ui/DeviceNotify.h"
#include "win32/Unique.h"

class CDevNotifyHandle {
public:
    // Empty.
    CDevNotifyHandle() = default;
    // Makes the hidden window (of the owner's window class, titled "_Invisible", owned by the
    // owner) and, when that succeeds, opens the path and registers for its events.
    CDevNotifyHandle(HWND owner, const CString& path, DWORD value);
    CDevNotifyHandle(const CDevNotifyHandle& other);
    // Closes what this one holds, then copies the other; a copy of itself changes nothing.
    CDevNotifyHandle& operator=(const CDevNotifyHandle& other);
    virtual ~CDevNotifyHandle();

    // Closes the file, ends the registration, destroys the window, forgets the owner; the value
    // becomes -1.
    void Close();

    // The file handle, INVALID_HANDLE_VALUE when none is open.
    HANDLE File() const { return m_hFile ? m_hFile.get() : INVALID_HANDLE_VALUE; }

    platform::UniqueHandle m_hFile;
    HDEVNOTIFY m_hNotify = nullptr;
    CNotifyWnd m_wnd;

private:
    // The hidden window for the current owner; FALSE when it cannot be made.
    BOOL MakeWindow();
    void Register();
};
