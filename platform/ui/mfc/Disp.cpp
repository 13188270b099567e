// CWnd's side of hosted outside controls: creation into a slot and calls by dispatch id.
#include "ui/mfc/Wnd.h"

#include "ui/ControlHost.h"

#include "com/Activation.h"
#include "com/ComError.h"
#include "com/Ref.h"
#include "win32/text/SystemText.h"

#include <cstdarg>
#include <memory>
#include <vector>

namespace {

// The length comes from the BSTR itself, not from a search for a terminator. A null one reads as
// empty: SysStringLen gives 0 and the view starts at a literal.
CString textOf(BSTR text)
{
    return CString(afx::fromWide(std::u16string_view(text ? text : u"", SysStringLen(text))));
}

// Throws by pointer, so handlers catch COleDispatchException*. An empty description is replaced by
// the system's message for hr, which also serves a control that raised an exception without text.
[[noreturn]] void throwDispatch(HRESULT hr, CString description = CString(), WORD code = 0)
{
    if (description.IsEmpty()) {
        description = CString(afx::fromWide(platform::fromAnsi(_com_error(hr).ErrorMessage())));
    }
    throw new COleDispatchException(std::move(description), hr, code);
}

// The arguments of one call, the last first as Invoke takes them, owning the strings made
// for them.
class Arguments {
public:
    ~Arguments()
    {
        // Only strings passed by value are owned here. A type with VT_BYREF isn't equal to VT_BSTR
        // and is skipped, and object pointers are borrowed without AddRef, hence no Release.
        for (VARIANT& v : values) {
            if (v.vt == VT_BSTR) {
                SysFreeString(v.bstrVal);
            }
        }
    }

    // Reads the arguments that the codes name; false for an unknown code.
    bool read(const BYTE* codes, va_list list)
    {
        // va_arg checks no types: a code that doesn't match the argument passed misreads it and
        // those after it. Null or empty codes mean no arguments.
        for (const BYTE* code = codes; code && *code; ++code) {
            VARIANT v;
            VariantInit(&v);
            switch (*code) {
            case 0x02:
                v.vt = VT_I2;
                // Variadic calls promote short to int and float to double, so the promoted type is
                // read and then narrowed.
                v.iVal = static_cast<SHORT>(va_arg(list, int));
                break;
            case 0x03:
                v.vt = VT_I4;
                v.lVal = va_arg(list, LONG);
                break;
            case 0x04:
                v.vt = VT_R4;
                v.fltVal = static_cast<FLOAT>(va_arg(list, double));
                break;
            case 0x05:
                v.vt = VT_R8;
                v.dblVal = va_arg(list, double);
                break;
            case 0x08: {
                auto* text = va_arg(list, const OLECHAR*);
                v.vt = VT_BSTR;
                v.bstrVal = text ? SysAllocString(text) : nullptr;
                break;
            }
            case VT_BSTRA: {
                auto* text = va_arg(list, const char*);
                v.vt = VT_BSTR;
                if (text) {
                    std::u16string wide = platform::fromAnsi(text);
                    v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
                }
                break;
            }
            case 0x09:
                v.vt = VT_DISPATCH;
                v.pdispVal = va_arg(list, IDispatch*);
                break;
            case 0x0A:
                v.vt = VT_ERROR;
                v.scode = va_arg(list, SCODE);
                break;
            case 0x0B:
                v.vt = VT_BOOL;
                // Automation's true is -1, so a BOOL of 1 or 5 becomes VARIANT_TRUE.
                v.boolVal = va_arg(list, BOOL) ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case 0x0C: {
                auto* value = va_arg(list, const VARIANT*);
                v.vt = VT_VARIANT | VT_BYREF;
                v.pvarVal = const_cast<VARIANT*>(value);
                break;
            }
            case 0x0D:
                v.vt = VT_UNKNOWN;
                v.punkVal = va_arg(list, IUnknown*);
                break;
            case 0x42:
                // The control writes straight into the caller's variable, whose type must match
                // exactly: 0x4B takes a 16-bit VARIANT_BOOL*, not a BOOL*.
                v.vt = VT_I2 | VT_BYREF;
                v.piVal = va_arg(list, SHORT*);
                break;
            case 0x43:
                v.vt = VT_I4 | VT_BYREF;
                v.plVal = va_arg(list, LONG*);
                break;
            case 0x48:
                v.vt = VT_BSTR | VT_BYREF;
                v.pbstrVal = va_arg(list, BSTR*);
                break;
            case 0x49:
                v.vt = VT_DISPATCH | VT_BYREF;
                v.ppdispVal = va_arg(list, IDispatch**);
                break;
            case 0x4B:
                v.vt = VT_BOOL | VT_BYREF;
                v.pboolVal = va_arg(list, VARIANT_BOOL*);
                break;
            case 0x4D:
                v.vt = VT_UNKNOWN | VT_BYREF;
                v.ppunkVal = va_arg(list, IUnknown**);
                break;
            default: return false;
            }
            // Inserting at the front reverses the order: arguments 1, 2, 3 end up as 3, 2, 1.
            values.insert(values.begin(), v);
        }
        return true;
    }

    std::vector<VARIANT> values;
};

// Hands the call's result to the caller in the form asked for.
void giveResult(VARIANT& answer, VARTYPE type, void* result)
{
    // VariantCopy clears its target first, so the caller's VARIANT must be initialised. The copy
    // is independent of answer, which its holder still clears.
    if (type == VT_VARIANT) {
        HRESULT hr = VariantCopy(static_cast<VARIANT*>(result), &answer);
        if (FAILED(hr)) {
            throwDispatch(hr);
        }
        return;
    }
    // No conversion is tried: a control that answers VT_I2 where VT_I4 was asked for ends in
    // DISP_E_TYPEMISMATCH.
    if (answer.vt != type) {
        throwDispatch(DISP_E_TYPEMISMATCH);
    }
    switch (type) {
    case VT_I2: *static_cast<SHORT*>(result) = answer.iVal; break;
    case VT_I4: *static_cast<LONG*>(result) = answer.lVal; break;
    case VT_R4: *static_cast<FLOAT*>(result) = answer.fltVal; break;
    case VT_R8: *static_cast<DOUBLE*>(result) = answer.dblVal; break;
    // The caller's variable is a BOOL, not a VARIANT_BOOL, and gets 0 or 1.
    case VT_BOOL: *static_cast<BOOL*>(result) = answer.boolVal != VARIANT_FALSE; break;
    case VT_ERROR: *static_cast<SCODE*>(result) = answer.scode; break;
    case VT_BSTR: *static_cast<CString*>(result) = textOf(answer.bstrVal); break;
    case VT_UNKNOWN:
        *static_cast<IUnknown**>(result) = std::exchange(answer.punkVal, nullptr);
        // The caller now owns the reference; VT_EMPTY keeps the holder's VariantClear from
        // releasing it.
        answer.vt = VT_EMPTY;
        break;
    case VT_DISPATCH:
        *static_cast<IDispatch**>(result) = std::exchange(answer.pdispVal, nullptr);
        answer.vt = VT_EMPTY;
        break;
    default: throwDispatch(DISP_E_BADVARTYPE);
    }
}

// Clears the answer on the way out, also when giveResult throws.
struct VariantHolder {
    VARIANT value;
    VariantHolder() { VariantInit(&value); }
    ~VariantHolder() { VariantClear(&value); }
};

} // namespace

// Makes the control as a child of parent's window, then takes that window over by subclassing, so
// this object must have none yet. A request for persisted state is refused, while the licence key
// goes unused.
BOOL CWnd::CreateControl(REFCLSID clsid, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                         CFile* persist, BOOL storage, BSTR)
{
    if (m_hWnd || !parent || !parent->m_hWnd || persist || storage) {
        return FALSE;
    }
    HWND window = nullptr;
    if (FAILED(platform::ui::createControl(clsid, parent->m_hWnd, static_cast<int>(id), style, rect, nullptr, 0,
                                           &window))) {
        return FALSE;
    }
    // Without an attached object the new window would be left behind, so failure destroys it.
    if (!SubclassWindow(window)) {
        ::DestroyWindow(window);
        return FALSE;
    }
    if (windowName && *windowName) {
        SetWindowText(windowName);
    }
    return TRUE;
}

BOOL CWnd::CreateControl(LPCTSTR progId, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                         CFile* persist, BOOL storage, BSTR licenseKey)
{
    std::u16string name = afx::toWide(progId ? std::basic_string_view<TCHAR>(progId) : std::basic_string_view<TCHAR>());
    CLSID clsid{};
    // The text may be a class id in braces or a ProgID; the name is looked up only when it doesn't
    // parse as an id.
    if (FAILED(IIDFromString(name.c_str(), &clsid)) && FAILED(CLSIDFromProgID(name.c_str(), &clsid))) {
        return FALSE;
    }
    return CreateControl(clsid, windowName, style, rect, parent, id, persist, storage, licenseKey);
}

// The pointer is borrowed: the caller must not release it, and needs its own AddRef to keep it
// past the window's life.
IUnknown* CWnd::GetControlUnknown()
{
    Com::Ref<IUnknown> control;
    if (FAILED(platform::ui::controlOf(m_hWnd, COM_IID_OUT(&control)))) {
        return nullptr;
    }
    return control.get(); // the host keeps it while the window lives
}

// Failures leave as a thrown COleDispatchException, so a plain return means success. result must
// point to what giveResult writes for resultType, such as a LONG for VT_I4 or a CString for
// VT_BSTR.
void CWnd::InvokeHelper(DISPID id, WORD flags, VARTYPE resultType, void* result, const BYTE* paramInfo, ...)
{
    Com::Ref<IDispatch> control;
    HRESULT hr = platform::ui::controlOf(m_hWnd, COM_IID_OUT(&control));
    if (FAILED(hr)) {
        throwDispatch(hr);
    }
    Arguments arguments;
    va_list list;
    va_start(list, paramInfo);
    bool known = arguments.read(paramInfo, list);
    va_end(list);
    if (!known) {
        throwDispatch(DISP_E_BADVARTYPE);
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{arguments.values.data(), nullptr, static_cast<UINT>(arguments.values.size()), 0};
    // Automation wants a property's new value named DISPID_PROPERTYPUT. It is the last argument,
    // thus values[0]: for index 2 and value 7 the array is 7, 2 and the single name covers the 7.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    VariantHolder answer;
    EXCEPINFO exception{};
    UINT argumentError = 0;
    hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                         resultType == VT_EMPTY ? nullptr : &answer.value, &exception, &argumentError);
    if (hr == DISP_E_EXCEPTION) {
        // A control may put off filling in the texts, so they are fetched before being read.
        if (exception.pfnDeferredFillIn) {
            exception.pfnDeferredFillIn(&exception);
        }
        // The caller of Invoke owns these strings: the description is copied, then all three are
        // freed before the throw.
        CString description = textOf(exception.bstrDescription);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrHelpFile);
        // The control's own code wins; DISP_E_EXCEPTION remains only when scode and wCode are both
        // 0.
        HRESULT carried = exception.scode != 0   ? exception.scode
                          : exception.wCode != 0 ? _com_error::WCodeToHRESULT(exception.wCode)
                                                 : hr;
        throwDispatch(carried, std::move(description), exception.wCode);
    }
    if (FAILED(hr)) {
        throwDispatch(hr);
    }
    if (resultType != VT_EMPTY && result) {
        giveResult(answer.value, resultType, result);
    }
}
