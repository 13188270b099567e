/*
 * Turns a fault code and address into a message and throws it through LANG_THROW, so the fault is
 * traced before it propagates. The handler is registered only where the platform can translate
 * faults.
 */
#include "Platform/ExceptionTranslator.h"

#include "Lang/Throw.h"

#include <cinttypes>
#include <cstdio>

namespace Lang::Platform {

std::string formatFault(uint32_t code, uintptr_t address)
{
    // The longest message, with a 16-digit address and an 11-character code, stays well below 96
    // bytes.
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

namespace {

// Throws the fault as a Lang::Exception by the throw-site convention.
[[noreturn]] void seTranslator(uint32_t code, uintptr_t address)
{
    // The exception's location names this function, so only the address in the message points to
    // the faulting code.
    const std::string msg = formatFault(code, address);
    LANG_THROW(Lang::Exception(msg));
}

} // namespace

void installSeTranslator()
{
    if (platform::faultTranslationAvailable()) {
        platform::setFaultTranslator(seTranslator);
    }
}

bool seTranslatorAvailable()
{
    return platform::faultTranslationAvailable();
}

} // namespace Lang::Platform
