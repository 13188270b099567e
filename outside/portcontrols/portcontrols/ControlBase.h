// What our outside controls share (the port list and port view, and the configuration
// program's lists and server selectors): the hosting contract of com/OleControl.h (site,
// InitNew or initial data, activation in place, close), calls by dispatch id (methods, and
// property gets and puts), and events through a connection point of the control's default
// event interface (IProvideClassInfo2 names it to the host). The control's window is a control
// of the window model (a list view, a drop-down list) or a container window of ours holding
// several (makeContainer), made in the host's slot and subclassed, so that the control's own
// messages (a refresh after a server event, its children's notifications) reach the object on
// the window's thread.
//
// The controls reach the server through its interfaces only, and follow its events through
// ITovikServerEvents: an event posts a refresh to the control's window, so the control never
// calls the server from inside the server's call, and an event on another thread (a server in
// this process) touches nothing of the control but a posted message.
#pragma once

#include "contract/TovikServerLib.h"

#include "com/Activation.h"
#include "com/ConnectionPoint.h"
#include "com/OleControl.h"
#include "com/Ref.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PortControls {

class ControlBase : public IOleObject,
                    public IOleInPlaceObject,
                    public IPersistStreamInit,
                    public IDispatch,
                    public IProvideClassInfo2,
                    public IConnectionPointContainer {
public:
    // `events`: the control's default event interface; IID_NULL for a control without events
    // (it then answers neither IProvideClassInfo2 nor IConnectionPointContainer).
    explicit ControlBase(const CLSID& clsid, const IID& events = IID_NULL);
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

    // IPersistStreamInit: the controls save nothing; the initial data (at most 64 KiB are read)
    // goes to loadInitialData.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override { return S_OK; }

    // IDispatch: by dispatch id only. A method goes to call(), a property get or put (whose one
    // argument may be named DISPID_PROPERTYPUT) to property(); other named arguments answer
    // DISP_E_NONAMEDARGS.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argumentError) override;

    // IProvideClassInfo2: the default event interface only.
    HRESULT GetClassInfo(ITypeInfo** info) override;
    HRESULT GetGUID(DWORD kind, GUID* guid) override;

    // IConnectionPointContainer: the one point of the default event interface.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // The argument at position `index` (0: the first) when it has the type, else null.
    static VARIANT* argument(DISPPARAMS* params, UINT index, VARTYPE type);
    static UINT argumentCount(DISPPARAMS* params) { return params ? params->cArgs : 0; }

protected:
    virtual ~ControlBase();

    // The call of a method by its id: DISP_E_MEMBERNOTFOUND for an unknown id,
    // DISP_E_TYPEMISMATCH or DISP_E_BADPARAMCOUNT for arguments that do not fit.
    virtual HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) = 0;
    // A property get (`put` null; the value goes to `result`) or put (`put` the value): by
    // default no property is known (DISP_E_MEMBERNOTFOUND).
    virtual HRESULT property(DISPID id, VARIANT* put, VARIANT* result);
    // Makes the control's window, a child of the parent in the rectangle; null on failure.
    virtual HWND makeWindow(HWND parent, const RECT& rect) = 0;
    // Brings the window up to date with the server (on the window's thread).
    virtual void refresh() = 0;
    // What the control does on its window's thread after one of the server events it follows:
    // by default, refresh().
    virtual void serverChanged() { refresh(); }
    // The same for the event itself (one the control follows): by default, serverChanged().
    virtual void serverEvent(enServerEvent) { serverChanged(); }
    // The server events the control follows, one bit per event number (1 << event).
    virtual uint32_t followedEvents() const { return ~uint32_t(0); }
    // A message of the control's window before the window's own procedure (a container's
    // children notify it): true when the control handled it, with the answer in `result`.
    virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The bytes of the initial data the host gave; by default they are ignored.
    virtual HRESULT loadInitialData(const std::vector<BYTE>& data);

    // A plain window of ours in the rectangle, a child of the parent, to hold the control's own
    // child controls; null on failure.
    static HWND makeContainer(HWND parent, const RECT& rect);
    // Sends the control's parent WM_NOTIFY with `code`, the control's window as its source.
    void notifyParent(UINT code);
    // Fires event `id` of the default event interface to every advised sink, with the
    // arguments (first argument first); S_OK without sinks, else the last sink's answer.
    HRESULT fireEvent(DISPID id, std::vector<VARIANT> arguments);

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
    class EventPoint;
    static LRESULT subclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void followEvents(bool follow);

    CLSID m_clsid;
    IID m_events;
    std::unique_ptr<EventPoint> m_outgoing; // the connection point of the control's events; null without events
    std::atomic<ULONG> m_count{1};
    Com::Ref<IOleClientSite> m_site;
    Com::Ref<ITovikServer> m_server;
    Com::Ref<IConnectionPoint> m_eventPoint;
    DWORD m_eventCookie = 0;
    EventSink* m_sink = nullptr;
    WNDPROC m_previous = nullptr;
};

// The class object of a control class, made once and kept for the life of the process.
template<class Control>
class ControlFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; } // lives as long as the process
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* control = new Control;
        HRESULT hr = control->QueryInterface(iid, object);
        control->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    // The one class object of the class.
    static ControlFactory& instance()
    {
        static auto* factory = new ControlFactory;
        return *factory;
    }
};

// The item data of a report list's selected row; false when no row is selected (or no list).
bool selectedRowData(HWND list, LPARAM& data);

// Widens a report list's columns to their captions and cells where the list has room, as the
// device list of the image writer widens its own: from the first column on, each takes what
// it lacks of the width the columns leave free in the list, and none is narrower than its
// least width (`least`, one a column); the last column reaches the list's right edge.
void fitColumnsToText(HWND list, const std::vector<int>& least);

// A text from a BSTR (null: empty).
std::u16string textOf(BSTR text);

} // namespace PortControls
