// The server's trace (Trace.h): the time prefix, the code classes, the bounded line.
#include "Trace.h"

#include "win32/process/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TraceTest_test {

// Checks how trace lines are built and sent, in two ways. The formatter is called directly with a
// chosen elapsed time, so the whole text can be compared, while the sending functions are watched
// through a hook on the debugger output. Lines sent that way carry a real time, so those tests
// skip the prefix.
std::string line(DWORD elapsed, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = TraceFormatLine(elapsed, format, args);
    va_end(args);
    return text;
}

// Keeps the lines sent to the debugger output while it lives.
class TraceLines {
public:
    // The hook captures this object's address, so the object must stay in place until its
    // destructor restores the previous hook.
    TraceLines()
    {
        m_previous = platform::setDebugOutputHook([this](std::string_view text) { lines.emplace_back(text); });
    }
    ~TraceLines() { platform::setDebugOutputHook(m_previous); }
    std::vector<std::string> lines;

private:
    platform::DebugOutputHook m_previous;
};

TEST(ServerTrace, PrefixShowsSecondsAndMillisecondsSinceTheStart)
{
    EXPECT_EQ(line(61234, "TOVIK Server: %s", "starting"), "061.234 : TOVIK Server: starting\r\n");
    EXPECT_EQ(line(5, "x"), "000.005 : x\r\n");
    // Seconds are padded to three digits but not cut to them: 1234567 ms gives 1234 and 567.
    EXPECT_EQ(line(1234567, "x"), "1234.567 : x\r\n");
    // The events' messages end with a line end of their own: it is not doubled into a blank line.
    EXPECT_EQ(line(5, "** Event Phone Status on PortId %d\n", 10000),
              "000.005 : ** Event Phone Status on PortId 10000\r\n");
    EXPECT_EQ(line(5, "x\r\n\n"), "000.005 : x\r\n");
}

TEST(ServerTrace, CodesAreClassedByTheirRange)
{
    // The values sit on both sides of the limits 200000 and 300000. A negative code counts as a
    // plain message.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {199999, "Msg 199999"},     {-5, "Msg -5"},           {200000, "Warning 200000"},
        {299999, "Warning 299999"}, {300000, "ERROR 300000"}, {300024, "ERROR 300024"},
    };
    for (const auto& c : cases) {
        TraceLines trace;
        TraceCode(c.code);
        ASSERT_EQ(trace.lines.size(), 1u) << c.code;
        const std::string& text = trace.lines[0];
        ASSERT_GT(text.size(), 10u);
        EXPECT_EQ(text.substr(text.find(" : ") + 3), std::string(c.text) + "\r\n") << c.code;
    }
}

TEST(ServerTrace, MessageAnswersItsLengthWithoutTheLineEnd)
{
    TraceLines trace;
    TraceStart();
    const int length = TraceMessage("   class not registered");
    ASSERT_EQ(trace.lines.size(), 1u);
    // The length includes the time prefix and leaves out the two characters of the line end.
    EXPECT_EQ(length, static_cast<int>(trace.lines[0].size()) - 2);
    // Skips the seven characters of a time such as "000.005", which differs from run to run.
    EXPECT_EQ(trace.lines[0].substr(7), " :    class not registered\r\n");
}

TEST(ServerTrace, AMessageLongerThanTheLineIsCutAndTheLineStillEnds)
{
    const std::string longText(2000, 'a');
    const std::string text = line(1000, "%s", longText.c_str());
    EXPECT_EQ(text.size(), traceLineSize - 1);
    EXPECT_EQ(text.substr(0, 10), "001.000 : ");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The text runs unbroken from the end of the prefix to the line end, so the cut falls on the
    // message alone.
    EXPECT_EQ(text.find_first_not_of('a', 10), text.size() - 2);

    // Exactly what fits is not cut.
    const std::string fits(traceLineSize - 1 - 10 - 2, 'b');
    // The prefix takes 10 characters and the line end 2, so this message fills the line to its
    // last place.
    EXPECT_EQ(line(1000, "%s", fits.c_str()), "001.000 : " + fits + "\r\n");
}

} // namespace TraceTest_test
