// The records through which rows reach clients.
// TEMPORARY stand-in until the contract's records are merged.
#pragma once

#include "com/Bstr.h"

#include <cstdint>

// Flat structures in which a MobileId points to one header per part, and each list header pairs
// nEntries with a pointer to its elements.
struct stEsnRangePair {
    uint32_t esnLow;
    uint32_t esnHigh;
};
struct stESNRangeList {
    uint32_t nEntries;
    stEsnRangePair* pair;
};
struct stSPProperties {
    uint32_t nEntries;
    uint32_t* entries;
};
struct stDLProperties {
    uint32_t nEntries;
    uint32_t* entries;
};
struct stFlashDefine {
    uint32_t devType;
    uint32_t imgType;
    BSTR flashPrgName;
};
struct stDiagCmdDefine {
    uint8_t cmdCode;
    uint8_t subsysId;
    uint16_t subsysCmdCode;
};
struct stBannedCmdList {
    uint32_t nEntries;
    stDiagCmdDefine* entries;
};
// A null part pointer can mean that the part was not asked for, is empty or could not be
// allocated; the record does not tell which.
struct MobileId {
    uint32_t nID;
    BSTR Name;
    uint32_t vekraType;
    uint32_t form;
    stESNRangeList* pESN;
    stSPProperties* pSP;
    stDLProperties* pDL;
    stFlashDefine* pFlash;
    stBannedCmdList* pBanned;
};
