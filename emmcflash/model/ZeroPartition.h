// The zero writer: fills a region of the target with zeros through the copy engine, with a
// zero source. The region must lie wholly within the device. With the from-the-end flag (only
// the older layout sets it) the region starts sectorCount sectors before the device's end.
#pragma once

#include "FilePartition.h"

class CZeroPartition : public CFilePartition {
public:
    CZeroPartition() = default;
    CZeroPartition(bool fromEnd, uint32_t sectorCount) : m_fromEnd(fromEnd), m_sectorCount(sectorCount) {}

    bool Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
               int32_t schema) override;

private:
    bool m_fromEnd = false;
    uint32_t m_sectorCount = 0;
};
