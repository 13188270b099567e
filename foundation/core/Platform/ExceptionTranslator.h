// The fault translator: turns a hardware fault (a bad memory access, a division by zero)
// on a library thread into a Lang::Exception.
//
// The faults come from the platform (win32/process/Fault.h), which translates them only in builds with
// ZELK_SE_TRANSLATOR=1. Without it installSeTranslator does nothing and a fault ends the
// process as usual.
#pragma once

#include "win32/process/Fault.h"

#include <cstdint>
#include <string>

namespace Lang::Platform {

// The Windows exception codes of the faults.
constexpr uint32_t exceptionAccessViolation = platform::EXCEPTION_ACCESS_VIOLATION;
constexpr uint32_t exceptionFltDenormalOperand = platform::EXCEPTION_FLT_DENORMAL_OPERAND;
constexpr uint32_t exceptionFltDivideByZero = platform::EXCEPTION_FLT_DIVIDE_BY_ZERO;
constexpr uint32_t exceptionFltInexactResult = platform::EXCEPTION_FLT_INEXACT_RESULT;
constexpr uint32_t exceptionFltInvalidOperation = platform::EXCEPTION_FLT_INVALID_OPERATION;
constexpr uint32_t exceptionFltOverflow = platform::EXCEPTION_FLT_OVERFLOW;
constexpr uint32_t exceptionFltUnderflow = platform::EXCEPTION_FLT_UNDERFLOW;
constexpr uint32_t exceptionIntDivideByZero = platform::EXCEPTION_INT_DIVIDE_BY_ZERO;
constexpr uint32_t exceptionIntOverflow = platform::EXCEPTION_INT_OVERFLOW;
constexpr uint32_t exceptionIllegalInstruction = platform::EXCEPTION_ILLEGAL_INSTRUCTION;

// The exception code of a signal (signal number and si_code).
using platform::faultCode;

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
