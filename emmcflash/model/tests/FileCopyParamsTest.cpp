#include "FileCopyParams.h"
#include "OutputConsole.h"
#include "ReportSpaceAllocator.h"

#include "win32/sync/Event.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace FileCopyParamsTest_test {

// Standard output or error redirected to a pipe while a console attaches, then given back:
// the console keeps writing to the pipe through its own descriptor.
class RedirectedConsole {
public:
    explicit RedirectedConsole(int32_t standardHandle = STD_OUTPUT_HANDLE)
    {
        const int target = standardHandle == STD_OUTPUT_HANDLE ? 1 : 2;
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        const int saved = ::dup(target);
        ::dup2(fds[1], target);
        attached = console->Attach(standardHandle);
        ::dup2(saved, target);
        ::close(saved);
        ::close(fds[1]);
    }
    ~RedirectedConsole() { ::close(fds[0]); }

    // Everything written (the console is closed first).
    std::string take()
    {
        console.reset();
        std::string text;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, size_t(n));
        }
        return text;
    }

    std::unique_ptr<COutputConsole> console = std::make_unique<COutputConsole>();
    bool attached = false;

private:
    int fds[2];
};

TEST(FileCopyParams, LinesGoToStandardOutputAsUtf8)
{
    RedirectedConsole out;
    ASSERT_TRUE(out.attached);
    EXPECT_FALSE(out.console->Attach(STD_OUTPUT_HANDLE)); // a second attach changes nothing
    EXPECT_FALSE(out.console->Attach(STD_ERROR_HANDLE));
    {
        CFileCopyParams context({u"C:\\in\\"}, out.console.get(), 4096);
        context.ReportText(u"Writing file \"100%d %s.bin\" done");
        context.ReportError(u"caf\u00E9 \u4E2D\U0001F600");
        context.ReportText(std::u16string(509, u'a')); // 510 units with the line feed: written
        context.ReportText(std::u16string(510, u'b')); // 511: dropped whole
        context.ReportMd5({1, 2, 3});
        context.ReportDevice(u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h");
        context.ReportText(u"last");
    }
    EXPECT_EQ(out.take(), "Writing file \"100%d %s.bin\" done\n"
                          "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80\n" +
                              std::string(509, 'a') + "\nlast\n");
}

TEST(FileCopyParams, FixedAnswersOfTheBatchContext)
{
    CFileCopyParams context({u"C:\\a\\", u"D:\\b\\"}, nullptr, 123456789012);
    EXPECT_EQ(context.GetSectorSize(), 512u);
    EXPECT_EQ(context.GetWakeMask(), 0u);
    EXPECT_EQ(context.GetWindowHandle(), nullptr);
    EXPECT_EQ(context.GetDefaultPath(), u"");
    EXPECT_EQ(context.GetDeviceSize(), 123456789012);
    EXPECT_EQ(context.GetSearchPaths(), (std::vector<std::u16string>{u"C:\\a\\", u"D:\\b\\"}));
    context.ReportText(u"no console: nothing happens");
    HANDLE cancel = context.GetCancelEvent();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(WaitForSingleObject(cancel, 0), WAIT_TIMEOUT);
    SetEvent(cancel);
    EXPECT_EQ(WaitForSingleObject(cancel, 0), WAIT_OBJECT_0); // manual reset: stays set
    context.ResetCancel();
    EXPECT_EQ(WaitForSingleObject(cancel, 0), WAIT_TIMEOUT);
}

TEST(OutputConsole, StandardErrorAndAClosedDescriptor)
{
    RedirectedConsole err(STD_ERROR_HANDLE);
    ASSERT_TRUE(err.attached);
    err.console->Printf(u"-d : %s %I64u%%\n", u"x", uint64_t(5));
    EXPECT_EQ(err.take(), "-d : x 5%\n");

    // Standard error closed: attaching fails and the console writes nothing.
    const int saved = ::dup(2);
    ::close(2);
    COutputConsole console;
    const bool attached = console.Attach(STD_ERROR_HANDLE);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_FALSE(attached);
    console.Printf(u"dropped\n");
    COutputConsole other;
    EXPECT_FALSE(other.Attach(-10)); // standard input is no console to write to
}

// A console whose reader has gone (EPIPE): the lost handler runs once, its line and then the
// failed line and the later ones go to the other standard stream; once that one is gone too,
// lines are dropped. SIGPIPE is ignored meanwhile, as the program ignores it.
TEST(OutputConsole, ALostConsoleGoesOnOnTheOtherStreamAndTheHandlerRunsOnce)
{
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    COutputConsole console;
    {
        const int saved[2] = {::dup(1), ::dup(2)};
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        EXPECT_TRUE(console.Attach(STD_OUTPUT_HANDLE));
        ::dup2(saved[0], 1);
        ::dup2(saved[1], 2);
        for (int descriptor : {saved[0], saved[1], out[1], err[1]}) {
            ::close(descriptor);
        }
    }
    auto readAll = [](int descriptor) {
        ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, size_t(n));
        }
        return text;
    };
    int lost = 0;
    console.SetLostHandler([&] {
        ++lost;
        console.Printf(u"standard output lost\n");
    });
    console.Printf(u"first\n");
    EXPECT_EQ(readAll(out[0]), "first\n");
    EXPECT_FALSE(console.IsLost());

    ::close(out[0]);
    console.Printf(u"second %d\n", 2);
    console.WriteText(u"third, a text of any length\n");
    EXPECT_TRUE(console.IsLost());
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(readAll(err[0]), "standard output lost\nsecond 2\nthird, a text of any length\n");

    ::close(err[0]);
    console.Printf(u"dropped\n");
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(console.AttachedStream(), STD_OUTPUT_HANDLE);
    std::signal(SIGPIPE, previous);
}

TEST(ReportNull, DiscardsEverything)
{
    CReportNull sink;
    sink.Report(u"text");
    EXPECT_EQ(sink.ReportF(u"%s %u", u"x", 5u), 0);
}

} // namespace FileCopyParamsTest_test
