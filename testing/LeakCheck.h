// Leak checks of a child process in a sanitizer build.
//
// LeakSanitizer looks for leaks when a process ends normally; a child role ends with _exit
// (testing/Child.h), which skips that look. A role that must show that it frees what it was
// given runs the check itself at its end (checkLeaksNow), and its report goes to a file under
// the state root that parent and child share, where the test reads it (leakReport). A build
// without LeakSanitizer has no check to run: a test that needs a report skips with
// noLeakCheckReason.
#pragma once

#include <cstdint>
#include <string>

namespace ZelkTest {

// Whether this build checks for leaks (an address sanitizer build).
bool leakChecksBuilt();
inline constexpr const char* noLeakCheckReason =
    "only a build with LeakSanitizer (-DZELK_SANITIZE=address,...) reports a child's leaks";

// Runs LeakSanitizer's check in this process now. Its report, when it finds leaks, is written to
// "<root>/leaks-<name>.<pid>". Answers whether it found leaks (false in a build without it).
bool checkLeaksNow(const std::string& name);

// The report that the process `processId` wrote under `name` in the state root `root` ("" when
// it found no leak, or has no check).
std::string leakReport(const std::string& root, const std::string& name, int32_t processId);

} // namespace ZelkTest
