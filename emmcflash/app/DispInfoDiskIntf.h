// One row of the device table: what list 1000 shows of one disk interface (its column texts),
// the numbers and flags the write and the repair flow test, and the handle notification a
// removable disk's row holds. A copy copies the texts and the notification (a duplicated file
// handle with a registration of its own).
#pragma once

#include "DevNotifyHandle.h"

#include "ui/mfc/Afx.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDispInfoDiskIntf {
public:
    // The columns of list 1000, in order.
    enum Column : int32_t {
        columnFriendlyName,
        columnDevicePath,
        columnDeviceNumber,
        columnDrives,
        columnVolume,
        columnRemoval,
        columnSize,
        columnStatus,
        columnBytesPerSector,
        columnCount
    };

    virtual ~CDispInfoDiskIntf() = default;

    // The text of a column; null for any other column.
    LPCTSTR GetColumnText(int32_t column) const;

    CString m_strFriendlyName;
    CString m_strDevicePath;
    CString m_strDeviceInstance;
    CString m_strDeviceNumber;
    CString m_strDrives;
    CString m_strVolume;
    CString m_strRemoval;
    CString m_strSize;
    CString m_strStatus;
    CString m_strPartitionStyle;
    CString m_strPartitionCount;
    CString m_strSignature;
    CString m_strBytesPerSector;
    bool m_bRemovable = false;
    DWORD m_dwDeviceNumber = 0;
    bool m_bWritable = false;
    uint64_t m_ullSize = 0;
    DWORD m_dwBytesPerSector = 0;
    CDevNotifyHandle m_notify;
};

// The rows in enumeration order; each row keeps its place in memory while the table changes.
using CDeviceTable = std::vector<std::unique_ptr<CDispInfoDiskIntf>>;
