// The phone-model table: rows in the order the builders add them (non-decreasing model id),
// with an index of the first row of each model id, searched by model id and ESN.
//
// The container has no lock. It is filled while its component is constructed and only read
// afterwards; clear() must not overlap any reader, which the component ensures.
#pragma once

#include "MobileId.h"
#include "contract/Records.h"

#include "Mem/SharedPointer.h"

#include <cstdint>
#include <vector>

class MobileIdContainer {
public:
    MobileIdContainer() = default;
    MobileIdContainer(const MobileIdContainer&) = delete;
    MobileIdContainer& operator=(const MobileIdContainer&) = delete;
    virtual ~MobileIdContainer() = default;

    // Appends a row. A row whose model id is smaller than the last row's throws
    // CExcpMobileIdContainer (MobileIdContainer, 60) and changes nothing.
    void add(const Mem::SharedPointer<CMobileId>& row);

    uint32_t rowCount() const { return m_rowCount; }
    int32_t distinctCount() const { return m_distinctCount; }

    // The row at a position; a position outside 0 to rowCount() - 1 (compared signed) throws
    // (MobileIdContainer, 108).
    const CMobileId& get(int32_t position) const;

    // The position of the first row of model id `nID` whose ranges hold `esn`. Throws
    // (MobileIdContainer, 196) for an empty table, 191 for an unknown model id, 187 when no
    // row of the id covers the ESN.
    int32_t find(uint32_t nID, uint32_t esn) const;

    // Fills up to `nEntries` records of `pIDs` from the rows at `iStart` on, with the parts that
    // `copyFlags` names (1 ESN ranges, 2 SP, 4 DL, 8 flash define, 16 banned commands). Stores
    // the count written in `pnFetched` (when not null) and answers 0 when it is `nEntries`,
    // else 1. An exception from a part ends the copy: the records written stay, `pnFetched`
    // is not written.
    int32_t exportRange(uint32_t iStart, uint32_t nEntries, MobileId* pIDs, uint32_t* pnFetched,
                        uint32_t copyFlags) const;

    // Releases every row.
    void clear();

private:
    std::vector<int32_t> m_keyIndex;
    int32_t m_distinctCount = 0;
    std::vector<Mem::SharedPointer<CMobileId>> m_rows;
    uint32_t m_rowCount = 0;
};

// The record parts the copy flags name.
namespace MobileIdCopy {
constexpr uint32_t esnRanges = 1;
constexpr uint32_t spProperties = 2;
constexpr uint32_t dlProperties = 4;
constexpr uint32_t flashDefine = 8;
constexpr uint32_t bannedCmds = 16;
constexpr uint32_t all = 31;

// Stores the parts of `row` that the flags name into the record, in the order ESN ranges, SP,
// DL, flash define (file name from the module's strings), banned commands; a part whose flag is
// clear is null. An exception from the flash define leaves the parts stored before it.
void fillParts(MobileId& record, const CMobileId& row, uint32_t copyFlags, HINSTANCE module);
} // namespace MobileIdCopy
