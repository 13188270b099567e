/*
 * Passes each line to the process-wide logger singleton with one fixed level and flag set.
 */
#include "EventsLog.h"

#include "Zelk/Client/Logger.h"

#include <cstdint>

namespace Zelk::Server {

void logServerLine(const std::string& line)
{
    constexpr uint32_t taskWindowFlags = 119;
    Zelk::Client::Logger::getInstance()->write(line, App::Logger::Info, taskWindowFlags);
}

} // namespace Zelk::Server
