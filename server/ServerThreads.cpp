#include "ServerThreads.h"

#include "ComponentHelpers.h"
#include "ServerStrings.h"
#include "TovikModule.h"
#include "Trace.h"
#include "ZelkServer.h"

#include "com/Apartment.h"
#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/modules/Resources.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Message.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

constexpr DWORD allInputWakeMask = 0xFF;
// How long the shutdown waits for a pump that is still firing (a pass only queues the events for
// the clients, so it ends; a pump still busy after this is left to end on its own).
constexpr DWORD pumpStopMilliseconds = 60000;

// The wake event: auto-reset, made once and kept for the life of the process.
HANDLE wakeEvent()
{
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

struct PumpThread {
    platform::Lock lock{"PumpThread::lock"}; // start and stop
    platform::UniqueHandle thread ZELK_GUARDED_BY(lock);
    std::atomic<bool> stop{false};
};

PumpThread& pump()
{
    static PumpThread state;
    return state;
}

DWORD EventPumpThreadProc(LPVOID)
{
    const DWORD threadId = GetCurrentThreadId();
    TraceMessage("    thread %lu has started", static_cast<unsigned long>(threadId));
    const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    while (WaitForEventOrMessage(wakeEvent()) == 0 && !pump().stop.load()) {
        const ZelkServerRef server = serverModule.CurrentServer();
        if (server) {
            server->DispatchEvents();
        }
    }
    if (comStarted) {
        CoUninitialize();
    }
    TraceMessage("    freeing thread %lu", static_cast<unsigned long>(threadId));
    return 0;
}

// The parameter block of one worker thread; the thread owns it once it has started.
struct ComponentThreadParams {
    platform::UniqueHandle hThread;
    platform::UniqueHandle hStartEvent;
    SHORT nInstanceId = 0;
    SHORT nThreadIndex = 0;
    DWORD dwThreadId = 0;
};

DWORD ComponentThreadProc(LPVOID parameter)
{
    // Going with the block, its owners close the thread's own handle and the start event.
    const std::unique_ptr<ComponentThreadParams> params(static_cast<ComponentThreadParams*>(parameter));
    const DWORD threadId = GetCurrentThreadId();
    TraceMessage("    thread %lu has started", static_cast<unsigned long>(threadId));
    const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    WaitForSingleObject(params->hStartEvent.get(), INFINITE); // set right after the creation stored the handle
    ITovikComponent* component = nullptr;
    if (SUCCEEDED(GetServerComponent(params->nInstanceId, &component)) && component != nullptr) {
        try {
            component->ThreadProcedure(params->nThreadIndex);
        } catch (...) {
            TraceMessage("    thread %lu: the component's procedure threw", static_cast<unsigned long>(threadId));
        }
        component->Release();
    }
    if (comStarted) {
        CoUninitialize();
    }
    TraceMessage("    freeing thread %lu", static_cast<unsigned long>(threadId));
    return 0;
}

} // namespace

void WakeEventPump()
{
    const HANDLE event = wakeEvent();
    if (event != nullptr) {
        SetEvent(event);
    }
}

bool StartEventPumpThread()
{
    if (wakeEvent() == nullptr) {
        return false;
    }
    PumpThread& state = pump();
    platform::LockGuard guard(state.lock);
    if (state.thread) {
        return true;
    }
    state.stop.store(false);
    DWORD threadId = 0;
    state.thread.reset(CreateThread(nullptr, 0, EventPumpThreadProc, nullptr, 0, &threadId));
    return static_cast<bool>(state.thread);
}

void StopEventPumpThread()
{
    PumpThread& state = pump();
    platform::LockGuard guard(state.lock);
    if (!state.thread) {
        return;
    }
    state.stop.store(true);
    WakeEventPump();
    if (WaitForSingleObject(state.thread.get(), pumpStopMilliseconds) != WAIT_OBJECT_0) {
        TraceMessage("TOVIK Server: the event pump did not end in time");
    }
    state.thread.reset();
    // What the last pass fired reaches the clients that answer; one that does not delays the end
    // by one call's deadline at most.
    if (const ZelkServerRef server = serverModule.CurrentServer()) {
        if (!server->WaitForDeliveries(sinkCallMilliseconds)) {
            TraceMessage("TOVIK Server: a client's events were still under way at the end");
        }
    }
}

DWORD WaitForEventOrMessage(HANDLE handle)
{
    for (;;) {
        const DWORD answer = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, allInputWakeMask);
        if (answer != WAIT_OBJECT_0 + 1) {
            return answer;
        }
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

HRESULT StartComponentThread(SHORT instanceId, SHORT threadIndex)
{
    std::unique_ptr<ComponentThreadParams> params(new (std::nothrow) ComponentThreadParams{});
    if (!params) {
        return E_FAIL;
    }
    params->hStartEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!params->hStartEvent) {
        return E_FAIL;
    }
    params->nInstanceId = instanceId;
    params->nThreadIndex = threadIndex;
    const HANDLE thread = CreateThread(nullptr, 0, ComponentThreadProc, params.get(), 0, &params->dwThreadId);
    if (thread == nullptr) {
        return E_FAIL; // no thread took the block
    }
    ComponentThreadParams* const started = params.release(); // from here on the thread owns the block
    started->hThread.reset(thread);
    SetEvent(started->hStartEvent.get());
    return S_OK;
}

bool OpenServerKey(UINT stringId, HKEY& key, bool openOnly)
{
    declareServerStrings();
    const std::optional<std::u16string> path = platform::resources::findString(nullptr, stringId);
    if (!path) {
        return false;
    }
    if (openOnly) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS;
    }
    // Everybody may use the key: the registry of this system has no access lists to set.
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) == ERROR_SUCCESS;
}
