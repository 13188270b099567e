/*
 * Turns a tree of image elements into disk plans with MBR and EBR tables, one per physical
 * partition. Elements are filled through AddChild and SetAttribute, which look names up in the
 * rule tables below. CElemStoreImage::Build then walks down the tree, and each level takes space
 * from the one allocator of the CPhysicalPartition it is given, so the order of calls decides the
 * disk layout. First sectors count from the start of the disk until the end, when MakeRelative
 * runs on each finished partition. Visit and Sort walk the same tree without touching a plan.
 */
#include "ElemStoreImage.h"

#include "ElemStoreValues.h"
#include "ElemStoreVisitorBase.h"
#include "EmptyPartition.h"
#include "ExtendedPartition.h"
#include "FilePartition.h"
#include "PhysicalPartitionImage.h"

namespace {

using File = CElemStoreFile;
using Extended = CElemStoreExtended;
using Primary = CElemStorePrimary;
using PhyPrtn = CElemStorePhyPrtn;

// The allocator works in bytes and the partition tables in sectors, so sizes are multiplied by
// this on the way in and positions divided by it on the way out.
constexpr uint64_t kSector = 512;

// "type": a base-16 partition type, one byte in the table; a larger number is refused.
template<auto Field, auto Flag, class Owner>
void partitionType(Owner& element, const Lang::String&, const Lang::String& value)
{
    const uint32_t type = ElemStoreParseNumber(value, 16, Owner::kTypeIndex);
    // "83" reads as 131 and is kept; "100" reads as 256 and is refused before the field or its
    // flag is written. The Build methods rely on this limit when they narrow m_type to uint8_t.
    if (type > 0xFF) {
        throw CExcElemStore(Owner::kTypeIndex, value);
    }
    element.*Field = type;
    element.*Flag = true;
}

// A name listed with ElemStoreNoEffect, like "appsbin" here and "label" below, is accepted without
// storing anything. Without its row the element would refuse it.
const ElemStoreAttributeRule<File> kFileAttributes[] = {
    {u"name", ElemStoreText<&File::m_name, &File::m_nameSet>},
    {u"offset", ElemStoreDecimal<&File::m_offset, &File::m_offsetSet>},
    {u"appsbin", ElemStoreNoEffect<File>},
};

// Number bases differ within one element: "size" 10 means ten sectors, but "type" 10 means 16.
const ElemStoreAttributeRule<Extended> kExtendedAttributes[] = {
    {u"order", ElemStoreDecimal<&Extended::m_order, &Extended::m_orderSet>},
    {u"readonly", ElemStoreBool<&Extended::m_readonly, &Extended::m_readonlySet>},
    {u"size", ElemStoreDecimal<&Extended::m_size, &Extended::m_sizeSet>},
    {u"type", partitionType<&Extended::m_type, &Extended::m_typeSet>},
    {u"label", ElemStoreNoEffect<Extended>},
};

// The "order" value is stored and shown to the visitor, but Build places primaries by their
// position in the list, not by this number.
const ElemStoreAttributeRule<Primary> kPrimaryAttributes[] = {
    {u"bootable", ElemStoreBool<&Primary::m_bootable, &Primary::m_bootableSet>},
    {u"order", ElemStoreDecimal<&Primary::m_order, &Primary::m_orderSet>},
    {u"readonly", ElemStoreBool<&Primary::m_readonly, &Primary::m_readonlySet>},
    {u"size", ElemStoreDecimal<&Primary::m_size, &Primary::m_sizeSet>},
    {u"type", partitionType<&Primary::m_type, &Primary::m_typeSet>},
    {u"label", ElemStoreNoEffect<Primary>},
};

const ElemStoreAttributeRule<PhyPrtn> kPhyPrtnAttributes[] = {
    {u"number", ElemStoreDecimal<&PhyPrtn::m_number, &PhyPrtn::m_numberSet>},
};

const ElemStoreChildRule<Extended> kExtendedChildren[] = {
    {u"file", ElemStoreAppend<&Extended::m_files>},
};

// Both lists can be filled while the tree is put together; a primary that holds both kinds is
// refused only in Build.
const ElemStoreChildRule<Primary> kPrimaryChildren[] = {
    {u"file", ElemStoreAppend<&Primary::m_files>},
    {u"extended", ElemStoreAppend<&Primary::m_extended>},
};

const ElemStoreChildRule<PhyPrtn> kPhyPrtnChildren[] = {
    {u"primary", ElemStoreAppend<&PhyPrtn::m_primaries>},
};

const ElemStoreChildRule<CElemStoreImage> kImageChildren[] = {
    {u"physical_partition", ElemStoreAppend<&CElemStoreImage::m_physicalPartitions>},
};

template<class Children>
void visitAll(const Children& children, CElemStoreVisitorBase& visitor, int32_t depth)
{
    for (const auto& child : children) {
        child->Visit(visitor, depth);
    }
}

// Each child sorts its own content and the list passed in is not reordered. As the Sort of a file
// does nothing, sorting an image tree leaves every list as it was.
template<class Children>
void sortAll(const Children& children)
{
    for (const auto& child : children) {
        child->Sort();
    }
}

// The region of a primary's or logical partition's files (an empty slot when it has none),
// placed by the partition's allocator; answers its first sector.
uint32_t placeFiles(CPhysicalPartition& partition, const ElemStoreFiles& files, uint32_t sectors, bool align)
{
    CImageSection* section = nullptr;
    if (files.empty()) {
        section = &partition.AddSection(std::make_unique<CEmptyPartition>());
    } else {
        // All files of a partition share one section. The space reserved comes from the sector
        // count passed in, not from the number of files or their lengths.
        auto filePartition = std::make_unique<CFilePartition>();
        for (const auto& file : files) {
            filePartition->AddEntry(file->m_name, file->m_offset, 0);
        }
        section = &partition.AddSection(std::move(filePartition));
    }
    // The count is widened before the multiplication: 8388608 sectors are 4294967296 bytes, which
    // would wrap to 0 in 32 bits. The result goes back to sectors for the table entry.
    return uint32_t(partition.m_allocator.Allocate(uint64_t(sectors) * kSector, section, align) / kSector);
}

} // namespace

// ---- file -----------------------------------------------------------------------------------

CElemStoreBase& CElemStoreFile::AddChild(const Lang::String& tag)
{
    throw CExcElemStore(kTypeIndex, tag);
}

void CElemStoreFile::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttributeOrRefuse(*this, kFileAttributes, name, value);
}

void CElemStoreFile::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    // Each value travels with its flag, so the visitor can tell an offset of 0 that was given from
    // one that was never set.
    visitor.VisitFile(m_name, m_nameSet, m_offset, m_offsetSet, depth);
}

// ---- extended -------------------------------------------------------------------------------

CElemStoreBase& CElemStoreExtended::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChildOrRefuse(*this, kExtendedChildren, tag);
}

void CElemStoreExtended::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttributeOrRefuse(*this, kExtendedAttributes, name, value);
}

void CElemStoreExtended::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitExtended(m_order, m_orderSet, m_readonly, m_readonlySet, m_size, m_sizeSet, m_type, m_typeSet, depth);
    visitAll(m_files, visitor, depth + 1);
}

void CElemStoreExtended::Sort()
{
    sortAll(m_files);
}

// Only takes the sector and adds an empty table; Build fills the table later. The returned
// reference points into the partition, so it must not be used after the partition is gone.
CElemStoreExtended::Reserved CElemStoreExtended::ReserveEbr(CPhysicalPartition& partition) const
{
    auto& ebr = partition.AddSection(std::make_unique<CExtendedPartition>());
    return {ebr, uint32_t(partition.m_allocator.Allocate(kSector, &ebr, false) / kSector)};
}

void CElemStoreExtended::Build(CPhysicalPartition& partition, CExtendedPartition& ebr) const
{
    // Logical partitions ask the allocator for alignment, unlike the regions of plain primaries
    // and the tables themselves.
    const uint32_t first = placeFiles(partition, m_files, m_size, true);
    ebr.AddEntry(uint8_t(m_type), first, m_size);
    // The order of the two entries matters: the logical partition comes first, and this slot is
    // the one meant for SetLinkEntry. In the last EBR of a chain it stays unused, which ends the
    // chain.
    ebr.AddEntry(CPrtnElement::kTypeUnused, 0, 0);
}

// ---- primary --------------------------------------------------------------------------------

CElemStoreBase& CElemStorePrimary::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChildOrRefuse(*this, kPrimaryChildren, tag);
}

void CElemStorePrimary::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttributeOrRefuse(*this, kPrimaryAttributes, name, value);
}

void CElemStorePrimary::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitPrimary(m_bootable, m_bootableSet, m_order, m_orderSet, m_readonly, m_readonlySet, m_size, m_sizeSet,
                         m_type, m_typeSet, depth);
    visitAll(m_files, visitor, depth + 1);
    visitAll(m_extended, visitor, depth + 1);
}

// The extended list keeps its document order.
void CElemStorePrimary::Sort()
{
    sortAll(m_files);
    sortAll(m_extended);
}

void CElemStorePrimary::Build(CPhysicalPartition& partition) const
{
    // Without extended partitions the primary is a plain MBR entry, and its region must be placed
    // first because the entry needs the first sector.
    if (m_extended.empty()) {
        const uint32_t first = placeFiles(partition, m_files, m_size, false);
        partition.m_mbr.AddEntry(m_bootable, uint8_t(m_type), first, m_size);
        return;
    }
    // Files beside extended partitions would be lost without a word.
    if (!m_files.empty()) {
        throw CExcElemStore(kTypeIndex, u"file and extended");
    }
    // Every EBR is reserved before the first logical region is placed, which keeps the tables
    // together ahead of the data. Merging this loop with the one that calls Build would put each
    // table next to its own region and change the layout.
    std::vector<CElemStoreExtended::Reserved> ebrs;
    for (const auto& extended : m_extended) {
        ebrs.push_back(extended->ReserveEbr(partition));
    }
    // The MBR entry points at the first EBR, not at data. Its size is the primary's own m_size and
    // is not added up from the logical partitions.
    partition.m_mbr.AddEntry(m_bootable, uint8_t(m_type), ebrs.front().sector, m_size);
    for (size_t i = 0; i < m_extended.size(); ++i) {
        m_extended[i]->Build(partition, ebrs[i].table);
    }
    // A link is the distance from the first EBR, not from the previous one. With EBRs at sectors
    // 1, 2 and 3, the first table gets 1 and the second gets 2; the third gets no link. A single
    // EBR skips the loop.
    for (size_t i = 0; i + 1 < ebrs.size(); ++i) {
        ebrs[i].table.SetLinkEntry(ebrs[i + 1].sector - ebrs.front().sector);
    }
}

// ---- physical partition ---------------------------------------------------------------------

CElemStoreBase& CElemStorePhyPrtn::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChildOrRefuse(*this, kPhyPrtnChildren, tag);
}

void CElemStorePhyPrtn::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttributeOrRefuse(*this, kPhyPrtnAttributes, name, value);
}

void CElemStorePhyPrtn::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitPhysicalPartition(m_numberSet, m_number, depth);
    visitAll(m_primaries, visitor, depth + 1);
}

// The primaries keep their document order.
void CElemStorePhyPrtn::Sort()
{
    sortAll(m_primaries);
}

void CElemStorePhyPrtn::Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const
{
    auto partition = std::make_unique<CPhysicalPartitionImage>(int32_t(m_number));
    // The MBR has to be the first allocation, since that is what puts it at byte 0; the primaries
    // then follow it.
    partition->m_allocator.Allocate(kSector, &partition->m_mbr, false);
    for (const auto& primary : m_primaries) {
        primary->Build(*partition);
    }
    // Handed over only when complete: if a primary throws, the unfinished partition is destroyed
    // here and the list is not touched.
    plan.push_back(std::move(partition));
}

// ---- image ----------------------------------------------------------------------------------

CElemStoreBase& CElemStoreImage::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChildOrRefuse(*this, kImageChildren, tag);
}

void CElemStoreImage::SetAttribute(const Lang::String& name, const Lang::String&)
{
    throw CExcElemStore(kTypeIndex, name);
}

void CElemStoreImage::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitImage(m_inUse, depth);
    visitAll(m_physicalPartitions, visitor, depth + 1);
}

// The physical partitions keep their document order.
void CElemStoreImage::Sort()
{
    sortAll(m_physicalPartitions);
}

void CElemStoreImage::Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const
{
    // Partitions gather in a local list first, so an exception from a later one discards the
    // earlier ones too instead of leaving them in the plan.
    std::vector<std::unique_ptr<CPhysicalPartition>> built;
    for (const auto& physicalPartition : m_physicalPartitions) {
        physicalPartition->Build(built);
    }
    for (auto& partition : built) {
        // Must come after all entries and links of the partition are in place, because they were
        // written with sectors counted from the start of the disk.
        partition->m_allocator.MakeRelative();
        plan.push_back(std::move(partition));
    }
}
