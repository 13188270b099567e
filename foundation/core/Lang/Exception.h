// The library's exceptions: Lang::Exception and its family.
//
// A message is narrow (Windows-1252 with character references) in every build, since `what`
// answers narrow text; the location is a Lang::String ("file(line) : function"). Throw them
// through LANG_THROW (Lang/Throw.h), which writes the trace line and sets the location.
//
// Virtual operations, in this order in every class of the family: destructor, what,
// setMessage, setLocation, getLocation.
#pragma once

#include "Lang/Location.h"
#include "Lang/String.h"

#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace Lang {

// Narrow text from narrow or UTF-16 input. UTF-16 is narrowed as Xtl::narrow does, except
// that an unpaired surrogate is kept as its character reference instead of failing: an
// exception's text must never turn into another error. A null pointer is empty text.
class NarrowText {
public:
    NarrowText(const char* text);
    NarrowText(std::string text) : m_text(std::move(text)) {}
    NarrowText(std::string_view text) : m_text(text) {}
    NarrowText(const char16_t* text);
    NarrowText(const std::u16string& text);
    NarrowText(std::u16string_view text);

    const std::string& str() const& { return m_text; }
    std::string&& str() && { return std::move(m_text); }

private:
    std::string m_text;
};

// A Lang::String from narrow or UTF-16 input (converted as NarrowText does, or widened),
// or from a Lang::Location. A null pointer is empty text.
class StringArg {
public:
    StringArg(const char* text);
    StringArg(const std::string& text);
    StringArg(const char16_t* text);
    StringArg(const std::u16string& text);
    StringArg(const Location& location);

    const String& str() const& { return m_text; }
    String&& str() && { return std::move(m_text); }

private:
    String m_text;
};

class Exception : public std::exception {
public:
    // The two default texts: "Unknown Exception" and "Unknown Location".
    static const std::u16string& unknownException();
    static const std::u16string& unknownLocation();

    // The message as given; the location empty.
    explicit Exception(const char* message);
    // Message and location as UTF-16 (the message narrowed, the location converted to a
    // Lang::String).
    explicit Exception(const std::u16string& message = unknownException(),
                       const StringArg& location = unknownLocation());
    explicit Exception(const char16_t* message, const StringArg& location = unknownLocation());
    // Narrow text built by a caller: widened, then as above (so "&#x41;" becomes "A").
    explicit Exception(const std::string& message, const StringArg& location = unknownLocation());
    // The other's `what` (empty when it is null) and the location given.
    Exception(const std::exception& other, const StringArg& location);
    // Message and location read through the source's virtual operations.
    Exception(const Exception& other);

    Exception& operator=(const Exception& other);
    // Message = the other's `what`; location = "Unknown Location".
    Exception& operator=(const std::exception& other);

    ~Exception() override;

    // The message; "Exception while getting exception message." if it cannot be read.
    const char* what() const noexcept override;
    // Replaces the message; an empty text stores "(null message)".
    virtual void setMessage(const String& message);
    virtual Exception& setLocation(const String& location);
    // The location; "Exception while getting exception location." if it cannot be read.
    virtual String getLocation() const;

    // The throw-site forms: set the location and answer the object as its own class.
    Exception& setLocation(const char* location);
    Exception& setLocation(const char16_t* location);

protected:
    // For subclasses that build their message in place of the default.
    void storeMessage(std::string message) { m_message = std::move(message); }
    const std::string& storedMessage() const { return m_message; }
    // For a message filled on first read (Win32::Exception).
    void fillMessage(std::string message) const { m_message = std::move(message); }

private:
    mutable std::string m_message;
    String m_location;
};

class NullPointerException : public Exception {
public:
    // "NULL <type name> pointer"; the name as Lang::Platform::typeName spells it.
    explicit NullPointerException(const std::type_info& type, const StringArg& location = unknownLocation());
    // The message as given.
    explicit NullPointerException(const NarrowText& message, const StringArg& location = unknownLocation());
    explicit NullPointerException(const char* message, const StringArg& location = unknownLocation());

    using Exception::setLocation;
    NullPointerException& setLocation(const char* location);
    NullPointerException& setLocation(const char16_t* location);
};

class OutOfRangeException : public Exception {
public:
    // "<name> (<value>) out of range"
    template<class V>
    OutOfRangeException(const StringArg& name, const V& value, const StringArg& location = unknownLocation());
    // "<name> (<value>) out of range [<lo>, <hi>]"
    template<class V, class L, class H>
    OutOfRangeException(const StringArg& name, const V& value, const L& lo, const H& hi,
                        const StringArg& location = unknownLocation());

    using Exception::setLocation;
    OutOfRangeException& setLocation(const char* location);
    OutOfRangeException& setLocation(const char16_t* location);

private:
    static std::string nameText(const String& name);
};

class ErrnoException : public Exception {
public:
    // "<text>: <errno text>". The number is the Windows run-time library's numbering
    // (platform/win32/CrtErrno.h); by default the current errno, translated.
    explicit ErrnoException(const NarrowText& text, int crtErrno = currentErrno());
    explicit ErrnoException(const char* text, int crtErrno = currentErrno());

    // The text for an error number: "No Error", the table's text, or "Unknown Errno".
    static const char* errnoText(int crtErrno);
    static int currentErrno();

    using Exception::setLocation;
    ErrnoException& setLocation(const char* location);
    ErrnoException& setLocation(const char16_t* location);
};

// ---------------------------------------------------------------------------------------

template<class V>
OutOfRangeException::OutOfRangeException(const StringArg& name, const V& value, const StringArg& location)
    : Exception(unknownException(), location)
{
    std::ostringstream out;
    out << nameText(name.str()) << " (" << value << ") out of range";
    storeMessage(out.str());
}

template<class V, class L, class H>
OutOfRangeException::OutOfRangeException(const StringArg& name, const V& value, const L& lo, const H& hi,
                                         const StringArg& location)
    : Exception(unknownException(), location)
{
    std::ostringstream out;
    out << nameText(name.str()) << " (" << value << ") out of range [" << lo << ", " << hi << "]";
    storeMessage(out.str());
}

} // namespace Lang
