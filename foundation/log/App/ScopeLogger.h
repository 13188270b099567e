// A scope's entry and exit lines: the constructor writes the entry line (marker '+'), the
// destructor the exit line (marker '-') with the time spent in the scope. Both lines have the
// scope's location as their source and "<enter or exit text>: <name>" as their message. A scope
// left by an exception writes its exit line at level Exception.
//
// A scope logger must not outlive its logger.
#pragma once

#include "App/Logger.h"
#include "Lang/String.h"
#include "System/Time/Span.h"
#include "System/Time/StopWatch.h"

#include <cstdint>

namespace App {

class ScopeLogger {
public:
    // The flags are not used (callers pass the logger's flags). Errors of the stop watch and
    // of the sink leave the constructor.
    ScopeLogger(Logger& logger, const Lang::String& name, const Logger::Level& level, uint32_t flags,
                const Lang::String& location);
    ScopeLogger(Logger& logger, const Lang::String& name, const Logger::Level& level, const Lang::String& enterText,
                const Lang::String& exitText, const Lang::String& location);
    ScopeLogger(const ScopeLogger&) = delete;
    ScopeLogger& operator=(const ScopeLogger&) = delete;
    // Stops the watch and writes the exit line; never throws.
    virtual ~ScopeLogger();

    // The entry line: level, "enterText: name", the current time, marker '+'.
    void logEnter(Logger& logger);
    // The exit line: level Exception while an exception leaves the scope, else the scope's
    // level; "exitText: name", the current time, marker '-', the elapsed time.
    void logExit(Logger& logger);

    // Empty here.
    virtual Lang::String describe() const;

    const Logger::Level& getLevel() const { return m_level; }
    const Lang::String& getName() const { return m_name; }
    const Lang::String& getLocation() const { return m_location; }
    const Lang::String& getEnterText() const { return m_enterText; }
    const Lang::String& getExitText() const { return m_exitText; }
    // The watch's elapsed time (0 until the scope is left).
    System::Time::Span getElapsed() const { return m_stopWatch.getElapsed(); }

private:
    Logger* m_logger;
    Lang::String m_name;
    Logger::Level m_level;
    Lang::String m_location;
    Lang::String m_enterText;
    Lang::String m_exitText;
    System::Time::StopWatch m_stopWatch;
    int m_uncaught; // exceptions in flight when the scope was entered
};

} // namespace App
