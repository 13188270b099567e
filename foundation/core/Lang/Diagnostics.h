// The process-wide trace sink, and the trace calls that throw sites use.
//
// Every text goes to the debugger output (platform/win32/process/DebugOutput.h) as one line: followed
// by an end of line unless it ends with one. It is a developer's trace, so it never reaches the
// standard error stream by itself: the debugger output keeps it in the file that
// ZELK_DEBUG_OUTPUT names (/dev/stderr to see it on the terminal), and a user sees only the
// messages the programs write themselves. Failures of the sink are dropped.
#pragma once

#include <atomic>
#include <string>

namespace Lang {

class Diagnostics {
public:
    static Diagnostics& instance();

    // Narrow text (the bytes as they are) / UTF-16 text, as a line of the debugger output.
    void write(const char* text);
    void write(const std::string& text) { write(text.c_str()); }
    void write(const char16_t* text);
    void write(const std::u16string& text) { write(text.c_str()); }

    // The mode is read by reportAssertion only: 0 shows the assertion dialog, anything else
    // writes the report to the sink.
    void setMode(int mode) { m_mode.store(mode); }
    void resetMode() { m_mode.store(0); }
    int mode() const { return m_mode.load(); }

    // The assertion report. Null texts count as empty. In mode 0 the answer Abort ends the
    // process with exit code 3, Retry stops in an attached debugger, Ignore returns.
    void reportAssertion(const char16_t* expression, const char16_t* file, int line, const char16_t* function);

    // The report's text (without the dialog's last line).
    static std::string assertionText(const char16_t* expression, const char16_t* file, int line,
                                     const char16_t* function);

private:
    Diagnostics() = default;
    std::atomic<int> m_mode{0};
};

// The location of a throw site, the first argument of trace; not part of the output.
class TraceLocation {
public:
    explicit TraceLocation(const char* location) : m_location(location ? location : "") {}
    const char* c_str() const { return m_location; }

private:
    const char* m_location;
};

// Formats printf-style (Xtl::vformat8: narrow, with the Windows conversions) and writes the
// result to the sink. Pass text as an argument of "%s", never as the format.
void trace(const TraceLocation& location, const char* format, ...);
// Writes a finished narrow text to the sink.
void trace(const char* text);

// The message of the exception being handled: what() of a std::exception without its line
// ends, or `foreign` for an exception that is no std::exception. Call only in a catch.
std::string currentExceptionMessage(const char* foreign = "an exception that is not a std::exception") noexcept;
// The trace of a failure that is caught and not passed on: "<what>: <the message of the
// exception being handled>" as one line. Call only in a catch; never throws.
void traceDropped(const char* what) noexcept;

} // namespace Lang
