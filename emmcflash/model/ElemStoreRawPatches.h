// The patch file: "patches" with "patch" children, each a patch of a few bytes of one sector.
#pragma once

#include "ElemStoreBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class CPhysicalPartition;

// "patch". Byte offset and size are decimals; start sector and value are statements kept as
// text; "physical_partition_number" is accepted and not read.
class CElemStoreRawPatch : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 8;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override {}

    // A CRawPatch into the partition's device patches for the file name "DISK" (exactly),
    // else into its file patches.
    void Build(CPhysicalPartition& partition) const;

    uint32_t m_byteOffset = 0;
    bool m_byteOffsetSet = false;
    Lang::String m_fileName;
    bool m_fileNameSet = false;
    uint32_t m_size = 0;
    bool m_sizeSet = false;
    bool m_startSectorSet = false;
    Lang::String m_startSector;
    Lang::String m_value;
    bool m_valueSet = false;
    Lang::String m_what;
    ElemStoreIgnored m_ignored;
};

// "patches".
class CElemStoreRawPatches : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // Every patch with a file name, in document order, into the partition.
    void BuildPatches(CPhysicalPartition& partition) const;

    bool m_inUse = false;
    std::vector<std::unique_ptr<CElemStoreRawPatch>> m_patches;
    ElemStoreIgnored m_ignored;
};
