/*
 * Turns a data element with program and zeroout rows into one raw partition plan. Attributes are
 * stored through the rule tables, in part as plain text, and each row's Build later copies them
 * into a CRawProgram or CRawZeroOut. CElemStoreRaw::Build owns the new partition while the rows
 * append to it, and adds it to the plan last. Name lookups use the helpers without "OrRefuse",
 * unlike those of the image elements.
 */
#include "ElemStoreRaw.h"

#include "ElemStoreValues.h"
#include "ElemStoreVisitorBase.h"
#include "PhysicalPartitionRaw.h"

namespace {

using Pgm = CElemStoreRawPgm;
using Zero = CElemStoreZeroOut;

// "sparse": any value but "true" (in any case) is accepted and has no effect.
void refuseSparse(Pgm&, const Lang::String&, const Lang::String& value)
{
    if (ElemStoreNameEquals(u"true", value)) {
        throw CExcElemStore(Pgm::kTypeIndex, value);
    }
}

// Two spellings can share one field and flag: "num_sectors" and "num_partition_sectors" both fill
// m_sectorCount, and "offset" and "file_sector_offset" both fill m_fileSectorOffset. Later code
// cannot tell which was used.
const ElemStoreAttributeRule<Pgm> kProgramAttributes[] = {
    {u"start_sector", ElemStoreText<&Pgm::m_startSector, &Pgm::m_startSectorSet>},
    {u"num_sectors", ElemStoreDecimal<&Pgm::m_sectorCount, &Pgm::m_sectorCountSet>},
    {u"num_partition_sectors", ElemStoreDecimal<&Pgm::m_sectorCount, &Pgm::m_sectorCountSet>},
    {u"filename", ElemStoreText<&Pgm::m_fileName, &Pgm::m_fileNameSet>},
    {u"offset", ElemStoreDecimal<&Pgm::m_fileSectorOffset, &Pgm::m_fileSectorOffsetSet>},
    {u"file_sector_offset", ElemStoreDecimal<&Pgm::m_fileSectorOffset, &Pgm::m_fileSectorOffsetSet>},
    {u"size_in_kb", ElemStoreKilobytes<&Pgm::m_sizeInBytes, &Pgm::m_sizeInBytesSet>},
    {u"physical_partition_number", ElemStorePartitionZero<Pgm>},
    {u"sparse", refuseSparse},
};

// The sector count is kept as text here, while a program row parses it as a decimal number. The
// label has no flag, so a missing label and an empty one look the same.
const ElemStoreAttributeRule<Zero> kZeroOutAttributes[] = {
    {u"start_sector", ElemStoreText<&Zero::m_startSector, &Zero::m_startSectorSet>},
    {u"label", ElemStoreText<&Zero::m_label, nullptr>},
    {u"num_partition_sectors", ElemStoreText<&Zero::m_sectorCount, &Zero::m_sectorCountSet>},
    {u"num_sectors", ElemStoreText<&Zero::m_sectorCount, &Zero::m_sectorCountSet>},
    {u"physical_partition_number", ElemStorePartitionZero<Zero>},
};

const ElemStoreChildRule<CElemStoreRaw> kDataChildren[] = {
    {u"program", ElemStoreAppend<&CElemStoreRaw::m_programs>},
    {u"zeroout", ElemStoreAppend<&CElemStoreRaw::m_zeroOuts>},
};

} // namespace

// ---- program --------------------------------------------------------------------------------

CElemStoreBase& CElemStoreRawPgm::AddChild(const Lang::String&)
{
    // A child of any tag is answered with the same m_ignored element, so nested content never
    // reaches the plan.
    return ElemStoreIgnore(m_ignored);
}

void CElemStoreRawPgm::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttribute(*this, kProgramAttributes, name, value);
}

void CElemStoreRawPgm::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    // Only the flags are passed, so the visitor learns which attributes were present but not their
    // values.
    visitor.VisitProgram(m_startSectorSet, m_sectorCountSet, m_fileNameSet, m_fileSectorOffsetSet, depth);
}

void CElemStoreRawPgm::Build(CPhysicalPartition& partition) const
{
    partition.m_programs.push_back(
        std::make_unique<CRawProgram>(m_startSector, m_sectorCount, m_fileName, m_fileSectorOffset));
}

// ---- zero-out -------------------------------------------------------------------------------

CElemStoreBase& CElemStoreZeroOut::AddChild(const Lang::String&)
{
    return ElemStoreIgnore(m_ignored);
}

void CElemStoreZeroOut::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttribute(*this, kZeroOutAttributes, name, value);
}

void CElemStoreZeroOut::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitZeroOut(m_startSectorSet, m_sectorCountSet, false, depth);
}

void CElemStoreZeroOut::Build(CPhysicalPartition& partition) const
{
    // The count comes before the start sector, the reverse of CRawProgram. Both are stored as
    // text, so the compiler may not catch a swap.
    partition.m_zeroOuts.push_back(std::make_unique<CRawZeroOut>(m_sectorCount, m_startSector, m_label));
}

// ---- data -----------------------------------------------------------------------------------

CElemStoreBase& CElemStoreRaw::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChild(*this, kDataChildren, tag);
}

void CElemStoreRaw::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitData(m_inUse, depth);
    // Programs are visited before zero-outs, however the two kinds were mixed in the document;
    // within each kind the order is kept.
    for (const auto& program : m_programs) {
        program->Visit(visitor, depth + 1);
    }
    for (const auto& zeroOut : m_zeroOuts) {
        zeroOut->Visit(visitor, depth + 1);
    }
}

void CElemStoreRaw::Sort()
{
    for (const auto& program : m_programs) {
        program->Sort();
    }
    for (const auto& zeroOut : m_zeroOuts) {
        zeroOut->Sort();
    }
}

// Adds exactly one partition, even when both lists are empty. Zero-outs and programs go into
// separate lists of it, so running the zero-out loop first does not mix the two.
void CElemStoreRaw::Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const
{
    auto partition = std::make_unique<CPhysicalPartitionRaw>();
    for (const auto& zeroOut : m_zeroOuts) {
        zeroOut->Build(*partition);
    }
    for (const auto& program : m_programs) {
        // Tests the text and not m_fileNameSet, so a missing "filename" and an empty one are both
        // skipped: of three rows where the second has filename="", two are built. The row's own
        // Build does not check this, so the test has to stay with the caller.
        if (!program->m_fileName.empty()) {
            program->Build(*partition);
        }
    }
    plan.push_back(std::move(partition));
}
