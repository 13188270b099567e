#include "PhysicalPartitionRaw.h"

int32_t CPhysicalPartitionRaw::GetOperationCount()
{
    return int32_t(m_programs.size() + m_zeroOuts.size() + m_devicePatches.size() + m_filePatches.size());
}
