/*
 * Hands the table fix-ups and the write on to the space allocator, which does the work. The one
 * decision made here is the sector-size check in Write.
 */
#include "PhysicalPartitionImage.h"

#include "BuildParamsBase.h"
#include "WritePartitionTableSector.h"

#include "Xtl/Format.h"

void CPhysicalPartitionImage::FitLastPartition(uint32_t deviceSectors)
{
    m_allocator.FitLastPartition(deviceSectors);
}

bool CPhysicalPartitionImage::Write(CFileHandleAccess& device, CBuildParamsBase& context)
{
    const uint32_t sectorSize = context.GetSectorSize();
    // Tested ahead of the allocator, so a device with 4096-byte sectors gets an error and no
    // write.
    if (sectorSize != kTableSectorSize) {
        context.ReportError(Xtl::format(u"Partition tables need 512-byte sectors (sector size %u)", sectorSize));
        return false;
    }
    return m_allocator.Write(device, context);
}

void CPhysicalPartitionImage::SetExtendedSize(uint32_t deviceSectors)
{
    m_allocator.SetExtendedSize(deviceSectors);
}

void CPhysicalPartitionImage::LinkExtendedTables()
{
    m_allocator.LinkExtendedTables();
}
