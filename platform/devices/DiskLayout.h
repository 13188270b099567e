// The partition layout of a disk, decoded from its first sectors (and the GPT's backup header
// at its end) into the record IOCTL_DISK_GET_DRIVE_LAYOUT_EX answers: a header and one entry a
// partition.
//
// GPT (a valid header, CRC-checked with its entry array, primary first, else the backup):
// the used entries in table order, numbered by their slot from 1 (as Linux numbers them). MBR (the 0x55AA mark): four entries for
// the primary slots (empty and extended slots numbered 0, the others by their slot, 1 to 4),
// then four for each extended boot record of the chain (the logical partition, numbered from
// 5 as Linux numbers them, the link to the next record, two empty), as Windows lists them. Anything else: RAW, no
// entries.
#pragma once

#include "win32/Types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::devices {

// Reads size bytes at offset into buffer; false when they cannot all be read.
using SectorReader = std::function<bool(int64_t offset, size_t size, BYTE* buffer)>;

// The layout record (header and entries) as bytes; nothing when the first sector cannot be
// read.
std::optional<std::vector<BYTE>> decodeDriveLayout(const SectorReader& read, uint32_t sectorSize, int64_t diskSize);

} // namespace platform::devices
