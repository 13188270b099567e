// The section of an empty slot of the older image layout: a region the partition table
// allocates and nothing writes. It lists "0x<sector> = allocated by prtn table", counts no
// operation, writes nothing and takes no part in the table operations.
#pragma once

#include "ImageSection.h"

class CEmptyPartition : public CImageSection {
public:
    void Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t sectionSize) override;
    int32_t GetOperationCount() override;
    bool Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
               int32_t schema) override;
};
