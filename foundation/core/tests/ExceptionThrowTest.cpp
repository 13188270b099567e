#include "Lang/Throw.h"
#include "Win32/Exception.h"
#include "Xtl/StringCast.h"

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/process/DebugOutput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ExceptionThrowTest_test {

Lang::String S(const std::string& text)
{
    return Xtl::string_cast<Lang::String>(text);
}

const std::string file = "foundation/core/tests/ExceptionThrowTest.cpp";

// Captures the debugger output and the standard error stream while it lives.
class TraceCapture {
public:
    TraceCapture()
    {
        platform::setDebugOutputHook([this](std::string_view t) { debug.emplace_back(t); });
        testing::internal::CaptureStderr();
    }
    ~TraceCapture() { platform::setDebugOutputHook(nullptr); }
    std::string stderrText() { return testing::internal::GetCapturedStderr(); }

    std::vector<std::string> debug;
};

namespace App {
struct Property {};

int getPropertyByPosLine = 0;
void getPropertyByPos(int pos)
{
    getPropertyByPosLine = __LINE__ + 1;
    LANG_THROW(Lang::OutOfRangeException("pos", pos));
}
} // namespace App

namespace Rc {
int pointerLine = 0;
template<class T>
struct Pointer {
    T* operator->() const
    {
        pointerLine = __LINE__ + 1;
        LANG_THROW(Lang::NullPointerException(typeid(T)));
    }
};
} // namespace Rc

namespace Files {
int openLine = 0;
void open()
{
    SetLastError(ERROR_PATH_NOT_FOUND);
    openLine = __LINE__ + 1;
    throw Win32::Exception(GetLastError(), LANG_LOCATION);
}
} // namespace Files

// The trace line reaches the debugger output with its CR LF, and not stderr (a developer's
// trace); the exception carries the location.
TEST(ExceptionThrow, TraceLineAndLocation)
{
    TraceCapture capture;
    std::string message;
    Lang::String location;
    try {
        App::getPropertyByPos(7);
    } catch (const Lang::OutOfRangeException& e) {
        message = e.what();
        location = e.getLocation();
    }
    std::string err = capture.stderrText();
    const std::string where =
        file + "(" + std::to_string(App::getPropertyByPosLine) + ") : ExceptionThrowTest_test::App::getPropertyByPos";
    const std::string line = where + ": Throwing Lang::OutOfRangeException(\"pos\", pos)\r\n";
    EXPECT_EQ(capture.debug, std::vector<std::string>{line});
    EXPECT_EQ(err, "");
    EXPECT_EQ(message, "pos (7) out of range");
    EXPECT_EQ(location, S(where));
}

// Inside a class template the location names the instance.
TEST(ExceptionThrow, TemplateInstanceLocation)
{
    TraceCapture capture;
    std::string message;
    Lang::String location;
    try {
        (void)Rc::Pointer<App::Property>().operator->();
    } catch (const Lang::Exception& e) {
        message = e.what();
        location = e.getLocation();
    }
    capture.stderrText();
    const std::string where =
        file + "(" + std::to_string(Rc::pointerLine) +
        ") : ExceptionThrowTest_test::Rc::Pointer<ExceptionThrowTest_test::App::Property>::operator->";
    EXPECT_EQ(message, "NULL class ExceptionThrowTest_test::App::Property pointer");
    EXPECT_EQ(location, S(where));
    ASSERT_EQ(capture.debug.size(), 1u);
    EXPECT_EQ(capture.debug[0], where + ": Throwing Lang::NullPointerException(typeid(T))\r\n");
}

// The untraced form writes nothing and keeps the location it was given.
TEST(ExceptionThrow, UntracedWin32Form)
{
    TraceCapture capture;
    DWORD code = 0;
    Lang::String location;
    try {
        Files::open();
    } catch (const Win32::Exception& e) {
        code = e.getCode();
        location = e.getLocation();
    }
    EXPECT_EQ(capture.stderrText(), "");
    EXPECT_TRUE(capture.debug.empty());
    EXPECT_EQ(code, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(location, S(file + "(" + std::to_string(Files::openLine) + ") : ExceptionThrowTest_test::Files::open"));
}

// Writing the trace line leaves errno and the last error as the failed call left them, so
// that an expression reading them after the trace still sees the failure.
TEST(ExceptionThrow, TraceKeepsErrors)
{
    TraceCapture capture;
    auto fail = [] {
        errno = EDEADLK;
        SetLastError(ERROR_SHARING_VIOLATION);
        LANG_THROW(Lang::ErrnoException("lock"));
    };
    std::string message;
    try {
        fail();
    } catch (const Lang::ErrnoException& e) {
        message = e.what();
    }
    capture.stderrText();
    EXPECT_EQ(message.substr(0, 36), "lock: Resource deadlock would occur.");
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// The function part of a location, from the compiler's function text.
TEST(ExceptionThrow, FunctionNames)
{
    struct Case {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"Lang::String App::Property::getPropertyByPos(int) const", "App::Property::getPropertyByPos"},
        {"T* Rc::Pointer<T>::operator->() const [with T = App::Property]", "Rc::Pointer<App::Property>::operator->"},
        {"Rc::Pointer<T>::operator bool() const [with T = App::Property]", "Rc::Pointer<App::Property>::operator bool"},
        {"bool Rc::Pointer<T>::operator<(const Rc::Pointer<T>&) const & [with T = App::Property]",
         "Rc::Pointer<App::Property>::operator<"},
        {"void Rc::Pointer<T>::operator()(int) [with T = App::Property]", "Rc::Pointer<App::Property>::operator()"},
        {"void Rc::Pointer<T>::f(U) [with U = std::map<int, int>; T = X::T]", "Rc::Pointer<X::T>::f"},
        {"static void* S::operator new(size_t)", "S::operator new"},
        {"std::map<int, std::basic_string<char> > Xml::Reader::attributes() const", "Xml::Reader::attributes"},
        {"Sys::Time::Span::Span(const string&)", "Sys::Time::Span::Span"},
        {"void {anonymous}::helper()", "{anonymous}::helper"},
        {"int main()", "main"},
        {"main", "main"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lang::Location::functionName(c.pretty), c.name) << c.pretty;
    }
}

TEST(ExceptionThrow, RelativeFile)
{
    EXPECT_EQ(Lang::Location::relativeFile(__FILE__), file);
    EXPECT_EQ(Lang::Location::relativeFile("/elsewhere/x.cpp"), "/elsewhere/x.cpp");
    // Paths relative to a build folder lose their climb, whatever the build folder.
    EXPECT_EQ(Lang::Location::relativeFile("../foundation/x.cpp"), "foundation/x.cpp");
    EXPECT_EQ(Lang::Location::relativeFile("../.././foundation/x.cpp"), "foundation/x.cpp");
    EXPECT_EQ(Lang::Location("a/b.cpp", 12, "void f(int)").text(), "a/b.cpp(12) : f");
}

} // namespace ExceptionThrowTest_test
