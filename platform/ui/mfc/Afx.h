// The framework's foundation: the text type of the build (TCHAR: char in the narrow build,
// char16_t with ZELK_WIDE_STRING), CString, CObject with run-time classes and dynamic
// creation, the framework's exception family, and CCmdTarget with its message maps.
//
// A message map is a static table per class, chained to its base's table; lookups walk the
// chain from the most derived class, so a class's entry hides its base's.
//
//     BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
//         ON_COMMAND(32801, OnStart)
//         ON_COMMAND_RANGE(32800, 32900, OnTool)
//         ON_NOTIFY(NM_CLICK, 1022, OnListClick)
//         ON_WM_TIMER()
//     END_MESSAGE_MAP()
#pragma once

#include "ui/MessageBox.h"

#include "com/Dispatch.h"
#include "com/HResult.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#if ZELK_WIDE_STRING
using TCHAR = char16_t;
#define _T(text) u##text
#else
using TCHAR = char;
#define _T(text) text
#endif
using LPTSTR = TCHAR*;
using LPCTSTR = const TCHAR*;

namespace afx {
using TString = std::basic_string<TCHAR>;
// Between the build's text and the two forms of the calls.
TString fromWide(std::u16string_view text);
std::u16string toWide(std::basic_string_view<TCHAR> text);
} // namespace afx

// ---- CString ----
class CString {
public:
    CString() = default;
    CString(LPCTSTR text) : text(text ? text : _T("")) {}
    CString(TCHAR c, int count = 1) : text(static_cast<size_t>(count > 0 ? count : 0), c) {}
    CString(std::basic_string_view<TCHAR> text) : text(text) {}

    operator LPCTSTR() const { return text.c_str(); }
    int GetLength() const { return static_cast<int>(text.size()); }
    bool IsEmpty() const { return text.empty(); }
    void Empty() { text.clear(); }
    TCHAR GetAt(int index) const { return text.at(static_cast<size_t>(index)); }
    TCHAR operator[](int index) const { return GetAt(index); }

    CString& operator=(LPCTSTR other)
    {
        text = other ? other : _T("");
        return *this;
    }
    CString& operator+=(const CString& other)
    {
        text += other.text;
        return *this;
    }
    CString& operator+=(LPCTSTR other)
    {
        text += other ? other : _T("");
        return *this;
    }
    CString& operator+=(TCHAR c)
    {
        text += c;
        return *this;
    }
    friend CString operator+(CString left, const CString& right) { return left += right; }
    friend CString operator+(CString left, LPCTSTR right) { return left += right; }
    friend CString operator+(LPCTSTR left, const CString& right) { return CString(left) += right; }
    friend bool operator==(const CString& left, const CString& right) { return left.text == right.text; }
    friend bool operator==(const CString& left, LPCTSTR right) { return left.text == (right ? right : _T("")); }
    friend bool operator<(const CString& left, const CString& right) { return left.text < right.text; }
    int Compare(LPCTSTR other) const { return text.compare(other ? other : _T("")); }

    CString Left(int count) const { return CString(std::basic_string_view<TCHAR>(text).substr(0, clamp(count))); }
    CString Mid(int first) const { return CString(std::basic_string_view<TCHAR>(text).substr(clamp(first))); }
    CString Mid(int first, int count) const
    {
        return CString(std::basic_string_view<TCHAR>(text).substr(clamp(first), clamp(count)));
    }
    CString Right(int count) const
    {
        size_t n = clamp(count);
        return CString(std::basic_string_view<TCHAR>(text).substr(text.size() - n));
    }
    int Find(TCHAR c, int start = 0) const { return position(text.find(c, clamp(start))); }
    int Find(LPCTSTR part, int start = 0) const { return position(text.find(part, clamp(start))); }

    // A buffer of at least length characters; ReleaseBuffer ends the text at its first NUL
    // (length -1) or at length.
    LPTSTR GetBuffer(int length)
    {
        if (length > GetLength()) {
            text.resize(static_cast<size_t>(length));
        }
        return text.data();
    }
    void ReleaseBuffer(int length = -1)
    {
        text.resize(length < 0 ? std::char_traits<TCHAR>::length(text.c_str()) : static_cast<size_t>(length));
    }
    // The string table's text of the calling module; FALSE when there is none.
    BOOL LoadString(UINT id);
    // printf-style formatting in the build's text: %s is a string of the build (LPCTSTR), %hs
    // and %S narrow and %ls and %ws UTF-16 text in either build; %c and %hc/%lc likewise;
    // numbers as printf has them, with the Windows sizes (%I64d, %I32u, %Id). The text grows to
    // what the arguments need and is never cut; a format error gives an empty text. The id
    // form formats the string table's text (empty when there is none).
    void Format(LPCTSTR format, ...);
    void Format(UINT formatId, ...);
    void FormatV(LPCTSTR format, va_list args);

    const afx::TString& str() const { return text; }

private:
    size_t clamp(int value) const { return std::min(static_cast<size_t>(value > 0 ? value : 0), text.size()); }
    static int position(size_t found) { return found == afx::TString::npos ? -1 : static_cast<int>(found); }
    afx::TString text;
};

// ---- Run-time classes ----
class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* (*m_pfnGetBaseClass)();

    // A new object of the class; null when the class is not dynamically creatable.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    BOOL IsKindOf(const CRuntimeClass* type) const { return GetRuntimeClass()->IsDerivedFrom(type); }
    static const CRuntimeClass* GetThisClass();
    static const CRuntimeClass classCObject;
};

#define RUNTIME_CLASS(theClass) (theClass::GetThisClass())

#define DECLARE_DYNAMIC(theClass)                                                                                      \
public:                                                                                                                \
    static const CRuntimeClass class##theClass;                                                                        \
    static const CRuntimeClass* GetThisClass();                                                                        \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(theClass)                                                                                    \
    DECLARE_DYNAMIC(theClass)                                                                                          \
    static CObject* CreateObject();

#define ZELK_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, creator)                                                      \
    const CRuntimeClass theClass::class##theClass = {#theClass, static_cast<int>(sizeof(theClass)), 0xFFFF, creator,   \
                                                     &baseClass::GetThisClass};                                        \
    const CRuntimeClass* theClass::GetThisClass()                                                                      \
    {                                                                                                                  \
        return &theClass::class##theClass;                                                                             \
    }                                                                                                                  \
    const CRuntimeClass* theClass::GetRuntimeClass() const                                                             \
    {                                                                                                                  \
        return &theClass::class##theClass;                                                                             \
    }

#define IMPLEMENT_DYNAMIC(theClass, baseClass) ZELK_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, nullptr)

#define IMPLEMENT_DYNCREATE(theClass, baseClass)                                                                       \
    CObject* theClass::CreateObject()                                                                                  \
    {                                                                                                                  \
        return new theClass;                                                                                           \
    }                                                                                                                  \
    ZELK_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, &theClass::CreateObject)

// ---- Exceptions ----
// The framework's exceptions. One that leaves a message handler is caught by the window
// procedure and shown in a message box with its text; the message then counts as handled.
class CException : public CObject {
public:
    // The text for the user; FALSE when there is none.
    virtual BOOL GetErrorMessage(LPTSTR text, UINT size, UINT* helpContext = nullptr) const;
    // Shows the text in a message box; answers its result.
    virtual int ReportError(UINT type = MB_OK, UINT messageId = 0) const;
    // Thrown exceptions are new objects; the catcher deletes them.
    void Delete() { delete this; }
};

class CUserException : public CException {};

// A failed call through a dispatch interface, carrying its HRESULT.
class COleDispatchException : public CException {
public:
    COleDispatchException(CString description, HRESULT result, WORD code = 0)
        : m_strDescription(std::move(description)), m_scError(result), m_wCode(code)
    {}
    BOOL GetErrorMessage(LPTSTR text, UINT size, UINT* helpContext = nullptr) const override;

    CString m_strDescription;
    HRESULT m_scError;
    WORD m_wCode;
};

// Throws CUserException: an action the user was already told about is abandoned.
[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowOleDispatchException(WORD code, LPCTSTR description, UINT helpId = 0);

// ---- Message maps ----
class CCmdTarget;

// An event of a hosted control: the handler's call, answering whether it took the event.
struct AFX_EVENTSINKMAP_ENTRY {
    UINT nCtlID; // 0 ends the table
    DISPID dispid;
    BOOL (*pfn)(CCmdTarget* target, DISPPARAMS* params);
};

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
    const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

// An interface of an interface map: a nested object of the class, reached from its owner.
struct AFX_INTERFACEMAP_ENTRY {
    const IID* piid; // null ends the table
    IUnknown* (*pfnGetInterface)(CCmdTarget* owner);
};

struct AFX_INTERFACEMAP {
    const AFX_INTERFACEMAP* (*pfnGetBaseMap)();
    const AFX_INTERFACEMAP_ENTRY* pEntry;
};

// An entry's call: answers whether it handled the message, with the result in *result.
using AFX_PMSG = BOOL (*)(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // 0 ends the table
    UINT nCode;    // WM_COMMAND: the notification code; WM_NOTIFY: the notification
    UINT nID;      // the control or command id (first of a range)
    UINT nLastID;  // the last id of the range
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Runs the map's handler of a command (WM_COMMAND: code is the notification code, CN_COMMAND
    // = 0 for menus and buttons) or a notification (WM_NOTIFY: lParam is the NMHDR). Answers
    // whether the map held it.
    virtual BOOL OnCmdMsg(UINT message, UINT id, UINT code, WPARAM wParam, LPARAM lParam, LRESULT* result);

    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
    static const AFX_MSGMAP* GetThisMessageMap();

    // Runs the event sink map's handler of a hosted control's event: FALSE when the map has
    // none, or when the event's arguments do not fit the handler's.
    BOOL OnEvent(UINT controlId, DISPID dispid, DISPPARAMS* params);
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const { return GetThisEventSinkMap(); }
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();

    // The COM identity of the object's interface map. The count starts at 1 for the object's
    // owner; the release that brings it to 0 calls OnFinalRelease, which deletes the object.
    // IUnknown is the map's first interface (the most derived class's first entry).
    DWORD InternalAddRef();
    DWORD InternalRelease();
    DWORD InternalQueryInterface(const void* iid, LPVOID* object);
    DWORD ExternalAddRef() { return InternalAddRef(); }
    DWORD ExternalRelease() { return InternalRelease(); }
    DWORD ExternalQueryInterface(const void* iid, LPVOID* object) { return InternalQueryInterface(iid, object); }
    // The map's interface (no reference added), or null.
    LPUNKNOWN GetInterface(const void* iid);
    virtual void OnFinalRelease() { delete this; }
    virtual const AFX_INTERFACEMAP* GetInterfaceMap() const { return GetThisInterfaceMap(); }
    static const AFX_INTERFACEMAP* GetThisInterfaceMap();

    std::atomic<LONG> m_dwRef{1};

protected:
    // The first entry of the chain for the message, code and id; null when none.
    const AFX_MSGMAP_ENTRY* findEntry(UINT message, UINT code, UINT id) const;
};

#define DECLARE_MESSAGE_MAP()                                                                                          \
public:                                                                                                                \
    static const AFX_MSGMAP* GetThisMessageMap();                                                                      \
    const AFX_MSGMAP* GetMessageMap() const override                                                                   \
    {                                                                                                                  \
        return GetThisMessageMap();                                                                                    \
    }

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                                    \
    {                                                                                                                  \
        using ThisClass = theClass;                                                                                    \
        using TheBaseClass = baseClass;                                                                                \
        [[maybe_unused]] ThisClass* unusedSelf = nullptr;                                                              \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, 0, nullptr                                                                                            \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries};                                         \
    return &map;                                                                                                       \
    }

// The handler's call inside an entry.
#define ZELK_AFX_CALL(body)                                                                                            \
    [](CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) -> BOOL {                      \
        auto* self = static_cast<ThisClass*>(target);                                                                  \
        (void)self;                                                                                                    \
        (void)message;                                                                                                 \
        (void)wParam;                                                                                                  \
        (void)lParam;                                                                                                  \
        (void)result;                                                                                                  \
        body;                                                                                                          \
        return TRUE;                                                                                                   \
    }

constexpr UINT CN_COMMAND = 0;

#define ON_COMMAND(id, memberFxn) {WM_COMMAND, CN_COMMAND, (id), (id), ZELK_AFX_CALL(self->memberFxn())},
#define ON_COMMAND_RANGE(id, lastId, memberFxn)                                                                        \
    {WM_COMMAND, CN_COMMAND, (id), (lastId), ZELK_AFX_CALL(self->memberFxn(static_cast<UINT>(LOWORD(wParam))))},
#define ON_CONTROL(code, id, memberFxn) {WM_COMMAND, (code), (id), (id), ZELK_AFX_CALL(self->memberFxn())},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn)                                                                                 \
    {WM_NOTIFY, static_cast<UINT>(code), (id), (id),                                                                   \
     ZELK_AFX_CALL(self->memberFxn(reinterpret_cast<NMHDR*>(lParam), result))},
#define ON_MESSAGE(msg, memberFxn) {(msg), 0, 0, 0, ZELK_AFX_CALL(*result = self->memberFxn(wParam, lParam))},

#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, ZELK_AFX_CALL(self->OnTimer(static_cast<UINT_PTR>(wParam)))},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, ZELK_AFX_CALL(self->OnClose())},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, ZELK_AFX_CALL(self->OnDestroy())},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, ZELK_AFX_CALL(self->OnPaint())},
#define ON_WM_SIZE()                                                                                                   \
    {WM_SIZE, 0, 0, 0,                                                                                                 \
     ZELK_AFX_CALL(self->OnSize(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),                     \
                                HIWORD(static_cast<uintptr_t>(lParam))))},
#define ON_WM_GETMINMAXINFO()                                                                                          \
    {WM_GETMINMAXINFO, 0, 0, 0, ZELK_AFX_CALL(self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)))},
#define ON_WM_SYSCOMMAND()                                                                                             \
    {WM_SYSCOMMAND, 0, 0, 0, ZELK_AFX_CALL(self->OnSysCommand(static_cast<UINT>(wParam), lParam))},
#define ON_WM_MEASUREITEM()                                                                                            \
    {                                                                                                                  \
        WM_MEASUREITEM, 0, 0, 0,                                                                                       \
            ZELK_AFX_CALL(                                                                                             \
                self->OnMeasureItem(static_cast<int>(wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));          \
                *result = TRUE)                                                                                        \
    }                                                                                                                  \
    ,
#define ON_WM_DRAWITEM()                                                                                               \
    {                                                                                                                  \
        WM_DRAWITEM, 0, 0, 0,                                                                                          \
            ZELK_AFX_CALL(self->OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));      \
                          *result = TRUE)                                                                              \
    }                                                                                                                  \
    ,
#define ON_WM_DEVICECHANGE()                                                                                           \
    {WM_DEVICECHANGE, 0, 0, 0,                                                                                         \
     ZELK_AFX_CALL(*result = self->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam)))},
#define ON_WM_DROPFILES() {WM_DROPFILES, 0, 0, 0, ZELK_AFX_CALL(self->OnDropFiles(reinterpret_cast<HDROP>(wParam)))},
#define ON_WM_HELPINFO()                                                                                               \
    {WM_HELP, 0, 0, 0, ZELK_AFX_CALL(*result = self->OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam)))},
#define ON_WM_QUERYDRAGICON()                                                                                          \
    {WM_QUERYDRAGICON, 0, 0, 0, ZELK_AFX_CALL(*result = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))},

// ---- Event sink and interface maps ----
#ifndef STDMETHOD
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#endif

namespace afx {
// The owner of a nested interface object, `offset` bytes into it.
template<class Owner>
Owner* ownerOf(void* part, size_t offset)
{
    return reinterpret_cast<Owner*>(static_cast<BYTE*>(part) - offset);
}
} // namespace afx

// The place of a nested interface object in its owner (a class with virtual functions, for
// which the language leaves offsetof to the compiler: GCC and Clang give it for classes
// without virtual bases, which the framework's classes never have).
#define ZELK_AFX_NESTED_OFFSET(theClass, member)                                                                       \
    ([]() {                                                                                                            \
        _Pragma("GCC diagnostic push")                                                                                 \
            _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") constexpr size_t offset =                         \
                offsetof(theClass, member);                                                                            \
        _Pragma("GCC diagnostic pop") return offset;                                                                   \
    }())

#define DECLARE_INTERFACE_MAP()                                                                                        \
public:                                                                                                                \
    static const AFX_INTERFACEMAP* GetThisInterfaceMap();                                                              \
    const AFX_INTERFACEMAP* GetInterfaceMap() const override                                                           \
    {                                                                                                                  \
        return GetThisInterfaceMap();                                                                                  \
    }

// A nested class X<localClass> implementing the interface; its IUnknown methods usually hand
// on to the owner's External* calls (METHOD_PROLOGUE gives the owner as pThis).
#define BEGIN_INTERFACE_PART(localClass, baseClass)                                                                    \
    class X##localClass : public baseClass {                                                                           \
    public:                                                                                                            \
        STDMETHOD_(ULONG, AddRef)() override;                                                                          \
        STDMETHOD_(ULONG, Release)() override;                                                                         \
        STDMETHOD(QueryInterface)(REFIID iid, LPVOID* ppvObj) override;

#define END_INTERFACE_PART(localClass)                                                                                 \
    }                                                                                                                  \
    m_x##localClass;                                                                                                   \
    friend class X##localClass;

#define METHOD_PROLOGUE(theClass, localClass)                                                                          \
    theClass* pThis = ::afx::ownerOf<theClass>(this, ZELK_AFX_NESTED_OFFSET(theClass, m_x##localClass));               \
    (void)pThis;

#define BEGIN_INTERFACE_MAP(theClass, baseClass)                                                                       \
    const AFX_INTERFACEMAP* theClass::GetThisInterfaceMap()                                                            \
    {                                                                                                                  \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_INTERFACEMAP_ENTRY entries[] = {
#define INTERFACE_PART(theClass, iid, localClass)                                                                      \
    {&(iid), [](CCmdTarget* owner) -> IUnknown* { return &static_cast<theClass*>(owner)->m_x##localClass; }},

#define END_INTERFACE_MAP()                                                                                            \
    {                                                                                                                  \
        nullptr, nullptr                                                                                               \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_INTERFACEMAP map = {&TheBaseClass::GetThisInterfaceMap, entries};                                 \
    return &map;                                                                                                       \
    }
