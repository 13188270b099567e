#include "win32/Check.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {

void checkFailed(const char* condition, std::string_view message, const SourcePlace& where)
{
    std::string report;
    report.append(where.file).append(":").append(std::to_string(where.line)).append(": ");
    report.append(where.function).append(": assertion failed: ").append(condition);
    report.append(": ").append(message).append("\n");
    // Straight to the descriptor, with no stream buffer or lock: the process may be in any state.
    for (size_t done = 0; done < report.size();) {
        ssize_t n = ::write(STDERR_FILENO, report.data() + done, report.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    std::abort();
}

} // namespace platform
