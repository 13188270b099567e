// The program's connection to the phone server: it activates TovikServer, registers this
// program as a client, advises its event sink, and waits for a phone to become ready in one of
// a set of modes. The process-wide PortMoveMap records the ports that phones in download mode
// moved to (old port -> new port, the first new port kept), and PortMoveEvent is signalled for
// each move.
//
// Everything runs on the program's one thread; server events reach the sink while that thread
// waits (inside WaitForPhoneState's wait and the other waits that pump messages).
//
// The object is counted (CCmdTarget): its owner holds the first reference, the server each
// sink it was advised. A server in another process lets go of the sink after Unadvise at a time
// of its own, so the program makes the client with new and ends its own reference with
// InternalRelease: the last release deletes it.
#pragma once

#include "Lang/String.h"

#include "contract/TovikServerLib.h"

#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "ui/mfc/Afx.h"
#include "win32/Unique.h"
#include "win32/sync/Handle.h"

#include "win32/windows/Window.h"

#include <cstdint>
#include <map>
#include <vector>

class ZelkServerClient : public CCmdTarget {
public:
    ZelkServerClient();
    ~ZelkServerClient() override;
    ZelkServerClient(const ZelkServerClient&) = delete;
    ZelkServerClient& operator=(const ZelkServerClient&) = delete;

    // Activates the server, waits up to 30 s for it to run, registers and advises the sink. Once
    // the server is set (even after a later step failed) answers S_OK and does nothing. A server
    // that answers that it is ending (CO_E_SERVER_STOPPING) or whose connection ends
    // (RPC_E_DISCONNECTED) is let go of and the whole tried again, up to connectAttempts times:
    // activation waits for such a server's end and starts the next one.
    HRESULT Connect(const Lang::String& clientName);
    static constexpr int connectAttempts = 3;
    // Why the last Connect failed: "<step> failed with 0x<code>: <what the failure said>.",
    // the failure's error information or else the system's text for the code; empty after a
    // success.
    const Lang::String& ConnectFailure() const { return m_connectFailure; }
    // The unadvise step's result, unless ClientUnregister fails (or there is no server,
    // E_POINTER): then that failure, and the server stays set.
    HRESULT Disconnect();
    HRESULT AdviseServerEvents(DWORD& cookie);
    HRESULT UnadviseServerEvents();
    // A counted reference to the server; null when not connected.
    Com::Ref<ITovikServer> GetServer() const { return m_server; }
    // True once the phone is ready in one of the modes; false when the time-out (counted in
    // whole seconds of the timer clock) ends first, or on any failure.
    bool WaitForPhoneState(ITovikPhone* phone, uint32_t timeoutMilliseconds, const std::vector<enPhoneMode>& modes);

    // Once connected, the server's end is told to `window` as `message` (wParam 1 when the server
    // went without its stop event: killed or crashed, its connection closed; 0 after its stop
    // event; lParam the connection's number, for Forget). Null stops telling.
    void NotifyServerEnd(HWND window, UINT message);
    // The server of connection `connection` went: lets go of it without a call (its registration
    // and sink went with it), so the next Connect registers with the next server. False, nothing
    // done, when that connection is no longer the current one.
    bool Forget(LPARAM connection);

    int16_t GetClientInstanceId() const { return m_clientInstanceId; }
    DWORD GetAdviseCookie() const { return m_adviseCookie; }
    int16_t GetWatchedPortId() const { return m_watchedPortId; }

    BEGIN_INTERFACE_PART(ServerEvents, ITovikServerEvents)
    STDMETHOD(ServerEvent)(enServerEvent event, SHORT portId, SHORT data) override;
    STDMETHOD(TextMessage)(BSTR message) override;
    END_INTERFACE_PART(ServerEvents)

    DECLARE_INTERFACE_MAP()

private:
    HRESULT ConnectOnce(const Lang::String& clientName);
    // Records the failed step's text (ConnectFailure) and answers hr.
    HRESULT failedStep(const char* step, HRESULT hr);
    HRESULT FindServerEventsPoint(Com::Ref<IConnectionPoint>& point);
    // Starts telling the server's end for the connection just made (a new number).
    void FollowServerEnd();
    // Tells the window of connection `connection` that its server went.
    void TellServerEnd(bool withoutStop);

    Com::Ref<ITovikServer> m_server;
    int16_t m_clientInstanceId = -1;
    DWORD m_adviseCookie = 0;
    int16_t m_watchedPortId = -1;
    platform::UniqueHandle m_phoneStatusEvent;
    Lang::String m_connectFailure;
    uint32_t m_connection = 0; // the current connection's number; 0 while not connected
    HWND m_endWindow = nullptr;
    UINT m_endMessage = 0;
};

// Status phoneStatusReady and a mode of the list; a failing read counts as not ready.
bool IsPhoneReadyInMode(ITovikPhone* phone, const std::vector<enPhoneMode>& modes);

// The moves recorded so far (old port -> new port).
std::map<int16_t, int16_t>& PortMoveMap();
// Auto-reset, created on first use.
HANDLE PortMoveEvent();
