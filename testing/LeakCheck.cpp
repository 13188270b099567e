/*
 * Runs the leak check on demand in one process and reads its report in another. Both sides build
 * the file name through reportPath, so they must use the same root and name.
 */
#include "testing/LeakCheck.h"

#include "win32/process/Root.h"

#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// Nested, since a preprocessor without __has_feature could not parse this call beside the
// defined() test.
#define ZELK_LEAK_CHECKS 1
#endif
#endif

#if defined(ZELK_LEAK_CHECKS)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace ZelkTest {

namespace {

std::string reportPath(const std::string& root, const std::string& name)
{
    return root + "/leaks-" + name;
}

} // namespace

bool leakChecksBuilt()
{
#if defined(ZELK_LEAK_CHECKS)
    return true;
#else
    return false;
#endif
}

bool checkLeaksNow([[maybe_unused]] const std::string& name)
{
#if defined(ZELK_LEAK_CHECKS)
    // The sanitizer keeps a copy of the path: every later report of the process goes there too.
    __sanitizer_set_report_path(reportPath(platform::stateRoot(), name).c_str());
    // The recoverable check returns instead of ending the process, so the role can still report
    // its result.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

std::string leakReport(const std::string& root, const std::string& name, int32_t processId)
{
    // Root "/r", name "a" and process 12 give "/r/leaks-a.12". A missing file leaves the text
    // empty.
    std::ifstream in(reportPath(root, name) + "." + std::to_string(processId), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ZelkTest
