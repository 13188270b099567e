#include "ui/mfc/Afx.h"

#include "ui/Input.h"
#include "win32/Resources.h"
#include "win32/SystemText.h"

#include <algorithm>

namespace afx {

TString fromWide(std::u16string_view text)
{
#if ZELK_WIDE_STRING
    return TString(text);
#else
    return platform::toAnsi(text);
#endif
}

std::u16string toWide(std::basic_string_view<TCHAR> text)
{
#if ZELK_WIDE_STRING
    return std::u16string(text);
#else
    return platform::fromAnsi(text);
#endif
}

} // namespace afx

BOOL CString::LoadString(UINT id)
{
    LPCWSTR found = nullptr;
    int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&found), 0);
    if (length <= 0) {
        return FALSE;
    }
    text = afx::fromWide(std::u16string_view(found, static_cast<size_t>(length)));
    return TRUE;
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    for (const CRuntimeClass* type = this; type; type = type->m_pfnGetBaseClass ? type->m_pfnGetBaseClass() : nullptr) {
        if (type == base) {
            return TRUE;
        }
    }
    return FALSE;
}

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};

const CRuntimeClass* CObject::GetThisClass()
{
    return &classCObject;
}

const CRuntimeClass* CObject::GetRuntimeClass() const
{
    return &classCObject;
}

BOOL CException::GetErrorMessage(LPTSTR text, UINT size, UINT* helpContext) const
{
    if (helpContext) {
        *helpContext = 0;
    }
    if (text && size > 0) {
        text[0] = 0;
    }
    return FALSE;
}

int CException::ReportError(UINT type, UINT messageId) const
{
    TCHAR text[1024];
    CString shown;
    if (GetErrorMessage(text, 1024)) {
        shown = text;
    } else if (messageId == 0 || !shown.LoadString(messageId)) {
        shown = _T("An unsupported operation was attempted.");
    }
    std::u16string wide = afx::toWide(shown.str());
    return MessageBoxW(GetActiveWindow(), wide.c_str(), nullptr, type);
}

BOOL COleDispatchException::GetErrorMessage(LPTSTR text, UINT size, UINT* helpContext) const
{
    if (helpContext) {
        *helpContext = 0;
    }
    if (!text || size == 0) {
        return FALSE;
    }
    size_t count = std::min(static_cast<size_t>(m_strDescription.GetLength()), static_cast<size_t>(size - 1));
    std::copy_n(static_cast<LPCTSTR>(m_strDescription), count, text);
    text[count] = 0;
    return TRUE;
}

void AfxThrowUserException()
{
    throw new CUserException;
}

void AfxThrowOleDispatchException(WORD code, LPCTSTR description, UINT)
{
    throw new COleDispatchException(CString(description), E_FAIL, code);
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::findEntry(UINT message, UINT code, UINT id) const
{
    bool byId = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry) {
            if (entry->nMessage != message) {
                continue;
            }
            if (!byId || (entry->nCode == code && id >= entry->nID && id <= entry->nLastID)) {
                return entry;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT message, UINT id, UINT code, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const AFX_MSGMAP_ENTRY* entry = findEntry(message, code, id);
    if (!entry) {
        return FALSE;
    }
    LRESULT ignored = 0;
    return entry->pfn(this, message, wParam, lParam, result ? result : &ignored);
}

const AFX_EVENTSINKMAP* CCmdTarget::GetThisEventSinkMap()
{
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {{0, 0, nullptr}};
    static const AFX_EVENTSINKMAP map = {nullptr, entries};
    return &map;
}

BOOL CCmdTarget::OnEvent(UINT controlId, DISPID dispid, DISPPARAMS* params)
{
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* entry = map->lpEntries; entry->nCtlID != 0; ++entry) {
            if (entry->nCtlID == controlId && entry->dispid == dispid) {
                return entry->pfn(this, params);
            }
        }
    }
    return FALSE;
}

const AFX_INTERFACEMAP* CCmdTarget::GetThisInterfaceMap()
{
    static const AFX_INTERFACEMAP_ENTRY entries[] = {{nullptr, nullptr}};
    static const AFX_INTERFACEMAP map = {nullptr, entries};
    return &map;
}

LPUNKNOWN CCmdTarget::GetInterface(const void* iid)
{
    if (!iid) {
        return nullptr;
    }
    const IID& wanted = *static_cast<const IID*>(iid);
    bool identity = wanted == IID_IUnknown;
    for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_INTERFACEMAP_ENTRY* entry = map->pEntry; entry->piid; ++entry) {
            if (identity || *entry->piid == wanted) {
                return entry->pfnGetInterface(this);
            }
        }
    }
    return nullptr;
}

DWORD CCmdTarget::InternalAddRef()
{
    return static_cast<DWORD>(++m_dwRef);
}

DWORD CCmdTarget::InternalRelease()
{
    LONG left = --m_dwRef;
    if (left == 0) {
        OnFinalRelease();
    }
    return static_cast<DWORD>(left);
}

DWORD CCmdTarget::InternalQueryInterface(const void* iid, LPVOID* object)
{
    if (!object) {
        return static_cast<DWORD>(E_POINTER);
    }
    LPUNKNOWN found = GetInterface(iid);
    *object = found;
    if (!found) {
        return static_cast<DWORD>(E_NOINTERFACE);
    }
    InternalAddRef();
    return static_cast<DWORD>(S_OK);
}
