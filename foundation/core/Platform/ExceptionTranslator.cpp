#include "Platform/ExceptionTranslator.h"

#include "Lang/Throw.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <mutex>

#if ZELK_SE_TRANSLATOR
#include <ucontext.h>
#endif

namespace Lang::Platform {

uint32_t faultCode(int signal, int signalCode)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return exceptionAccessViolation;
    case SIGILL:
        return exceptionIllegalInstruction;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return exceptionIntDivideByZero;
        case FPE_INTOVF: return exceptionIntOverflow;
        case FPE_FLTDIV: return exceptionFltDivideByZero;
        case FPE_FLTOVF: return exceptionFltOverflow;
        case FPE_FLTUND: return exceptionFltUnderflow;
        case FPE_FLTRES: return exceptionFltInexactResult;
        case FPE_FLTINV: return exceptionFltInvalidOperation;
        default: return exceptionFltInvalidOperation;
        }
    default:
        return exceptionIllegalInstruction;
    }
}

std::string formatFault(uint32_t code, uintptr_t address)
{
    char buffer[96];
    switch (code) {
    case exceptionAccessViolation:
        std::snprintf(buffer, sizeof buffer, "!Access violation at 0x%.8" PRIxPTR "\n", address);
        break;
    case exceptionFltDivideByZero:
    case exceptionIntDivideByZero:
        std::snprintf(buffer, sizeof buffer, "!Divide by zero at 0x%.8" PRIxPTR "\n", address);
        break;
    default:
        std::snprintf(buffer, sizeof buffer, "!Structured exception at 0x%.8" PRIxPTR ": %" PRId32 "\n", address,
                      static_cast<int32_t>(code));
        break;
    }
    return buffer;
}

#if ZELK_SE_TRANSLATOR

namespace {

thread_local bool translating = false;

uintptr_t faultAddress([[maybe_unused]] const siginfo_t* info, const void* context)
{
#if defined(__x86_64__)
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

// Throws the fault as a Lang::Exception by the throw-site convention.
[[noreturn]] void seTranslator(uint32_t code, uintptr_t address)
{
    std::string msg = formatFault(code, address);
    if (code == exceptionAccessViolation) {
        LANG_THROW(Lang::Exception(msg));
    } else if (code == exceptionFltDivideByZero || code == exceptionIntDivideByZero) {
        LANG_THROW(Lang::Exception(msg));
    }
    LANG_THROW(Lang::Exception(msg));
}

void onFault(int signal, siginfo_t* info, void* context)
{
    if (!translating) {
        // Not a translating thread: the default action, as if nothing were installed. The
        // fault repeats when the handler returns.
        std::signal(signal, SIG_DFL);
        return;
    }
    seTranslator(faultCode(signal, info->si_code), faultAddress(info, context));
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_sigaction = onFault;
    // SA_NODEFER: the handler leaves by throwing, so the signal must not stay blocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

void installSeTranslator()
{
    static std::once_flag once;
    std::call_once(once, installHandlers);
    translating = true;
}

bool seTranslatorAvailable()
{
    return true;
}

#else

void installSeTranslator() {}

bool seTranslatorAvailable()
{
    return false;
}

#endif

} // namespace Lang::Platform
