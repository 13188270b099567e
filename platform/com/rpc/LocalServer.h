// The server side of activation across processes: a process that registers a class object for
// CLSCTX_LOCAL_SERVER listens on one Unix socket in the run folder (RunFolder.h) and publishes
// an entry for each class it offers (Com::localServerClasses), kept up to date as classes are
// revoked, suspended, resumed or, being single-use, have served. Every connection accepted
// there comes from this process's user (others are closed at once) and answers, as its root,
// an activator that hands out the offered class objects; each class object handed out is that
// connection's own wrapper, which refuses an outer object (CLASS_E_NOAGGREGATION) and gives
// back the LockServer locks its client still holds when the connection ends.
#pragma once

#include "com/Guid.h"
#include "com/HResult.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace Com::Rpc {

// The listening half of the end of a process: no class of this process is offered from now on.
// Its entries and its socket leave the run folder and the socket stops accepting (its thread
// has ended when this returns). Connections already open stay: closing them is the next step
// of the end of the process. Later local-server registrations answer CO_E_SERVER_STOPPING.
// Idempotent; nothing to do in a process that never listened.
void stopListening();

namespace LocalServer {

// For the activation extension: a class object was registered for CLSCTX_LOCAL_SERVER (listens
// when not yet listening, then publishes the offered classes); the offered classes changed.
HRESULT classRegistered(REFCLSID clsid);
void classesChanged();

// The socket this process listens on; empty when it does not listen (yet, or any more).
std::string socketPath();

// The stall limit of the connections accepted from now on (ConnectionOptions::stallLimit; each
// must send its first frame within it). 30 s unless a test makes it short.
void setStallLimitForTest(std::chrono::milliseconds limit);

// The bounds of the connections accepted from now on: open at once from one process, and in all
// (0: the default, from the soft limit of open files: a quarter of it and 64 more stay for the
// rest of the process, each connection counts 3, at most 1024 in all and 64 of one process, a
// quarter of all). A connection past them has its first call answered with
// HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY) and the reason as its error information, then ends.
void setConnectionBoundsForTest(uint32_t perProcess, uint32_t overall);

} // namespace LocalServer

} // namespace Com::Rpc
