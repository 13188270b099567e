/*
 * Checks the logger by attaching a recorder as its line sink and comparing the exact text and
 * level it receives. Most tests build a new logger for each case, so flags, indent text and
 * threshold do not carry over. Tables of cases cover the flag bits and unusual level numbers; the
 * remaining tests cover error paths, detached callbacks, the default trace output and the process
 * report.
 */
#include "App/Logger.h"
#include "App/Message.h"
#include "App/Private/ProcessData.h"

#include "LogRecorder.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Xtl/Format.h"
#include "Xtl/StringStream.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/System.h"
#include "win32/process/Thread.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace LoggerTest_test {

using App::Logger;
using LogTest::Recorder;
using LogTest::text;
using System::Time::DateTime;
using System::Time::Span;

// Uses the same format as the logger's thread field. It must be called on the thread that logs, or
// the expected text names another thread.
std::string threadId()
{
    return Xtl::format8("%X", GetCurrentThreadId());
}

// Level has int32_t as its fixed underlying type, so numbers without an enumerator, such as -1 and
// 5, are valid values to cast.
Logger::Level level(int32_t value)
{
    return static_cast<Logger::Level>(value);
}

TEST(Logger, Defaults)
{
    Logger logger;
    EXPECT_EQ(logger.threshold(), Logger::Info);
    // 119 is 0x77, so the time of day, the elapsed time and the indent are all switched on by
    // default.
    EXPECT_EQ(logger.flags(), 119u);
    EXPECT_EQ(logger.indentUnit(), text("   "));
    EXPECT_EQ(logger.indentDepth(), 0);
    EXPECT_TRUE(logger.indentText().empty());
    EXPECT_EQ(logger.lineSink().context, &logger);
    EXPECT_EQ(logger.lineSink().function, &Logger::traceSink);
    EXPECT_EQ(logger.auxSink().context, &logger);
    EXPECT_EQ(logger.auxSink().function, &Logger::nullSink);
}

TEST(Logger, LineLayoutByFlags)
{
    // The span's parts are days, hours, minutes, seconds and milliseconds, which makes this
    // 13:05:07.250.
    const DateTime afternoon = DateTime(2008, 1, 15) + Span(0, 13, 5, 7, 250);
    // A one-digit hour shows that the clock field has no leading zero: "9:05:07.250000".
    const DateTime morning = DateTime(2008, 1, 15) + Span(0, 9, 5, 7, 250);
    const Span oneAndAHalf(1.5);
    const std::string t = threadId();
    // Several cases supply a value whose flag is off, to show that the flag decides: the first
    // gives an indent text and an elapsed span, and neither appears. Span::none() and Span() are
    // both tried with flag 0x04, since the first drops the field and the second prints a zero
    // time.
    struct Case {
        uint32_t flags;
        std::string indent;
        int32_t level;
        DateTime time;
        char marker;
        Span elapsed;
        std::string expected;
    } cases[] = {
        {0, ">>", 0, afternoon, ' ', oneAndAHalf, "src\tInfo\tmsg\t" + t + "\t\t \t\f"},
        {0x40, ">>", 1, afternoon, ' ', Span::none(), ">>src\tWarning\tmsg\t" + t + "\t\t \t\f"},
        {0x02, "", 2, afternoon, ' ', Span::none(), "src\tException\tmsg\t" + t + "\t13:05:07.250000\t \t\f"},
        {0x02, "", 0, morning, '+', Span::none(), "src\tInfo\tmsg\t" + t + "\t9:05:07.250000\t+\t\f"},
        {0x04, "", 0, afternoon, '-', oneAndAHalf, "src\tInfo\tmsg\t" + t + "\t\t-\t0:00:01.500000\t\f"},
        {0x04, "", 0, afternoon, '-', Span::none(), "src\tInfo\tmsg\t" + t + "\t\t-\t\f"},
        {0x04, "", 0, afternoon, '-', Span(), "src\tInfo\tmsg\t" + t + "\t\t-\t0:00:00.000000\t\f"},
        {119, "  ", 5, morning, '-', oneAndAHalf,
         "  src\tInvalid Level\tmsg\t" + t + "\t9:05:07.250000\t-\t0:00:01.500000\t\f"},
        // Bits the logger does not read change nothing.
        {0x31, ">>", 0, afternoon, ' ', oneAndAHalf, "src\tInfo\tmsg\t" + t + "\t\t \t\f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Logger logger;
        Recorder recorder;
        recorder.attach(logger);
        logger.flags() = c.flags;
        logger.indentText() = text(c.indent);
        logger.logLine(text("src"), level(c.level), text("msg"), c.time, Xtl::CodePoint(c.marker), c.elapsed);
        // An assertion rather than an expectation, because the next lines index the first element.
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_EQ(recorder.lines[0].text, c.expected);
        EXPECT_EQ(recorder.lines[0].level, c.level);
    }
}

TEST(Logger, NoneTimeIsNow)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    // The default flags include the time of day, and the missing elapsed span leaves that field
    // out.
    logger.logLine(text("s"), Logger::Info, text("m"), DateTime::none(), ' ', Span::none());
    ASSERT_EQ(recorder.lines.size(), 1u);
    const std::vector<std::string> parts = LogTest::fields(recorder.lines[0].text);
    // Source, level, message, thread id, time, marker and form feed make seven parts, so the time
    // is at index 4.
    ASSERT_EQ(parts.size(), 7u) << recorder.lines[0].text;
    EXPECT_EQ(parts[3], threadId());
    EXPECT_TRUE(LogTest::isClock(parts[4])) << parts[4];
    // std::stoi stops at the colon and so reads the hour. isClock accepts any one or two digits
    // there, which is why the range is tested separately.
    EXPECT_LT(std::stoi(parts[4]), 24);
    EXPECT_EQ(parts[5], " ");
    EXPECT_EQ(parts[6], "\f");
}

// The case with threshold 0 and level -1 guards the signed comparison: as unsigned numbers, -1
// would be 4294967295 and the line would pass.
TEST(Logger, ThresholdIsSigned)
{
    struct Case {
        int32_t threshold;
        int32_t level;
        bool emitted;
    } cases[] = {
        {0, -1, false}, {0, 0, true}, {0, 5, true},  {1, 0, false},
        {1, 1, true},   {1, 2, true}, {2, 1, false}, {-3, -2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threshold << " " << c.level);
        Logger logger;
        Recorder recorder;
        recorder.attach(logger);
        logger.threshold() = level(c.threshold);
        logger.logLine(text("s"), level(c.level), text("m"), DateTime::none(), ' ', Span::none());
        EXPECT_EQ(recorder.lines.size(), c.emitted ? 1u : 0u);
        // write ignores the threshold.
        logger.write(text("w"), level(c.level), 0);
        // The write adds exactly one line to whatever logLine left: 1 + 1 for a level that passes,
        // 0 + 1 for one that is dropped.
        EXPECT_EQ(recorder.lines.size(), c.emitted ? 2u : 1u);
    }
}

// The narrow stream goes through operator<< and the wide one through printLevel, so both ways in
// and both character types are covered.
TEST(Logger, LevelNames)
{
    struct Case {
        int32_t level;
        bool showpoint;
        std::string expected;
    } cases[] = {
        {0, false, "Info"},
        {1, false, "Warning"},
        {2, false, "Exception"},
        {3, false, "Invalid Level"},
        {-1, false, "Invalid Level"},
        {1, true, "Warning (1)"},
        {5, true, "Invalid Level (5)"},
        {-1, true, "Invalid Level (-1)"},
    };
    for (const auto& c : cases) {
        std::ostringstream narrow;
        std::wostringstream wide;
        if (c.showpoint) {
            narrow.setf(std::ios_base::showpoint);
            wide.setf(std::ios_base::showpoint);
        }
        narrow << level(c.level);
        Logger::printLevel(wide, level(c.level));
        EXPECT_EQ(narrow.str(), c.expected);
        // The expected names are ASCII, so widening them one char at a time gives the right wide
        // text.
        EXPECT_EQ(wide.str(), std::wstring(c.expected.begin(), c.expected.end()));
    }
}

// 119 contains 0x40 and indents, while 0x3F sets the six bits below it and does not, so only that
// one bit counts.
TEST(Logger, WritePassesTextUnchanged)
{
    struct Case {
        uint32_t flags;
        std::string expected;
    } cases[] = {
        {0, "text\tas is"},
        {119, "  text\tas is"},
        {0x3F, "text\tas is"},
        {0x40, "  text\tas is"},
    };
    for (const auto& c : cases) {
        Logger logger;
        Recorder recorder;
        recorder.attach(logger);
        logger.indentText() = text("  ");
        logger.flags() = 0; // the logger's own flags do not count
        logger.write(text("text\tas is"), Logger::Warning, c.flags);
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_EQ(recorder.lines[0].text, c.expected);
        EXPECT_EQ(recorder.lines[0].level, Logger::Warning);
    }
}

TEST(Logger, MessagesAndExceptions)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    // Without flags the time field stays empty, and the whole line can be compared exactly.
    logger.flags() = 0;
    const std::string t = threadId();

    logger.logMessage(Rc::Heap<App::Message>::create(Logger::Warning, text("port 3"), text("Open"), text("busy")));
    // The second argument is the exception's location, which becomes the source field of the line.
    const Lang::Exception error(std::string("disk full"), Lang::StringArg("file.cpp(7) : f"));
    logger.logException(error);

    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines[0].text, "port 3\tWarning\tOpen: busy\t" + t + "\t\t \t\f");
    EXPECT_EQ(recorder.lines[0].level, Logger::Warning);
    EXPECT_EQ(recorder.lines[1].text, "file.cpp(7) : f\tException\tdisk full\t" + t + "\t\t \t\f");
    EXPECT_EQ(recorder.lines[1].level, Logger::Exception);

    // The unchanged count below shows that the null message throws before anything reaches the
    // sink.
    EXPECT_THROW(logger.logMessage(Rc::Pointer<App::Message>()), Lang::NullPointerException);
    EXPECT_EQ(recorder.lines.size(), 2u);
}

TEST(Logger, SinkErrorsPropagateFromLogging)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    // The recorder looks for this text anywhere in the finished line and throws instead of keeping
    // it.
    recorder.failOn = "boom";
    EXPECT_THROW(logger.logLine(text("s"), Logger::Info, text("boom"), DateTime::none(), ' ', Span::none()),
                 std::runtime_error);
    // The plain write path has no handler of its own either, so the sink's error reaches the
    // caller.
    EXPECT_THROW(logger.write(text("boom"), Logger::Info, 0), std::runtime_error);
}

TEST(Logger, ThreadIdIsTheCallers)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    logger.flags() = 0;
    std::string expected;
    std::thread other([&] {
        // The id is taken inside the new thread, next to the logging call it is compared with.
        expected = threadId();
        logger.logLine(text("s"), Logger::Info, text("m"), DateTime::none(), ' ', Span::none());
    });
    // The join must come before the checks: it makes the other thread's writes to expected and to
    // the recorder visible here.
    other.join();
    ASSERT_EQ(recorder.lines.size(), 1u);
    // Both threads existed at the same time, so their ids must differ. Without this check, a
    // logger that reported the wrong thread could go unnoticed.
    EXPECT_NE(expected, threadId());
    EXPECT_EQ(recorder.lines[0].text, "s\tInfo\tm\t" + expected + "\t\t \t\f");
}

// The context is the vector that collects the pointers, which shows that the context and the
// argument both arrive.
void countCall(void* context, void* pointer)
{
    static_cast<std::vector<void*>*>(context)->push_back(pointer);
}

TEST(Logger, DetachedSinksAreSkipped)
{
    Logger logger;
    std::vector<void*> auxCalls;
    logger.setAuxSink(&auxCalls, &countCall);
    int something = 0;
    logger.callAuxSink(&something);
    logger.callAuxSink(nullptr);
    // One entry after two calls: the null pointer was not passed on.
    EXPECT_EQ(auxCalls, std::vector<void*>{&something});

    logger.detachSinks();
    EXPECT_TRUE(logger.lineSink().empty());
    EXPECT_TRUE(logger.auxSink().empty());
    EXPECT_EQ(logger.lineSink().context, nullptr);
    logger.callAuxSink(&something);
    // A level above the threshold is used, so only the empty sink can be what stops the line.
    logger.logLine(text("s"), Logger::Exception, text("m"), DateTime::none(), ' ', Span::none());
    logger.logException(Lang::Exception(std::string("x")));
    logger.write(text("w"), Logger::Exception, 0x40);
    logger.logProcessData(true);
    EXPECT_EQ(auxCalls.size(), 1u);

    // A null function empties a callback, whatever the context.
    Recorder recorder;
    // Attaching first fills the callback again after detachSinks, so the empty state below can
    // only come from the null function.
    recorder.attach(logger);
    logger.setLineSink(&recorder, nullptr);
    EXPECT_TRUE(logger.lineSink().empty());
    EXPECT_EQ(logger.lineSink().context, nullptr);
    logger.write(text("w"), Logger::Info, 0);
    EXPECT_TRUE(recorder.lines.empty());
}

TEST(Logger, TraceSinkWritesTheLine)
{
    std::vector<std::string> debugger;
    // Narrow and wide debugger output are both hooked and stored as narrow text, so the test does
    // not depend on which one the trace uses.
    platform::setDebugOutputHook([&](std::string_view t) { debugger.emplace_back(t); });
    platform::setDebugOutputHookW([&](std::u16string_view t) { debugger.push_back(Xtl::narrow(t)); });
    testing::internal::CaptureStderr();
    {
        Logger logger;
        logger.write(text("line one"), Logger::Info, 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The hooks hold a reference to the local vector and must be removed before it goes out of
    // scope, or later output would write to a dead object.
    platform::setDebugOutputHook(nullptr);
    platform::setDebugOutputHookW(nullptr);
    // A developer's trace: one line of the debugger output, nothing on the terminal.
    EXPECT_EQ(err, "");
    // The new line is added after traceSink, which passes the text on as it was given.
    EXPECT_EQ(debugger, std::vector<std::string>{"line one\n"});
}

// The report's lines, split at CR LF.
std::vector<std::string> reportLines(const std::string& report)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // Each step moves past the two characters of the break: for "a\r\nb\r\n" the position goes 0,
    // 3, 6 and ends at the size. Text after the last break would leave it short and fail the check
    // below.
    for (size_t end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(report.substr(at, end - at));
    }
    EXPECT_EQ(at, report.size()) << "the report ends with CR LF";
    return lines;
}

TEST(Logger, ProcessData)
{
    // The labels stand in the order of the table in processData and must change together with it.
    const char* labels[] = {"PageFaultCount",          "PeakWorkingSetSize",  "WorkingSetSize",
                            "QuotaPeakPagedPoolUsage", "QuotaPagedPoolUsage", "QuotaPeakNonPagedPoolUsage",
                            "QuotaNonPagedPoolUsage",  "PagefileUsage",       "PeakPagefileUsage"};
    for (bool indent : {true, false}) {
        SCOPED_TRACE(indent);
        Logger logger;
        Recorder recorder;
        recorder.attach(logger);
        logger.indentText() = text("> ");
        logger.logProcessData(indent);
        // However many lines it has, the report arrives as one recorded entry.
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_EQ(recorder.lines[0].level, Logger::Exception);
        const std::vector<std::string> lines = reportLines(recorder.lines[0].text);
        // Twelve lines are the header, the process id, nine counters and the closing line.
        ASSERT_EQ(lines.size(), 12u);
        const std::string prefix = indent ? "> " : "";
        EXPECT_EQ(lines[0], "********* Process Data ***************");
        EXPECT_EQ(lines[1], prefix + "Process ID: " + std::to_string(GetCurrentProcessId()));
        for (size_t i = 0; i < 9; ++i) {
            const std::string lead = prefix + labels[i] + ": ";
            EXPECT_EQ(lines[2 + i].substr(0, lead.size()), lead);
            // isDigits is false for an empty range, so a label without a value fails too.
            EXPECT_TRUE(LogTest::isDigits(lines[2 + i], lead.size())) << lines[2 + i];
        }
        EXPECT_EQ(lines[11], "**************************************");
        // The working set is in use, the pool quotas do not exist here.
        EXPECT_NE(lines[4], prefix + "WorkingSetSize: 0");
        EXPECT_EQ(lines[5], prefix + "QuotaPeakPagedPoolUsage: 0");
    }
}

TEST(Logger, ProcessDataOfAProcessThatCannotBeOpened)
{
    // Id 0 cannot be opened, and the second id is taken to belong to no process. The last call,
    // with the test's own id, shows that the refusals come from the ids.
    EXPECT_FALSE(App::Private::processData(text(""), 0).has_value());
    EXPECT_FALSE(App::Private::processData(text(""), 0x7FFFFFF0).has_value());
    EXPECT_TRUE(App::Private::processData(text(""), GetCurrentProcessId()).has_value());
}

TEST(Logger, ProcessDataSwallowsSinkErrors)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    // This text is in the report's header line, so the sink is certain to throw once the report is
    // delivered.
    recorder.failOn = "Process Data";
    // logProcessData is noexcept, so an exception it failed to catch would end the test program
    // instead of failing this expectation.
    EXPECT_NO_THROW(logger.logProcessData(false));
    EXPECT_TRUE(recorder.lines.empty());
}

} // namespace LoggerTest_test
