// One entry of an MBR or EBR partition table, as the older image layout keeps it until the
// table sector is written: the bootable flag, the partition type (0: no partition, 5: extended),
// the first sector and the size in sectors. The fields are the on-disk widths.
#pragma once

#include <cstdint>

class CReportSpaceAllocator;

class CPrtnElement {
public:
    static constexpr uint8_t kTypeUnused = 0;
    static constexpr uint8_t kTypeExtended = 5;

    // "  entry: boot <bootable>, type 0x<type>, start block 0x<first>, size 0x<size>".
    void Dump(CReportSpaceAllocator& sink) const;

    bool m_bootable = false;
    uint8_t m_type = kTypeUnused;
    uint32_t m_firstSector = 0;
    uint32_t m_size = 0;
};
