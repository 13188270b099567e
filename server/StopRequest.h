// The stop request of the task window (its WM_USER+103 and the tray menu's stop item): it stops
// the server at once when no client but the configuration program is connected or Shift is
// held, asks Yes or No when the registry cannot tell, and otherwise shows the connected clients,
// from which the user cancels or forces the shutdown. Stopping sets the module's stop flag.
// Main thread only; a request that comes while one is in progress (its dialogs open) is ignored.
//
// A stop the process is asked for meanwhile (SIGINT, SIGTERM) must not wait for the user: it ends
// the open dialog or message box as its No or Cancel answer (StopSignalled) and the server stops
// in order; a request that finds the stop flag set already opens nothing.
#pragma once

#include "ShutdownDialog.h"

#include <cstdint>
#include <string>

void HandleStopRequest();

// Whether a stop request is in progress (any thread).
bool StopRequestInProgress();

// A stop signal's part, on any thread after the module's stop flag was set: when a stop request
// is in progress, the main thread's quit, which ends its modal loops with their cancel answers
// and then the message loop.
void StopSignalled();

// The connected clients without the configuration program ("ZELK Configuration", compared
// exactly), listed into `clients`: their number, or -1 when it cannot be told (no server or no
// registry, the registry failing, or the first client unreadable). A client that cannot be read
// after one was listed is listed with empty names.
int32_t ListConnectedClients(ShutdownClients& clients);

// The text above the list of `count` (1 or more) connected clients: strings 10013 and 10005.
std::string ActiveClientsText(int32_t count);
