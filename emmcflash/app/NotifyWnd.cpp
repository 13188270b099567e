/*
 * Filters device-change messages down to disk events and posts them to the target, with m_bArrival
 * carrying state from one event to the next.
 */
#include "NotifyWnd.h"

#include "devices/DiskEvents.h"
#include "ui/DeviceNotify.h"

IMPLEMENT_DYNAMIC(CNotifyWnd, CWnd)

BEGIN_MESSAGE_MAP(CNotifyWnd, CWnd)
ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

void CNotifyWnd::Post(WPARAM code) const
{
    if (m_hTarget) {
        PostMessageW(m_hTarget, WM_DEVICE_UPDATE, code, LPARAM(m_dwValue));
    }
}

BOOL CNotifyWnd::OnDeviceChange(UINT event, DWORD_PTR data)
{
    auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // The event GUID may be read only after this test, since only a handle broadcast has that
    // field.
    if (event != DBT_CUSTOMEVENT || !header || header->dbch_devicetype != DBT_DEVTYP_HANDLE) {
        return TRUE;
    }
    const GUID& guid = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header)->dbch_eventguid;
    if (guid == GUID_IO_MEDIA_ARRIVAL) {
        Post(0);
        m_bArrival = true;
    } else if (guid == GUID_IO_MEDIA_REMOVAL) {
        Post(1);
        m_bArrival = false;
    } else if (guid == GUID_IO_VOLUME_MOUNT) {
        Post(2);
        m_bArrival = true;
    } else if (guid == GUID_IO_DISK_LAYOUT_CHANGE) {
        // Removal, layout change, layout change posts 1, 0 and then nothing.
        if (!m_bArrival) {
            Post(0);
        }
        m_bArrival = true;
    }
    return TRUE;
}
