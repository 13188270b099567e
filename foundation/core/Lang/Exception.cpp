/*
 * Implements the exception family and the converters that let its constructors take narrow or
 * UTF-16 text. Messages are stored narrow, while locations are stored as a String whose width
 * follows ZELK_WIDE_STRING, so text passes through narrowLenient or toLangString on its way in.
 * Subclasses first construct the base with the default message and then replace it through
 * storeMessage. Copying reads the source through its virtual what and getLocation, and the pointer
 * forms of setLocation end in the virtual String form, so overrides take part in both.
 */
#include "Lang/Exception.h"

#include "Platform/TypeName.h"
#include "Xtl/StringCast.h"

#include "win32/CrtErrno.h"

namespace Lang {
namespace {

// Narrows UTF-16 as Xtl::narrow does; an unpaired surrogate becomes its reference.
std::string narrowLenient(std::u16string_view text)
{
    // Gathers the longest runs that Xtl::narrow can take and handles unpaired surrogates between
    // them. For 'a', 0xD800, 'b': the surrogate at 1 flushes "a", is appended by itself, and
    // runStart moves to 2; the final flush adds "b".
    std::string out;
    size_t runStart = 0;
    size_t i = 0;
    auto flush = [&](size_t end) {
        if (end > runStart) {
            out += Xtl::narrow(text.substr(runStart, end - runStart));
        }
    };
    while (i < text.size()) {
        char16_t u = text[i];
        bool high = u >= 0xD800 && u <= 0xDBFF;
        bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Steps over both halves together so that the pair stays inside one run; split up,
            // each half would count as unpaired.
            i += 2;
        } else if (high || low) {
            // The pending run must go out before the surrogate, or the text would change order. A
            // surrogate at the very start, or right after another one, leaves an empty run, which
            // flush skips.
            flush(i);
            Xtl::appendCodePoint(out, u);
            runStart = ++i;
        } else {
            ++i;
        }
    }
    flush(i);
    return out;
}

// One overload converts and the other merely copies, depending on the width of String. Callers
// pass an explicit view type to pick the overload that matches their input.
String toLangString(std::string_view text)
{
#if ZELK_WIDE_STRING
    return Xtl::widen(text);
#else
    return String(text);
#endif
}

String toLangString(std::u16string_view text)
{
#if ZELK_WIDE_STRING
    return String(text);
#else
    return narrowLenient(text);
#endif
}

// The message of constructor 2: narrow text of a UTF-16 message.
std::string messageOf(std::u16string_view text)
{
    return narrowLenient(text);
}

// Answered by getLocation in place of a location that could not be copied.
constexpr const char* locationFailure = "Exception while getting exception location.";

} // namespace

// --- argument helpers -------------------------------------------------------------------

NarrowText::NarrowText(const char* text) : m_text(text ? text : "") {}
NarrowText::NarrowText(const char16_t* text)
{
    // A string view built from a null pointer is undefined behaviour, so null is tested first and
    // leaves m_text empty.
    if (text) {
        m_text = narrowLenient(text);
    }
}
NarrowText::NarrowText(const std::u16string& text) : m_text(narrowLenient(text)) {}
NarrowText::NarrowText(std::u16string_view text) : m_text(narrowLenient(text)) {}

StringArg::StringArg(const char* text)
{
    if (text) {
        m_text = toLangString(std::string_view(text));
    }
}
StringArg::StringArg(const std::string& text) : m_text(toLangString(std::string_view(text))) {}
StringArg::StringArg(const char16_t* text)
{
    if (text) {
        m_text = toLangString(std::u16string_view(text));
    }
}
StringArg::StringArg(const std::u16string& text) : m_text(toLangString(std::u16string_view(text))) {}
StringArg::StringArg(const Location& location) : m_text(toLangString(std::string_view(location.text()))) {}

// --- Lang::Exception --------------------------------------------------------------------

const std::u16string& Exception::unknownException()
{
    // A function-local static is built on first use. These texts are default arguments of the
    // constructors, so an exception created during static initialization of another source file
    // still finds them ready.
    static const std::u16string text = u"Unknown Exception";
    return text;
}

const std::u16string& Exception::unknownLocation()
{
    static const std::u16string text = u"Unknown Location";
    return text;
}

// Stores the bytes untouched and leaves the location empty, whereas the constructors with a
// location parameter default it to "Unknown Location".
Exception::Exception(const char* message) : m_message(message ? message : "") {}

Exception::Exception(const std::u16string& message, const StringArg& location)
    : m_message(messageOf(message)), m_location(location.str())
{}

Exception::Exception(const char16_t* message, const StringArg& location)
    : m_message(message ? messageOf(message) : std::string()), m_location(location.str())
{}

// Goes through UTF-16 and back, which resolves character references in the text. A literal passed
// together with a location also lands here, because the const char* constructor takes no location.
Exception::Exception(const std::string& message, const StringArg& location) : Exception(Xtl::widen(message), location)
{}

Exception::Exception(const std::exception& other, const StringArg& location) : m_location(location.str())
{
    // std::string must not be assigned from a null pointer, so a null `what` leaves the message
    // empty.
    const char* text = other.what();
    if (text) {
        m_message = text;
    }
}

// Calls what() instead of copying m_message because a subclass may fill its message on first read;
// the field could still be empty at this point.
Exception::Exception(const Exception& other)
    : std::exception(other), m_message(other.what()), m_location(other.getLocation())
{}

Exception& Exception::operator=(const Exception& other)
{
    if (this != &other) {
        // Both texts are copied into locals first. If a copy throws, this object is unchanged; the
        // moves that follow do not allocate.
        std::string message = other.what();
        String location = other.getLocation();
        m_message = std::move(message);
        m_location = std::move(location);
    }
    return *this;
}

// Reached when the source is known only as a std::exception. Even if the object behind the
// reference is an Exception, its location is not read and becomes "Unknown Location".
Exception& Exception::operator=(const std::exception& other)
{
    if (this != &other) {
        const char* text = other.what();
        // Copied before either member changes, so a failed allocation here or in the location
        // conversion leaves the old message and location in place.
        std::string message = text ? text : "";
        m_location = toLangString(std::u16string_view(unknownLocation()));
        m_message = std::move(message);
    }
    return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    // The pointer refers to m_message's own storage: it is valid until the message is replaced or
    // the exception is destroyed.
    return m_message.c_str();
}

void Exception::setMessage(const String& message)
{
    // An empty message is replaced by a visible marker. This holds for setMessage only; the
    // constructors and storeMessage can leave the message empty.
    if (message.empty()) {
        m_message = "(null message)";
        return;
    }
#if ZELK_WIDE_STRING
    m_message = narrowLenient(message);
#else
    m_message = message;
#endif
}

Exception& Exception::setLocation(const String& location)
{
    m_location = location;
    return *this;
}

String Exception::getLocation() const
{
    try {
        // Returning by value copies the string, which may throw when memory is short; the handler
        // then answers a fixed text, so the caller still gets something to report.
        return m_location;
    } catch (...) {
        return toLangString(std::string_view(locationFailure));
    }
}

Exception& Exception::setLocation(const char* location)
{
    // Converts and then calls the virtual String form, so a subclass that overrides that form also
    // sees locations set from plain pointers. Null becomes an empty location.
    return setLocation(StringArg(location).str());
}

Exception& Exception::setLocation(const char16_t* location)
{
    return setLocation(StringArg(location).str());
}

// --- Lang::NullPointerException ---------------------------------------------------------

NullPointerException::NullPointerException(const std::type_info& type, const StringArg& location)
    : Exception(unknownException(), location)
{
    // storeMessage keeps the text as built. Handing it to the base's std::string constructor would
    // widen it and resolve any character references in it.
    storeMessage("NULL " + Platform::typeName(type) + " pointer");
}

NullPointerException::NullPointerException(const NarrowText& message, const StringArg& location)
    : Exception(unknownException(), location)
{
    storeMessage(message.str());
}

NullPointerException::NullPointerException(const char* message, const StringArg& location)
    : NullPointerException(NarrowText(message), location)
{}

// Returns the subclass type because `throw` copies by static type: throwing the Exception& that
// the base version returns would slice the object, and a handler for NullPointerException would
// miss it. The other subclasses repeat the pattern for the same reason.
NullPointerException& NullPointerException::setLocation(const char* location)
{
    Exception::setLocation(location);
    return *this;
}

NullPointerException& NullPointerException::setLocation(const char16_t* location)
{
    Exception::setLocation(location);
    return *this;
}

// --- Lang::OutOfRangeException ----------------------------------------------------------

std::string OutOfRangeException::nameText(const String& name)
{
#if ZELK_WIDE_STRING
    // The constructors that need this are templates in the header and cannot reach narrowLenient,
    // which is local to this source file; this member gives them access.
    return narrowLenient(name);
#else
    return name;
#endif
}

OutOfRangeException& OutOfRangeException::setLocation(const char* location)
{
    Exception::setLocation(location);
    return *this;
}

OutOfRangeException& OutOfRangeException::setLocation(const char16_t* location)
{
    Exception::setLocation(location);
    return *this;
}

// --- Lang::ErrnoException ---------------------------------------------------------------

ErrnoException::ErrnoException(const NarrowText& text, int crtErrno) : Exception(unknownException())
{
    // With the text "open" and the number 24 the message reads "open: Too many open files. ...";
    // with 0 it ends in "No Error".
    storeMessage(text.str() + ": " + errnoText(crtErrno));
}

// Passing a plain pointer allocates nothing, so the default argument currentErrno() is read before
// any string is built. NarrowText is created afterwards, when a change to errno no longer matters.
ErrnoException::ErrnoException(const char* text, int crtErrno) : ErrnoException(NarrowText(text), crtErrno) {}

int ErrnoException::currentErrno()
{
    // errnoText expects Windows numbers, so the platform's errno has to be translated first. The
    // numberings differ: 36 is a deadlock there but a name that is too long on Linux.
    return platform::currentCrtErrno();
}

const char* ErrnoException::errnoText(int crtErrno)
{
    // The answers are string literals, so callers may keep the pointer without owning it. Numbers
    // must not be renumbered to match the host's errno.h, since callers pass them in the Windows
    // numbering.
    switch (crtErrno) {
    case 0: return "No Error";
    case 2:
        return "No such file or directory. The specified file or directory does not exist or cannot be found. "
               "This message can occur whenever a specified file does not exist or a component of a path does "
               "not specify an existing directory.";
    case 7: return "Argument list too long.";
    case 8:
        return "Exec format error. An attempt was made to execute a file that is not executable or that has "
               "an invalid executable-file format.";
    case 9:
        return "Bad file number. There are two possible causes: 1) The specified file descriptor is not a "
               "valid value or does not refer to an open file. 2) An attempt was made to write to a file or "
               "device opened for read-only access.";
    case 10: return "No spawned processes.";
    case 11:
        return "No more processes. An attempt to create a new process failed because there are no more "
               "process slots, or there is not enough memory, or the maximum nesting level has been reached.";
    case 12:
        return "Not enough core. Not enough memory is available for the attempted operator. For example, this "
               "message can occur when insufficient memory is available to execute a child process, or when "
               "the allocation request in a _getcwd call cannot be satisfied.";
    case 13:
        return "Permission denied. The file's permission setting does not allow the specified access. This "
               "error signifies that an attempt was made to access a file (or, in some cases, a directory) in "
               "a way that is incompatible with the file's attributes. For example, the error can occur when "
               "an attempt is made to read from a file that is not open, to open an existing read-only file "
               "for writing, or to open a directory instead of a file. Under MS-DOS operating system versions "
               "3.0 and later, EACCES may also indicate a locking or sharing violation. The error can also "
               "occur in an attempt to rename a file or directory or to remove an existing directory.";
    case 17:
        return "Files exist. An attempt has been made to create a file that already exists. For example, the "
               "_O_CREAT and _O_EXCL flags are specified in an _open call, but the named file already exists.";
    case 18:
        return "Cross-device link. An attempt was made to move a file to a different device (using the rename "
               "function).";
    case 22:
        return "Invalid argument. An invalid value was given for one of the arguments to a function. For "
               "example, the value given for the origin when positioning a file pointer (by means of a call to "
               "fseek) is before the beginning of the file.";
    case 24: return "Too many open files. No more file descriptors are available, so no more files can be opened.";
    case 28:
        return "No space left on device. No more space for writing is available on the device (for example, "
               "when the disk is full).";
    case 33: return "Math argument.";
    case 34:
        return "Result too large. An argument to a math function is too large, resulting in partial or total "
               "loss of significance in the result. This error can also occur in other functions when an "
               "argument is larger than expected (for example, when the buffer argument to _getcwd is longer "
               "than expected).";
    case 36:
        return "Resource deadlock would occur. The argument to a math function is not in the domain of the "
               "function.";
    case 42: return "Illegal sequence of bytes (for example, in an MBCS string).";
    case 80: return "A string copy or concatenation resulted in a truncated string.";
    // Also taken by negative numbers and by valid ones that the table does not list, such as 1, so
    // the result is never null.
    default: return "Unknown Errno";
    }
}

ErrnoException& ErrnoException::setLocation(const char* location)
{
    Exception::setLocation(location);
    return *this;
}

ErrnoException& ErrnoException::setLocation(const char16_t* location)
{
    Exception::setLocation(location);
    return *this;
}

} // namespace Lang
