// Hardware faults as structured exceptions: a thread that installed a translator (as the
// run-time library's _set_se_translator does) has it called for each fault of its own (a bad
// memory access, an arithmetic fault, an illegal instruction), with the Windows exception code
// and the faulting instruction's address; the translator leaves by throwing.
//
// Translation is built only with ZELK_SE_TRANSLATOR=1, which also needs -fnon-call-exceptions
// on the code that may fault: throwing out of a signal handler is otherwise undefined. Without
// it no translator is ever called and a fault ends the process as usual. A fault on a thread
// without a translator ends the process as usual too.
#pragma once

#include <cstdint>

namespace platform {

// The Windows exception codes of the faults.
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;

// The exception code of a signal (signal number and si_code).
uint32_t faultCode(int signal, int signalCode);

// Called on the faulting thread; must not return.
using FaultTranslator = void (*)(uint32_t code, uintptr_t address);

// Installs the calling thread's translator (null: none) and answers the one it had.
FaultTranslator setFaultTranslator(FaultTranslator translator);

// True when this build translates faults.
bool faultTranslationAvailable();

} // namespace platform
