/*
 * Runs real child programs (printf, sh, sleep) through System::Process and checks what reaches the
 * logger, the exit codes and the errors thrown. The captured tests go through run(), which points
 * a Logger's line sink at a Captured, lets execute(logger) finish and returns the pieces and
 * levels in the order they came. numbered() makes payloads in which lost or swapped bytes show,
 * and openPipes() is read before and after a run to see that no pipe stays open. The programs and
 * /proc/self/fd tie the tests to a Linux-like system.
 */
#include "System/Process.h"

#include "App/Logger.h"
#include "Win32/Exception.h"
#include "Xtl/StringCast.h"

#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace ProcessTest_test {

using App::Logger;

Lang::String text(const std::string& narrow)
{
    return Xtl::string_cast<Lang::String>(narrow);
}

// What the logger is given, narrowed.
struct Captured {
    std::vector<std::string> pieces;
    std::vector<int32_t> levels;

    // A plain function can carry no state, so the Captured comes back through context, the pointer
    // that run() registers with setLineSink.
    static void sink(void* context, const Lang::String& line, const Logger::Level& level)
    {
        auto* self = static_cast<Captured*>(context);
        self->pieces.push_back(Xtl::string_cast<std::string>(line));
        self->levels.push_back(level);
    }
    std::string all() const
    {
        std::string joined;
        for (const auto& piece : pieces) {
            joined += piece;
        }
        return joined;
    }
};

// Runs the child with its output captured (the logger's flags do not matter; its indent
// text leads every piece).
Captured run(System::Process& process, int32_t* exitCode = nullptr, const std::string& indent = "")
{
    Logger logger;
    logger.indentText() = text(indent);
    logger.flags() = 0;
    Captured captured;
    // The sink holds the address of this local, so the logger may write to it only while run() is
    // active; execute(logger) makes its writes before it returns.
    logger.setLineSink(&captured, &Captured::sink);
    process.execute(logger);
    // Read after execute(logger) has returned: the child has ended by then, so this is its exit
    // code and not 259.
    if (exitCode) {
        *exitCode = static_cast<int32_t>(process.getResult());
    }
    return captured;
}

// Digits that tell where they stand: "0000000001000000000200...".
std::string numbered(size_t size)
{
    // Each number is padded to ten digits and the last one is cut: size 1023 takes 103 numbers,
    // 1,030 characters, and drops the final seven.
    std::string s;
    for (size_t i = 0; s.size() < size; ++i) {
        std::string n = std::to_string(i);
        s += std::string(10 - n.size(), '0') + n;
    }
    s.resize(size);
    return s;
}

// Counts this process's descriptors whose link target starts with "pipe:". The number includes
// pipes the test program was started with, so only a comparison of two counts means something.
size_t openPipes()
{
    size_t pipes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, an entry whose link cannot be read is skipped instead of ending the
        // count with an exception.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("pipe:", 0) == 0) {
            ++pipes;
        }
    }
    return pipes;
}

TEST(Process, CapturedOutputInOrder)
{
    // 2,046 and 3,069 are exact multiples of the piece size; 1,023 and 1,024 border on it.
    for (size_t size : {size_t(1), size_t(1023), size_t(1024), size_t(2046), size_t(3000), size_t(3069)}) {
        SCOPED_TRACE(size);
        const std::string payload = numbered(size);
        System::Process process(u"printf %s");
        process << text(payload);
        int32_t code = -1;
        const Captured captured = run(process, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(captured.all(), payload);
        // How the bytes fall into pieces depends on timing, so only the limits are checked here;
        // the joined text above proves order and completeness.
        for (const auto& piece : captured.pieces) {
            EXPECT_LE(piece.size(), 1023u);
            EXPECT_FALSE(piece.empty());
        }
        EXPECT_EQ(captured.levels, std::vector<int32_t>(captured.pieces.size(), Logger::Info));
    }
}

// An output that ends without a byte must not reach the logger as an empty piece, and the exit
// code must still be available afterwards.
TEST(Process, ChildThatWritesNothing)
{
    System::Process process(u"sh -c \"exit 3\"");
    int32_t code = -1;
    const Captured captured = run(process, &code);
    EXPECT_TRUE(captured.pieces.empty());
    EXPECT_EQ(code, 3);
}

TEST(Process, OutputAndErrorShareOnePipe)
{
    System::Process process(u"sh -c \"printf out; printf err >&2; printf more\"");
    EXPECT_EQ(run(process).all(), "outerrmore");
    System::Process indented(u"printf %s");
    indented << text(numbered(1500));
    // The 1,500 digits exceed one read, so they arrive as 1,023 and then 477 characters, each
    // piece led by the indent.
    EXPECT_EQ(run(indented, nullptr, "> ").pieces,
              (std::vector<std::string>{"> " + numbered(1023), "> " + numbered(1500).substr(1023)}));
}

TEST(Process, OutputTextIsDecodedAndCutAtNul)
{
    struct Case {
        std::string argument; // Windows-1252 with references
        std::string expected;
    } cases[] = {
        // A sequence split by the piece boundary waits for the next piece.
        {std::string(1022, 'a') + "\xE9", std::string(1022, 'a') + "\xE9"},
        {std::string(1021, 'a') + "&#x4E2D;b", std::string(1021, 'a') + "&#x4E2D;b"},
        {"\x80&#x1F600;", "\x80&#x1F600;"},
    };
    // In the first case the last letter is two bytes, C3 A9. The first read of 1,023 bytes ends in
    // C3, which is held back, so 1,022 letters go out and the next piece starts with the whole
    // character. In the second case two bytes of a three-byte sequence, E4 B8, are held in the
    // same way.
    for (const auto& c : cases) {
        System::Process process(u"printf %s");
        process << text(c.argument);
        const Captured captured = run(process);
        EXPECT_EQ(captured.all(), c.expected);
        for (const auto& piece : captured.pieces) {
            EXPECT_LE(piece.size(), 1023u);
        }
    }
    // Bytes that are no UTF-8 become the replacement character.
    System::Process invalid(u"printf a\\377b");
    // The octal escape makes printf write the byte FF, which occurs in no UTF-8 sequence; the
    // narrow text shows the replacement character as a numeric reference.
    EXPECT_EQ(run(invalid).all(), "a&#xFFFD;b");
    // A piece ends at its first NUL byte.
    System::Process nul(u"printf ab\\000cd");
    // The bytes "cd" come in the same piece as the NUL and are dropped with it.
    EXPECT_EQ(run(nul).pieces, std::vector<std::string>{"ab"});
}

// printf repeats its format for each argument left over, so the brackets show where one argument
// ends and the next begins. The program name is quoted as well, which puts the first word through
// the quote rules.
TEST(Process, CommandLineRules)
{
    struct Case {
        std::u16string arguments;
        std::string output;
    } cases[] = {
        {u"a  b", "[a][b]"},          {u"a\tb", "[a][b]"},
        {u"\"a b\" c", "[a b][c]"},   {u"a\\b\\\\c", "[a\\b\\\\c]"}, // backslashes not before a quote are plain
        {u"a\\\"b", "[a\"b]"},                                       // 2n+1 backslashes before a quote: n and a quote
        {u"\"a\\\\\" b", "[a\\][b]"},                                // 2n backslashes: n, and the quote is special
        {u"\"a\"\"b\"", "[a\"b]"},                                   // a doubled quote inside quotes
        {u"\"\" x", "[][x]"},                                        // an empty argument
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        System::Process process(u"\"printf\" \"[%s]\" " + c.arguments);
        EXPECT_EQ(run(process).all(), c.output);
    }
}

// Starts no child. The argument "b c" goes in without quotes, so a child would receive it as two
// arguments.
TEST(Process, ArgumentsAppendWithABlank)
{
    System::Process process(u"prog");
    process << text("a") << text("b c") << text("\xE9");
    EXPECT_EQ(process.getCommandLine(), u"prog a b c \u00E9");
}

// Follows one object through its states: terminate() is false before a start, true while the child
// sleeps and false again once it has ended. wait() stands before the second getResult() so that
// the code read is the final 0 and not 259.
TEST(Process, RunningChild)
{
    System::Process process(u"sleep 60");
    EXPECT_FALSE(process.terminate());
    process.execute();
    EXPECT_EQ(process.getResult(), STILL_ACTIVE);
    EXPECT_TRUE(process.terminate());
    EXPECT_EQ(process.wait(), WAIT_OBJECT_0);
    EXPECT_EQ(process.getResult(), 0u);
    EXPECT_FALSE(process.terminate());
}

TEST(Process, ExitCodeAfterExecute)
{
    System::Process process(u"sh -c \"exit 7\"");
    process.execute();
    EXPECT_EQ(process.wait(), WAIT_OBJECT_0);
    EXPECT_EQ(process.getResult(), 7u);
    // Started again, the object follows the new child.
    process.execute();
    // The second execute() replaced the first child's handles, so this waits for the new child.
    EXPECT_EQ(process.wait(), WAIT_OBJECT_0);
    EXPECT_EQ(process.getResult(), 7u);
}

TEST(Process, Failures)
{
    System::Process notStarted(u"sleep 60");
    // Without a start there is no process handle, so the system calls behind getResult() and
    // wait() fail and the failure is thrown.
    EXPECT_THROW(notStarted.getResult(), Win32::Exception);
    EXPECT_THROW(notStarted.wait(), Win32::Exception);

    const size_t pipes = openPipes();
    struct Case {
        std::u16string line;
        DWORD error;
    } cases[] = {
        {u"zelk-no-such-program --x", ERROR_FILE_NOT_FOUND},
        {u"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Both ways of starting must report the same error. The capturing one has already made its
        // pipe when CreateProcessW fails, so this also feeds the pipe count at the end.
        for (bool capture : {false, true}) {
            System::Process process(c.line);
            try {
                if (capture) {
                    run(process);
                } else {
                    process.execute();
                }
                ADD_FAILURE() << "started";
            } catch (const Win32::Exception& e) {
                EXPECT_EQ(e.getCode(), c.error);
            }
        }
    }
    // Captured runs close their pipe, whatever happens.
    System::Process ok(u"printf x");
    run(ok);
    EXPECT_EQ(openPipes(), pipes);
}

// The shell prints the process id of the sleep it leaves behind. That sleep inherits the pipe's
// write end, so a run that read until the end of the output would last the full 60 seconds.
TEST(Process, ChildLeavingAProgramBehindReturns)
{
    // The background program keeps the output pipe open; the run ends with the child.
    System::Process process(u"sh -c \"sleep 60 & echo $!\"");
    const Captured captured = run(process);
    const pid_t left = static_cast<pid_t>(std::stoi(captured.all()));
    // This must stop the test before kill is called, since zero or a negative id would address a
    // group of processes. Signal 0 below sends nothing and only asks whether the process exists.
    ASSERT_GT(left, 0);
    EXPECT_EQ(::kill(left, 0), 0) << "still running";
    ::kill(left, SIGKILL);
}

// The exception from the sink passes through execute(logger), whose handle owners close the pipe
// on the way out. The process handle was stored before reading began, so wait() still works
// afterwards.
TEST(Process, SinkErrorEndsTheRun)
{
    Logger logger;
    logger.setLineSink(
        nullptr, [](void*, const Lang::String&, const Logger::Level&) { throw std::runtime_error("sink failed"); });
    const size_t pipes = openPipes();
    System::Process process(u"printf %s");
    process << text(numbered(5000));
    EXPECT_THROW(process.execute(logger), std::runtime_error);
    EXPECT_EQ(openPipes(), pipes);
    EXPECT_EQ(process.wait(), WAIT_OBJECT_0); // the child is not left blocked on a full pipe
}

} // namespace ProcessTest_test
