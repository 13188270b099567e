/*
 * Prints one table entry as a single line, widening the two narrow fields first.
 */
#include "PrtnElement.h"

#include "ReportSpaceAllocator.h"

void CPrtnElement::Dump(CReportSpaceAllocator& sink) const
{
    sink.ReportF(u"  entry: boot %u, type 0x%02x, start block 0x%08x, size 0x%08x", uint32_t(m_bootable),
                 uint32_t(m_type), m_firstSector, m_size);
}
