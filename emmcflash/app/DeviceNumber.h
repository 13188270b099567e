// What the disk queries say of one disk: its device type, number and partition number, its size,
// the error a write would meet, its partition style, count and MBR signature, and its sector
// size. A disk whose path cannot be opened has every field -1 (all bits set), which is how a
// new object starts.
#pragma once

#include "win32/Types.h"

#include <cstdint>

class CDeviceNumber {
public:
    virtual ~CDeviceNumber() = default;

    DWORD m_dwDeviceType = DWORD(-1);      // 7 for disks
    DWORD m_dwDeviceNumber = DWORD(-1);    // major × 2^20 + minor of the whole disk
    DWORD m_dwPartitionNumber = DWORD(-1); // 0 for a whole disk
    uint64_t m_ullSize = uint64_t(-1);     // bytes
    DWORD m_dwWriteStatus = DWORD(-1);     // 0 writable, 19 write-protected, 21 not ready
    int32_t m_iPartitionStyle = -1;        // 0 MBR, 1 GPT, 2 raw
    DWORD m_dwPartitionCount = DWORD(-1);
    DWORD m_dwMbrSignature = DWORD(-1);
    DWORD m_dwBytesPerSector = DWORD(-1);
};
