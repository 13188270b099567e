#include "RawPatch.h"

#include "ReportSpaceAllocator.h"

void CRawPatch::Dump(CReportSpaceAllocator& sink) const
{
    sink.ReportF(u"file = %ls, comment = \"%ls\"", m_fileName, m_what);
    sink.ReportF(u"  offset %u, size %u, start %ls, value %ls", m_byteOffset, m_size, m_startSector, m_value);
}
