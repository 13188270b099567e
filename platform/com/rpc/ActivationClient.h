// The client side of activation across processes: a new object of a class that a local server
// offers.
//
// The class is looked up in the run folder (RunFolder.h). A process that serves it already is
// reached through the connection this process has to it, or a new one (one connection per
// server process, so that two activations of one object give one identity). When no process
// serves it, the program of HKCR\CLSID\{clsid}\LocalServer32 (a Windows or Linux path, in
// double quotes when it holds blanks, optionally followed by arguments) is started with
// "-Embedding" appended, in a session of its own, standard input from /dev/null and its output
// appended to $ZELK_ROOT/log/<program>.log, and the activation waits, watching the folder, until
// the class is served. Starts of one application (the class's AppID, else its CLSID) are
// serialised by a lock file, so clients that activate at once start one server. A serving
// process that answers CO_E_SERVER_STOPPING (to the class object or to CreateInstance) is
// ending: no program is started until it has ended, unless another process serves meanwhile.
//
// Everything is bounded: the activation gives up after 30 s, or at the calling thread's
// CallDeadline when that ends first. A serving process that does not answer (stopped, hung) is
// waited for no longer, and, until it answers again, later activations that reach it fail at
// once.
//
// Answers: CO_E_SERVER_EXEC_FAILURE when the program cannot start, or ends without the class
// being served by any process (at once), or the class is not served within 30 s, or the
// serving process does not answer within them; RPC_E_TIMEOUT when the calling thread's
// CallDeadline ends first; REGDB_E_CLASSNOTREG when no process serves it and it has no
// LocalServer32; HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) for another machine (a server
// information with a name, or a class whose AppID names a RemoteServerName);
// CLASS_E_NOAGGREGATION for an outer object; the server's answer otherwise.
#pragma once

#include "com/Activation.h"

namespace Com::Rpc {

HRESULT activateLocalServer(REFCLSID clsid, IUnknown* outer, COSERVERINFO* serverInfo, REFIID iid, void** object);

} // namespace Com::Rpc
