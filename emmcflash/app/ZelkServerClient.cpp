/*
 * Keeps the program registered with the phone server and turns the server's events into things the
 * program can wait for. Connect activates, registers and advises the nested sink; from then on the
 * sink signals a handle, records a port move or posts the server's end to a window. Each
 * connection has its own number, which Forget compares before it drops the server, so a late
 * message cannot end a newer connection. Disconnect is the orderly way out and needs the client id
 * and advise cookie that Connect stored.
 */
#include "ZelkServerClient.h"

#include "PumpPendingMessages.h"

#include "com/Activation.h"
#include "com/ErrorInfo.h"
#include "com/NestedUnknown.h"
#include "com/OwnedBstr.h"
#include "com/rpc/Connection.h"
#include "com/rpc/ConnectionEnd.h"
#include "win32/Unique.h"
#include "win32/process/System.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Timer.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Shared by the whole process and empty until PortMoveEvent fills it.
platform::UniqueHandle& portMoveEventHandle()
{
    static platform::UniqueHandle event;
    return event;
}

} // namespace

std::map<int16_t, int16_t>& PortMoveMap()
{
    static std::map<int16_t, int16_t> moves;
    return moves;
}

HANDLE PortMoveEvent()
{
    platform::UniqueHandle& event = portMoveEventHandle();
    if (!event) {
        event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    }
    return event.get();
}

BEGIN_INTERFACE_MAP(ZelkServerClient, CCmdTarget)
INTERFACE_PART(ZelkServerClient, IID_ITovikServerEvents, ServerEvents)
END_INTERFACE_MAP()

ZelkServerClient::ZelkServerClient() : m_phoneStatusEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ZelkServerClient::~ZelkServerClient()
{
    // The server goes first: none of its calls sets an event closed here.
    NotifyServerEnd(nullptr, 0);
    // Releases the reference only; unadvising and unregistering are the work of Disconnect, which
    // has to run before this.
    m_server = nullptr;
    m_phoneStatusEvent.reset();
    // Closes the process-wide event too, so a handle taken from PortMoveEvent must not be kept
    // past this point; the next call there creates a new one.
    portMoveEventHandle().reset();
}

HRESULT ZelkServerClient::Connect(const Lang::String& clientName)
{
    if (m_server) {
        return S_OK;
    }
    // A server that is ending (its last client has just left, or it was killed) refuses the
    // registration or drops the connection: activation then waits for its end and starts the
    // next server, so the connection is tried again a few times.
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        m_server = nullptr;
        hr = ConnectOnce(clientName);
        // Only these two codes are worth another round; success or a different failure ends the
        // loop at once. When all three attempts fail, the last one's code is returned.
        if (hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED) {
            break;
        }
    }
    if (SUCCEEDED(hr)) {
        // An earlier attempt of this same call may have left its text here.
        m_connectFailure.clear();
        FollowServerEnd();
    }
    return hr;
}

void ZelkServerClient::NotifyServerEnd(HWND window, UINT message)
{
    // Kept even while not connected, so that FollowServerEnd can apply them to the next
    // connection.
    m_endWindow = window;
    m_endMessage = message;
    if (m_connection == 0) {
        return;
    }
    Com::Rpc::tellEndTo(m_connection, window, message);
}

void ZelkServerClient::FollowServerEnd()
{
    // The old number is dropped first, and the window is attached to the new one before following
    // starts, so an end noticed immediately already has somewhere to go.
    Com::Rpc::forgetEnd(m_connection);
    m_connection = Com::Rpc::newConnectionNumber();
    NotifyServerEnd(m_endWindow, m_endMessage);
    // A server in another process that ends without its stop event (killed, crashed) is noticed
    // through its connection; one in this process has none.
    Com::Rpc::followEnd(m_server.get(), m_connection);
}

void ZelkServerClient::TellServerEnd(bool withoutStop)
{
    Com::Rpc::postEnd(m_connection, withoutStop ? 1 : 0);
}

bool ZelkServerClient::Forget(LPARAM connection)
{
    // The message may have waited in the queue across a reconnect. If connection 5 ended and the
    // program is now on 6, Forget(5) changes nothing. The zero test keeps a 0 from matching the
    // unconnected state.
    if (m_connection == 0 || static_cast<uint32_t>(connection) != m_connection) {
        return false;
    }
    Com::Rpc::forgetEnd(m_connection);
    m_connection = 0;
    m_server = nullptr;
    m_clientInstanceId = -1;
    m_adviseCookie = 0;
    m_watchedPortId = -1;
    return true;
}

HRESULT ZelkServerClient::ConnectOnce(const Lang::String& clientName)
{
    Com::Ref<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_ALL, COM_IID_OUT(&unknown));
    if (FAILED(hr)) {
        return failedStep("Activating the server", hr);
    }
    hr = OleRun(unknown.get());
    if (FAILED(hr)) {
        return failedStep("Running the server", hr);
    }
    hr = unknown->QueryInterface(&m_server);
    if (FAILED(hr)) {
        return failedStep("Asking the server for ITovikServer", hr);
    }
    unknown = nullptr;

    hr = m_server->WaitForServerRunning(30000);
    if (FAILED(hr)) {
        return failedStep("Waiting 30 s for the server to run", hr);
    }
    WCHAR machine[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(machine, &size)) {
        // A missing computer name does not stop the registration; an empty one is sent.
        machine[0] = 0;
    }
    Com::OwnedBstr name(SysAllocString(clientName.c_str()));
    Com::OwnedBstr machineName(SysAllocString(machine));
    // The id written here is what Disconnect hands back to ClientUnregister.
    hr = m_server->ClientRegister(name.get(), machineName.get(), LONG(GetCurrentProcessId()), 1, &m_clientInstanceId);
    if (FAILED(hr)) {
        return failedStep("Registering with the server", hr);
    }
    hr = AdviseServerEvents(m_adviseCookie);
    if (FAILED(hr)) {
        return failedStep("Advising the server's events", hr);
    }
    return S_OK;
}

HRESULT ZelkServerClient::failedStep(const char* step, HRESULT hr)
{
    // What the failure said: its error information, else the system's text for the code.
    std::string said;
    Com::Ref<IErrorInfo> info;
    // GetErrorInfo takes the error object off the thread, so it can be read only once, and it
    // answers S_FALSE when there is none.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        Com::OwnedBstr description;
        if (SUCCEEDED(info->GetDescription(&description)) && description.get()) {
            said = platform::toUtf8(std::u16string(description.get(), SysStringLen(description.get())));
        }
    }
    if (said.empty()) {
        said = platform::systemMessage(DWORD(hr)).value_or("");
    }
    // The sentence built below adds its own full stop. "Class not registered.\r\n" loses its last
    // three characters and gives "Activating the server failed with 0x80040154: Class not
    // registered."
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
        said.pop_back();
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    const std::string text = std::string(step) + " failed with " + code + (said.empty() ? "" : ": " + said) + ".";
    m_connectFailure = Lang::String(platform::fromUtf8(text));
    return hr;
}

HRESULT ZelkServerClient::Disconnect()
{
    // Has to come before the server is released, since the connection point is reached through it.
    // A failure here is only remembered: unregistering still goes ahead.
    HRESULT result = UnadviseServerEvents();
    if (!m_server) {
        return E_POINTER;
    }
    const HRESULT hr = m_server->ClientUnregister(m_clientInstanceId);
    if (FAILED(hr)) {
        return hr;
    }
    // Reached only after a successful unregister; until then the end of the server is still
    // followed and told.
    Com::Rpc::forgetEnd(m_connection);
    m_connection = 0;
    m_server = nullptr;
    return result;
}

HRESULT ZelkServerClient::FindServerEventsPoint(Com::Ref<IConnectionPoint>& point)
{
    if (!m_server) {
        return E_POINTER;
    }
    Com::Ref<IConnectionPointContainer> container;
    HRESULT hr = m_server->QueryInterface(&container);
    if (FAILED(hr) || !container) {
        return E_POINTER;
    }
    hr = container->FindConnectionPoint(IID_ITovikServerEvents, &point);
    // Success without an object is turned into a failure, because the callers use the point
    // without testing it.
    if (SUCCEEDED(hr) && !point) {
        return E_POINTER;
    }
    return hr;
}

HRESULT ZelkServerClient::AdviseServerEvents(DWORD& cookie)
{
    try {
        Com::Ref<IConnectionPoint> point;
        HRESULT hr = FindServerEventsPoint(point);
        if (FAILED(hr)) {
            return hr;
        }
        Com::Ref<IUnknown> sink;
        hr = HRESULT(m_xServerEvents.QueryInterface(COM_IID_OUT(&sink)));
        if (FAILED(hr)) {
            return hr;
        }
        return point->Advise(sink.get(), &cookie);
    } catch (...) {
        // Exceptions become a plain HRESULT, so callers need to test only the return value.
        return E_FAIL;
    }
}

HRESULT ZelkServerClient::UnadviseServerEvents()
{
    try {
        Com::Ref<IConnectionPoint> point;
        const HRESULT hr = FindServerEventsPoint(point);
        if (FAILED(hr)) {
            return hr;
        }
        const HRESULT unadvised = point->Unadvise(m_adviseCookie);
        if (FAILED(unadvised)) {
            return unadvised;
        }
        // Cleared only on success; after a failure the cookie remains for another try.
        m_adviseCookie = 0;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

bool IsPhoneReadyInMode(ITovikPhone* phone, const std::vector<enPhoneMode>& modes)
{
    if (!phone) {
        return false;
    }
    enPhoneStatus status = phoneStatusNone;
    if (FAILED(phone->get_PhoneStatus(&status)) || status != phoneStatusReady) {
        return false;
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone->get_PhoneMode(&mode))) {
        return false;
    }
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

bool ZelkServerClient::WaitForPhoneState(ITovikPhone* phone, uint32_t timeoutMilliseconds,
                                         const std::vector<enPhoneMode>& modes)
{
    if (!phone) {
        return false;
    }
    {
        Com::Ref<ITovikComponent> component;
        if (!(component = Com::query<ITovikComponent>(phone))) {
            return false;
        }
        SHORT port = -1;
        if (FAILED(component->get_PortId(&port))) {
            return false;
        }
        // Set before the first look at the phone: the sink signals only for this port, and -1
        // means that none is watched.
        m_watchedPortId = port;
    }
    const platform::UniqueHandle timerOwner(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    if (!timerOwner) {
        return false;
    }
    const HANDLE timer = timerOwner.get();
    bool ready = false;
    LARGE_INTEGER due{};
    // A negative due time is relative, in units of 100 ns: 10,000,000 of them are one second. The
    // period after that is 1000 ms.
    due.QuadPart = -10000000;
    if (SetWaitableTimer(timer, &due, 1000, nullptr, nullptr, FALSE)) {
        // Reset before the check, not after it. A signal left from earlier is dropped, while a
        // change arriving after the check sets the event again and wakes the wait.
        ResetEvent(m_phoneStatusEvent.get());
        ready = IsPhoneReadyInMode(phone, modes);
        uint64_t elapsed = 0;
        while (!ready) {
            const HANDLE handles[2] = {timer, m_phoneStatusEvent.get()};
            // The result is the index of what woke it: 0 the timer, 1 the status event, 2 (one
            // past the handles) a message in the queue.
            const DWORD woken = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0) {
                // Time is counted in ticks, so the limit is rounded up: 2500 ms ends at the third
                // tick, and 0 still waits for the first.
                elapsed += 1000;
                if (elapsed >= timeoutMilliseconds) {
                    break;
                }
                ready = IsPhoneReadyInMode(phone, modes);
            } else if (woken == WAIT_OBJECT_0 + 1) {
                // The event says only that something changed on the port, so status and mode are
                // read afresh.
                ready = IsPhoneReadyInMode(phone, modes);
            } else if (woken == WAIT_OBJECT_0 + 2) {
                // The sink's calls are delivered while messages are pumped; without this the
                // status event would not be set during the wait.
                PumpPendingMessages(nullptr);
            } else {
                break;
            }
        }
    } else {
        return false;
    }
    // Ends the watch, so later status events no longer signal.
    m_watchedPortId = -1;
    return ready;
}

COM_NESTED_UNKNOWN(ZelkServerClient, ServerEvents)

HRESULT ZelkServerClient::XServerEvents::ServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    METHOD_PROLOGUE(ZelkServerClient, ServerEvents)
    if (event == serverEventServerStopping) {
        // Only posts the news, as the server is still inside its call to this sink; letting go of
        // it is left to Forget.
        pThis->TellServerEnd(false);
    } else if (event == serverEventUpdatePhoneStatus) {
        if (portId == pThis->m_watchedPortId) {
            SetEvent(pThis->m_phoneStatusEvent.get());
        }
    } else if (event == serverEventUpdatePhonePortStatus) {
        // Recorded before the signal, so a woken waiter finds the entry. emplace does not
        // overwrite: after 5 to 7, a report of 5 to 9 leaves 7.
        PortMoveMap().emplace(portId, data);
        SetEvent(PortMoveEvent());
    }
    return S_OK;
}

// Text messages are accepted and ignored.
HRESULT ZelkServerClient::XServerEvents::TextMessage(BSTR)
{
    return S_OK;
}
