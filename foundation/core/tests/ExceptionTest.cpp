/*
 * Checks what a caller can see of the exception classes: the narrow text from `what()` and the
 * location stored beside it. The tests follow both through construction, the setters, copying,
 * assignment, slicing and catching by a base class. Long lists of messages are tables of local
 * structs walked by one loop, so a new case is a new row. The expected texts use Windows numbers,
 * Windows type names and Windows-1252 bytes, whatever the host uses. No fixture is shared; the
 * errno test sets `errno` just before the constructor that reads it.
 */
#include "Lang/Exception.h"
#include "Platform/TypeName.h"
#include "Win32/Exception.h"
#include "Xtl/StringCast.h"

#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ExceptionTest_test {

// Lang::String is narrow or UTF-16 depending on the build, so expected locations go through the
// cast and the same comparison compiles in both.
Lang::String S(const char* text)
{
    return Xtl::string_cast<Lang::String>(text);
}

// A standard exception whose `what` is a null pointer.
struct NullWhat : std::exception {
    const char* what() const noexcept override { return nullptr; }
};

namespace Sample {
// Empty because only its qualified name matters: it appears in the null-pointer messages and in
// the type-name test.
class Widget {};
} // namespace Sample

TEST(Exception, ConstructorsAndDefaults)
{
    // With no arguments both parts get placeholder texts. A message given alone, as in the next
    // block, leaves the location empty instead.
    Lang::Exception defaults;
    EXPECT_STREQ(defaults.what(), "Unknown Exception");
    EXPECT_EQ(defaults.getLocation(), S("Unknown Location"));

    Lang::Exception plain("Illegal Open Mode");
    EXPECT_STREQ(plain.what(), "Illegal Open Mode");
    EXPECT_EQ(plain.getLocation(), S(""));

    // U+4E2D has no Windows-1252 byte, so the narrow text holds it as a numeric reference, while
    // the ASCII part passes unchanged.
    Lang::Exception wide(u"\u4E2D text", u"here(1) : f");
    EXPECT_STREQ(wide.what(), "&#x4E2D; text");
    EXPECT_EQ(wide.getLocation(), S("here(1) : f"));

    Lang::Exception fromStd(std::runtime_error("boom"), "there(2) : g");
    EXPECT_STREQ(fromStd.what(), "boom");
    EXPECT_EQ(fromStd.getLocation(), S("there(2) : g"));

    Lang::Exception fromNull(NullWhat(), "x");
    // EXPECT_STREQ tells a null pointer from an empty string, so this also proves that `what()`
    // returns a real, empty string here.
    EXPECT_STREQ(fromNull.what(), "");
}

// Narrow text built by a caller passes through UTF-16: a reference to a character that
// Windows-1252 holds collapses to the character, others stay references.
TEST(Exception, NarrowMessageIsWidenedAndNarrowed)
{
    EXPECT_STREQ(Lang::Exception(std::string("x&#x41;y")).what(), "xAy");
    // The decimal form counts as a reference too: 65 gives 'A'. U+20AC is byte 0x80 in
    // Windows-1252.
    EXPECT_STREQ(Lang::Exception(std::string("&#65;&#x20AC;")).what(), "A\x80");
    EXPECT_STREQ(Lang::Exception(std::string("&#x4E2D;")).what(), "&#x4E2D;");
    // The C-string form keeps its text as given.
    EXPECT_STREQ(Lang::Exception("x&#x41;y").what(), "x&#x41;y");
}

// A malformed UTF-16 message must not turn the throw into another error.
TEST(Exception, UnpairedSurrogateKeptAsReference)
{
    // The units are written as numbers because a string literal can't name a lone surrogate.
    // 0xD83D before 'b' and 0xDE00 after it have no partner and become references of their own.
    // The last two form a pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const char16_t text[] = {u'a', 0xD83D, u'b', 0xDE00, 0xD83D, 0xDE00, 0};
    EXPECT_STREQ(Lang::Exception(text).what(), "a&#xD83D;b&#xDE00;&#x1F600;");
}

TEST(Exception, SetMessageAndLocation)
{
    Lang::Exception e("first");
    e.setMessage(S("second"));
    EXPECT_STREQ(e.what(), "second");
    // An empty message set by hand is replaced by a placeholder, unlike the null `what` of a
    // wrapped standard exception, which stays empty.
    e.setMessage(S(""));
    EXPECT_STREQ(e.what(), "(null message)");
    // The setter returns the object itself, not a copy, so a location can be added within a larger
    // expression.
    Lang::Exception& same = e.setLocation("file(3) : h");
    EXPECT_EQ(&same, &e);
    EXPECT_EQ(e.getLocation(), S("file(3) : h"));
    e.setLocation(u"file(4) : k");
    EXPECT_EQ(e.getLocation(), S("file(4) : k"));
}

TEST(Exception, CopyAndAssignment)
{
    Lang::Exception source("message", "loc(1) : f");
    Lang::Exception copy(source);
    EXPECT_STREQ(copy.what(), "message");
    EXPECT_EQ(copy.getLocation(), S("loc(1) : f"));

    // Starts with a different text, so the checks fail unless the assignment replaces both the
    // message and the location.
    Lang::Exception assigned("other");
    assigned = source;
    EXPECT_STREQ(assigned.what(), "message");
    EXPECT_EQ(assigned.getLocation(), S("loc(1) : f"));

    // A standard exception carries no location, so the one taken from `source` must not linger: it
    // falls back to the default placeholder.
    assigned = std::runtime_error("std text");
    EXPECT_STREQ(assigned.what(), "std text");
    EXPECT_EQ(assigned.getLocation(), S("Unknown Location"));
}

// Bounds are printed only when they are given. The value keeps its own type: -1 with the unsigned
// bounds 1 and 12 prints as -1, not as a large unsigned number.
TEST(Exception, FamilyMessages)
{
    struct Case {
        // Holding the base class by value slices each derived object as the table is built. The
        // message must therefore live in the base part and can't depend on an override in the
        // derived class.
        Lang::Exception e;
        const char* message;
    } cases[] = {
        {Lang::NullPointerException(typeid(Sample::Widget)), "NULL class ExceptionTest_test::Sample::Widget pointer"},
        {Lang::NullPointerException(typeid(Sample::Widget*)),
         "NULL class ExceptionTest_test::Sample::Widget * pointer"},
        {Lang::NullPointerException("Stream buffer allocation failed"), "Stream buffer allocation failed"},
        {Lang::OutOfRangeException("year", 1500, 1601, 30827), "year (1500) out of range [1601, 30827]"},
        {Lang::OutOfRangeException("pos", 7u), "pos (7) out of range"},
        {Lang::OutOfRangeException(u"ticks", INT64_MIN), "ticks (-9223372036854775808) out of range"},
        {Lang::OutOfRangeException("month", -1, 1u, 12u), "month (-1) out of range [1, 12]"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.e.what(), c.message);
        EXPECT_EQ(c.e.getLocation(), S("Unknown Location"));
    }
}

// Numbers are passed explicitly, so the host's own errno values play no part. 5 lies between
// listed numbers while -1 and 81 lie outside them, and all three get the same fallback text.
TEST(Exception, ErrnoMessages)
{
    struct Case {
        int number;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {2, "No such file or directory. The specified file or directory does not exist or cannot be found. "
            "This message can occur whenever a specified file does not exist or a component of a path does not "
            "specify an existing directory."},
        {7, "Argument list too long."},
        {8, "Exec format error. An attempt was made to execute a file that is not executable or that has an "
            "invalid executable-file format."},
        {9, "Bad file number. There are two possible causes: 1) The specified file descriptor is not a "
            "valid value or does not refer to an open file. 2) An attempt was made to write to a file or "
            "device opened for read-only access."},
        {10, "No spawned processes."},
        {11, "No more processes. An attempt to create a new process failed because there are no more process "
             "slots, or there is not enough memory, or the maximum nesting level has been reached."},
        {12, "Not enough core. Not enough memory is available for the attempted operator. For example, this "
             "message can occur when insufficient memory is available to execute a child process, or when "
             "the allocation request in a _getcwd call cannot be satisfied."},
        {13, "Permission denied. The file's permission setting does not allow the specified access. This "
             "error signifies that an attempt was made to access a file (or, in some cases, a directory) in "
             "a way that is incompatible with the file's attributes. For example, the error can occur when "
             "an attempt is made to read from a file that is not open, to open an existing read-only file "
             "for writing, or to open a directory instead of a file. Under MS-DOS operating system versions "
             "3.0 and later, EACCES may also indicate a locking or sharing violation. The error can also "
             "occur in an attempt to rename a file or directory or to remove an existing directory."},
        {17, "Files exist. An attempt has been made to create a file that already exists. For example, the "
             "_O_CREAT and _O_EXCL flags are specified in an _open call, but the named file already exists."},
        {18, "Cross-device link. An attempt was made to move a file to a different device (using the rename "
             "function)."},
        {22, "Invalid argument. An invalid value was given for one of the arguments to a function. For "
             "example, the value given for the origin when positioning a file pointer (by means of a call to "
             "fseek) is before the beginning of the file."},
        {24, "Too many open files. No more file descriptors are available, so no more files can be opened."},
        {28, "No space left on device. No more space for writing is available on the device (for example, "
             "when the disk is full)."},
        {33, "Math argument."},
        {34, "Result too large. An argument to a math function is too large, resulting in partial or total "
             "loss of significance in the result. This error can also occur in other functions when an "
             "argument is larger than expected (for example, when the buffer argument to _getcwd is longer "
             "than expected)."},
        {36, "Resource deadlock would occur. The argument to a math function is not in the domain of the function."},
        {42, "Illegal sequence of bytes (for example, in an MBCS string)."},
        {80, "A string copy or concatenation resulted in a truncated string."},
        {5, "Unknown Errno"},
        {-1, "Unknown Errno"},
        {81, "Unknown Errno"},
        {35, "Unknown Errno"}, // Linux's EDEADLK number is no Windows number
    };
    for (const Case& c : cases) {
        // Adds the number to a failure report, since the loop otherwise gives no hint which row
        // failed.
        SCOPED_TRACE(c.number);
        Lang::ErrnoException e("open failed", c.number);
        // The caller's text comes first, then a colon and a blank, then the table text. The
        // fallback text is joined in the same way.
        EXPECT_EQ(std::string(e.what()), std::string("open failed: ") + c.text);
        EXPECT_EQ(e.getLocation(), S("Unknown Location"));
    }
}

// By default the current errno, in the Windows numbering.
TEST(Exception, ErrnoDefaultsToCurrentErrno)
{
    // Linux numbers this error 35, which the table above shows as unknown. The expected text
    // belongs to 36, so the constructor has to translate the number before looking it up.
    errno = EDEADLK;
    Lang::ErrnoException deadlock("lock");
    // Compares only the start, as the full text goes on: "lock: " has 6 characters and the first
    // sentence 30, which makes 36.
    EXPECT_EQ(std::string(deadlock.what()).substr(0, 36), "lock: Resource deadlock would occur.");
    errno = EILSEQ;
    EXPECT_STREQ(Lang::ErrnoException(std::string("conv")).what(),
                 "conv: Illegal sequence of bytes (for example, in an MBCS string).");
}

TEST(Exception, Win32Messages)
{
    Win32::Exception notFound(ERROR_FILE_NOT_FOUND, "f(1) : g");
    // The system text keeps its closing CR LF; code that puts it into a line of its own must allow
    // for that.
    EXPECT_STREQ(notFound.what(), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(notFound.getCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(notFound.getLocation(), S("f(1) : g"));

    // No system text exists for this code, so a fixed message stands in. Without a location
    // argument the location is empty, not the "Unknown Location" of a default Lang::Exception.
    Win32::Exception unknown(0x20001234u);
    EXPECT_STREQ(unknown.what(), "Win32 ::FormatMessage failed");
    EXPECT_EQ(unknown.getLocation(), S(""));

    // A message that was set is kept; no system text is fetched.
    Win32::Exception set(ERROR_ACCESS_DENIED);
    // Set before the first call of `what()`, so the text for the access-denied code must not
    // overwrite it later.
    set.setMessage(S("custom"));
    EXPECT_STREQ(set.what(), "custom");

    // A copy carries the code and the system text, also as a Lang::Exception.
    Win32::Exception copy(notFound);
    EXPECT_EQ(copy.getCode(), ERROR_FILE_NOT_FOUND);
    // Slicing drops whatever the derived class adds, and the temporary is gone after this
    // statement. The system text must therefore have reached the base part by the time the copy is
    // complete.
    Lang::Exception sliced{Win32::Exception(ERROR_ACCESS_DENIED)};
    EXPECT_STREQ(sliced.what(), "Access is denied.\r\n");
}

// A thrown object is caught by its own class, by Lang::Exception and by std::exception.
TEST(Exception, CaughtAlongItsBases)
{
    auto thrower = [] { throw Win32::Exception(ERROR_ACCESS_DENIED); };
    EXPECT_THROW(thrower(), Win32::Exception);
    EXPECT_THROW(thrower(), Lang::Exception);
    // The text is copied out inside the handler, because the pointer from `what()` is not to be
    // used once the exception object is destroyed.
    std::string text;
    try {
        // Catching by reference keeps the thrown object whole, so the virtual `what()` still gives
        // the Win32 text through the standard base.
        thrower();
    } catch (const std::exception& e) {
        text = e.what();
    }
    EXPECT_EQ(text, "Access is denied.\r\n");
    EXPECT_THROW(throw Lang::OutOfRangeException("x", 1), Lang::Exception);
    EXPECT_THROW(throw Lang::ErrnoException("x", 2), std::exception);
}

namespace Sample {
// These two types cover the "enum" prefix and a template with a class as its argument.
enum class Kind { A };
template<class T>
class Box {};
} // namespace Sample

// Type names as exception texts show them.
TEST(Exception, TypeNames)
{
    using Lang::Platform::typeName;
    EXPECT_EQ(typeName<int>(), "int");
    EXPECT_EQ(typeName<unsigned int>(), "unsigned int");
    // On the host this may be a plain `long`, yet the name must be the Windows one, so that
    // messages don't vary with the platform.
    EXPECT_EQ(typeName<int64_t>(), "__int64");
    EXPECT_EQ(typeName<uint64_t>(), "unsigned __int64");
    EXPECT_EQ(typeName<char>(), "char");
    EXPECT_EQ(typeName<wchar_t>(), "wchar_t");
    // The qualifier follows the type it applies to, and each star is set off by a blank, as the
    // double pointer below shows.
    EXPECT_EQ(typeName<const char*>(), "char const *");
    EXPECT_EQ(typeName<Sample::Widget>(), "class ExceptionTest_test::Sample::Widget");
    EXPECT_EQ(typeName<Sample::Widget**>(), "class ExceptionTest_test::Sample::Widget * *");
    EXPECT_EQ(typeName<Sample::Kind>(), "enum ExceptionTest_test::Sample::Kind");
    // The "class" prefix stands only at the front; the template argument is qualified but has no
    // prefix.
    EXPECT_EQ(typeName<Sample::Box<Sample::Widget>>(),
              "class ExceptionTest_test::Sample::Box<ExceptionTest_test::Sample::Widget>");
    EXPECT_EQ(typeName<std::exception>(), "class std::exception");
    // `typeid` drops a const at the top level, but this one belongs to the type pointed to and so
    // must show in the name.
    EXPECT_EQ(typeName(typeid(const Sample::Widget*)), "class ExceptionTest_test::Sample::Widget const *");
}

} // namespace ExceptionTest_test
