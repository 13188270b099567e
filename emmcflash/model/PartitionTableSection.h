// What the two partition-table sections of the older image layout share: the MBR
// (CPrimaryPartition) and an EBR (CExtendedPartition) each hold their entries in the order
// added, write them as one table sector at their place and step the overall progress once.
#pragma once

#include "ImageSection.h"
#include "PrtnElement.h"

#include <vector>

class CPartitionTableSection : public CImageSection {
public:
    const std::vector<CPrtnElement>& GetEntries() const { return m_entries; }

    // "0x<sector> = MBR" or "0x<sector> = EBR", then every entry.
    void Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t sectionSize) override;
    int32_t GetOperationCount() override;
    // The last entry whose type is not 0 ends at the end sector: its size becomes endSector -
    // (its first sector + tableSector). False when every entry is unused.
    bool FitLastEntry(uint32_t endSector, uint32_t tableSector) override;
    // The table sector at the offset; on success one overall step.
    bool Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
               int32_t schema) override;
    // Every entry whose type is neither 0 nor 5 counts its first sector from this table's sector.
    void MakeRelative(int64_t sectionOffset, int64_t sectionSize, uint32_t sectorSize) override;

protected:
    explicit CPartitionTableSection(bool ebr) : m_ebr(ebr) {}

    std::vector<CPrtnElement> m_entries;

private:
    bool m_ebr;
};
