// One EBR of the older image layout: a table section holding the entry of its logical
// partition and, in its last slot, the link to the next EBR (type 5, its first sector counted
// from the first EBR). Its entries are never bootable.
#pragma once

#include "PartitionTableSection.h"

class CExtendedPartition : public CPartitionTableSection {
public:
    CExtendedPartition() : CPartitionTableSection(true) {}

    void AddEntry(uint8_t type, uint32_t firstSector, uint32_t size);
    // The link slot (the last entry), replaced by a link to the next EBR.
    void SetLinkEntry(uint32_t firstSector);

    // With exactly two entries (logical partition and link): the record {this table, the
    // logical partition's size + 1}.
    void CollectLink(std::vector<CEBRParams>& links) override;
    // With exactly two entries: the link entry's size.
    void SetLink(uint32_t size) override;
};
