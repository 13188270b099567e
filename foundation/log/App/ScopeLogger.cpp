/*
 * Ties a pair of log lines to the lifetime of an object: construction sends the entry line through
 * Logger::logLine and destruction sends the exit line. The number of exceptions in flight is saved
 * at entry and compared at exit to choose the exit level.
 */
#include "App/ScopeLogger.h"

#include "Lang/Diagnostics.h"
#include "Xtl/StringCast.h"

#include <exception>

namespace App {
namespace {

using System::Time::DateTime;
using System::Time::Span;

Lang::String colon()
{
    return Xtl::string_cast<Lang::String>(": ");
}

} // namespace

ScopeLogger::ScopeLogger(Logger& logger, const Lang::String& name, const Logger::Level& level, uint32_t,
                         const Lang::String& location)
    : m_logger(&logger), m_name(name), m_level(level), m_location(location), m_uncaught(std::uncaught_exceptions())
{
    m_stopWatch.start();
    // If the sink throws here, construction fails and no destructor runs, so no exit line follows.
    logEnter(logger);
}

ScopeLogger::ScopeLogger(Logger& logger, const Lang::String& name, const Logger::Level& level,
                         const Lang::String& enterText, const Lang::String& exitText, const Lang::String& location)
    : m_logger(&logger),
      m_name(name),
      m_level(level),
      m_location(location),
      m_enterText(enterText),
      m_exitText(exitText),
      m_uncaught(std::uncaught_exceptions())
{
    logEnter(logger);
}

ScopeLogger::~ScopeLogger()
{
    // The two steps are guarded separately, so a watch that fails to stop does not cost the exit
    // line. An exception leaving a destructor would end the program.
    try {
        m_stopWatch.stop();
    } catch (...) {
        Lang::traceDropped("ScopeLogger: the scope's stop watch failed to stop");
    }
    try {
        if (m_logger) {
            logExit(*m_logger);
        }
    } catch (...) {
        Lang::traceDropped("ScopeLogger: the exit line of the scope is lost");
    }
    m_logger = nullptr;
}

void ScopeLogger::logEnter(Logger& logger)
{
    // logLine repeats this test; doing it first saves building the message and reading the clock.
    if (static_cast<int32_t>(m_level) < static_cast<int32_t>(logger.threshold())) {
        return;
    }
    logger.logLine(m_location, m_level, m_enterText + colon() + m_name, DateTime::now(), '+', Span::none());
}

// A scope entered with one exception in flight and left normally compares 1 > 1 and keeps its
// level. The raised level is what meets the threshold, so an Info scope under threshold Warning
// has no entry line but does log an exit by exception.
void ScopeLogger::logExit(Logger& logger)
{
    // Only an exception that was not yet in flight at the entry is leaving this scope.
    const Logger::Level level = std::uncaught_exceptions() > m_uncaught ? Logger::Exception : m_level;
    if (static_cast<int32_t>(level) < static_cast<int32_t>(logger.threshold())) {
        return;
    }
    logger.logLine(m_location, level, m_exitText + colon() + m_name, DateTime::now(), '-', m_stopWatch.getElapsed());
}

Lang::String ScopeLogger::describe() const
{
    return Lang::String();
}

} // namespace App
