/*
 * Turns each wrapper method into one InvokeHelper call that spells out the dispatch id, the kind
 * of call, the result type and the parameter types. A macro writes the two Create functions of
 * each wrapper, and small helpers cover calls that return nothing and take no argument or one
 * object. Ids count within one control's interface, so a number cannot be carried over between
 * classes: 4 is Refresh for the port configuration but SetObject for the client list. InvokeHelper
 * takes variable arguments, so the compiler does not check them against the parameter list.
 */
#include "TovikControls.h"

// Both functions end in CreateControl, where the class id alone picks the control; that is why the
// first one leaves its class name and create context unnamed and unused. The signatures must stay
// in step with those in DECLARE_TOVIK_CONTROL.
#define IMPLEMENT_TOVIK_CONTROL(theClass, clsid)                                                                       \
    IMPLEMENT_DYNCREATE(theClass, CWnd)                                                                                \
    BOOL theClass::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,           \
                          CCreateContext*)                                                                             \
    {                                                                                                                  \
        return CreateControl(clsid, windowName, style, rect, parent, id);                                              \
    }                                                                                                                  \
    BOOL theClass::Create(LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, CFile* persist,    \
                          BOOL storage, BSTR licenseKey)                                                               \
    {                                                                                                                  \
        return CreateControl(clsid, windowName, style, rect, parent, id, persist, storage, licenseKey);                \
    }

// Each class id must belong to the control whose dispatch ids the wrapper's methods use. A
// mixed-up pair still compiles and shows itself only when the control is made or called.
IMPLEMENT_TOVIK_CONTROL(CTovikClientList, CLSID_TovikClientList)
IMPLEMENT_TOVIK_CONTROL(CTovikPhoneList, CLSID_TovikPhoneList)
IMPLEMENT_TOVIK_CONTROL(CTovikPortConfigCtrl, CLSID_TovikPortConfigCtrl)
IMPLEMENT_TOVIK_CONTROL(CTovikObjectList, CLSID_TovikObjectList)
IMPLEMENT_TOVIK_CONTROL(CTovikServerCombo, CLSID_TovikServerCombo)
IMPLEMENT_TOVIK_CONTROL(CTovikServerButton, CLSID_TovikServerButton)
IMPLEMENT_TOVIK_CONTROL(CViewActiveLogs, CLSID_ViewActiveLogs)

namespace {

// The VTS_ macros are string literals with one type byte for each parameter, so they can fill a
// BYTE array, and the literal's closing zero ends the list.
const BYTE unknownParam[] = VTS_UNKNOWN;
const BYTE unknownPointerParam[] = VTS_PUNKNOWN;
const BYTE longParam[] = VTS_I4;

void method(CWnd& control, DISPID id)
{
    // VT_EMPTY with a null result pointer says that no return value is wanted; the null parameter
    // list says that no arguments follow.
    control.InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);
}

void methodWith(CWnd& control, DISPID id, IUnknown* object)
{
    control.InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr, unknownParam, object);
}

// The overload for objects that come back: an IUnknown** argument selects it, and the control
// writes through the pointer. By COM's rules the caller then owns a reference and releases it.
void methodWith(CWnd& control, DISPID id, IUnknown** object)
{
    control.InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr, unknownPointerParam, object);
}

} // namespace

// ---- CTovikClientList ----

void CTovikClientList::Initialize()
{
    method(*this, 1);
}

void CTovikClientList::Uninitialize()
{
    method(*this, 2);
}

void CTovikClientList::SetAgent(IUnknown* agent)
{
    methodWith(*this, 3, agent);
}

void CTovikClientList::SetObject(IUnknown* object)
{
    methodWith(*this, 4, object);
}

void CTovikClientList::HandleNotify()
{
    method(*this, 5);
}

void CTovikClientList::Refresh()
{
    method(*this, 6);
}

// ---- CTovikPhoneList ----

void CTovikPhoneList::Initialize()
{
    method(*this, 1);
}

void CTovikPhoneList::Uninitialize()
{
    method(*this, 2);
}

void CTovikPhoneList::SetAgent(IUnknown* agent)
{
    methodWith(*this, 3, agent);
}

void CTovikPhoneList::GetSelection(LONG* first, LONG* second)
{
    // The two adjacent literals join into one list of two LONG pointers, which must match the
    // number and order of the arguments after it.
    static const BYTE params[] = VTS_PI4 VTS_PI4;
    InvokeHelper(4, DISPATCH_METHOD, VT_EMPTY, nullptr, params, first, second);
}

LONG CTovikPhoneList::getColumn(DISPID id)
{
    // VT_I4 makes InvokeHelper write a 32-bit value through the result pointer, so the variable
    // has to be a LONG.
    LONG result = 0;
    InvokeHelper(id, DISPATCH_PROPERTYGET, VT_I4, &result, nullptr);
    return result;
}

void CTovikPhoneList::setColumn(DISPID id, LONG show)
{
    // A property's getter and setter share one id, and only the call kind tells them apart:
    // GetShowEsn reads property 9 and SetShowEsn(1) puts 1 into the same 9.
    InvokeHelper(id, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, longParam, show);
}

LONG CTovikPhoneList::GetShowPortId()
{
    return getColumn(5);
}

void CTovikPhoneList::SetShowPortId(LONG show)
{
    setColumn(5, show);
}

LONG CTovikPhoneList::GetShowPortLabel()
{
    return getColumn(6);
}

void CTovikPhoneList::SetShowPortLabel(LONG show)
{
    setColumn(6, show);
}

LONG CTovikPhoneList::GetShowStatus()
{
    return getColumn(7);
}

void CTovikPhoneList::SetShowStatus(LONG show)
{
    setColumn(7, show);
}

LONG CTovikPhoneList::GetShowMode()
{
    return getColumn(8);
}

void CTovikPhoneList::SetShowMode(LONG show)
{
    setColumn(8, show);
}

LONG CTovikPhoneList::GetShowEsn()
{
    return getColumn(9);
}

void CTovikPhoneList::SetShowEsn(LONG show)
{
    setColumn(9, show);
}

LONG CTovikPhoneList::GetShowModel()
{
    return getColumn(10);
}

void CTovikPhoneList::SetShowModel(LONG show)
{
    setColumn(10, show);
}

void CTovikPhoneList::GetSelectedPhone(IUnknown** phone)
{
    // An object comes out here, while SelectPhone passes one in; the argument's type alone picks
    // the matching parameter list.
    methodWith(*this, 11, phone);
}

void CTovikPhoneList::SelectPhone(IUnknown* phone)
{
    methodWith(*this, 12, phone);
}

void CTovikPhoneList::HandleNotify()
{
    method(*this, 13);
}

void CTovikPhoneList::Refresh()
{
    method(*this, 14);
}

LONG CTovikPhoneList::GetCount()
{
    LONG result = 0;
    // The count is a method of the control, not a property, so it cannot go through getColumn,
    // which asks with DISPATCH_PROPERTYGET.
    InvokeHelper(15, DISPATCH_METHOD, VT_I4, &result, nullptr);
    return result;
}

// ---- CTovikPortConfigCtrl ----

void CTovikPortConfigCtrl::Initialize()
{
    method(*this, 1);
}

void CTovikPortConfigCtrl::Uninitialize()
{
    method(*this, 2);
}

void CTovikPortConfigCtrl::SetServer(IUnknown* serverOrAgent)
{
    methodWith(*this, 3, serverOrAgent);
}

void CTovikPortConfigCtrl::Refresh()
{
    method(*this, 4);
}

// ---- CTovikObjectList ----

void CTovikObjectList::Initialize()
{
    method(*this, 1);
}

void CTovikObjectList::Uninitialize()
{
    method(*this, 2);
}

void CTovikObjectList::SetAgent(IUnknown* agent)
{
    methodWith(*this, 3, agent);
}

void CTovikObjectList::SetObject(IUnknown* object)
{
    methodWith(*this, 4, object);
}

void CTovikObjectList::GetSelectedObject(IUnknown** object)
{
    methodWith(*this, 5, object);
}

void CTovikObjectList::Refresh()
{
    method(*this, 6);
}

void CTovikObjectList::HandleNotify()
{
    method(*this, 7);
}

// ---- CTovikServerCombo ----

CString CTovikServerCombo::GetServerName()
{
    CString result;
    // For VT_BSTR InvokeHelper expects the result pointer to be a CString and assigns the text to
    // it; a plain BSTR variable here would be overwritten wrongly.
    InvokeHelper(1, DISPATCH_PROPERTYGET, VT_BSTR, &result, nullptr);
    return result;
}

void CTovikServerCombo::SetServerName(LPCTSTR name)
{
    static const BYTE params[] = VTS_BSTR;
    // VTS_BSTR takes an LPCTSTR and makes a BSTR for the length of the call, so the caller keeps
    // its own string.
    InvokeHelper(1, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, name);
}

LONG CTovikServerCombo::GetHeight()
{
    LONG result = 0;
    InvokeHelper(2, DISPATCH_PROPERTYGET, VT_I4, &result, nullptr);
    return result;
}

// ---- CViewActiveLogs ----

SCODE CViewActiveLogs::SetAgent(IUnknown* agent)
{
    // VT_ERROR stores the status code that the method returns as its value. A caller therefore
    // meets failure in two forms: a failing code in this result, or an exception when the dispatch
    // call itself fails.
    SCODE result = S_OK;
    InvokeHelper(1, DISPATCH_METHOD, VT_ERROR, &result, unknownParam, agent);
    return result;
}

SCODE CViewActiveLogs::Start()
{
    SCODE result = S_OK;
    InvokeHelper(2, DISPATCH_METHOD, VT_ERROR, &result, nullptr);
    return result;
}

SCODE CViewActiveLogs::Stop()
{
    SCODE result = S_OK;
    InvokeHelper(3, DISPATCH_METHOD, VT_ERROR, &result, nullptr);
    return result;
}

void CViewActiveLogs::AboutBox()
{
    // A standard id with a negative value, so it cannot collide with the control's own ids, which
    // count up from 1.
    method(*this, DISPID_ABOUTBOX);
}
