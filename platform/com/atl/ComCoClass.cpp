/*
 * Turns a failure into the calling thread's error information; if no error object can be created,
 * only the failure code goes back.
 */
#include "com/atl/ComCoClass.h"

#include "com/ErrorInfo.h"
#include "com/TaskMem.h"

HRESULT AtlReportError(REFCLSID clsid, LPCOLESTR description, REFIID iid, HRESULT hr)
{
    if (!FAILED(hr)) {
        hr = E_FAIL;
    }
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) {
        return hr;
    }
    LPOLESTR progId = nullptr;
    // A failed lookup leaves `progId` null, which selects the empty source below and is harmless
    // to CoTaskMemFree.
    ProgIDFromCLSID(clsid, &progId);
    OLECHAR empty[] = {0};
    create->SetGUID(iid);
    create->SetSource(progId != nullptr ? progId : empty);
    create->SetDescription(const_cast<LPOLESTR>(description != nullptr ? description : empty));
    CoTaskMemFree(progId);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(&info))) {
        // SetErrorInfo takes its own reference, so both local ones are released.
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return hr;
}
