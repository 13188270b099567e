/*
 * Carries a control from its host to its server and back. DoVerb makes the window and subclasses
 * it, subclassProcedure then brings the window's messages to the object, and Close undoes both.
 * setServer chooses the server shown, and followEvents advises an EventSink to it; the sink posts
 * refreshMessage, which the object handles on the window's thread. Server and window may come in
 * either order, so the sink gets its window when it is made or later in DoVerb. Invoke sorts
 * dispatch calls into methods and properties for the derived classes, and fireEvent calls the
 * host's sinks.
 */
#include "portcontrols/ControlBase.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Input.h"

#include "com/atl/ConnectionPoint.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Window.h"

#include <algorithm>

namespace PortControls {
namespace {

// Posted to the control's window after a server event.
constexpr UINT refreshMessage = WM_APP + 0x31;

// The most initial data a control reads.
constexpr size_t initialDataLimit = 64 * 1024;

constexpr char16_t containerClass[] = u"ZelkOutsideControl";

} // namespace

// Measures first, then shares out the room. With least widths 80, 80 and 160 and 400 pixels
// available, 80 are left over. If the texts need 100, 90 and 200, the last column is granted 40,
// the first 20 and the second 10. The final autosize then gives the last column the 10 that
// remain, 210 in all.
void fitColumnsToText(HWND list, const std::vector<int>& least)
{
    if (!list || least.empty()) {
        return;
    }
    // The width travels in the low word of the parameter, so the negative autosize value must be
    // cut to a WORD first: LVSCW_AUTOSIZE_USEHEADER, -2, goes out as 0xFFFE.
    const auto setWidth = [list](size_t column, int width) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(static_cast<WORD>(width), 0));
    };
    const auto widthOf = [list](size_t column) {
        return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    };
    RECT client{};
    GetClientRect(list, &client);
    const int frame = (GetWindowLongW(list, GWL_STYLE) & WS_BORDER) ? 2 * GetSystemMetrics(SM_CXEDGE) : 0;
    const int available = static_cast<int>(client.right - client.left) - frame;
    int room = available;
    for (size_t column = 0; column < least.size(); ++column) {
        setWidth(column, least[column]);
        room -= least[column];
    }
    // What each column's texts need (captions too). The last column's own need shows while the
    // first column leaves it no room to fill.
    const size_t last = least.size() - 1;
    std::vector<int> wanted(least.size());
    for (size_t column = 0; column < last; ++column) {
        setWidth(column, LVSCW_AUTOSIZE_USEHEADER);
        wanted[column] = widthOf(column);
        setWidth(column, least[column]);
    }
    // A single column is its own last one: it is not measured here, its wanted width stays 0 and
    // so does its grant, and the autosize at the end is what widens it.
    if (last > 0) {
        setWidth(0, std::max(available, least[0]));
        setWidth(last, LVSCW_AUTOSIZE_USEHEADER);
        wanted[last] = widthOf(last);
        setWidth(0, least[0]);
    }
    // The room goes to the last column first (it would take it anyway), then from the first on.
    std::vector<int> widths = least;
    // The test of the room also keeps std::clamp valid, whose upper bound must not lie below its
    // lower one. When the least widths alone overfill the list, the room is negative and no column
    // is granted anything.
    for (size_t step = 0; step < least.size() && room > 0; ++step) {
        const size_t column = step == 0 ? last : step - 1;
        const int grant = std::clamp(wanted[column] - least[column], 0, room);
        widths[column] += grant;
        room -= grant;
    }
    for (size_t column = 0; column < last; ++column) {
        setWidth(column, widths[column]);
    }
    setWidth(last, LVSCW_AUTOSIZE_USEHEADER); // reaching the right edge
    // With too little space left to the right edge, the autosize can come out narrower than the
    // width worked out above, so that width is put back.
    if (widthOf(last) < widths[last]) {
        setWidth(last, widths[last]);
    }
}

bool selectedRowData(HWND list, LPARAM& data)
{
    if (!list) {
        return false;
    }
    // Starting from -1 makes the search include row 0. The caller's data is written on success
    // only.
    const auto row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) {
        return false;
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
        return false;
    }
    data = item.lParam;
    return true;
}

std::u16string textOf(BSTR text)
{
    // The length comes from the BSTR itself, so a null character inside the text does not cut it
    // short.
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

// The sink of the server's events: counted on its own, it knows only the control's window,
// to which it posts a refresh. A server in this process calls it on a thread of its own, so
// the window is kept under the sink's lock and never the control itself: the control sets it
// as its window comes and goes, and clears it before it lets go of the sink.
class ControlBase::EventSink final : public ITovikServerEvents {
public:
    EventSink(HWND window, uint32_t followed) : m_followed(followed), m_window(window) {}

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
    HRESULT ServerEvent(enServerEvent event, SHORT, SHORT) override
    {
        // The range is tested before the shift, because shifting a 32-bit value by a negative
        // number or by 32 and more is undefined. With a mask of 5, events 0 and 2 pass and event 1
        // is dropped.
        if (event < 0 || event >= 32 || !(m_followed & (uint32_t(1) << event))) {
            return S_OK;
        }
        // Posting under the lock means that once setWindow(nullptr) has returned, no later event
        // is posted to the old window. PostMessageW does not wait for the window's thread, so the
        // lock is not held while the control refreshes.
        platform::LockGuard guard(m_lock);
        if (m_window) {
            PostMessageW(m_window, refreshMessage, static_cast<WPARAM>(event), 0);
        }
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    // The window that gets the refreshes (null: none).
    void setWindow(HWND window)
    {
        platform::LockGuard guard(m_lock);
        m_window = window;
    }

private:
    // The first reference belongs to the control that made the sink; followEvents releases it.
    std::atomic<ULONG> m_count{1};
    const uint32_t m_followed;
    platform::Lock m_lock{"a control's event sink's lock"};
    HWND m_window ZELK_GUARDED_BY(m_lock);
};

// The connection point of the control's own events: its sinks under a lock of its own, counted
// through the control.
class ControlBase::EventPoint final : public Com::ConnectionPointBase {
public:
    EventPoint(ControlBase& owner, const IID& events) : Com::ConnectionPointBase(events), m_owner(owner) {}

protected:
    // The control has several IUnknown bases, so the cast must name one. It is the one
    // QueryInterface answers for IID_IUnknown, which keeps the COM identity of the control the
    // same from both sides.
    IUnknown* connectionPointOwner() override { return static_cast<IOleObject*>(&m_owner); }
    void lockConnectionPointOwner() override ZELK_NO_THREAD_SAFETY_ANALYSIS { m_lock.lock(); }
    void unlockConnectionPointOwner() override ZELK_NO_THREAD_SAFETY_ANALYSIS { m_lock.unlock(); }

private:
    ControlBase& m_owner;
    platform::Lock m_lock{"a control's connection point lock"};
};

ControlBase::ControlBase(const CLSID& clsid, const IID& events) : m_clsid(clsid), m_events(events)
{
    if (m_events != IID_NULL) {
        m_outgoing = std::make_unique<EventPoint>(*this, m_events);
    }
}

ControlBase::~ControlBase()
{
    // The server may hold the sink longer than the control lives; this clears the sink's window,
    // so a late event finds nowhere to post.
    followEvents(false);
}

// A void pointer carries no type, so each branch casts to the interface asked for before storing
// it; a bare `this` could hand the caller another base's function table.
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
    } else if (m_outgoing && (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2)) {
        *object = static_cast<IProvideClassInfo2*>(this);
    } else if (m_outgoing && iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG ControlBase::Release()
{
    // The count is copied because the member is gone once the object has deleted itself.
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

// The temporary Ref takes a reference and detach passes it on, so the caller releases what it
// gets.
HRESULT ControlBase::GetClientSite(IOleClientSite** site)
{
    if (!site) {
        return E_POINTER;
    }
    *site = Com::Ref<IOleClientSite>(m_site).detach();
    return S_OK;
}

// Events stop first, so nothing new is posted to a window about to go. The window's own procedure
// is put back and its user data cleared before DestroyWindow, so the messages of the destruction
// no longer reach the object. A second Close finds null members and does nothing more.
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
    // Activating again keeps the window there is; the new parent and rectangle are not looked at.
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
    // The object is stored before the procedure is swapped, since subclassProcedure finds it
    // through the user data and would pass messages to DefWindowProcW without it.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlBase::subclassProcedure)));
    // A server set before activation got a sink without a window, whose events were dropped. The
    // sink learns the window before refresh() reads the server, so a change during that reading
    // still posts another refresh.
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
        self->serverEvent(static_cast<enServerEvent>(wParam));
        return 0;
    }
    // A handler that answers true ends the message here. It must not do so for WM_NCDESTROY, or
    // the cleanup below is skipped and the object keeps a dead handle.
    if (LRESULT result = 0; self->handleMessage(message, wParam, lParam, result)) {
        return result;
    }
    // Copied before the cleanup sets the member to null, because the last message still has to
    // reach the window's own procedure.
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

// Reads blocks of 256 bytes until one comes back short: 300 bytes arrive as 256 and 44, while
// exactly 256 take a second read that yields nothing. Bytes past the limit are dropped without an
// error, and loadInitialData gets what was kept.
HRESULT ControlBase::Load(IStream* stream)
{
    if (!stream) {
        return E_POINTER;
    }
    std::vector<BYTE> data;
    BYTE buffer[256];
    ULONG read = 0;
    do {
        HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(hr)) {
            return hr;
        }
        data.insert(data.end(), buffer, buffer + std::min<size_t>(read, initialDataLimit - data.size()));
    } while (read == sizeof buffer && data.size() < initialDataLimit);
    return loadInitialData(data);
}

HRESULT ControlBase::loadInitialData(const std::vector<BYTE>&)
{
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

// Puts are decided first and need exactly one argument; a put by reference is treated like a put
// by value. The result is initialized up front, so call() and property() may fill it without
// clearing it.
HRESULT ControlBase::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*)
{
    if (result) {
        VariantInit(result);
    }
    const UINT named = params ? params->cNamedArgs : 0;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (named > 1 || (named == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) {
            return DISP_E_NONAMEDARGS;
        }
        if (argumentCount(params) != 1) {
            return DISP_E_BADPARAMCOUNT;
        }
        return property(id, &params->rgvarg[0], nullptr);
    }
    if (named != 0) {
        return DISP_E_NONAMEDARGS;
    }
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_METHOD) {
        hr = call(id, params, result);
    }
    // A caller may set both the method and the get flag when it cannot tell them apart. The get is
    // then tried only if call() does not know the id; another failure of call() stands.
    if (hr == DISP_E_MEMBERNOTFOUND && (flags & DISPATCH_PROPERTYGET)) {
        if (argumentCount(params) != 0) {
            return DISP_E_BADPARAMCOUNT;
        }
        // property() can count on a place for its value even when the caller wants none; what
        // lands in this one is cleared again.
        VARIANT unused;
        VariantInit(&unused);
        hr = property(id, nullptr, result ? result : &unused);
        VariantClear(&unused);
    }
    return hr;
}

HRESULT ControlBase::property(DISPID, VARIANT*, VARIANT*)
{
    return DISP_E_MEMBERNOTFOUND;
}

bool ControlBase::handleMessage(UINT, WPARAM, LPARAM, LRESULT&)
{
    return false;
}

HRESULT ControlBase::GetClassInfo(ITypeInfo** info)
{
    if (info) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT ControlBase::GetGUID(DWORD kind, GUID* guid)
{
    if (!guid) {
        return E_POINTER;
    }
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = IID_NULL;
        return E_INVALIDARG;
    }
    *guid = m_events;
    return S_OK;
}

HRESULT ControlBase::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (points) {
        *points = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT ControlBase::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    if (!m_outgoing || iid != m_events) {
        return CONNECT_E_NOCONNECTION;
    }
    *point = m_outgoing->connectionPoint();
    (*point)->AddRef();
    return S_OK;
}

// Dispatch arguments are stored backwards, so {a, b} is sent as {b, a}, the order argument()
// reads. The variants are not cleared here: a string in them stays the caller's to free. A sink
// that fails does not keep the next ones from being called.
HRESULT ControlBase::fireEvent(DISPID id, std::vector<VARIANT> arguments)
{
    if (!m_outgoing) {
        return S_OK;
    }
    std::vector<IUnknown*> sinks;
    HRESULT hr = m_outgoing->copySinks(sinks);
    if (FAILED(hr)) {
        return hr;
    }
    std::reverse(arguments.begin(), arguments.end()); // the last argument first
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    for (IUnknown* sink : sinks) {
        // A sink of a dispatch interface is advised as that interface, an IDispatch.
        hr =
            static_cast<IDispatch*>(sink)->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        sink->Release();
    }
    return hr;
}

void ControlBase::notifyParent(UINT code)
{
    HWND parent = m_window ? GetParent(m_window) : nullptr;
    if (!parent) {
        return;
    }
    // SendMessageW returns only after the parent has handled the message, so the header may live
    // on the stack.
    const int id = GetDlgCtrlID(m_window);
    NMHDR header{m_window, static_cast<UINT_PTR>(id), code};
    SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
}

HWND ControlBase::makeContainer(HWND parent, const RECT& rect)
{
    // The class is registered once per process, on the first call. The outcome is kept too: after
    // a failure, later calls answer null without trying again.
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = containerClass;
        return RegisterClassW(&windowClass) != 0;
    }();
    if (!registered) {
        return nullptr;
    }
    return CreateWindowExW(WS_EX_CONTROLPARENT, containerClass, u"", WS_CHILD | WS_CLIPCHILDREN, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
}

VARIANT* ControlBase::argument(DISPPARAMS* params, UINT index, VARTYPE type)
{
    if (!params || index >= params->cArgs) {
        return nullptr;
    }
    // Position 0 is the last element: of four arguments it is rgvarg[3]. The type must match
    // exactly and nothing is converted, so a VT_I2 does not pass for a VT_I4.
    VARIANT* v = &params->rgvarg[params->cArgs - 1 - index];
    return v->vt == type ? v : nullptr;
}

// The object is queried before anything changes, so on failure the previous server stays and is
// still followed. The old sink must go before the new one is made, because followEvents(true)
// overwrites m_sink.
HRESULT ControlBase::setServer(IUnknown* object)
{
    Com::Ref<ITovikServer> server;
    if (object) {
        HRESULT hr = object->QueryInterface(&server);
        if (FAILED(hr)) {
            return hr;
        }
    }
    followEvents(false);
    m_server = server;
    followEvents(true);
    return S_OK;
}

// Asks the server anew on each call and keeps nothing; portConfig() builds on it, so without a
// server both are null.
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

// Letting go works in any state, also when nothing was followed, which is why Close and the
// destructor can both call it.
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
    if (FAILED(m_server->QueryInterface(&container)) ||
        FAILED(container->FindConnectionPoint(IID_ITovikServerEvents, &m_eventPoint))) {
        m_eventPoint.reset();
        return;
    }
    // The mask of followedEvents() is read here once and is fixed in the sink; a different answer
    // counts only from the next setServer on.
    m_sink = new EventSink(m_window, followedEvents());
    if (FAILED(m_eventPoint->Advise(m_sink, &m_eventCookie))) {
        m_eventCookie = 0;
        m_eventPoint.reset();
        m_sink->setWindow(nullptr);
        m_sink->Release();
        m_sink = nullptr;
    }
}

} // namespace PortControls
