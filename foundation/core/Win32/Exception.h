// The exception for a failed Windows call: it carries the error code, and its message is
// the system's text for the code (with the system's CR LF at its end), fetched by the
// first `what`.
#pragma once

#include "Lang/Exception.h"

#include "win32/Types.h"

#include <string>

namespace Win32 {

class Exception : public Lang::Exception {
public:
    // The location defaults to the empty text. The message starts empty.
    explicit Exception(DWORD code, const Lang::StringArg& location = "");
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);

    // The message; when it is empty, first fills it with the system's text for the code,
    // or "Win32 ::FormatMessage failed" when the system has none. Never throws.
    const char* what() const noexcept override;

    DWORD getCode() const { return m_code; }

    using Lang::Exception::setLocation;
    Exception& setLocation(const char* location);
    Exception& setLocation(const char16_t* location);

private:
    DWORD m_code;
};

} // namespace Win32
