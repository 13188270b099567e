/*
 * Serves the phone-model table as a COM object. FinalConstruct fills the table, queries read it
 * under a shared guard, and Stop and FinalRelease empty it under the full lock, so no query meets
 * a table being cleared. Table lookups and bulk copies run inside reportingFailures, which turns
 * exceptions into E_FAIL with error information. The flash programmer methods work from static
 * lookups and string resources and take no lock.
 */
#include "TovikMobileIdent.h"

#include "ExcpMobileIdContainer.h"

#include "com/TaskMem.h"
#include "win32/modules/Resources.h"
#include "win32/text/SystemText.h"

namespace {

// Sets the thread's error information for a failure of the table (an empty text for any other
// failure) and answers `hr`.
HRESULT reportError(const std::string& text, HRESULT hr = E_FAIL)
{
    std::u16string description = platform::fromAnsi(text);
    return AtlReportError(CLSID_TovikMobileIdent, description.c_str(), IID_ITovikMobileIdent, hr);
}

// The call's result; a failure of the table or any other exception is reported as error
// information and answers E_FAIL.
template<class Call>
HRESULT reportingFailures(Call&& call)
{
    try {
        // A guard taken inside the call is released by unwinding before a handler runs, so errors
        // are reported without the table lock.
        return call();
    } catch (const CExcpMobileIdContainer& e) {
        return reportError(e.text());
    } catch (...) {
        return reportError({});
    }
}

// String `id` of the server read in full, or null when it is absent.
BSTR wideString(UINT id)
{
    auto text = platform::resources::findString(nullptr, id);
    return text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
}

} // namespace

HRESULT CTovikMobileIdent::FinalConstruct()
{
    std::string text;
    HRESULT hr;
    {
        // The inner scope drops the lock before a failure is reported.
        platform::LockGuard lock(m_tableLock);
        hr = BuildTables(m_table, text);
    }
    return FAILED(hr) ? reportError(text, hr) : S_OK;
}

void CTovikMobileIdent::FinalRelease()
{
    platform::LockGuard lock(m_tableLock);
    m_table.clear();
}

HRESULT CTovikMobileIdent::GetDeviceMobileId(ULONG extMobileId, ULONG Esn, ULONG copyFlags, MobileId* pID)
{
    if (pID == nullptr) {
        return E_POINTER;
    }
    *pID = MobileId{};
    // The record was cleared beforehand, so an unknown model id or an uncovered ESN leaves it with
    // zeros and null pointers.
    return reportingFailures([&] {
        platform::SharedGuard lock(m_tableLock);
        // The reference points at a row owned by the table, so the guard must last until the final
        // part is copied.
        const CMobileId& row = m_table.get(m_table.find(extMobileId, Esn));
        pID->nID = row.nID;
        pID->Name = wideString(row.nameId);
        if (pID->Name == nullptr) {
            // An absent string becomes an empty name, so the client gets null only when this
            // allocation fails too.
            pID->Name = SysAllocString(u"");
        }
        pID->vekraType = row.vekraType;
        pID->form = row.form;
        MobileIdCopy::fillParts(*pID, row, copyFlags, nullptr);
        return S_OK;
    });
}

HRESULT CTovikMobileIdent::get_DeviceCount(ULONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    platform::SharedGuard lock(m_tableLock);
    *pVal = m_table.rowCount();
    return S_OK;
}

HRESULT CTovikMobileIdent::CoBulkStructCopy(ULONG iStart, ULONG nEntries, MobileId* pIDs, ULONG* pnFetched,
                                            ULONG copyFlags)
{
    if (pIDs == nullptr) {
        return E_POINTER;
    }
    return reportingFailures([&] {
        platform::SharedGuard lock(m_tableLock);
        // S_FALSE marks a copy shorter than asked and still passes SUCCEEDED; a client has to
        // compare with S_OK or read pnFetched to notice the end of the table.
        return m_table.exportRange(iStart, nEntries, pIDs, pnFetched, copyFlags) == 0 ? S_OK : S_FALSE;
    });
}

HRESULT CTovikMobileIdent::GetFlashPrgDescList(StringVector* pList)
{
    if (pList == nullptr) {
        return E_POINTER;
    }
    auto* texts = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR) * CFlashPrgId::programmerCount));
    if (texts == nullptr) {
        pList->nEntries = 0;
        pList->text = nullptr;
        return E_OUTOFMEMORY;
    }
    // Declared outside the try so that the handler knows how many entries were written; those
    // beyond it are uninitialised and must not be freed.
    int32_t filled = 0;
    try {
        for (; filled < CFlashPrgId::programmerCount; ++filled) {
            texts[filled] = wideString(CFlashPrgId::programmerDescId(filled));
        }
    } catch (...) {
        // Nothing of a failed list reaches the caller.
        for (int32_t i = 0; i < filled; ++i) {
            // An entry is null when its string was absent, which SysFreeString accepts.
            SysFreeString(texts[i]);
        }
        CoTaskMemFree(texts);
        pList->nEntries = 0;
        pList->text = nullptr;
        return E_FAIL;
    }
    pList->nEntries = static_cast<ULONG>(CFlashPrgId::programmerCount);
    pList->text = texts;
    return S_OK;
}

HRESULT CTovikMobileIdent::GetFlashPrgName(ULONG fpEnum, BSTR* pFpName)
{
    if (pFpName == nullptr) {
        return E_POINTER;
    }
    // Compared while still unsigned, so a value such as 0x80000000 is refused here and cannot turn
    // negative in the cast below.
    if (fpEnum >= static_cast<ULONG>(CFlashPrgId::programmerCount)) {
        return E_FAIL;
    }
    try {
        *pFpName = wideString(CFlashPrgId::programmerNameId(static_cast<int32_t>(fpEnum)));
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CTovikMobileIdent::Start()
{
    return S_OK;
}

// Afterwards the device count is 0 and lookups answer E_FAIL; Start does not fill the table again.
HRESULT CTovikMobileIdent::Stop()
{
    platform::LockGuard lock(m_tableLock);
    m_table.clear();
    return S_OK;
}

HRESULT CTovikMobileIdent::TimerProcedure(SHORT, LONG)
{
    return E_NOTIMPL;
}

HRESULT CTovikMobileIdent::get_Name(BSTR* pVal)
{
    return AnswerComponentName(u"TovikMobileIdent", pVal);
}

HRESULT CTovikMobileIdent::InterfaceSupportsErrorInfo(REFIID iid)
{
    // S_OK tells COM clients that error information set by reportError applies to this interface.
    return iid == IID_ITovikMobileIdent ? S_OK : S_FALSE;
}
