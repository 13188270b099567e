/*
 * Stands for space with nothing to write: it counts no operations, Write succeeds without using
 * its arguments, and Dump reports the offset in 512-byte units.
 */
#include "EmptyPartition.h"

#include "ReportSpaceAllocator.h"

void CEmptyPartition::Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t)
{
    sink.ReportF(u"0x%08I64x = allocated by prtn table", uint64_t(sectionOffset) / 512);
}

int32_t CEmptyPartition::GetOperationCount()
{
    return 0;
}

bool CEmptyPartition::Write(CFileHandleAccess&, CBuildParamsBase&, int64_t, int64_t, int32_t)
{
    return true;
}
