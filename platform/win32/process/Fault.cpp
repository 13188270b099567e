/*
 * Turns hardware fault signals into calls of a translator that each thread sets for itself. The
 * signal handlers belong to the whole process and are installed once, by the first call of
 * setFaultTranslator; on a fault the handler looks up the faulting thread's translator and gives
 * it a code and an address. In a build without translation the translator is only stored and
 * returned.
 */
#include "win32/process/Fault.h"

#include <csignal>
#include <mutex>

#if ZELK_SE_TRANSLATOR
#include <ucontext.h>
#endif

namespace platform {

uint32_t faultCode(int signal, int signalCode)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    // SIGFPE covers integer and floating-point faults alike, so only the signal code tells them
    // apart: FPE_INTDIV gives the integer division code, FPE_FLTDIV the floating-point one.
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
        }
    default: return EXCEPTION_ILLEGAL_INSTRUCTION;
    }
}

namespace {

thread_local FaultTranslator threadTranslator = nullptr;

} // namespace

#if ZELK_SE_TRANSLATOR

namespace {

uintptr_t faultAddress([[maybe_unused]] const siginfo_t* info, const void* context)
{
#if defined(__x86_64__)
    // The saved program counter in the signal's context is the interrupted instruction; the
    // handler's own position would say nothing about the fault.
    return static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
    return reinterpret_cast<uintptr_t>(info->si_addr);
#endif
}

void onFault(int signal, siginfo_t* info, void* context)
{
    const FaultTranslator translator = threadTranslator;
    if (!translator) {
        // Not a translating thread: the default action, as if nothing were installed. The
        // fault repeats when the handler returns.
        std::signal(signal, SIG_DFL);
        return;
    }
    // The translator has to leave by throwing: if it returned, the handler would return too and
    // the faulting instruction would run again.
    translator(faultCode(signal, info->si_code), faultAddress(info, context));
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_sigaction = onFault;
    // SA_NODEFER: the handler leaves by throwing, so the signal must not stay blocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    // No other signal is blocked during the handler, because a handler left by an exception does
    // not restore the signal mask as a normal return does.
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

FaultTranslator setFaultTranslator(FaultTranslator translator)
{
    static std::once_flag once;
    // Installing again on a later call would gain nothing: the handlers serve all threads and read
    // the thread's own translator at the time of the fault.
    std::call_once(once, installHandlers);
    const FaultTranslator previous = threadTranslator;
    threadTranslator = translator;
    return previous;
}

bool faultTranslationAvailable()
{
    return true;
}

#else

FaultTranslator setFaultTranslator(FaultTranslator translator)
{
    const FaultTranslator previous = threadTranslator;
    threadTranslator = translator; // kept, never called
    return previous;
}

bool faultTranslationAvailable()
{
    return false;
}

#endif

} // namespace platform
