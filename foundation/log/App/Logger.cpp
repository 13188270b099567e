/*
 * Joins the fields of a log event into one text line and hands it to a callback held as a plain
 * function pointer with its context. Messages and exceptions are reduced to a source, level and
 * text and pass through the same line builder, while plain writes and the process report go
 * straight to the line sink. The threshold, flags and indent text are read at the moment of each
 * call, so a change affects the next line. An empty line sink ends the work early.
 */
#include "App/Logger.h"

#include "App/Message.h"
#include "App/Private/ProcessData.h"
#include "Lang/Diagnostics.h"
#include "Xtl/Format.h"
#include "Xtl/StringStream.h"

#include "win32/Unique.h"
#include "win32/process/ProcessStatus.h"
#include "win32/process/System.h"
#include "win32/process/Thread.h"
#include "win32/sync/Handle.h"
#include "win32/text/SystemMessage.h"

#include <ostream>
#include <string>

namespace App {
namespace {

using System::Time::DateTime;
using System::Time::Span;

constexpr Xtl::CodePoint tab = 0x09;
constexpr Xtl::CodePoint formFeed = 0x0C;

Lang::String text(const char* ascii)
{
    return Xtl::string_cast<Lang::String>(ascii);
}

void append(Lang::String& line, Xtl::CodePoint c)
{
    // The marker is a code point, so it is converted to the string's own encoding here.
    Xtl::appendEncoded<Xtl::StringEncoding>(line, c);
}

const char* levelName(Logger::Level level)
{
    switch (level) {
    case Logger::Info: return "Info";
    case Logger::Warning: return "Warning";
    case Logger::Exception: return "Exception";
    }
    // Reached by numbers outside the enumerators, such as 5 or -1, which a cast can put into a
    // level.
    return "Invalid Level";
}

// The clock fields of the line: hours without leading zero, six fraction digits.
Lang::String clockText(Span span)
{
    // A span of 1.5 seconds becomes "0:00:01.500000".
    return span.toString(6, 12, false);
}

// One body serves narrow and wide streams: the level names are plain ASCII, so casting each char
// to the stream's character type is enough.
template<class Stream>
Stream& printLevelTo(Stream& out, Logger::Level level)
{
    for (const char* p = levelName(level); *p; ++p) {
        out << static_cast<typename Stream::char_type>(*p);
    }
    // The showpoint flag is borrowed as a switch for the number: level 5 prints "Invalid Level
    // (5)". The cast to int32_t matters, because streaming the level itself would pick the
    // operator<< for levels and come back here without end.
    if (out.flags() & std::ios_base::showpoint) {
        out << static_cast<typename Stream::char_type>(' ') << static_cast<typename Stream::char_type>('(')
            << static_cast<int32_t>(level) << static_cast<typename Stream::char_type>(')');
    }
    return out;
}

} // namespace

// Both default sinks get this logger as context, though neither reads it. Lines are indented by
// m_indentText alone; changing the indent unit or depth does not rebuild that text.
Logger::Logger() : m_auxSink{this, &Logger::nullSink}, m_lineSink{this, &Logger::traceSink}, m_indentUnit(text("   "))
{}

Logger::~Logger() = default;

void Logger::setAuxSink(void* context, AuxSink::Function function)
{
    // The context is kept as a raw pointer, so it must stay valid until the callback is replaced
    // or emptied.
    m_auxSink = function ? AuxSink{context, function} : AuxSink{};
}

void Logger::setLineSink(void* context, LineSink::Function function)
{
    m_lineSink = function ? LineSink{context, function} : LineSink{};
}

void Logger::detachSinks() noexcept
{
    // Afterwards logLine, write and logProcessData return before they build text, and callAuxSink
    // does nothing.
    m_auxSink = AuxSink{};
    m_lineSink = LineSink{};
}

void Logger::logLine(const Lang::String& source, const Level& level, const Lang::String& message, DateTime time,
                     Xtl::CodePoint marker, Span elapsed)
{
    // The levels are compared as signed numbers: with threshold 0, level -1 is dropped and level 5
    // passes. Testing before any formatting keeps a dropped line cheap.
    if (static_cast<int32_t>(level) < static_cast<int32_t>(m_threshold) || m_lineSink.empty()) {
        return;
    }
    Lang::String line;
    if (m_flags & Indent) {
        line = m_indentText;
    }
    const Lang::String thread = Xtl::format("%X", GetCurrentThreadId());
    // A new stream has showpoint off, so the level field holds the bare name without its number.
    Xtl::OstringStream8 levelText;
    printLevel(levelText, level);

    line += source;
    append(line, tab);
    line += Xtl::string_cast<Lang::String>(levelText.str());
    append(line, tab);
    line += message;
    append(line, tab);
    line += thread;
    append(line, tab);
    // Only the text is conditional. The TAB after it is written either way, so the marker keeps
    // its position when the time is left out.
    if (m_flags & TimeOfDay) {
        const DateTime at = time.isNone() ? DateTime::now() : time;
        // Subtracting the date leaves the time since midnight: 13:05:07.25 on any day gives
        // "13:05:07.250000".
        line += clockText(at - at.getDate());
    }
    append(line, tab);
    append(line, marker);
    append(line, tab);
    // Here the TAB belongs to the condition, so a line has seven fields without the elapsed time
    // and eight with it. A zero span is not none and prints as "0:00:00.000000".
    if ((m_flags & Elapsed) && !elapsed.isNone()) {
        line += clockText(elapsed);
        append(line, tab);
    }
    append(line, formFeed);
    m_lineSink.function(m_lineSink.context, line, level);
}

void Logger::logMessage(const Rc::Pointer<Message>& message)
{
    // The pointer is dereferenced before logLine tests the threshold and the sink, so a null
    // message throws even when nothing would be logged.
    const Message& m = *message;
    logLine(m.source, m.level, m.category + text(": ") + m.text, DateTime::none(), ' ', Span::none());
}

void Logger::logException(const Lang::Exception& exception)
{
    // Inside this class the bare name Exception is the level, not Lang::Exception.
    const Level level = Exception;
    // One line of the log: a system error's message without the CR LF it keeps.
    logLine(exception.getLocation(), level,
            Xtl::string_cast<Lang::String>(platform::withoutLineBreak(exception.what())), DateTime::none(), ' ',
            Span::none());
}

void Logger::write(const Lang::String& line, const Level& level, uint32_t flags)
{
    // The level is not compared with the threshold; it is only passed on to the sink.
    if (m_lineSink.empty()) {
        return;
    }
    if (flags & Indent) {
        m_lineSink.function(m_lineSink.context, m_indentText + line, level);
    } else {
        m_lineSink.function(m_lineSink.context, line, level);
    }
}

void Logger::callAuxSink(void* pointer)
{
    if (pointer && !m_auxSink.empty()) {
        m_auxSink.function(m_auxSink.context, pointer);
    }
}

void Logger::logProcessData(bool indent) noexcept
{
    // The function is noexcept, so anything escaping the sink or the string building would end the
    // program.
    try {
        if (m_lineSink.empty()) {
            return;
        }
        const std::optional<Lang::String> report =
            Private::processData(indent ? m_indentText : Lang::String(), GetCurrentProcessId());
        if (report) {
            const Level level = Exception;
            // The whole report, with all its lines, goes out in a single sink call.
            m_lineSink.function(m_lineSink.context, *report, level);
        }
    } catch (...) {
        // A report that cannot be made or delivered is dropped.
    }
}

std::ostream& Logger::printLevel(std::ostream& out, const Level& level)
{
    return printLevelTo(out, level);
}

std::wostream& Logger::printLevel(std::wostream& out, const Level& level)
{
    return printLevelTo(out, level);
}

void Logger::traceSink(void*, const Lang::String& line, const Level&)
{
    Lang::Diagnostics::instance().write(line);
}

void Logger::nullSink(void*, void*) {}

std::ostream& operator<<(std::ostream& out, const Logger::Level& level)
{
    return Logger::printLevel(out, level);
}

std::wostream& operator<<(std::wostream& out, const Logger::Level& level)
{
    return Logger::printLevel(out, level);
}

namespace Private {

std::optional<Lang::String> processData(const Lang::String& prefix, DWORD processId)
{
    // The report is built in a narrow stream and converted once at the end, so the prefix is
    // narrowed first.
    const std::string lead = Xtl::string_cast<std::string>(prefix);
    Xtl::OstringStream8 out;
    out << "********* Process Data ***************" << std::endl;
    out << lead << "Process ID: " << processId << std::endl;

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!process) {
        // The header and id written so far are discarded.
        return std::nullopt;
    }
    {
        // Owns the handle, so it is closed at the end of the block and also when the output
        // throws.
        const platform::UniqueHandle closer(process);
        PROCESS_MEMORY_COUNTERS counters{};
        // If this call fails, the counters are left out and the rest of the report is still
        // returned.
        if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
            // The array order is the order of the report's lines. The 64-bit value holds both the
            // DWORD and the SIZE_T counters without loss.
            const struct {
                const char* label;
                uint64_t value;
            } lines[] = {
                {"PageFaultCount: ", counters.PageFaultCount},
                {"PeakWorkingSetSize: ", counters.PeakWorkingSetSize},
                {"WorkingSetSize: ", counters.WorkingSetSize},
                {"QuotaPeakPagedPoolUsage: ", counters.QuotaPeakPagedPoolUsage},
                {"QuotaPagedPoolUsage: ", counters.QuotaPagedPoolUsage},
                {"QuotaPeakNonPagedPoolUsage: ", counters.QuotaPeakNonPagedPoolUsage},
                {"QuotaNonPagedPoolUsage: ", counters.QuotaNonPagedPoolUsage},
                {"PagefileUsage: ", counters.PagefileUsage},
                {"PeakPagefileUsage: ", counters.PeakPagefileUsage},
            };
            for (const auto& line : lines) {
                out << lead << line.label << line.value << std::endl;
            }
        }
    }
    out << "**************************************" << std::endl;
    return Xtl::string_cast<Lang::String>(out.str());
}

} // namespace Private

} // namespace App
