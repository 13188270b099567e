// What the tests with the real server share: a sink of the server's events that records them
// and lets the test's thread take messages (the server's calls come in through them) until what
// it waits for has happened.
#pragma once

#include "contract/TovikServerLib.h"
#include "win32/Event.h"
#include "win32/Message.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace EmmcFlashTest {

inline constexpr int generousMs = 30000; // a limit that a passing test never reaches

// Records the server's events ("3:10000:5") and signals an event for each; counted, as the
// server lets go of it when its release message comes.
class EventRecorder final : public ITovikServerEvents {
public:
    EventRecorder() : m_signal(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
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
        const ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override
    {
        events.push_back({event, portId, data});
        SetEvent(m_signal);
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    // Pumps this thread's messages (the server's calls come in through them) until `done`
    // holds; false after the limit.
    bool pumpUntil(const std::function<bool()>& done, int limitMs = generousMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                return false;
            }
            if (MsgWaitForMultipleObjects(1, &m_signal, FALSE, static_cast<DWORD>(left), QS_ALLINPUT) ==
                WAIT_OBJECT_0 + 1) {
                MSG message;
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
        }
        return true;
    }

    // Takes messages until the server reports a phone ready on a port: that port; 0 after the
    // limit.
    SHORT waitForReadyPort(int limitMs = generousMs)
    {
        SHORT port = 0;
        pumpUntil(
            [&] {
                for (const Event& e : events) {
                    if (e.event == serverEventUpdatePhoneStatus && e.data == phoneStatusReady) {
                        port = e.portId;
                        return true;
                    }
                }
                return false;
            },
            limitMs);
        return port;
    }

    struct Event {
        enServerEvent event;
        SHORT portId;
        SHORT data;
    };
    std::vector<Event> events;

private:
    ~EventRecorder() { CloseHandle(m_signal); }

    std::atomic<ULONG> m_count{1};
    HANDLE m_signal;
};

} // namespace EmmcFlashTest
