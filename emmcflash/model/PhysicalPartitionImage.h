// The write plan of the older image layout: one physical partition with its MBR, its EBR chain
// and its file and empty regions, placed by its space allocator. Listing and counting are the
// base ones; the fix-ups and the write run over the allocator.
#pragma once

#include "PhysicalPartition.h"

class CPhysicalPartitionImage : public CPhysicalPartition {
public:
    explicit CPhysicalPartitionImage(int32_t number) : m_number(number) {}

    void FitLastPartition(uint32_t deviceSectors) override;
    // Every section in allocation order (tables, then files, as placed), stopping at the first
    // that fails. The tables count 512-byte sectors: another sector size is refused before
    // anything is written.
    bool Write(CFileHandleAccess& device, CBuildParamsBase& context) override;
    void SetExtendedSize(uint32_t deviceSectors) override;
    void LinkExtendedTables() override;
    int32_t GetNumber() override { return m_number; }

private:
    int32_t m_number;
};
