/*
 * Adjusts a table's entries in memory and writes the whole list out as one sector. The fix-ups
 * change sizes and first sectors in place, so they must run before Write to have an effect on the
 * device.
 */
#include "PartitionTableSection.h"

#include "BuildParamsBase.h"
#include "ReportSpaceAllocator.h"
#include "WritePartitionTableSector.h"

void CPartitionTableSection::Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t)
{
    sink.ReportF(m_ebr ? u"0x%08I64x = EBR" : u"0x%08I64x = MBR", uint64_t(sectionOffset) / kTableSectorSize);
    for (const CPrtnElement& entry : m_entries) {
        entry.Dump(sink);
    }
}

int32_t CPartitionTableSection::GetOperationCount()
{
    return 1;
}

bool CPartitionTableSection::FitLastEntry(uint32_t endSector, uint32_t tableSector)
{
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->m_type != CPrtnElement::kTypeUnused) {
            // The entry's own first sector plus tableSector is its place on the disk: with
            // endSector 1000, tableSector 100 and a first sector of 1, the size becomes 899.
            entry->m_size = endSector - (entry->m_firstSector + tableSector);
            return true;
        }
    }
    return false;
}

bool CPartitionTableSection::Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t,
                                   int32_t)
{
    if (!WritePartitionTableSector(m_entries, context, destination, uint64_t(offset), m_ebr)) {
        return false;
    }
    context.StepOverall();
    return true;
}

void CPartitionTableSection::MakeRelative(int64_t sectionOffset, int64_t, uint32_t sectorSize)
{
    if (sectorSize == 0) {
        return;
    }
    // A table at byte offset 51200 with 512-byte sectors lies at sector 100, so a partition at
    // sector 101 is then stored as 1.
    const uint32_t tableSector = uint32_t(uint64_t(sectionOffset) / sectorSize);
    for (CPrtnElement& entry : m_entries) {
        if (entry.m_type != CPrtnElement::kTypeUnused && entry.m_type != CPrtnElement::kTypeExtended) {
            entry.m_firstSector -= tableSector;
        }
    }
}
