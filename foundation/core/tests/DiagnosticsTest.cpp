/*
 * Checks where diagnostic text ends up: in the debugger output, on stderr or in an assertion
 * report. SinkCapture hooks the narrow and wide debugger output and captures stderr, so a test can
 * check both that text arrived in one place and that nothing leaked to another. The assertion
 * tests steer the report by the sink's mode and by a preset dialog answer, both of which are
 * shared by the process and have to be put back.
 */
#include "Lang/Diagnostics.h"
#include "Lang/Exception.h"

#include "win32/process/DebugOutput.h"
#include "win32/windows/Assertion.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace DiagnosticsTest_test {

// Records debugger output for as long as it lives. The hooks hold this object's address, so it
// must stay in place and the destructor must clear them before the vectors go away.
class SinkCapture {
public:
    SinkCapture()
    {
        platform::setDebugOutputHook([this](std::string_view t) { narrow.emplace_back(t); });
        platform::setDebugOutputHookW([this](std::u16string_view t) { wide.emplace_back(t); });
        testing::internal::CaptureStderr();
    }
    ~SinkCapture()
    {
        platform::setDebugOutputHook(nullptr);
        platform::setDebugOutputHookW(nullptr);
    }
    // Ends the stderr capture and returns its text. Call it once per object: googletest allows one
    // stderr capture at a time, so the next SinkCapture depends on this one having ended.
    std::string stderrText() { return testing::internal::GetCapturedStderr(); }

    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;
};

const std::string reportText = "Expression:  \n"
                               "   p != 0\n"
                               "\n"
                               "Location:\t\t\n"
                               "   File:\t\tfile.cpp\n"
                               "   Line:\t\t42\n"
                               "   Function:\tNs::f\n"
                               "\n";

TEST(Diagnostics, WriteNarrowAndWide)
{
    SinkCapture capture;
    // This text already ends its line and arrives unchanged, while the texts below without a line
    // end gain a "\n".
    Lang::Diagnostics::instance().write("bytes \x80&#x4E2D;\r\n");
    Lang::Diagnostics::instance().write(u"wide \u20AC\u4E2D");
    // The argument "a%d" is printed as it stands and not read as a format again. The shift gives
    // 2^40, which is 1099511627776 and needs the 64-bit conversion.
    Lang::trace(Lang::TraceLocation("here"), "%s|%d|%I64d", "a%d", 5, static_cast<int64_t>(1) << 40);
    Lang::trace("done");
    // A developer's trace: each text one line of the debugger output, nothing on stderr.
    EXPECT_EQ(capture.stderrText(), "");
    EXPECT_EQ(capture.narrow, (std::vector<std::string>{"bytes \x80&#x4E2D;\r\n", "a%d|5|1099511627776\n", "done\n"}));
    EXPECT_EQ(capture.wide, std::vector<std::u16string>{u"wide \u20AC\u4E2D\n"});
}

TEST(Diagnostics, TraceDroppedNamesWhatWasLostAndWhy)
{
    // traceDropped gets just the context text and finds the exception itself, so it has to be
    // called inside the catch block. The first case also shows that a line end closing the message
    // is replaced by a single "\n".
    const struct {
        std::function<void()> fail;
        std::string line;
    } cases[] = {
        {[] { throw std::runtime_error("disk full\r\n"); }, "closing the log: disk full\n"},
        {[] { throw Lang::Exception("no such port"); }, "closing the log: no such port\n"},
        {[] { throw 42; }, "closing the log: an exception that is not a std::exception\n"},
    };
    for (const auto& c : cases) {
        SinkCapture capture;
        try {
            c.fail();
        } catch (...) {
            Lang::traceDropped("closing the log");
        }
        EXPECT_EQ(capture.stderrText(), "");
        EXPECT_EQ(capture.narrow, std::vector<std::string>{c.line});
    }
}

TEST(Diagnostics, AssertionText)
{
    EXPECT_EQ(Lang::Diagnostics::assertionText(u"p != 0", u"file.cpp", 42, u"Ns::f"), reportText);
    // Null texts leave their places empty, and the line number -1 is printed as it is.
    EXPECT_EQ(Lang::Diagnostics::assertionText(nullptr, nullptr, -1, nullptr),
              "Expression:  \n   \n\nLocation:\t\t\n   File:\t\t\n   Line:\t\t-1\n   Function:\t\n\n");
}

// With a mode set the report goes to the sink; with mode 0 to the dialog, whose answer
// Ignore or Retry (no debugger attached) returns.
TEST(Diagnostics, AssertionReportByMode)
{
    Lang::Diagnostics& sink = Lang::Diagnostics::instance();
    {
        SinkCapture capture;
        sink.setMode(1);
        sink.reportAssertion(u"p != 0", u"file.cpp", 42, u"Ns::f");
        // Puts the mode back, since the loop below needs the report to go to the dialog.
        sink.resetMode();
        EXPECT_EQ(capture.stderrText(), "");
        EXPECT_EQ(capture.narrow, std::vector<std::string>{reportText});
    }
    for (platform::AssertionAnswer answer : {platform::AssertionAnswer::Ignore, platform::AssertionAnswer::Retry}) {
        SinkCapture capture;
        platform::AssertionAnswer previous = platform::setAssertionAnswer(answer);
        sink.reportAssertion(u"p != 0", u"file.cpp", 42, u"Ns::f");
        platform::setAssertionAnswer(previous);
        EXPECT_EQ(capture.stderrText(), "Assertion Failed\n" + reportText + "(Retry to Debug)\n");
        EXPECT_TRUE(capture.narrow.empty());
    }
}

TEST(DiagnosticsDeathTest, AssertionAbortExitsWith3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::setAssertionAnswer(platform::AssertionAnswer::Abort);
            Lang::Diagnostics::instance().reportAssertion(u"false", u"f.cpp", 1, u"g");
        },
        testing::ExitedWithCode(3), "Assertion Failed");
}

} // namespace DiagnosticsTest_test
