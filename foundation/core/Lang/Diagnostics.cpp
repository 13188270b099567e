#include "Lang/Diagnostics.h"

#include "Lang/Exception.h"
#include "Xtl/Format.h"

#include "win32/LastError.h"
#include "win32/process/DebugOutput.h"
#include "win32/text/SystemMessage.h"
#include "win32/windows/Assertion.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

namespace Lang {
namespace {

// Writing a trace line must not disturb the error that the throw site is about to report.
class KeepErrors {
public:
    KeepErrors() : m_errno(errno), m_lastError(GetLastError()) {}
    ~KeepErrors()
    {
        errno = m_errno;
        SetLastError(m_lastError);
    }

private:
    int m_errno;
    DWORD m_lastError;
};

std::string narrowed(const char16_t* text)
{
    return text ? NarrowText(text).str() : std::string();
}

} // namespace

Diagnostics& Diagnostics::instance()
{
    static Diagnostics sink;
    return sink;
}

void Diagnostics::write(const char* text)
{
    KeepErrors keep;
    try {
        std::string line = text ? text : "";
        if (line.empty() || line.back() != '\n') {
            line += '\n';
        }
        OutputDebugStringA(line.c_str());
    } catch (...) {
        // The sink is where failures are told; one of its own has nowhere left to go.
    }
}

void Diagnostics::write(const char16_t* text)
{
    KeepErrors keep;
    try {
        std::u16string line = text ? text : u"";
        if (line.empty() || line.back() != u'\n') {
            line += u'\n';
        }
        OutputDebugStringW(line.c_str());
    } catch (...) {
        // The sink is where failures are told; one of its own has nowhere left to go.
    }
}

std::string Diagnostics::assertionText(const char16_t* expression, const char16_t* file, int line,
                                       const char16_t* function)
{
    std::ostringstream out;
    out << "Expression:  " << std::endl
        << "   " << narrowed(expression) << std::endl
        << std::endl
        << "Location:\t\t" << std::endl
        << "   File:\t\t" << narrowed(file) << std::endl
        << "   Line:\t\t" << line << std::endl
        << "   Function:\t" << narrowed(function) << std::endl
        << std::endl;
    return out.str();
}

void Diagnostics::reportAssertion(const char16_t* expression, const char16_t* file, int line, const char16_t* function)
{
    try {
        std::string text = assertionText(expression, file, line, function);
        if (m_mode.load() != 0) {
            write(text);
            return;
        }
        text += "(Retry to Debug)\n";
        switch (platform::assertionDialog("Assertion Failed", text)) {
        case platform::AssertionAnswer::Abort: std::fflush(nullptr); std::_Exit(3);
        case platform::AssertionAnswer::Retry: platform::debugBreak(); break;
        case platform::AssertionAnswer::Ignore: break;
        }
    } catch (...) {
        // Called from assertion macros in code that may not expect an exception; the report
        // could not be built or shown, and the sink is the only place it could have gone.
    }
}

void trace(const TraceLocation& location, const char* format, ...)
{
    (void)location;
    KeepErrors keep;
    std::string text;
    if (format) {
        va_list args;
        va_start(args, format);
        try {
            text = Xtl::vformat8(format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
    }
    Diagnostics::instance().write(text);
}

void trace(const char* text)
{
    Diagnostics::instance().write(text);
}

std::string currentExceptionMessage(const char* foreign) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return platform::withoutLineBreak(e.what());
        } catch (...) {
            return foreign;
        }
    } catch (...) {
        return "an exception whose message cannot be read";
    }
}

void traceDropped(const char* what) noexcept
{
    try {
        std::string line = what ? what : "";
        line += ": ";
        line += currentExceptionMessage();
        Diagnostics::instance().write(line);
    } catch (...) {
        // No memory for the line: the sink cannot be told either.
    }
}

} // namespace Lang
