// The records of the server's interfaces and how each crosses between processes.
//
// A record crosses field by field (nothing relies on its size in memory). The blocks that a
// record points to come from the task allocator, one block per pointer: the callee allocates
// them, the caller frees them (FreeMobileId, FreeStringVector, or Codec<T>::destroy).
#pragma once

#include "com/rpc/Codec.h"

struct stEsnRangePair {
    ULONG esnLow;
    ULONG esnHigh;
};

struct stESNRangeList {
    ULONG nEntries;
    stEsnRangePair* pair; // nEntries pairs
};

struct stSPProperties {
    ULONG nEntries;
    ULONG* entries;
};

struct stDLProperties {
    ULONG nEntries;
    ULONG* entries;
};

struct stFlashDefine {
    ULONG devType;
    ULONG imgType;
    BSTR flashPrgName;
};

struct stDiagCmdDefine {
    BYTE cmdCode;
    BYTE subsysId;
    USHORT subsysCmdCode;
};

struct stBannedCmdList {
    ULONG nEntries;
    stDiagCmdDefine* entries;
};

// One phone model; each of the five parts is optional (null when absent).
struct MobileId {
    ULONG nID;
    BSTR Name;
    ULONG vekraType;
    ULONG form;
    stESNRangeList* pESN;
    stSPProperties* pSP;
    stDLProperties* pDL;
    stFlashDefine* pFlash;
    stBannedCmdList* pBanned;
};

struct StringVector {
    ULONG nEntries;
    BSTR* text; // nEntries strings
};

ZELK_RPC_RECORD(stEsnRangePair, Com::Rpc::Field<&stEsnRangePair::esnLow>, Com::Rpc::Field<&stEsnRangePair::esnHigh>);
ZELK_RPC_RECORD(stESNRangeList, Com::Rpc::Field<&stESNRangeList::nEntries>,
                Com::Rpc::CountedField<&stESNRangeList::pair, &stESNRangeList::nEntries>);
ZELK_RPC_RECORD(stSPProperties, Com::Rpc::Field<&stSPProperties::nEntries>,
                Com::Rpc::CountedField<&stSPProperties::entries, &stSPProperties::nEntries>);
ZELK_RPC_RECORD(stDLProperties, Com::Rpc::Field<&stDLProperties::nEntries>,
                Com::Rpc::CountedField<&stDLProperties::entries, &stDLProperties::nEntries>);
ZELK_RPC_RECORD(stFlashDefine, Com::Rpc::Field<&stFlashDefine::devType>, Com::Rpc::Field<&stFlashDefine::imgType>,
                Com::Rpc::Field<&stFlashDefine::flashPrgName>);
ZELK_RPC_RECORD(stDiagCmdDefine, Com::Rpc::Field<&stDiagCmdDefine::cmdCode>,
                Com::Rpc::Field<&stDiagCmdDefine::subsysId>, Com::Rpc::Field<&stDiagCmdDefine::subsysCmdCode>);
ZELK_RPC_RECORD(stBannedCmdList, Com::Rpc::Field<&stBannedCmdList::nEntries>,
                Com::Rpc::CountedField<&stBannedCmdList::entries, &stBannedCmdList::nEntries>);
ZELK_RPC_RECORD(MobileId, Com::Rpc::Field<&MobileId::nID>, Com::Rpc::Field<&MobileId::Name>,
                Com::Rpc::Field<&MobileId::vekraType>, Com::Rpc::Field<&MobileId::form>,
                Com::Rpc::Field<&MobileId::pESN>, Com::Rpc::Field<&MobileId::pSP>, Com::Rpc::Field<&MobileId::pDL>,
                Com::Rpc::Field<&MobileId::pFlash>, Com::Rpc::Field<&MobileId::pBanned>);
ZELK_RPC_RECORD(StringVector, Com::Rpc::Field<&StringVector::nEntries>,
                Com::Rpc::CountedField<&StringVector::text, &StringVector::nEntries>);

// Frees what a MobileId points to (its name and its five parts with their blocks) and zeroes it.
inline void FreeMobileId(MobileId& id) noexcept
{
    Com::Rpc::Codec<MobileId>::destroy(id);
    id = MobileId{};
}

// Frees the strings of a StringVector and their block, and zeroes it.
inline void FreeStringVector(StringVector& list) noexcept
{
    Com::Rpc::Codec<StringVector>::destroy(list);
    list = StringVector{};
}
