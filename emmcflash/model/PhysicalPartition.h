// The write plan of one disk (one physical partition). A raw plan keeps its raw operations in
// four owned lists, each in document order. The older image layout keeps its MBR, the space
// allocator that places every section, and the sections it owns (file, empty and EBR
// sections); the image-format fix-ups complete its tables, and a raw plan does nothing in them.
#pragma once

#include "ImageSection.h"
#include "PrimaryPartition.h"
#include "RawPatch.h"
#include "RawProgram.h"
#include "RawZeroOut.h"
#include "SpaceAllocator.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;
class CReportSpaceAllocator;

class CPhysicalPartition {
public:
    virtual ~CPhysicalPartition();

    // Lists the file patches, then the allocator's sections, then the device patches
    // (zero-outs and programs are not listed).
    virtual void Dump(CReportSpaceAllocator& sink);
    // The number of steps of the plan: here the allocator's sections.
    virtual int32_t GetOperationCount();
    virtual void FitLastPartition(uint32_t deviceSectors) = 0;
    // Writes the plan onto the device through the context; true when every operation succeeded.
    virtual bool Write(CFileHandleAccess& device, CBuildParamsBase& context) = 0;
    virtual void SetExtendedSize(uint32_t deviceSectors) = 0;
    virtual void LinkExtendedTables() = 0;
    virtual int32_t GetNumber() = 0;
    // The names of the files the plan reads, in the order it writes them (each found along the
    // search folders when it runs): the programs', then the file sections'.
    std::vector<Lang::String> GetInputFiles() const;

    // A section the partition keeps until it goes; answers it.
    template<class Section>
    Section& AddSection(std::unique_ptr<Section> section)
    {
        Section& added = *section;
        m_sections.push_back(std::move(section));
        return added;
    }

    std::vector<std::unique_ptr<CRawPatch>> m_filePatches;   // file name other than "DISK"
    std::vector<std::unique_ptr<CRawPatch>> m_devicePatches; // file name "DISK"
    std::vector<std::unique_ptr<CRawZeroOut>> m_zeroOuts;
    std::vector<std::unique_ptr<CRawProgram>> m_programs;

    CPrimaryPartition m_mbr;
    CSpaceAllocator m_allocator; // places m_mbr and the sections, owning neither
    std::vector<std::unique_ptr<CImageSection>> m_sections;
};
