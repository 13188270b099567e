/*
 * Creates in-process COM controls inside a parent window and keeps them, keyed by the window they
 * made, until that window is forgotten. Creation runs in a fixed order: site, initial data,
 * in-place activation, events, placement, and last the entry in the table, with a failure on the
 * way undone before the error is answered. Events come back through the site, which turns them
 * into a message to the container. The table has its own lock, held for lookups and changes but
 * not while a control is called, because a control may call back into this code.
 */
#include "ui/ControlHost.h"

#include "ui/Model.h"

#include "com/Activation.h"
#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <map>

namespace platform::ui {
namespace {

// One flag per thread, so a request made on one thread does not reach a dialog made on another.
thread_local bool hostNextDialog = false;

// The site of one hosted control: its client site, and the sink of its events, which it
// passes to the container window.
class Site final : public IOleClientSite, public IDispatch {
public:
    Site(HWND parent, int id) : m_parent(parent), m_id(id) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        // Both bases bring their own IUnknown. The one from IOleClientSite is the answer every
        // time, since COM compares that pointer to tell whether two interfaces belong to one
        // object.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
            *object = static_cast<IOleClientSite*>(this);
        } else if (iid == IID_IDispatch || (m_events != IID_NULL && iid == m_events)) {
            *object = static_cast<IDispatch*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    // The count starts at 1 for the creator, whose reference createControl hands to a Ref by
    // attach. The new count is kept in a local because the object may be gone when it is returned.
    ULONG Release() override
    {
        ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IOleClientSite: a control in a dialog has no document around it.
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        // Out pointers are set to null even on refusal, so a caller that releases what it got
        // finds nothing to release.
        if (moniker) {
            *moniker = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** container) override
    {
        if (container) {
            *container = nullptr;
        }
        return E_NOINTERFACE;
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IDispatch: the control's events.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (result) {
            VariantInit(result);
        }
        // Stands in when the control passes no parameters, so the container can read event.params
        // without a null test.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // The record lives on this stack frame. SendMessageW returns after the container has
        // handled it, so the container must copy what it wants to keep.
        ControlEvent event{m_window, m_id, id, params ? params : &none};
        // The parent is asked for at each event, so a control moved to another parent reports
        // there. Until setWindow has run, the parent given at creation is used.
        HWND container = m_window ? GetParent(m_window) : nullptr;
        if (!container) {
            container = m_parent;
        }
        if (IsWindow(container)) {
            SendMessageW(container, controlEventMessage, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(&event));
        }
        // The container's answer is not passed on to the control.
        return S_OK;
    }

    // Connects the sink to the control's default events, when it declares any.
    HRESULT connect(IUnknown* control)
    {
        Com::Ref<IProvideClassInfo2> info;
        if (FAILED(control->QueryInterface(&info))) {
            // A control that does not describe its events is still hosted, just without a
            // connection.
            return S_OK;
        }
        IID events = IID_NULL;
        if (FAILED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events)) || events == IID_NULL) {
            return S_OK;
        }
        Com::Ref<IConnectionPointContainer> container;
        HRESULT hr = control->QueryInterface(&container);
        if (SUCCEEDED(hr)) {
            hr = container->FindConnectionPoint(events, &m_point);
        }
        if (SUCCEEDED(hr)) {
            // Set before Advise, because the control may ask the sink for its own event interface
            // during that call, and QueryInterface accepts it by this field.
            m_events = events;
            hr = m_point->Advise(static_cast<IDispatch*>(this), &m_cookie);
        }
        if (FAILED(hr)) {
            // Without a connection the cookie means nothing, so the point is dropped and
            // disconnect has nothing to undo.
            m_point.reset();
        }
        return hr;
    }

    void disconnect()
    {
        if (m_point) {
            // The control's connection holds the site while the site holds the connection point.
            // Undoing both breaks that circle, and a second call does nothing.
            m_point->Unadvise(m_cookie);
            m_point.reset();
        }
    }

    void setWindow(HWND window) { m_window = window; }

private:
    std::atomic<ULONG> m_count{1};
    HWND m_parent;
    HWND m_window = nullptr;
    int m_id;
    IID m_events = IID_NULL;
    Com::Ref<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// A control in its window, with its site.
struct Hosted {
    Com::Ref<IUnknown> control;
    Com::Ref<IOleObject> object;
    Com::Ref<Site> site;

    // Disconnects the events, closes the control and lets go of it.
    void end()
    {
        // Events go first, so what the control raises while closing no longer reaches the
        // container. The client site is taken away after Close, since the control may still call
        // it while closing. Missing members are skipped, so a half-made control can be ended too.
        if (site) {
            site->disconnect();
        }
        if (object) {
            object->Close(OLECLOSE_NOSAVE);
            object->SetClientSite(nullptr);
        }
        object.reset();
        control.reset();
        site.reset();
    }
};

platform::Lock hostedLock{"hostedLock"};
std::map<HWND, Hosted>& hosted() ZELK_REQUIRES(hostedLock)
{
    // Must be called with hostedLock held, and the reference it gives must not be used after the
    // lock is let go.
    static auto* table = new std::map<HWND, Hosted>;
    return *table;
}

HRESULT giveInitialData(IUnknown* control, const BYTE* data, size_t size)
{
    Com::Ref<IPersistStreamInit> persist;
    if (FAILED(control->QueryInterface(&persist))) {
        // A control that cannot load data is accepted when there is none to load.
        return size == 0 ? S_OK : E_NOINTERFACE;
    }
    if (size == 0) {
        return persist->InitNew();
    }
    // IStream::Write takes a 32-bit length, so a larger size is refused and not cut short by the
    // cast.
    if (size > UINT32_MAX) {
        return E_INVALIDARG;
    }
    Com::Ref<IStream> stream;
    // TRUE lets the stream free its memory when its last reference goes.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    if (SUCCEEDED(hr)) {
        hr = stream->Write(data, static_cast<ULONG>(size), &written);
    }
    if (SUCCEEDED(hr) && written != size) {
        hr = STG_E_MEDIUMFULL;
    }
    if (SUCCEEDED(hr)) {
        // Writing leaves the position at the end, where Load would find no bytes.
        hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    }
    return SUCCEEDED(hr) ? persist->Load(stream.get()) : hr;
}

// Gives the control's window the slot's id, styles and place.
void placeInSlot(HWND window, int id, DWORD style, const RECT& rect)
{
    // The slot decides these three bits and the control keeps the rest. A control with WS_CHILD
    // and WS_TABSTOP in a slot with WS_GROUP ends with WS_CHILD and WS_GROUP.
    constexpr DWORD slotStyles = WS_TABSTOP | WS_GROUP | WS_DISABLED;
    SetWindowLongPtrW(window, GWLP_ID, id);
    DWORD own = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((own & ~slotStyles) | (style & slotStyles)));
    SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // SW_SHOWNA shows the window without activating it, so filling a dialog does not move the
    // activation about.
    ShowWindow(window, (style & WS_VISIBLE) ? SW_SHOWNA : SW_HIDE);
}

} // namespace

void hostControlsInNextDialog()
{
    hostNextDialog = true;
}

bool takeControlHostRequest()
{
    // Reads and clears the request in one step, so one request serves one dialog.
    return std::exchange(hostNextDialog, false);
}

bool outsideControlClass(std::u16string_view className, CLSID* clsid)
{
    // A class id in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters. The cheap
    // test turns away ordinary class names before any parsing.
    if (className.size() != 38 || className.front() != u'{') {
        return false;
    }
    // The view need not end in a null character, which IIDFromString needs.
    std::u16string text(className);
    CLSID found{};
    if (FAILED(IIDFromString(text.c_str(), &found))) {
        return false;
    }
    if (clsid) {
        *clsid = found;
    }
    return true;
}

HRESULT createControl(REFCLSID clsid, HWND parent, int id, DWORD style, const RECT& rect, const BYTE* data, size_t size,
                      HWND* window)
{
    if (!window) {
        return E_POINTER;
    }
    *window = nullptr;
    if (!IsWindow(parent) || (size > 0 && !data)) {
        return E_INVALIDARG;
    }
    Hosted control;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(&control.control));
    if (FAILED(hr)) {
        return hr;
    }
    // There is no site yet, so releasing the reference as the local goes out of scope is enough
    // here. Later failures go through end().
    if (FAILED(control.control->QueryInterface(&control.object))) {
        return E_NOINTERFACE;
    }
    control.site.attach(new Site(parent, id));
    HWND made = nullptr;
    // The site is set first, so the control can reach it while it loads its data and activates.
    hr = control.object->SetClientSite(control.site.get());
    if (SUCCEEDED(hr)) {
        hr = giveInitialData(control.control.get(), data, size);
    }
    if (SUCCEEDED(hr)) {
        hr = control.object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, control.site.get(), 0, parent, &rect);
    }
    if (SUCCEEDED(hr)) {
        Com::Ref<IOleInPlaceObject> inPlace;
        hr = control.control->QueryInterface(&inPlace);
        hr = FAILED(hr) ? E_NOINTERFACE : inPlace->GetWindow(&made);
        // A window that is not a direct child of the parent cannot take the item's slot, even when
        // the control reports success.
        if (SUCCEEDED(hr) && (!IsWindow(made) || GetParent(made) != parent)) {
            hr = E_UNEXPECTED;
        }
    }
    if (SUCCEEDED(hr)) {
        // Set before connecting, so an event raised during Advise already carries the control's
        // window.
        control.site->setWindow(made);
        hr = control.site->connect(control.control.get());
    }
    if (FAILED(hr)) {
        control.end();
        // Closing the control may have destroyed its window already, so it is tested again. The
        // parent test spares a window that is not in this container.
        if (made && IsWindow(made) && GetParent(made) == parent) {
            DestroyWindow(made);
        }
        return hr;
    }
    placeInSlot(made, id, style, rect);
    {
        platform::LockGuard guard(hostedLock);
        // From here controlOf finds the control, and the table holds its references until
        // forgetHostedControl.
        hosted()[made] = std::move(control);
    }
    *window = made;
    return S_OK;
}

HRESULT controlOf(HWND window, REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    Com::Ref<IUnknown> control;
    {
        platform::LockGuard guard(hostedLock);
        auto it = hosted().find(window);
        if (it != hosted().end()) {
            // The extra reference keeps the control alive after the guard ends, even if its window
            // is forgotten before QueryInterface is called.
            control = it->second.control;
        }
    }
    return control ? control->QueryInterface(iid, object) : E_NOINTERFACE;
}

void forgetHostedControl(HWND window)
{
    Hosted gone;
    {
        platform::LockGuard guard(hostedLock);
        auto it = hosted().find(window);
        if (it == hosted().end()) {
            return;
        }
        // The entry leaves the table before end() runs, and end() runs without the lock. Closing
        // may destroy windows and come back here, and that second call then finds nothing and
        // returns.
        gone = std::move(it->second);
        hosted().erase(it);
    }
    gone.end();
}

} // namespace platform::ui
