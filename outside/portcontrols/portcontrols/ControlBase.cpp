#include "portcontrols/ControlBase.h"

#include "win32/Window.h"

#include <mutex>

namespace PortControls {
namespace {

// Posted to the control's window after a server event.
constexpr UINT refreshMessage = WM_APP + 0x31;

} // namespace

std::u16string textOf(BSTR text)
{
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

// The sink of the server's events: counted on its own, it knows only the control's window,
// to which it posts a refresh. A server in this process calls it on a thread of its own, so
// the window is kept under the sink's lock and never the control itself: the control sets it
// as its window comes and goes, and clears it before it lets go of the sink.
class ControlBase::EventSink final : public ITovikServerEvents {
public:
    explicit EventSink(HWND window) : m_window(window) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ITovikServerEvents) {
            *object = static_cast<ITovikServerEvents*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT ServerEvent(enServerEvent, SHORT, SHORT) override
    {
        std::lock_guard guard(m_lock);
        if (m_window) {
            PostMessageW(m_window, refreshMessage, 0, 0);
        }
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    // The window that gets the refreshes (null: none).
    void setWindow(HWND window)
    {
        std::lock_guard guard(m_lock);
        m_window = window;
    }

private:
    std::atomic<ULONG> m_count{1};
    std::mutex m_lock;
    HWND m_window; // guarded by m_lock
};

ControlBase::~ControlBase()
{
    followEvents(false);
}

HRESULT ControlBase::QueryInterface(REFIID iid, void** object)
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
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG ControlBase::Release()
{
    ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT ControlBase::SetClientSite(IOleClientSite* site)
{
    m_site = site;
    return S_OK;
}

HRESULT ControlBase::GetClientSite(IOleClientSite** site)
{
    if (!site) {
        return E_POINTER;
    }
    *site = Com::Ref<IOleClientSite>(m_site).detach();
    return S_OK;
}

HRESULT ControlBase::Close(DWORD)
{
    followEvents(false);
    m_server.reset();
    if (m_window && IsWindow(m_window)) {
        if (m_previous) {
            SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
        }
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    m_window = nullptr;
    m_previous = nullptr;
    return S_OK;
}

HRESULT ControlBase::DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND parent, LPCRECT rect)
{
    if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW && verb != OLEIVERB_PRIMARY) {
        return E_NOTIMPL;
    }
    if (m_window) {
        return S_OK;
    }
    if (!rect || !IsWindow(parent)) {
        return E_INVALIDARG;
    }
    m_window = makeWindow(parent, *rect);
    if (!m_window) {
        return E_FAIL;
    }
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlBase::subclassProcedure)));
    if (m_sink) {
        m_sink->setWindow(m_window);
    }
    refresh();
    return S_OK;
}

LRESULT ControlBase::subclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<ControlBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == refreshMessage) {
        self->refresh();
        return 0;
    }
    WNDPROC previous = self->m_previous;
    if (message == WM_NCDESTROY) {
        // The window goes before Close (its parent went): the object keeps no stale handle.
        self->m_window = nullptr;
        self->m_previous = nullptr;
        if (self->m_sink) {
            self->m_sink->setWindow(nullptr);
        }
    }
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

HRESULT ControlBase::GetWindow(HWND* window)
{
    if (!window) {
        return E_POINTER;
    }
    *window = m_window;
    return m_window ? S_OK : E_FAIL;
}

HRESULT ControlBase::GetClassID(CLSID* clsid)
{
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = m_clsid;
    return S_OK;
}

HRESULT ControlBase::Load(IStream* stream)
{
    if (!stream) {
        return E_POINTER;
    }
    BYTE buffer[256];
    ULONG read = 0;
    do {
        HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(hr)) {
            return hr;
        }
    } while (read == sizeof buffer);
    return S_OK;
}

HRESULT ControlBase::GetTypeInfoCount(UINT* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT ControlBase::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT ControlBase::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                            UINT*)
{
    if (!(flags & DISPATCH_METHOD)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (params && params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (result) {
        VariantInit(result);
    }
    return call(id, params, result);
}

VARIANT* ControlBase::argument(DISPPARAMS* params, UINT index, VARTYPE type)
{
    if (!params || index >= params->cArgs) {
        return nullptr;
    }
    VARIANT* v = &params->rgvarg[params->cArgs - 1 - index];
    return v->vt == type ? v : nullptr;
}

HRESULT ControlBase::setServer(IUnknown* object)
{
    Com::Ref<ITovikServer> server;
    if (object) {
        HRESULT hr = object->QueryInterface(IID_ITovikServer, reinterpret_cast<void**>(&server));
        if (FAILED(hr)) {
            return hr;
        }
    }
    followEvents(false);
    m_server = server;
    followEvents(true);
    return S_OK;
}

Com::Ref<ITovikResources> ControlBase::resources() const
{
    Com::Ref<ITovikResources> resources;
    if (m_server && FAILED(m_server->GetITovikResources(&resources))) {
        resources.reset();
    }
    return resources;
}

Com::Ref<ITovikPortConfig> ControlBase::portConfig() const
{
    Com::Ref<ITovikPortConfig> config;
    Com::Ref<ITovikResources> registry = resources();
    if (registry && FAILED(registry->GetITovikPortConfig(&config))) {
        config.reset();
    }
    return config;
}

void ControlBase::followEvents(bool follow)
{
    if (!follow) {
        if (m_eventPoint && m_eventCookie) {
            m_eventPoint->Unadvise(m_eventCookie);
        }
        m_eventPoint.reset();
        m_eventCookie = 0;
        if (m_sink) {
            m_sink->setWindow(nullptr);
            m_sink->Release();
            m_sink = nullptr;
        }
        return;
    }
    if (!m_server) {
        return;
    }
    // A server without events is shown as it was when it came.
    Com::Ref<IConnectionPointContainer> container;
    if (FAILED(m_server->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        FAILED(container->FindConnectionPoint(IID_ITovikServerEvents, &m_eventPoint))) {
        m_eventPoint.reset();
        return;
    }
    m_sink = new EventSink(m_window);
    if (FAILED(m_eventPoint->Advise(m_sink, &m_eventCookie))) {
        m_eventCookie = 0;
        m_eventPoint.reset();
        m_sink->setWindow(nullptr);
        m_sink->Release();
        m_sink = nullptr;
    }
}


} // namespace PortControls
