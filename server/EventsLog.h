// The server's own lines in the process's events log ($ZELK_ROOT/log/ZelkServer.events.log):
// at level Info, with the task window's flags.
#pragma once

#include <string>

namespace Zelk::Server {

void logServerLine(const std::string& line);

} // namespace Zelk::Server
