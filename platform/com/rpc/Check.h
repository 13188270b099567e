// Checks of this folder's invariants. ZELK_RPC_CHECK(condition, message) is on in Debug builds
// and in sanitizer builds: a check that fails prints its place and message and stops the
// process. Elsewhere the condition is not evaluated. Not for use outside this folder.
#pragma once

#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_RPC_CHECKS 1
#else
#define ZELK_RPC_CHECKS 0
#endif

namespace Com::Rpc::Detail {
[[noreturn]] inline void checkFailed(const char* file, int line, const char* condition, const char* message)
{
    std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, message, condition);
    std::abort();
}
} // namespace Com::Rpc::Detail

#if ZELK_RPC_CHECKS
#define ZELK_RPC_CHECK(condition, message)                                                                             \
    ((condition) ? void() : ::Com::Rpc::Detail::checkFailed(__FILE__, __LINE__, #condition, message))
#else
#define ZELK_RPC_CHECK(condition, message) ((void)sizeof(!(condition)))
#endif
