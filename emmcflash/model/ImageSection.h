// One section of a physical partition: a region of the target that one writer fills. The raw
// write plan makes one per program and zero-out entry, calls Write once and destroys it. The
// table operations serve the older image layout with partition tables; the sections without a
// table answer false or do nothing there.
#pragma once

#include "win32/Types.h"

#include <cstdint>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;
class CReportSpaceAllocator;
struct CEBRParams;

class CImageSection {
public:
    virtual ~CImageSection();

    // Lists the section through the sink.
    virtual void Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t sectionSize) = 0;
    // The number of write operations of the section.
    virtual int32_t GetOperationCount() = 0;
    // Stretches the last used table entry to the end sector. A section without a table answers
    // false, here and in SetExtendedSize, and does nothing in the other table operations.
    virtual bool FitLastEntry(uint32_t endSector, uint32_t tableSector);
    // Writes the section at offset (length bytes; 0: as long as its data) through the context.
    virtual bool Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
                       int32_t schema) = 0;
    virtual bool SetExtendedSize(uint32_t endSector);
    virtual void MakeRelative(int64_t sectionOffset, int64_t sectionSize, uint32_t sectorSize);
    virtual void CollectLink(std::vector<CEBRParams>& links);
    virtual void SetLink(uint32_t size);
};
