// One row of the phone-model table: a model id with its display name, chip family and form,
// and its five parts (ESN ranges, SP and DL property sets, flash define, banned commands),
// each of which exports itself as a record for clients.
#pragma once

#include "BannedCmd.h"
#include "ESNRangeList.h"
#include "FlashDefine.h"
#include "PropSet.h"
#include "contract/Records.h"

#include "Mem/SharedPointer.h"
#include "win32/Types.h"

#include <cstdint>
#include <memory>

class CMobileId {
public:
    // Takes over the five heap objects (also when it throws). The list goes into a shared
    // pointer of its own.
    CMobileId(uint32_t nID, uint32_t nameId, uint32_t vekraType, uint32_t form, CESNRangeList* esnList,
              CSPPropSet* spSet, CDLPropSet* dlSet, CFlashDefine* flashDefine, CBannedCmdSet* bannedCmds);
    // Destroys the banned commands, the flash define, the DL set and the SP set in this order,
    // then releases the list (the members are declared in the reverse order).
    virtual ~CMobileId() = default;
    CMobileId(const CMobileId&) = delete;
    CMobileId& operator=(const CMobileId&) = delete;

    // Whether the row's list holds the ESN; a row without a list throws
    // Lang::NullPointerException.
    bool containsEsn(uint32_t esn) const { return m_esnList->contains(esn); }

    // The parts as records from the task allocator; null for a part that is empty or missing,
    // or when the allocator is exhausted.
    stESNRangeList* exportEsnList() const;
    stSPProperties* exportSpProperties() const;
    stDLProperties* exportDlProperties() const;
    stBannedCmdList* exportBannedCmds() const;
    // The flash define with the row's chip family and the file name from the module's string
    // table; throws CExcpMobileIdContainer when the combination has no programmer.
    stFlashDefine* exportFlashDefine(HINSTANCE module) const;

    const Mem::SharedPointer<CESNRangeList>& esnList() const { return m_esnList; }
    const CSPPropSet* spSet() const { return m_spSet.get(); }
    const CDLPropSet* dlSet() const { return m_dlSet.get(); }
    const CFlashDefine* flashDefine() const { return m_flashDefine.get(); }
    const CBannedCmdSet* bannedCmds() const { return m_bannedCmds.get(); }

    const uint32_t nID;
    const uint32_t nameId;
    const uint32_t vekraType;
    const uint32_t form;

private:
    Mem::SharedPointer<CESNRangeList> m_esnList;
    std::unique_ptr<CSPPropSet> m_spSet;
    std::unique_ptr<CDLPropSet> m_dlSet;
    std::unique_ptr<CFlashDefine> m_flashDefine;
    std::unique_ptr<CBannedCmdSet> m_bannedCmds;
};
