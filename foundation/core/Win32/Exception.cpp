#include "Win32/Exception.h"

#include "win32/text/SystemMessage.h"

namespace Win32 {

Exception::Exception(DWORD code, const Lang::StringArg& location)
    : Lang::Exception(std::u16string(), location), m_code(code)
{}

Exception::Exception(const Exception& other) : Lang::Exception(other), m_code(other.m_code) {}

Exception& Exception::operator=(const Exception& other)
{
    Lang::Exception::operator=(other);
    m_code = other.m_code;
    return *this;
}

const char* Exception::what() const noexcept
{
    if (storedMessage().empty()) {
        try {
            std::optional<std::string> text = platform::systemMessage(m_code);
            fillMessage(text ? std::move(*text) : "Win32 ::FormatMessage failed");
        } catch (...) {
            // No memory to keep the text: what() must not throw, and an empty message would
            // hide the failure, so the text of a code without one stands in.
            return "Win32 ::FormatMessage failed";
        }
    }
    return storedMessage().c_str();
}

Exception& Exception::setLocation(const char* location)
{
    Lang::Exception::setLocation(location);
    return *this;
}

Exception& Exception::setLocation(const char16_t* location)
{
    Lang::Exception::setLocation(location);
    return *this;
}

} // namespace Win32
