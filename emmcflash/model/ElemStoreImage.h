// The elements of the older image layout: "image" holds physical partitions, a physical
// partition holds primaries, a primary holds files or extended partitions (each with files).
// The root refuses "image" in a document, so these trees are only ever built in code; they
// are strict: a tag or attribute an element does not name is refused with its type index.
//
// The legacy build turns such a tree into one CPhysicalPartitionImage per physical partition:
// an MBR at byte 0, then, in document order, each primary's file region or empty slot, or its
// EBRs (all of them first) followed by their logical partitions. Sizes are sector counts; the
// byte sizes are 64-bit.
#pragma once

#include "ElemStoreBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class CExtendedPartition;
class CPhysicalPartition;

// "file": a file written into its partition at offset sectors from the partition's start.
class CElemStoreFile : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 5;

    // Takes no child: any tag is refused.
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override {}

    Lang::String m_name;
    bool m_nameSet = false;
    uint32_t m_offset = 0;
    bool m_offsetSet = false;
};

using ElemStoreFiles = std::vector<std::unique_ptr<CElemStoreFile>>;

// "extended": one logical partition, with its files.
class CElemStoreExtended : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 4;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // A new EBR section of the partition, placed (512 bytes) at the allocator's position;
    // answers it with its sector.
    struct Reserved {
        CExtendedPartition& table;
        uint32_t sector;
    };
    Reserved ReserveEbr(CPhysicalPartition& partition) const;
    // The logical partition's region (its files, or an empty slot) and its entry in the EBR,
    // followed by the empty slot that later holds the link.
    void Build(CPhysicalPartition& partition, CExtendedPartition& ebr) const;

    uint32_t m_order = 0;
    bool m_orderSet = false;
    bool m_readonly = false;
    bool m_readonlySet = false;
    uint32_t m_size = 0; // sectors
    bool m_sizeSet = false;
    uint32_t m_type = 0; // 0 to 0xFF
    bool m_typeSet = false;
    ElemStoreFiles m_files;
};

// "primary": one entry of the MBR, with files, or with extended partitions (then it is the
// extended partition of the disk), or with neither (an empty slot).
class CElemStorePrimary : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 3;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // Its regions and MBR entry, and for extended partitions the EBR chain with its links. A
    // primary with both files and extended partitions is refused (3, "file and extended").
    void Build(CPhysicalPartition& partition) const;

    bool m_bootable = false;
    bool m_bootableSet = false;
    uint32_t m_order = 0;
    bool m_orderSet = false;
    bool m_readonly = false;
    bool m_readonlySet = false;
    uint32_t m_size = 0; // sectors
    bool m_sizeSet = false;
    uint32_t m_type = 0; // 0 to 0xFF
    bool m_typeSet = false;
    ElemStoreFiles m_files;
    std::vector<std::unique_ptr<CElemStoreExtended>> m_extended;
};

// "physical_partition": one disk.
class CElemStorePhyPrtn : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 2;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // A CPhysicalPartitionImage with this number: its MBR at byte 0, then every primary.
    void Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const;

    uint32_t m_number = 0;
    bool m_numberSet = false;
    std::vector<std::unique_ptr<CElemStorePrimary>> m_primaries;
};

// "image", the document element of the older layout. The root embeds one, empty.
class CElemStoreImage : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 1;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    // Takes no attribute: any is refused.
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // Every physical partition in order, each with its first sectors made relative to its
    // tables. A refusal leaves the plan unchanged.
    void Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const;

    bool m_inUse = false;
    std::vector<std::unique_ptr<CElemStorePhyPrtn>> m_physicalPartitions;
};
