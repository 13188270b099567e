/*
 * Checks the pair of lines a scope logger writes: one marked `+` from its constructor and one
 * marked `-` from its destructor. Except where the sinks are detached, a test attaches a recorder
 * to its own logger, lets a scope open and close, and then reads the recorded lines; the exit line
 * exists only once the scope has ended. The later tests leave the scope by an exception, make the
 * recorder throw or remove the sinks. A line is a row of tab-separated fields that ends in a form
 * feed.
 */
#include "App/ScopeLogger.h"

#include "LogRecorder.h"

#include "Xtl/Format.h"

#include "win32/process/Thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace ScopeLoggerTest_test {

using App::Logger;
using App::ScopeLogger;
using LogTest::Recorder;
using LogTest::text;
using System::Time::Span;

using LogTest::fields;
using LogTest::isClock;

// Upper-case hexadecimal without prefix or padding. It answers for the calling thread, so it
// matches a line only when called on the thread that opened the scope.
std::string threadId()
{
    return Xtl::format8("%X", GetCurrentThreadId());
}

TEST(ScopeLogger, EntryAndExitLinesWithDefaultFlags)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    {
        ScopeLogger scope(logger, text("Run"), Logger::Info, 119, text("main.cpp(10) : main"));
        ASSERT_EQ(recorder.lines.size(), 1u);
        // The elapsed time reads as zero while the scope is open.
        EXPECT_EQ(scope.getElapsed(), Span());
        EXPECT_EQ(scope.getName(), text("Run"));
        EXPECT_EQ(scope.getLocation(), text("main.cpp(10) : main"));
        EXPECT_TRUE(scope.getEnterText().empty());
        EXPECT_TRUE(scope.describe().empty());
    }
    ASSERT_EQ(recorder.lines.size(), 2u);
    // Both lines share their first four fields. The enter and exit texts are empty here, so the
    // third field is just the separator and the name.
    const std::vector<std::string> head = {"main.cpp(10) : main", "Info", ": Run", threadId()};
    const std::vector<std::string> enter = fields(recorder.lines[0].text);
    ASSERT_EQ(enter.size(), 7u) << recorder.lines[0].text;
    EXPECT_EQ(std::vector<std::string>(enter.begin(), enter.begin() + 4), head);
    EXPECT_TRUE(isClock(enter[4])) << enter[4];
    EXPECT_EQ(enter[5], "+");
    EXPECT_EQ(enter[6], "\f");
    const std::vector<std::string> exit = fields(recorder.lines[1].text);
    // One field more than the entry line: the elapsed time, between the sign and the form feed.
    ASSERT_EQ(exit.size(), 8u) << recorder.lines[1].text;
    EXPECT_EQ(std::vector<std::string>(exit.begin(), exit.begin() + 4), head);
    EXPECT_TRUE(isClock(exit[4])) << exit[4];
    EXPECT_EQ(exit[5], "-");
    EXPECT_TRUE(isClock(exit[6])) << exit[6];
    EXPECT_EQ(exit[7], "\f");
    EXPECT_EQ(recorder.lines[1].level, Logger::Info);
}

TEST(ScopeLogger, BothConstructorsExactLines)
{
    const std::string t = threadId();
    for (bool texts : {false, true}) {
        Logger logger;
        Recorder recorder;
        recorder.attach(logger);
        // Only one of the two constructors takes flags, and it gets 0. With the logger's flags
        // cleared too, neither variant prints a time, so the lines can be compared whole.
        logger.flags() = 0;
        {
            // Holding the scope by pointer lets one block serve either constructor; the end of the
            // block destroys it and so writes the exit line.
            std::unique_ptr<ScopeLogger> scope =
                texts ? std::make_unique<ScopeLogger>(logger, text("Load"), Logger::Warning, text("Start"), text("End"),
                                                      text("loc"))
                      : std::make_unique<ScopeLogger>(logger, text("Load"), Logger::Warning, 0u, text("loc"));
            EXPECT_EQ(scope->getLevel(), Logger::Warning);
        }
        const std::string enter = texts ? "Start: Load" : ": Load";
        const std::string exit = texts ? "End: Load" : ": Load";
        ASSERT_EQ(recorder.lines.size(), 2u);
        // The clock field stays in place but empty, hence two tabs before the sign. The elapsed
        // field is left out altogether, so both lines have seven fields.
        EXPECT_EQ(recorder.lines[0].text, "loc\tWarning\t" + enter + "\t" + t + "\t\t+\t\f");
        EXPECT_EQ(recorder.lines[1].text, "loc\tWarning\t" + exit + "\t" + t + "\t\t-\t\f");
    }
}

TEST(ScopeLogger, ThresholdDropsBothLines)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    logger.threshold() = Logger::Warning;
    {
        ScopeLogger scope(logger, text("Run"), Logger::Info, 119, text("loc"));
    }
    EXPECT_TRUE(recorder.lines.empty());
}

TEST(ScopeLogger, ScopeLeftByAnExceptionLogsAtLevelException)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    logger.threshold() = Logger::Warning;
    try {
        // Unwinding destroys the scope before the handler is entered, so the exit line is already
        // recorded when the checks run.
        ScopeLogger scope(logger, text("Run"), Logger::Info, 119, text("loc"));
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    // The entry line was below the threshold; the exit line is not.
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0].level, Logger::Exception);
    const std::vector<std::string> exit = fields(recorder.lines[0].text);
    ASSERT_EQ(exit.size(), 8u) << recorder.lines[0].text;
    EXPECT_EQ(std::vector<std::string>(exit.begin(), exit.begin() + 4),
              (std::vector<std::string>{"loc", "Exception", ": Run", threadId()}));
    EXPECT_TRUE(isClock(exit[4]) && isClock(exit[6])) << recorder.lines[0].text;
    EXPECT_EQ(exit[5], "-");
}

// A scope that a destructor opens and closes while another exception is in flight ends
// normally: its exit line keeps its own level.
struct LogsWhenDestroyed {
    Logger& logger;
    // Both ends of this scope run while the outer exception is in flight. Merely asking whether an
    // exception is active would therefore raise the exit line to Exception.
    ~LogsWhenDestroyed() { ScopeLogger inner(logger, text("cleanup"), Logger::Info, 119, text("loc")); }
};

TEST(ScopeLogger, ScopeInsideUnwindingEndsNormally)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);
    try {
        // Has to be declared before the throw, so that unwinding runs its destructor.
        LogsWhenDestroyed guard{logger};
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines[0].level, Logger::Info);
    EXPECT_EQ(recorder.lines[1].level, Logger::Info);
}

TEST(ScopeLogger, SinkErrors)
{
    Logger logger;
    Recorder recorder;
    recorder.attach(logger);

    // From the entry line: out of the constructor.
    recorder.failOn = "\t+\t";
    // A constructor that throws leaves no object, so no destructor runs and no exit line is
    // attempted.
    EXPECT_THROW(ScopeLogger(logger, text("Run"), Logger::Info, 119, text("loc")), std::runtime_error);

    // From the exit line: swallowed, also while an exception leaves the scope.
    recorder.failOn = "\t-\t";
    EXPECT_NO_THROW({ ScopeLogger scope(logger, text("Run"), Logger::Info, 119, text("loc")); });
    // An error escaping the destructor during unwinding would end the program through
    // std::terminate; the original logic_error has to arrive instead.
    EXPECT_THROW(
        {
            ScopeLogger scope(logger, text("Run"), Logger::Info, 119, text("loc"));
            throw std::logic_error("leaving");
        },
        std::logic_error);
    EXPECT_EQ(recorder.lines.size(), 2u); // the two entry lines
}

TEST(ScopeLogger, DetachedLoggerIsQuiet)
{
    Logger logger;
    logger.detachSinks();
    EXPECT_NO_THROW({ ScopeLogger scope(logger, text("Run"), Logger::Exception, 119, text("loc")); });
}

} // namespace ScopeLoggerTest_test
