// Calls to hosted outside controls and their events: the argument type codes of
// CWnd::InvokeHelper (VTS_*) and event sink maps.
//
// InvokeHelper's argument codes form a text, one code per argument, for the arguments given
// after it; strings are the build's text (narrow Windows-1252 text is converted to and from
// BSTRs).
//
//     static const BYTE params[] = VTS_PI4 VTS_PI4;
//     InvokeHelper(4, DISPATCH_METHOD, VT_EMPTY, nullptr, params, &first, &second);
//
// An event sink map binds a control's event (control id and dispatch id) to a handler whose
// parameters take the event's arguments in order: LPCTSTR for a string, short and LONG for
// 16- and 32-bit integers, IUnknown* and IDispatch* for objects, and pointers to each of
// these (BSTR* for a string) for arguments passed by reference. A handler answers void, or
// BOOL to say whether it took the event.
//
//     BEGIN_EVENTSINK_MAP(CMainDlg, CDialog)
//         ON_EVENT(CMainDlg, 1021, 1, OnServerSelected, VTS_BSTR)
//     END_EVENTSINK_MAP()
#pragma once

#include "ui/mfc/Afx.h"

#include <tuple>
#include <type_traits>
#include <utility>

#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_WBSTR "\x08" // an LPCOLESTR
#define VTS_DISPATCH "\x09"
#define VTS_SCODE "\x0A"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C" // a const VARIANT*
#define VTS_UNKNOWN "\x0D"
#if ZELK_WIDE_STRING
#define VTS_BSTR VTS_WBSTR
#else
#define VTS_BSTR "\x0E" // an LPCSTR
#endif
#define VTS_PI2 "\x42"
#define VTS_PI4 "\x43"
#define VTS_PBSTR "\x48" // a BSTR*
#define VTS_PDISPATCH "\x49"
#define VTS_PBOOL "\x4B"
#define VTS_PUNKNOWN "\x4D"
#define VTS_NONE ""

// The code of a narrow string argument (VTS_BSTR of the narrow build).
constexpr VARTYPE VT_BSTRA = 14;

namespace afx {

// An event argument read from its VARIANT into the handler's parameter type.
template<class T>
struct EventArgument;

template<>
struct EventArgument<LPCTSTR> {
    TString text;
    bool read(const VARIANT& v)
    {
        if (v.vt != VT_BSTR) {
            return false;
        }
        text = fromWide(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
        return true;
    }
    LPCTSTR get() const { return text.c_str(); }
};

// Values and references of one VARIANT member.
template<class T, VARTYPE type, T VARIANT::*member>
struct VariantMember {
    T value{};
    bool read(const VARIANT& v)
    {
        if (v.vt != type) {
            return false;
        }
        value = v.*member;
        return true;
    }
    T get() const { return value; }
};

template<>
struct EventArgument<SHORT> : VariantMember<SHORT, VT_I2, &VARIANT::iVal> {};
template<>
struct EventArgument<LONG> : VariantMember<LONG, VT_I4, &VARIANT::lVal> {};
template<>
struct EventArgument<IUnknown*> : VariantMember<IUnknown*, VT_UNKNOWN, &VARIANT::punkVal> {};
template<>
struct EventArgument<IDispatch*> : VariantMember<IDispatch*, VT_DISPATCH, &VARIANT::pdispVal> {};
template<>
struct EventArgument<SHORT*> : VariantMember<SHORT*, VT_I2 | VT_BYREF, &VARIANT::piVal> {};
template<>
struct EventArgument<LONG*> : VariantMember<LONG*, VT_I4 | VT_BYREF, &VARIANT::plVal> {};
template<>
struct EventArgument<BSTR*> : VariantMember<BSTR*, VT_BSTR | VT_BYREF, &VARIANT::pbstrVal> {};
template<>
struct EventArgument<IUnknown**> : VariantMember<IUnknown**, VT_UNKNOWN | VT_BYREF, &VARIANT::ppunkVal> {};
template<>
struct EventArgument<IDispatch**> : VariantMember<IDispatch**, VT_DISPATCH | VT_BYREF, &VARIANT::ppdispVal> {};

template<class Class, class Result, class... Args>
constexpr size_t handlerArity(Result (Class::*)(Args...))
{
    return sizeof...(Args);
}

// Calls the handler with the event's arguments (the last one first in params), when each
// has the handler's type.
template<class Class, class Result, class... Args>
BOOL callEventHandler(Class* self, Result (Class::*handler)(Args...), DISPPARAMS* params)
{
    if (!params || params->cArgs != sizeof...(Args) || params->cNamedArgs != 0) {
        return FALSE;
    }
    std::tuple<EventArgument<std::remove_cv_t<Args>>...> arguments;
    bool fits = [&]<size_t... i>(std::index_sequence<i...>) {
        return (std::get<i>(arguments).read(params->rgvarg[params->cArgs - 1 - i]) && ...);
    }(std::index_sequence_for<Args...>{});
    if (!fits) {
        return FALSE;
    }
    return std::apply(
        [&](auto&... argument) -> BOOL {
            if constexpr (std::is_void_v<Result>) {
                (self->*handler)(argument.get()...);
                return TRUE;
            } else {
                return (self->*handler)(argument.get()...) ? TRUE : FALSE;
            }
        },
        arguments);
}

} // namespace afx

#define DECLARE_EVENTSINK_MAP()                                                                                        \
public:                                                                                                                \
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();                                                              \
    const AFX_EVENTSINKMAP* GetEventSinkMap() const override                                                           \
    {                                                                                                                  \
        return GetThisEventSinkMap();                                                                                  \
    }

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                                                       \
    const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap()                                                            \
    {                                                                                                                  \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_EVENTSINKMAP_ENTRY entries[] = {
// The argument codes must name as many arguments as the handler takes.
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                                                          \
    {(id), (dispid), [](CCmdTarget* target, DISPPARAMS* params) -> BOOL {                                              \
         static_assert(::afx::handlerArity(&theClass::pfnHandler) == sizeof(vtsParams) - 1,                            \
                       "the event's argument codes and the handler's parameters differ");                              \
         return ::afx::callEventHandler(static_cast<theClass*>(target), &theClass::pfnHandler, params);                \
     }},

#define END_EVENTSINK_MAP()                                                                                            \
    {                                                                                                                  \
        0, 0, nullptr                                                                                                  \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_EVENTSINKMAP map = {&TheBaseClass::GetThisEventSinkMap, entries};                                 \
    return &map;                                                                                                       \
    }
