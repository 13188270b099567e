// The mobile identification component (class TovikMobileIdent): holds the phone-model table
// that it builds when it is made, and serves it through ITovikMobileIdent: the record of a model
// id and ESN, the row count, copies of runs of records, and the flash programmers' descriptions
// and file names. Every object builds a table of its own.
//
// Readers of the table (lookups, the count, copies) hold its lock shared; Stop and the final
// release, which empty it, hold it exclusively, so a client's Stop never frees rows that another
// client's call is reading.
#pragma once

#include "MobileIdContainer.h"
#include "MobileIdentTables.h"
#include "RegistrationScriptIds.h"
#include "TovikComMtaComponent.h"

#include "com/ErrorInfo.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/Lock.h"

#include <string>

class CTovikMobileIdent
    : public CTovikComMtaComponent<CTovikMobileIdent, &CLSID_TovikMobileIdent, IDR_TOVIKMOBILEIDENT, accServer>,
      public ITovikMobileIdent,
      public ISupportErrorInfo,
      public CTovikMobileIdentTables {
public:
    BEGIN_COM_MAP(CTovikMobileIdent)
    COM_INTERFACE_ENTRY(ITovikMobileIdent)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    // Builds the table with the seven builders; a failing builder fails the creation with its
    // result and its text as the error information.
    HRESULT FinalConstruct();
    // Empties the table.
    void FinalRelease();

    // ITovikMobileIdent. Failures of the table answer E_FAIL with its text as the error
    // description and the class's ProgID as the source.
    HRESULT GetDeviceMobileId(ULONG extMobileId, ULONG Esn, ULONG copyFlags, MobileId* pID) override;
    HRESULT get_DeviceCount(ULONG* pVal) override;
    HRESULT CoBulkStructCopy(ULONG iStart, ULONG nEntries, MobileId* pIDs, ULONG* pnFetched, ULONG copyFlags) override;
    // The 87 descriptions in programmer order (null where a description is missing);
    // E_OUTOFMEMORY with an empty list when the array cannot be had.
    HRESULT GetFlashPrgDescList(StringVector* pList) override;
    // E_FAIL without error information for a number outside 0-86; *pFpName stays as it was.
    HRESULT GetFlashPrgName(ULONG fpEnum, BSTR* pFpName) override;

    // ITovikComponent: Start does nothing (the table is not rebuilt), Stop empties the table.
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) override;
    HRESULT get_Name(BSTR* pVal) override;

    // S_OK for ITovikMobileIdent only.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

private:
    platform::SharedLock m_tableLock;
    MobileIdContainer m_table ZELK_GUARDED_BY(m_tableLock);
};
