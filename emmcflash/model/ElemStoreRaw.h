// The raw-program file: "data" with "program" (a file copied to given sectors) and "zeroout"
// (a zero-filled region) children, in any number and mix.
#pragma once

#include "ElemStoreBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class CPhysicalPartition;

// "program". Sector count and file sector offset are decimals and each has two spellings; the
// start sector is a statement kept as text; "physical_partition_number" must be 0 and
// "sparse" must not be "true".
class CElemStoreRawPgm : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 7;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override {}

    // A CRawProgram into the partition's program list (the size in bytes is not passed on).
    void Build(CPhysicalPartition& partition) const;

    Lang::String m_startSector;
    bool m_startSectorSet = false;
    uint32_t m_sectorCount = 0;
    bool m_sectorCountSet = false;
    Lang::String m_fileName;
    bool m_fileNameSet = false;
    uint32_t m_fileSectorOffset = 0;
    bool m_fileSectorOffsetSet = false;
    int64_t m_sizeInBytes = 0;
    bool m_sizeInBytesSet = false;
    ElemStoreIgnored m_ignored;
};

// "zeroout": start sector and sector count are statements kept as text.
class CElemStoreZeroOut : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 17;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override {}

    // A CRawZeroOut into the partition's zero-out list.
    void Build(CPhysicalPartition& partition) const;

    ElemStoreIgnored m_ignored;
    Lang::String m_label;
    Lang::String m_startSector;
    bool m_startSectorSet = false;
    Lang::String m_sectorCount;
    bool m_sectorCountSet = false;
};

// "data". Visits its programs before its zero-outs.
class CElemStoreRaw : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 6;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // One raw plan into the caller's plan: every zero-out, then every program with a file name.
    void Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const;

    bool m_inUse = false;
    std::vector<std::unique_ptr<CElemStoreRawPgm>> m_programs;
    ElemStoreIgnored m_ignored;
    std::vector<std::unique_ptr<CElemStoreZeroOut>> m_zeroOuts;
};
