/*
 * Turns a patch document into CRawPatch objects held by a partition. While the tree is filled,
 * rule tables route each attribute and child tag to a member and set a presence flag beside the
 * value. Visit reports those flags, not the values, so completeness has to be checked before
 * BuildPatches hands the patches over.
 */
#include "ElemStoreRawPatches.h"

#include "ElemStoreValues.h"
#include "ElemStoreVisitorBase.h"
#include "PhysicalPartition.h"

namespace {

using Patch = CElemStoreRawPatch;

// "what" has a null flag, so its absence is not recorded and VisitPatch cannot report it.
const ElemStoreAttributeRule<Patch> kPatchAttributes[] = {
    {u"byte_offset", ElemStoreDecimal<&Patch::m_byteOffset, &Patch::m_byteOffsetSet>},
    {u"filename", ElemStoreText<&Patch::m_fileName, &Patch::m_fileNameSet>},
    {u"size_in_bytes", ElemStoreDecimal<&Patch::m_size, &Patch::m_sizeSet>},
    {u"start_sector", ElemStoreText<&Patch::m_startSector, &Patch::m_startSectorSet>},
    {u"value", ElemStoreText<&Patch::m_value, &Patch::m_valueSet>},
    {u"what", ElemStoreText<&Patch::m_what, nullptr>},
};

const ElemStoreChildRule<CElemStoreRawPatches> kPatchesChildren[] = {
    {u"patch", ElemStoreAppend<&CElemStoreRawPatches::m_patches>},
};

} // namespace

CElemStoreBase& CElemStoreRawPatch::AddChild(const Lang::String&)
{
    return ElemStoreIgnore(m_ignored);
}

void CElemStoreRawPatch::SetAttribute(const Lang::String& name, const Lang::String& value)
{
    ElemStoreSetAttribute(*this, kPatchAttributes, name, value);
}

void CElemStoreRawPatch::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitPatch(m_byteOffsetSet, m_fileNameSet, m_sizeSet, m_startSectorSet, m_valueSet, depth);
}

void CElemStoreRawPatch::Build(CPhysicalPartition& partition) const
{
    auto patch = std::make_unique<CRawPatch>(m_byteOffset, m_fileName, m_size, m_startSector, m_what, m_value);
    (m_fileName == u"DISK" ? partition.m_devicePatches : partition.m_filePatches).push_back(std::move(patch));
}

CElemStoreBase& CElemStoreRawPatches::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChild(*this, kPatchesChildren, tag);
}

void CElemStoreRawPatches::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    for (const auto& patch : m_patches) {
        patch->Visit(visitor, depth + 1);
    }
}

void CElemStoreRawPatches::Sort()
{
    for (const auto& patch : m_patches) {
        patch->Sort();
    }
}

void CElemStoreRawPatches::BuildPatches(CPhysicalPartition& partition) const
{
    for (const auto& patch : m_patches) {
        // This tests the text, not m_fileNameSet: a filename attribute that is present but empty
        // passes a check of the flags and is still skipped here.
        if (!patch->m_fileName.empty()) {
            patch->Build(partition);
        }
    }
}
