// The server's own threads: the event pump, which delivers the queued events
// (ServerEventQueue.h) through the current server object, and the component worker threads that
// components ask for through ITovikServerInternal::ThreadStart. Also the opening of the server's
// registry key.
//
// The pump waits on an auto-reset wake event while it dispatches the window messages of its own
// queue; every push into either queue sets the event, so several requests before it wakes make
// one pass, and a request made during a pass makes another. A pass hands each event to the
// clients' delivery queues (EventDelivery.h) and never waits for a client. The event exists from
// the first request on, so events requested before the pump starts go out at its first wait. The
// start-up starts the pump before its message loop; the shutdown stops it (a flag, then the wake)
// and waits for it before the server's components are released, so no pass runs into a released
// server object.
#pragma once

#include "win32/Types.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Handle.h"

// Wakes the pump for a pass (the wake event is made on first use).
void WakeEventPump();

// Starts the pump thread; false when the thread cannot be made (or the wake event does not
// exist). Answers true at once when the pump runs already.
bool StartEventPumpThread();
// Asks the pump to end after its pass and waits for it (up to a generous limit, after which the
// thread is left to end on its own), then gives the current server's clients up to one call's
// deadline (sinkCallMilliseconds) to receive what is still queued for them. Nothing to do when
// the pump does not run.
void StopEventPumpThread();

// Waits for `handle` while dispatching the calling thread's window messages: 0 when the handle
// was signalled, WAIT_FAILED when the wait failed.
DWORD WaitForEventOrMessage(HANDLE handle);

// A worker thread that runs ThreadProcedure(threadIndex) of the registered component
// `instanceId` once (found through the component factory; an unknown id makes the thread end at
// once). S_OK, or E_FAIL when the start event or the thread cannot be made (nothing left behind).
HRESULT StartComponentThread(SHORT instanceId, SHORT threadIndex);

// Opens (openOnly: KEY_READ | KEY_WRITE) or creates (KEY_ALL_ACCESS) the HKEY_LOCAL_MACHINE key
// that string `stringId` of the program's string table names. False when the string does not
// exist (the registry is not touched) or the key cannot be opened or created.
bool OpenServerKey(UINT stringId, HKEY& key, bool openOnly);
