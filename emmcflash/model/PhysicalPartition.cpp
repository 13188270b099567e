#include "PhysicalPartition.h"

CPhysicalPartition::~CPhysicalPartition() = default;

void CPhysicalPartition::Dump(CReportSpaceAllocator& sink)
{
    for (const auto& patch : m_filePatches) {
        patch->Dump(sink);
    }
    m_allocator.Dump(sink);
    for (const auto& patch : m_devicePatches) {
        patch->Dump(sink);
    }
}

int32_t CPhysicalPartition::GetOperationCount()
{
    return m_allocator.GetOperationCount();
}
