/*
 * Checks where OutputDebugStringA and OutputDebugStringW deliver their texts: to a hook for each
 * width, or to a file named by an environment variable.
 */
#include "win32/process/DebugOutput.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DebugOutputTest_test {

// Captures what reaches the debugger output while it lives.
struct Capture {
    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;
    Capture()
    {
        // The hooks get views, so each text is copied into a string that outlasts the call.
        platform::setDebugOutputHook([this](std::string_view t) { narrow.emplace_back(t); });
        platform::setDebugOutputHookW([this](std::u16string_view t) { wide.emplace_back(t); });
    }
    // The hooks hold this object's address, so they must be gone before the vectors are destroyed.
    ~Capture()
    {
        platform::setDebugOutputHook(nullptr);
        platform::setDebugOutputHookW(nullptr);
    }
};

TEST(DebugOutput, HookReceivesTextsAsGiven)
{
    Capture capture;
    OutputDebugStringA("line\r\n");
    OutputDebugStringA("\x80\xFF&#x4E2D;");
    // A null text adds no entry: the expected lists hold two narrow texts and one wide one.
    OutputDebugStringA(nullptr);
    OutputDebugStringW(u"wide \u4E2D\r\n");
    OutputDebugStringW(nullptr);
    EXPECT_EQ(capture.narrow, (std::vector<std::string>{"line\r\n", "\x80\xFF&#x4E2D;"}));
    EXPECT_EQ(capture.wide, (std::vector<std::u16string>{u"wide \u4E2D\r\n"}));
}

TEST(DebugOutput, RemovedHookSeesNothing)
{
    std::vector<std::string> seen;
    platform::setDebugOutputHook([&](std::string_view t) { seen.emplace_back(t); });
    OutputDebugStringA("one");
    // The setter returns the hook it replaced, which shows that the lambda was still installed
    // until here.
    platform::DebugOutputHook previous = platform::setDebugOutputHook(nullptr);
    EXPECT_TRUE(static_cast<bool>(previous));
    OutputDebugStringA("two");
    EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

// ZELK_DEBUG_OUTPUT names a file that collects the texts (UTF-16 as UTF-8).
TEST(DebugOutput, FileSink)
{
    ZelkTest::TempFolder folder;
    {
        ZelkTest::ScopedEnv sink("ZELK_DEBUG_OUTPUT", folder.native("debug.txt"));
        OutputDebugStringA("a\r\n");
        OutputDebugStringW(u"\u00E9\r\n");
    }
    // The variable is gone with the inner block, so this text must not reach the file.
    OutputDebugStringA("not written\r\n");
    EXPECT_EQ(folder.read("debug.txt"), "a\r\n\xC3\xA9\r\n");
}

} // namespace DebugOutputTest_test
