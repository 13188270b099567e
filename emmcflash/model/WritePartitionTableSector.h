// The sector writer of the older image layout: one partition-table sector (an MBR or an EBR)
// built from its entries and written at a byte offset of the device.
//
// The sector is zero but for the disk signature at 440 (0xFFFFFFFE in an MBR, 0 in an EBR), the
// first four entries at 446 + 16 * i (status 0x80 when bootable, the type at +4, the first
// sector at +8 and the size at +12, little-endian, no CHS addresses) and 55 AA at 510. Further
// entries are not written. Each step is reported through the context.
#pragma once

#include "PrtnElement.h"

#include <array>
#include <cstdint>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;

constexpr uint32_t kTableSectorSize = 512;

// The sector of these entries, without writing it.
std::array<uint8_t, kTableSectorSize> ComposePartitionTableSector(const std::vector<CPrtnElement>& entries, bool ebr);

// Composes, reports and writes the table sector; true only when all 512 bytes were written.
bool WritePartitionTableSector(const std::vector<CPrtnElement>& entries, CBuildParamsBase& context,
                               CFileHandleAccess& access, uint64_t byteOffset, bool ebr);

// One overlapped write of the 512 bytes at the byte offset, waited for; true only when the
// write reports 512 bytes written.
bool WriteSector(uint64_t byteOffset, const std::array<uint8_t, kTableSectorSize>& sector, CFileHandleAccess& access);
