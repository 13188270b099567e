/*
 * Picks the row's text for a list column; the pointer leads into the row's own string and lasts no
 * longer than that string stays unchanged.
 */
#include "DispInfoDiskIntf.h"

LPCTSTR CDispInfoDiskIntf::GetColumnText(int32_t column) const
{
    switch (column) {
    case columnFriendlyName: return m_strFriendlyName;
    case columnDevicePath: return m_strDevicePath;
    case columnDeviceNumber: return m_strDeviceNumber;
    case columnDrives: return m_strDrives;
    case columnVolume: return m_strVolume;
    case columnRemoval: return m_strRemoval;
    case columnSize: return m_strSize;
    case columnStatus: return m_strStatus;
    case columnBytesPerSector: return m_strBytesPerSector;
    // columnCount ends here too.
    default: return nullptr;
    }
}
