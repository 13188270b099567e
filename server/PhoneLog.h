// The phones in the events log ($ZELK_ROOT/log/ZelkServer.events.log), so that a server run
// without a window says what it found: when a phone's status event says it is ready, one line
// with its port, mode, ESN and model (again when one of them changed), and when an event says
// the phone or its port went, one line saying so. The event pump writes them before it fires
// the event, so a client told that a phone is ready finds its line written.
#pragma once

#include "win32/Types.h"

#include <string>

namespace Zelk::Server {

// The server's phone status event (serverEventUpdatePhoneStatus) of the port, with the status
// as its data: looks the phone and the port's name up and writes the line when one is due.
void logPhoneStatus(SHORT portId, SHORT status);

// The lines' texts: "phone on COM7 (port 10000): mode Diagnostic, ESN 0x12345678, model 4242"
// and "phone gone from COM7 (port 10000)".
std::string phoneFoundLine(const std::string& portName, SHORT portId, int32_t mode, uint32_t esn, int32_t model);
std::string phoneGoneLine(const std::string& portName, SHORT portId);

} // namespace Zelk::Server
