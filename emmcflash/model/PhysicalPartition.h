// The write plan of one disk (one physical partition): its raw operations in four owned lists,
// each in document order. The image-format fix-ups serve the older layout with partition
// tables; a raw plan does nothing in them.
#pragma once

#include "RawPatch.h"
#include "RawProgram.h"
#include "RawZeroOut.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;
class CReportSpaceAllocator;

class CPhysicalPartition {
public:
    virtual ~CPhysicalPartition();

    // Lists the file patches, then the device patches (zero-outs and programs are not listed).
    virtual void Dump(CReportSpaceAllocator& sink);
    // The number of steps of the plan.
    virtual int32_t GetOperationCount() = 0;
    virtual void FitLastPartition(uint32_t deviceSectors) = 0;
    // Writes the plan onto the device through the context; true when every operation succeeded.
    virtual bool Write(CFileHandleAccess& device, CBuildParamsBase& context) = 0;
    virtual void SetExtendedSize(uint32_t deviceSectors) = 0;
    virtual void LinkExtendedTables() = 0;
    virtual int32_t GetNumber() = 0;

    std::vector<std::unique_ptr<CRawPatch>> m_filePatches;   // file name other than "DISK"
    std::vector<std::unique_ptr<CRawPatch>> m_devicePatches; // file name "DISK"
    std::vector<std::unique_ptr<CRawZeroOut>> m_zeroOuts;
    std::vector<std::unique_ptr<CRawProgram>> m_programs;
};
