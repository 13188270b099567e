// The process-wide logger of the support logger component: one App::Logger per process, whose
// lines go to the file "<program>.events.log" in the log folder of the state root
// ($ZELK_ROOT/log), one line of the logger's own format (ending in its form feed) followed by a
// line feed. Its threshold and flags are the App::Logger defaults. The file is rotated: before a
// line would take it past 8 MiB it becomes "<program>.events.log.1" (the older ones moving up to
// ".3", the oldest dropped), so the log holds at most 32 MiB.
#pragma once

#include "App/Logger.h"

#include <cstdint>
#include <string>

namespace Zelk::Client {

class Logger {
public:
    // The logger of the process, made on first use and kept until the process ends (callers keep
    // it in scope loggers that may live until then).
    static App::Logger* getInstance();

    // The file the lines go to (Linux path).
    static std::string filePath();

    // The rotation: the size past which the file is rotated, and the old files kept.
    static constexpr uint64_t defaultRotationBytes = uint64_t{8} << 20;
    static constexpr unsigned defaultKeptFiles = 3;
    // Another rotation from now on (a test's; at least one old file is kept).
    static void setRotation(uint64_t maxBytes, unsigned keptFiles);
};

} // namespace Zelk::Client
