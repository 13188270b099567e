// The fault translator: turns a hardware fault (a bad memory access, a division by zero)
// on a library thread into a Lang::Exception.
//
// It is built only with ZELK_SE_TRANSLATOR=1, which also needs -fnon-call-exceptions on the
// code that may fault: throwing out of a signal handler is otherwise undefined. Without it
// installSeTranslator does nothing and a fault ends the process as usual.
#pragma once

#include <cstdint>
#include <string>

namespace Lang::Platform {

// The Windows exception codes of the faults.
constexpr uint32_t exceptionAccessViolation = 0xC0000005u;
constexpr uint32_t exceptionFltDenormalOperand = 0xC000008Du;
constexpr uint32_t exceptionFltDivideByZero = 0xC000008Eu;
constexpr uint32_t exceptionFltInexactResult = 0xC000008Fu;
constexpr uint32_t exceptionFltInvalidOperation = 0xC0000090u;
constexpr uint32_t exceptionFltOverflow = 0xC0000091u;
constexpr uint32_t exceptionFltUnderflow = 0xC0000093u;
constexpr uint32_t exceptionIntDivideByZero = 0xC0000094u;
constexpr uint32_t exceptionIntOverflow = 0xC0000095u;
constexpr uint32_t exceptionIllegalInstruction = 0xC000001Du;

// The exception code of a signal (signal number and si_code).
uint32_t faultCode(int signal, int signalCode);

// The message of a fault at an instruction address:
//   access violation: "!Access violation at 0x%.8x\n"
//   division by zero: "!Divide by zero at 0x%.8x\n"
//   anything else:    "!Structured exception at 0x%.8x: %d\n" (the code as signed decimal)
// The address has at least 8 lower-case hex digits and is never cut.
std::string formatFault(uint32_t code, uintptr_t address);

// Translates faults on the calling thread from now on (see above). Safe to call again.
void installSeTranslator();

// True when this build can translate faults.
bool seTranslatorAvailable();

} // namespace Lang::Platform
