// What the port list and the port view share as outside controls: the hosting contract of
// com/OleControl.h (site, InitNew or initial data, activation in place, close) and calls by
// dispatch id. The control's window is a control of the window model (a list view, a static)
// made in the host's slot and subclassed, so that the control's own messages (a refresh
// after a server event) reach the object on the window's thread.
//
// The controls reach the server through its interfaces only, and follow its events through
// ITovikServerEvents: an event posts a refresh to the control's window, so the control never
// calls the server from inside the server's call, and an event on another thread (a server in
// this process) touches nothing of the control but a posted message.
#pragma once

#include "contract/TovikServerLib.h"

#include "com/ConnectionPoint.h"
#include "com/OleControl.h"
#include "com/Ref.h"

#include <atomic>
#include <string>

namespace PortControls {

class ControlBase : public IOleObject, public IOleInPlaceObject, public IPersistStreamInit, public IDispatch {
public:
    explicit ControlBase(const CLSID& clsid) : m_clsid(clsid) {}
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override;

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT Close(DWORD saveOption) override;
    HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent, LPCRECT rect) override;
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
    HRESULT GetWindow(HWND* window) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override { return S_OK; }
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(LPCRECT, LPCRECT) override { return S_OK; }
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

    // IPersistStreamInit: the controls keep no properties; initial data is read and ignored.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override { return S_OK; }

    // IDispatch: by dispatch id only.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argumentError) override;

    // The argument at position `index` (0: the first) when it has the type, else null.
    static VARIANT* argument(DISPPARAMS* params, UINT index, VARTYPE type);
    static UINT argumentCount(DISPPARAMS* params) { return params ? params->cArgs : 0; }

protected:
    virtual ~ControlBase();

    // The call of a method by its id: DISP_E_MEMBERNOTFOUND for an unknown id,
    // DISP_E_TYPEMISMATCH or DISP_E_BADPARAMCOUNT for arguments that do not fit.
    virtual HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) = 0;
    // Makes the control's window, a child of the parent in the rectangle; null on failure.
    virtual HWND makeWindow(HWND parent, const RECT& rect) = 0;
    // Brings the window up to date with the server (on the window's thread).
    virtual void refresh() = 0;

    // The server the control shows: kept, and its events followed (the previous one let go).
    // Answers the QueryInterface's failure for an object that is no server (nothing is kept
    // then); a null object lets go of the server.
    HRESULT setServer(IUnknown* server);
    Com::Ref<ITovikServer> server() const { return m_server; }
    // The server's port configuration, or null.
    Com::Ref<ITovikPortConfig> portConfig() const;
    Com::Ref<ITovikResources> resources() const;

    HWND m_window = nullptr;

private:
    class EventSink;
    static LRESULT subclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void followEvents(bool follow);

    CLSID m_clsid;
    std::atomic<ULONG> m_count{1};
    Com::Ref<IOleClientSite> m_site;
    Com::Ref<ITovikServer> m_server;
    Com::Ref<IConnectionPoint> m_eventPoint;
    DWORD m_eventCookie = 0;
    EventSink* m_sink = nullptr;
    WNDPROC m_previous = nullptr;
};

// A text from a BSTR (null: empty).
std::u16string textOf(BSTR text);

} // namespace PortControls
