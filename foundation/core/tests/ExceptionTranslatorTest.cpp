/*
 * Checks the path from a processor fault to the text of an exception. One function maps a signal
 * and its code to a Windows fault code, another turns such a code and an address into a message,
 * and both are tested in every build. With ZELK_SE_TRANSLATOR set, real null reads show that
 * translation holds for the thread that installed it and not for the main thread. Otherwise one
 * test checks that the feature is off.
 */
#include "Platform/ExceptionTranslator.h"
#include "Lang/Exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

namespace ExceptionTranslatorTest_test {

using namespace Lang::Platform;

TEST(ExceptionTranslator, FaultMessages)
{
    struct Case {
        uint32_t code;
        uintptr_t address;
        const char* text;
    } cases[] = {
        {exceptionAccessViolation, 0x1234, "!Access violation at 0x00001234\n"},
        {exceptionAccessViolation, 0, "!Access violation at 0x00000000\n"},
        {exceptionIntDivideByZero, 0xdeadbeef, "!Divide by zero at 0xdeadbeef\n"},
        {exceptionFltDivideByZero, 0x10, "!Divide by zero at 0x00000010\n"},
        {exceptionIllegalInstruction, 0x401000, "!Structured exception at 0x00401000: -1073741795\n"},
        {exceptionIntOverflow, 1, "!Structured exception at 0x00000001: -1073741675\n"},
    };
    for (const Case& c : cases) {
        // Addresses are padded to at least eight hex digits. Codes without wording of their own
        // are appended as signed 32-bit numbers: 0xC000001D prints as -1073741795.
        EXPECT_EQ(formatFault(c.code, c.address), c.text);
    }
    // A 64-bit address keeps all its digits.
    if (sizeof(uintptr_t) == 8) {
        EXPECT_EQ(formatFault(exceptionAccessViolation, static_cast<uintptr_t>(0x7fffdeadbeef1234ull)),
                  "!Access violation at 0x7fffdeadbeef1234\n");
        EXPECT_EQ(formatFault(exceptionIllegalInstruction, UINTPTR_MAX),
                  "!Structured exception at 0xffffffffffffffff: -1073741795\n");
    }
}

TEST(ExceptionTranslator, FaultCodes)
{
    // The signal alone is not enough: SIGFPE splits into four results by its code, while SIGSEGV
    // and SIGBUS share one.
    struct Case {
        int signal;
        int code;
        uint32_t expected;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, exceptionAccessViolation},  {SIGBUS, BUS_ADRALN, exceptionAccessViolation},
        {SIGFPE, FPE_INTDIV, exceptionIntDivideByZero},    {SIGFPE, FPE_FLTDIV, exceptionFltDivideByZero},
        {SIGFPE, FPE_INTOVF, exceptionIntOverflow},        {SIGFPE, FPE_FLTINV, exceptionFltInvalidOperation},
        {SIGILL, ILL_ILLOPC, exceptionIllegalInstruction},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(faultCode(c.signal, c.code), c.expected) << c.signal << " " << c.code;
    }
}

#if ZELK_SE_TRANSLATOR

int readThrough(volatile int* p)
{
    // The volatile access forces a real load; the callers ignore the result, so a plain read could
    // be optimised away and no fault would occur.
    return *p;
}

// A read through a null pointer on a translating thread becomes a Lang::Exception.
TEST(ExceptionTranslator, TranslatesOnInstalledThread)
{
    std::string message;
    std::thread([&] {
        // Must run on the thread that will fault, hence inside the lambda.
        installSeTranslator();
        testing::internal::CaptureStderr();
        try {
            readThrough(nullptr);
        } catch (const Lang::Exception& e) {
            message = e.what();
        }
        // Ends the capture, since googletest allows only one at a time and a later one would
        // abort.
        testing::internal::GetCapturedStderr();
    }).join();
    ASSERT_EQ(message.substr(0, 23), "!Access violation at 0x");
    // The address is not fixed, so only the shape is checked: 23 characters of prefix, at least 8
    // digits and the newline.
    EXPECT_GE(message.size(), 23u + 8u + 1u);
    EXPECT_EQ(message.back(), '\n');
}

TEST(ExceptionTranslatorDeathTest, MainThreadNotTranslated)
{
    // This style starts the test binary anew for the child instead of only forking, which suits a
    // statement that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] { installSeTranslator(); }).join();
            readThrough(nullptr);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

#else

TEST(ExceptionTranslator, OffByDefault)
{
    EXPECT_FALSE(seTranslatorAvailable());
    installSeTranslator(); // does nothing
}

#endif

} // namespace ExceptionTranslatorTest_test
