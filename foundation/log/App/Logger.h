// The logger: turns log events into text lines and hands each line to a replaceable line sink.
//
// A log line holds, with TAB (0x09) between the fields:
//     [indent text]source TAB level TAB message TAB thread-id TAB [time of day] TAB marker TAB
//     [elapsed TAB] FF
// The indent text leads only with flag 0x40; the time of day (UTC, "13:05:07.250000") only
// with flag 0x02; the elapsed time only with flag 0x04 and a given span. The thread id is the
// calling thread's, in upper-case hexadecimal. The line ends with the form feed 0x0C and no
// new line. Markers: ' ' for messages and exceptions, '+' and '-' for a scope's entry and
// exit lines (App/ScopeLogger.h).
//
// `write` is the plain entry point: the text (after the indent text with flag 0x40 of its own
// argument) goes to the sink as it is, whatever the threshold.
//
// No lock is taken: each call builds its line in its own strings and calls the sink on the
// calling thread, so a sink shared by threads must be safe for concurrent calls, and the
// fields are set before other threads log.
#pragma once

#include "Lang/Exception.h"
#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "System/Time/DateTime.h"
#include "System/Time/Span.h"
#include "Xtl/StringCast.h"

#include <cstdint>
#include <iosfwd>

namespace App {

class Message;

class Logger {
public:
    enum Level : int32_t {
        Info = 0,
        Warning = 1,
        Exception = 2,
    };

    // The bits of `flags` this logger reads; the default also sets 0x01, 0x10 and 0x20, which
    // are kept for the logger's owner and not read here.
    static constexpr uint32_t TimeOfDay = 0x02;
    static constexpr uint32_t Elapsed = 0x04;
    static constexpr uint32_t Indent = 0x40;
    static constexpr uint32_t DefaultFlags = 0x77;

    // A context and a function that is called with it first. Empty when the function is null
    // (the context is then null too).
    template<class... Args>
    struct Callback {
        using Function = void (*)(void* context, Args... args);
        void* context = nullptr;
        Function function = nullptr;

        bool empty() const { return function == nullptr; }
    };
    using AuxSink = Callback<void*>;
    using LineSink = Callback<const Lang::String&, const Level&>;

    // Threshold Info, flags 0x77, the null auxiliary sink and the trace line sink (both with
    // this logger as context), indent unit three blanks, depth 0, indent text empty.
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    // Calls no sink.
    virtual ~Logger();

    // Replace a callback; a null function empties it.
    void setAuxSink(void* context, AuxSink::Function function);
    void setLineSink(void* context, LineSink::Function function);
    // Empties both callbacks.
    void detachSinks() noexcept;

    Level& threshold() { return m_threshold; }
    const Level& threshold() const { return m_threshold; }
    uint32_t& flags() { return m_flags; }
    const uint32_t& flags() const { return m_flags; }
    Lang::String& indentUnit() { return m_indentUnit; }
    const Lang::String& indentUnit() const { return m_indentUnit; }
    int32_t& indentDepth() { return m_indentDepth; }
    const int32_t& indentDepth() const { return m_indentDepth; }
    Lang::String& indentText() { return m_indentText; }
    const Lang::String& indentText() const { return m_indentText; }
    const AuxSink& auxSink() const { return m_auxSink; }
    const LineSink& lineSink() const { return m_lineSink; }

    // One log line to the line sink, unless the level is below the threshold or the sink is
    // empty. A none time stands for the current time; a none elapsed span leaves the elapsed
    // field out. Errors of the time conversions and of the sink propagate.
    void logLine(const Lang::String& source, const Level& level, const Lang::String& message,
                 System::Time::DateTime time, Xtl::CodePoint marker, System::Time::Span elapsed);
    // The message's source and level, "category: text", marker ' '. A null message throws
    // Lang::NullPointerException.
    void logMessage(const Rc::Pointer<Message>& message);
    // The exception's location and text at level Exception, marker ' '.
    void logException(const Lang::Exception& exception);
    // The text, after the indent text when flags has 0x40, to the line sink as it is.
    void write(const Lang::String& text, const Level& level, uint32_t flags);
    // Calls the auxiliary sink with a non-null pointer.
    void callAuxSink(void* pointer);
    // A report of this process's memory counters to the line sink at level Exception, each
    // line after the indent text when indent is set. Nothing is sent when the counters cannot
    // be read; never throws.
    void logProcessData(bool indent) noexcept;

    // A level's name ("Info", "Warning", "Exception", else "Invalid Level"); with the stream's
    // showpoint flag followed by " (<number>)".
    static std::ostream& printLevel(std::ostream& out, const Level& level);
    static std::wostream& printLevel(std::wostream& out, const Level& level);

    // The default line sink: the line to the trace sink (Lang::Diagnostics).
    static void traceSink(void* context, const Lang::String& line, const Level& level);
    // The default auxiliary sink: does nothing.
    static void nullSink(void* context, void* pointer);

private:
    Level m_threshold = Info;
    uint32_t m_flags = DefaultFlags;
    AuxSink m_auxSink;
    LineSink m_lineSink;
    Lang::String m_indentUnit;
    int32_t m_indentDepth = 0;
    Lang::String m_indentText;
};

// The stream output of a level (Logger::printLevel).
std::ostream& operator<<(std::ostream& out, const Logger::Level& level);
std::wostream& operator<<(std::wostream& out, const Logger::Level& level);

} // namespace App
