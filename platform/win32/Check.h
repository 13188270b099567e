// Checks of the code's own rules: ZELK_ASSERT(condition, message).
//
// A check states something that holds unless this code itself is wrong (a lock is held, a
// count is not negative, a state is one of those expected); it never reports what callers or
// input may get wrong, which stays an error code or an exception. A failed check writes
//
//     <file>:<line>: <function>: assertion failed: <condition>: <message>
//
// to the standard error stream and aborts the process. The message is any text convertible
// to std::string_view and is evaluated only when the check fails.
//
// Checks are on when ZELK_ASSERTIONS is 1: the build sets it for Debug and for every
// sanitizer build (CMakeLists.txt). Otherwise neither the condition nor the message is
// evaluated, and a check costs nothing. The system's own assertion report (the assertion
// dialog of Lang::Diagnostics) is something else and is always on.
#pragma once

#include <string_view>

#ifndef ZELK_ASSERTIONS
#define ZELK_ASSERTIONS 0
#endif

namespace platform {

// Whether ZELK_ASSERT and the lock checks are compiled in.
inline constexpr bool assertionsOn = ZELK_ASSERTIONS != 0;

// A place in the source. Its default arguments name the place of the call they are evaluated
// for (std::source_location is not offered by every compiler this code meets).
struct SourcePlace {
    static constexpr SourcePlace here(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                      const char* function = __builtin_FUNCTION())
    {
        return SourcePlace{file, line, function};
    }
    const char* file;
    int line;
    const char* function;
};

// Writes the report of a failed check and aborts the process.
[[noreturn]] void checkFailed(const char* condition, std::string_view message, const SourcePlace& where);

} // namespace platform

#if ZELK_ASSERTIONS
#define ZELK_ASSERT(condition, message)                                                                                \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::platform::checkFailed(#condition, (message), ::platform::SourcePlace{__FILE__, __LINE__, __func__});     \
        }                                                                                                              \
    } while (false)
#else
// Not evaluated, but still compiled, so that a check cannot rot in the builds without checks.
#define ZELK_ASSERT(condition, message)                                                                                \
    do {                                                                                                               \
        static_cast<void>(sizeof(static_cast<bool>(condition)));                                                       \
        static_cast<void>(sizeof(message));                                                                            \
    } while (false)
#endif
