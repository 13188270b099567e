// The MBR of the older image layout: the table section every physical partition embeds, at the
// first sector of the disk. Its extended entry (type 5) stretches to the end of the device.
#pragma once

#include "PartitionTableSection.h"

class CPrimaryPartition : public CPartitionTableSection {
public:
    CPrimaryPartition() : CPartitionTableSection(false) {}

    void AddEntry(bool bootable, uint8_t type, uint32_t firstSector, uint32_t size);

    // The first entry of type 5 ends at the end sector: its size becomes endSector - its first
    // sector. False when there is none.
    bool SetExtendedSize(uint32_t endSector) override;
};
