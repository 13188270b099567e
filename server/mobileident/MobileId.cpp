/*
 * Builds a model row from heap-allocated parts and turns each part into a client record on
 * request. Construction hands the list to its shared pointer first, because that step can throw,
 * and wraps the other four parts in unique pointers afterwards. An export answers null for a
 * missing part, and only the flash define also needs the row's chip family and a module.
 */
#include "MobileId.h"

namespace {

// The list in a shared pointer of its own; when that fails, the other parts handed over are
// deleted too, so a failed construction leaks nothing.
Mem::SharedPointer<CESNRangeList> adoptList(CESNRangeList* esnList, CSPPropSet* spSet, CDLPropSet* dlSet,
                                            CFlashDefine* flashDefine, CBannedCmdSet* bannedCmds)
{
    try {
        return Mem::SharedPointer<CESNRangeList>(esnList);
    } catch (...) {
        delete bannedCmds;
        delete flashDefine;
        delete dlSet;
        delete spSet;
        throw;
    }
}

template<class Part>
auto exportOf(const std::unique_ptr<Part>& part)
{
    return part ? part->exportRecord() : nullptr;
}

} // namespace

// Members are initialised in declaration order, so adoptList runs while the other four pointers
// are still unowned. Declaring m_esnList after them would delete those parts twice on failure.
CMobileId::CMobileId(uint32_t nID, uint32_t nameId, uint32_t vekraType, uint32_t form, CESNRangeList* esnList,
                     CSPPropSet* spSet, CDLPropSet* dlSet, CFlashDefine* flashDefine, CBannedCmdSet* bannedCmds)
    : nID(nID),
      nameId(nameId),
      vekraType(vekraType),
      form(form),
      m_esnList(adoptList(esnList, spSet, dlSet, flashDefine, bannedCmds)),
      m_spSet(spSet),
      m_dlSet(dlSet),
      m_flashDefine(flashDefine),
      m_bannedCmds(bannedCmds)
{}

stESNRangeList* CMobileId::exportEsnList() const
{
    return m_esnList ? m_esnList->exportRecord() : nullptr;
}

stSPProperties* CMobileId::exportSpProperties() const
{
    return exportOf(m_spSet);
}

stDLProperties* CMobileId::exportDlProperties() const
{
    return exportOf(m_dlSet);
}

stBannedCmdList* CMobileId::exportBannedCmds() const
{
    return exportOf(m_bannedCmds);
}

stFlashDefine* CMobileId::exportFlashDefine(HINSTANCE module) const
{
    return m_flashDefine ? m_flashDefine->exportRecord(vekraType, module) : nullptr;
}
