// An outside control of the tests: an in-process class served from memory that follows the
// hosting contract of com/OleControl.h. It makes a plain child window, records what its host
// gave it (initial data or InitNew, site, parent, rectangle), answers calls by dispatch id with
// strict argument types, and fires its one event on request.
//
// Dispatch ids:
//   1  method, no arguments: counts the calls
//   2  property, 16-bit integer (get, put)
//   3  property, 32-bit integer (get, put)
//   4  property, string (get, put)
//   5  method (IUnknown): keeps it, answers its 32-bit count of calls so far
//   6  method (pointer to 32-bit, pointer to 32-bit): writes 1 and 2 through them
//   7  method (pointer to 16-bit): adds one through it
//   8  method (pointer to string): appends "!" through it
//   9  method (pointer to IUnknown): hands back what 5 kept
//   10 method (16-bit, 32-bit, string): answers the string "<16>,<32>,<string>"
//   11 method: fails with DISP_E_EXCEPTION, the text "The list is not ready." and E_ACCESSDENIED
//   12 method: fails with E_FAIL and no text
//   13 method (string): fires event 1 with that string
// Any other id answers DISP_E_MEMBERNOTFOUND; a wrong argument type DISP_E_TYPEMISMATCH.
// A test that sets the log's `invoke` answers every call itself (a recording control), and
// TestControlClass can serve the control under another class id.
#pragma once

#include "ui/ControlHost.h"

#include "com/Activation.h"
#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "win32/text/SystemText.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace uitest {

// A TestControlClass registers a factory under a class id, the host creates a TestControl through
// it, and the control then serves the host's calls through its OLE interfaces. What happens is
// written to one log shared by all controls, which the test reads afterwards. Calls by dispatch id
// end in Invoke, which works on the control's own fields or hands the call to the log's hook.
// Events go the other way, from fire to the sink that was connected through the control's
// connection point. The TestControlClass must exist before a control is created, and making
// another one clears the log.
inline constexpr CLSID CLSID_TestControl = Com::guidFromText("{5C1A7E10-3B2D-4F60-9A11-7D0C2B8E4F01}");
// GetGUID reports this id, FindConnectionPoint accepts it and Advise asks the sink for it. The
// three must agree, or a host that looks up the default event interface cannot connect.
inline constexpr IID DIID_TestControlEvents = Com::guidFromText("{5C1A7E11-3B2D-4F60-9A11-7D0C2B8E4F01}");

// Initial data as a list's template carries it: a version, the extent in HIMETRIC and six
// 32-bit properties.
inline const std::vector<BYTE> listInitialData = {
    0x00, 0x00, 0x03, 0x00, 0x10, 0x27, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 1, 0, 0, 0, 1, 0,
    0,    0,    1,    0,    0,    0,    1,    0,    0,    0,    0,    0,    0, 0, 1, 0, 0, 0};

// What every test control of the program did, for the test to read.
struct TestControlLog {
    int created = 0;
    // Goes up in the constructor and down in the destructor, so a value above zero after the host
    // is gone means a reference was not released.
    int alive = 0;
    int initNew = 0;
    std::vector<BYTE> loaded;
    int closed = 0;
    // When set, every dispatch call of every test control goes here instead.
    std::function<HRESULT(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result)> invoke;
};
inline TestControlLog& testControlLog()
{
    // A static inside an inline function is one object for the whole program, so every source file
    // that includes this header sees the same log.
    static TestControlLog log;
    return log;
}

// The object starts with one reference, which belongs to whoever created it, and deletes itself
// when the last one is released. All its interfaces and its connection point share that count.
class TestControl final : public IOleObject,
                          public IOleInPlaceObject,
                          public IPersistStreamInit,
                          public IDispatch,
                          public IProvideClassInfo2,
                          public IConnectionPointContainer {
public:
    TestControl()
    {
        ++testControlLog().created;
        ++testControlLog().alive;
    }
    ~TestControl() { --testControlLog().alive; }

    // Each cast selects the base that carries the requested interface, since every base has its
    // own function table. IUnknown is answered through IOleObject each time, because COM compares
    // IUnknown pointers to tell whether two interfaces belong to one object.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IOleObject) {
            *object = static_cast<IOleObject*>(this);
        } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) {
            *object = static_cast<IOleInPlaceObject*>(this);
        } else if (iid == IID_IPersist || iid == IID_IPersistStreamInit) {
            *object = static_cast<IPersistStreamInit*>(this);
        } else if (iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
        } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
            *object = static_cast<IProvideClassInfo2*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // The count is kept in a local because the member no longer exists after the delete.
        ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override
    {
        m_site = site;
        return S_OK;
    }
    // The temporary copy takes a reference of its own and detach passes it to the caller, who must
    // release it. Without a site the answer is null and still S_OK.
    HRESULT GetClientSite(IOleClientSite** site) override
    {
        *site = Com::Ref<IOleClientSite>(m_site).detach();
        return S_OK;
    }
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT Close(DWORD) override
    {
        ++testControlLog().closed;
        // Destroying the parent also destroys its child windows, so the handle may already be dead
        // by the time the host closes the control.
        if (m_window && IsWindow(m_window)) {
            DestroyWindow(m_window);
        }
        m_window = nullptr;
        return S_OK;
    }
    HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND parent, LPCRECT rect) override
    {
        // In-place activation is the one verb served, and it needs the rectangle to size the
        // window.
        if (verb != OLEIVERB_INPLACEACTIVATE || !rect) {
            return E_NOTIMPL;
        }
        // A repeated activation keeps the first window and ignores the new parent and rectangle.
        // The window is created without WS_VISIBLE, so it stays hidden until someone else shows
        // it.
        if (!m_window) {
            registerClass();
            m_window = CreateWindowExW(0, windowClass, u"", WS_CHILD, rect->left, rect->top, rect->right - rect->left,
                                       rect->bottom - rect->top, parent, nullptr, nullptr, nullptr);
        }
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* clsid) override { return GetClassID(clsid); }
    HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    HRESULT GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleInPlaceObject
    HRESULT GetWindow(HWND* window) override
    {
        *window = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override { return S_OK; }
    HRESULT UIDeactivate() override { return S_OK; }
    // The new rectangles are accepted but not applied, so the window keeps the place it got in
    // DoVerb.
    HRESULT SetObjectRects(LPCRECT, LPCRECT) override { return S_OK; }
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

    // IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_TestControl;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        BYTE buffer[256];
        ULONG read = 0;
        // Reads blocks of 256 bytes until one comes back short. The 36 bytes of listInitialData
        // take one read, while exactly 256 bytes take a second that returns 0. The bytes are
        // appended, so loading two controls leaves both sets in the log one after the other.
        do {
            if (FAILED(stream->Read(buffer, sizeof buffer, &read))) {
                return E_FAIL;
            }
            testControlLog().loaded.insert(testControlLog().loaded.end(), buffer, buffer + read);
        } while (read == sizeof buffer);
        return S_OK;
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override
    {
        // Together with the loaded bytes this tells the test whether the host started the control
        // empty or from initial data.
        ++testControlLog().initNew;
        return S_OK;
    }

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetGUID(DWORD kind, GUID* guid) override
    {
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            return E_INVALIDARG;
        }
        *guid = DIID_TestControlEvents;
        return S_OK;
    }

    // IConnectionPointContainer and its one point (one sink at a time).
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (iid != DIID_TestControlEvents) {
            *point = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *point = &m_point;
        // The point forwards its count to the control, so a reference on the control is the
        // caller's reference on the point.
        AddRef();
        return S_OK;
    }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT*) override;

    bool advised() const { return static_cast<bool>(m_point.sink); }
    // Fires event 1 with one string.
    HRESULT fire(std::u16string_view text)
    {
        // With no sink connected the event is dropped and the answer is S_FALSE, which is also
        // what a caller of dispatch id 13 then gets.
        if (!m_point.sink) {
            return S_FALSE;
        }
        VARIANT argument;
        argument.vt = VT_BSTR;
        argument.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        DISPPARAMS params{&argument, nullptr, 1, 0};
        HRESULT hr = m_point.sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        // The string stays owned by this side during the call, so it is freed here whatever the
        // sink answered.
        VariantClear(&argument);
        return hr;
    }

    static constexpr const char16_t* windowClass = u"TestControlWindow";

private:
    static void registerClass()
    {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = windowClass;
        // The result is ignored because the class stays registered after the first control, and
        // registering the same name again fails harmlessly.
        RegisterClassExW(&c);
    }

    // The argument at position `index` of the call (0: the first), if it has the type.
    static VARIANT* argument(DISPPARAMS* params, UINT index, VARTYPE vt)
    {
        if (!params || index >= params->cArgs) {
            return nullptr;
        }
        // Automation stores arguments last to first. With three arguments, index 0 is rgvarg[2]
        // and index 2 is rgvarg[0].
        VARIANT* v = &params->rgvarg[params->cArgs - 1 - index];
        // The type must match exactly. Nothing is converted, so a host that passes a 32-bit number
        // for a 16-bit one gets a type mismatch.
        return v->vt == vt ? v : nullptr;
    }

    // The connection point of the events: one sink at a time; its count is the control's.
    struct EventPoint final : IConnectionPoint {
        explicit EventPoint(TestControl& owner) : owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
                *object = this;
                AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return owner.AddRef(); }
        // This can be the last reference to the control, in which case the point is destroyed with
        // it.
        ULONG Release() override { return owner.Release(); }
        HRESULT GetConnectionInterface(IID* iid) override
        {
            *iid = DIID_TestControlEvents;
            return S_OK;
        }
        HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
        {
            return owner.QueryInterface(COM_IID_OUT(container));
        }
        HRESULT Advise(IUnknown* from, DWORD* cookie) override
        {
            // A second sink is refused and the first stays connected, its cookie untouched.
            if (sink) {
                return CONNECT_E_ADVISELIMIT;
            }
            // The reference that the query returns goes straight into the sink field, so no
            // further AddRef is needed.
            HRESULT hr = from->QueryInterface(DIID_TestControlEvents, reinterpret_cast<void**>(&sink));
            *cookie = SUCCEEDED(hr) ? 1 : 0;
            return SUCCEEDED(hr) ? S_OK : CONNECT_E_CANNOTCONNECT;
        }
        HRESULT Unadvise(DWORD cookie) override
        {
            // As there is room for one sink, 1 is the one valid cookie, and it is refused once the
            // sink is gone.
            if (cookie != 1 || !sink) {
                return CONNECT_E_NOCONNECTION;
            }
            sink.reset();
            return S_OK;
        }
        HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

        TestControl& owner;
        Com::Ref<IDispatch> sink;
    };

    std::atomic<ULONG> m_count{1};
    Com::Ref<IOleClientSite> m_site;
    HWND m_window = nullptr;
    // The point merely stores the reference here, so passing the control before its construction
    // has finished is harmless.
    EventPoint m_point{*this};
    // Set by dispatch id 5 and handed back by id 9. It keeps the object alive between the two
    // calls and until the control goes.
    Com::Ref<IUnknown> m_kept;
    int m_calls = 0;
    SHORT m_short = 0;
    LONG m_long = 0;
    std::u16string m_text;
};

inline HRESULT TestControl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*)
{
    // The hook replaces everything below, so with it set no argument is checked, no call is
    // counted and no property changes.
    if (testControlLog().invoke) {
        return testControlLog().invoke(id, flags, params, result);
    }
    bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    bool get = (flags & DISPATCH_PROPERTYGET) != 0;
    VARIANT* value = nullptr;
    if (put) {
        // A property put carries its value as one argument named DISPID_PROPERTYPUT. This is
        // checked before the id is looked at, so a malformed put fails this way even for an id
        // that does not exist.
        if (!params || params->cArgs != 1 || params->cNamedArgs != 1 ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
            return DISP_E_PARAMNOTFOUND;
        }
        value = &params->rgvarg[0];
    }
    // Prepares the result and returns it, or returns null when the caller wants none, which lets
    // the cases below skip the value. VariantInit does not free earlier contents, so the caller
    // must pass an empty result.
    auto answer = [&](VARTYPE vt) {
        if (result) {
            VariantInit(result);
            result->vt = vt;
        }
        return result;
    };
    switch (id) {
    // No other id raises this count, so id 5 reports just the calls of id 1.
    case 1: ++m_calls; return S_OK;
    case 2:
        if (put) {
            // The comma expression stores the value and then yields S_OK, so the property changes
            // only if the type matched.
            return value->vt == VT_I2 ? (m_short = value->iVal, S_OK) : DISP_E_TYPEMISMATCH;
        }
        if (get && answer(VT_I2)) {
            result->iVal = m_short;
        }
        return S_OK;
    case 3:
        if (put) {
            return value->vt == VT_I4 ? (m_long = value->lVal, S_OK) : DISP_E_TYPEMISMATCH;
        }
        if (get && answer(VT_I4)) {
            result->lVal = m_long;
        }
        return S_OK;
    case 4:
        if (put) {
            if (value->vt != VT_BSTR) {
                return DISP_E_TYPEMISMATCH;
            }
            // A null BSTR counts as an empty string, and SysStringLen gives 0 for it. Taking the
            // length from the BSTR also keeps nulls inside the text.
            m_text.assign(value->bstrVal ? value->bstrVal : u"", SysStringLen(value->bstrVal));
            return S_OK;
        }
        if (get && answer(VT_BSTR)) {
            result->bstrVal = SysAllocStringLen(m_text.data(), static_cast<UINT>(m_text.size()));
        }
        return S_OK;
    case 5: {
        VARIANT* object = argument(params, 0, VT_UNKNOWN);
        if (!object) {
            return DISP_E_TYPEMISMATCH;
        }
        m_kept = object->punkVal;
        if (answer(VT_I4)) {
            result->lVal = m_calls;
        }
        return S_OK;
    }
    case 6: {
        VARIANT* first = argument(params, 0, VT_I4 | VT_BYREF);
        VARIANT* second = argument(params, 1, VT_I4 | VT_BYREF);
        // The pointers are tested first because a null params gives null for both, and the count
        // must not be read then.
        if (!first || !second || params->cArgs != 2) {
            return DISP_E_TYPEMISMATCH;
        }
        *first->plVal = 1;
        *second->plVal = 2;
        return S_OK;
    }
    case 7: {
        // Further arguments are ignored here, unlike in ids 6 and 10. The sum is computed as int
        // and cut to 16 bits, so 32767 becomes -32768.
        VARIANT* number = argument(params, 0, VT_I2 | VT_BYREF);
        if (!number) {
            return DISP_E_TYPEMISMATCH;
        }
        *number->piVal = static_cast<SHORT>(*number->piVal + 1);
        return S_OK;
    }
    case 8: {
        VARIANT* text = argument(params, 0, VT_BSTR | VT_BYREF);
        if (!text) {
            return DISP_E_TYPEMISMATCH;
        }
        // The text is copied before the old string is freed. The callee of an in-out string
        // replaces it, and the caller frees the new one.
        std::u16string now(*text->pbstrVal ? *text->pbstrVal : u"", SysStringLen(*text->pbstrVal));
        SysFreeString(*text->pbstrVal);
        now += u"!";
        *text->pbstrVal = SysAllocStringLen(now.data(), static_cast<UINT>(now.size()));
        return S_OK;
    }
    case 9: {
        VARIANT* object = argument(params, 0, VT_UNKNOWN | VT_BYREF);
        if (!object) {
            return DISP_E_TYPEMISMATCH;
        }
        // The caller's old reference is given up before the pointer is overwritten. The object
        // kept by id 5 survives this even if it is the same one, as the control holds its own
        // reference.
        if (*object->ppunkVal) {
            (*object->ppunkVal)->Release();
        }
        *object->ppunkVal = Com::Ref<IUnknown>(m_kept).detach();
        return S_OK;
    }
    case 10: {
        VARIANT* a = argument(params, 0, VT_I2);
        VARIANT* b = argument(params, 1, VT_I4);
        VARIANT* c = argument(params, 2, VT_BSTR);
        if (!a || !b || !c || params->cArgs != 3) {
            return DISP_E_TYPEMISMATCH;
        }
        // The values -3, 70000 and "x" give "-3,70000,x".
        std::u16string text = platform::fromAnsi(std::to_string(a->iVal) + "," + std::to_string(b->lVal) + ",") +
                              std::u16string(c->bstrVal ? c->bstrVal : u"", SysStringLen(c->bstrVal));
        if (answer(VT_BSTR)) {
            result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        }
        return S_OK;
    }
    case 11:
        // The caller may pass no exception record. A given one is cleared first, as it may hold
        // leftovers, and the description becomes the caller's to free.
        if (exception) {
            *exception = EXCEPINFO{};
            exception->bstrDescription = SysAllocString(u"The list is not ready.");
            exception->scode = E_ACCESSDENIED;
        }
        return DISP_E_EXCEPTION;
    case 12: return E_FAIL;
    case 13: {
        VARIANT* text = argument(params, 0, VT_BSTR);
        if (!text) {
            return DISP_E_TYPEMISMATCH;
        }
        return fire(std::u16string_view(text->bstrVal ? text->bstrVal : u"", SysStringLen(text->bstrVal)));
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

// The factory is a member of TestControlClass and not a heap object, so its counts are fixed
// numbers and Release deletes nothing. Its lifetime is that of its owner, whatever references are
// taken.
class TestControlFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        // The new control starts with one reference, the query adds the caller's, and the Release
        // drops the first. If the query fails, that Release destroys the control, so created has
        // risen while alive is back where it was.
        auto* control = new TestControl;
        HRESULT hr = control->QueryInterface(iid, object);
        control->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// The test control's class, served from memory while the object lives (under its own class
// id, or the one given). Making one starts a fresh log.
class TestControlClass {
public:
    explicit TestControlClass(const CLSID& clsid = CLSID_TestControl)
    {
        // This also removes an invoke hook, so a test must set its hook after making this object.
        testControlLog() = TestControlLog{};
        EXPECT_EQ(Com::registerInprocClass(clsid, &m_factory, nullptr, &m_cookie), S_OK);
    }
    // The class is withdrawn before the factory member is destroyed, so no creation can reach a
    // dead factory.
    ~TestControlClass() { Com::revokeInprocClass(m_cookie); }
    // A copy would revoke the same cookie a second time, while the registration points at the
    // original's factory.
    TestControlClass(const TestControlClass&) = delete;
    TestControlClass& operator=(const TestControlClass&) = delete;

private:
    TestControlFactory m_factory;
    DWORD m_cookie = 0;
};

// The braced class id as a template's class name.
inline std::u16string testControlClassName(const CLSID& clsid = CLSID_TestControl)
{
    // A braced class id is 38 characters long, so with its terminator it fits.
    char16_t text[40];
    StringFromGUID2(clsid, text, 40);
    return text;
}

// The test control of a window, or null.
inline Com::Ref<TestControl> testControlOf(HWND window)
{
    Com::Ref<IOleObject> object;
    if (FAILED(platform::ui::controlOf(window, COM_IID_OUT(&object)))) {
        return nullptr;
    }
    // The cast is not checked at run time, so the window must host a TestControl and not some
    // other control.
    return Com::Ref<TestControl>(static_cast<TestControl*>(object.get()));
}

} // namespace uitest
