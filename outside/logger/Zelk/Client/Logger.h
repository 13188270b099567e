// The process-wide logger of the outside logger component: one App::Logger per process, whose
// lines go to the file "<program>.events.log" in the log folder of the state root
// ($ZELK_ROOT/log), one line of the logger's own format (ending in its form feed) followed by a
// line feed. Its threshold and flags are the App::Logger defaults.
#pragma once

#include "App/Logger.h"

#include <string>

namespace Zelk::Client {

class Logger {
public:
    // The logger of the process, made on first use and kept until the process ends (callers keep
    // it in scope loggers that may live until then).
    static App::Logger* getInstance();

    // The file the lines go to (Linux path).
    static std::string filePath();
};

} // namespace Zelk::Client
