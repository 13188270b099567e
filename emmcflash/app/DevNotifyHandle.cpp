/*
 * Ties an open disk handle, its event registration and a hidden window together as one unit. The
 * window comes first because the registration names it as the receiver, and the file comes next
 * because its handle is what gets registered. Both the constructor and the assignment follow this
 * order, and Close undoes it.
 */
#include "DevNotifyHandle.h"

#include "win32/files/FileApi.h"
#include "win32/sync/Handle.h"

CDevNotifyHandle::CDevNotifyHandle(HWND owner, const CString& path, DWORD value)
{
    m_wnd.m_dwValue = value;
    m_wnd.m_hOwner = owner;
    m_wnd.m_hTarget = owner;
    if (!MakeWindow()) {
        return;
    }
    m_hFile.reset(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_HIDDEN, nullptr));
    Register();
}

CDevNotifyHandle::CDevNotifyHandle(const CDevNotifyHandle& other)
{
    *this = other;
}

CDevNotifyHandle& CDevNotifyHandle::operator=(const CDevNotifyHandle& other)
{
    if (&other == this) {
        return *this;
    }
    Close();
    // A source without an open file leaves this object empty, even if the source has a window.
    if (!other.m_hFile) {
        return *this;
    }
    // The owner is set before MakeWindow, which reads it for the class name and the parent.
    m_wnd.m_hOwner = other.m_wnd.m_hOwner;
    m_wnd.m_dwValue = other.m_wnd.m_dwValue;
    m_wnd.m_hTarget = other.m_wnd.m_hTarget;
    if (!MakeWindow()) {
        return *this;
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (DuplicateHandle(GetCurrentProcess(), other.m_hFile.get(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        m_hFile.reset(copy);
    }
    // Does nothing when the duplication failed, which leaves the window without a registration.
    Register();
    return *this;
}

CDevNotifyHandle::~CDevNotifyHandle()
{
    Close();
}

BOOL CDevNotifyHandle::MakeWindow()
{
    WCHAR className[64] = {};
    GetClassNameW(m_wnd.m_hOwner, className, 64);
    return m_wnd.CreateEx(0, className, u"_Invisible", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, m_wnd.m_hOwner, nullptr);
}

void CDevNotifyHandle::Register()
{
    if (!m_hFile) {
        return;
    }
    // The record's size in this build (44 bytes in a 32-bit one).
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = m_hFile.get();
    m_hNotify = RegisterDeviceNotificationW(m_wnd.m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Can be called repeatedly, since each resource is checked or reset. The registration ends while
// its window still exists.
void CDevNotifyHandle::Close()
{
    m_hFile.reset();
    if (m_hNotify) {
        UnregisterDeviceNotification(m_hNotify);
        m_hNotify = nullptr;
    }
    if (m_wnd.m_hWnd) {
        m_wnd.DestroyWindow();
    }
    m_wnd.m_hOwner = nullptr;
    m_wnd.m_dwValue = DWORD(-1);
}
