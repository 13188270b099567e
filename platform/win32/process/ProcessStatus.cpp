/*
 * Opens processes by id and reads their memory counters out of the text files under /proc.
 * OpenProcess proves an id by reading its status file, then gives out a handle that carries just
 * the number. GetProcessMemoryInfo turns such a handle, one from CreateProcess or the
 * current-process value back into an id, reads stat and status whole, and parses them with
 * pageFaults and statusBytes. Nothing read is kept between calls, so the counters are those of the
 * moment of the call.
 */
#include "win32/process/ProcessStatus.h"

#include "win32/Fail.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/process/ProcessLaunch.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

// A type of its own, so that GetProcessMemoryInfo can tell these handles from those of
// CreateProcess by a dynamic_cast.
class OpenedProcess final : public KernelObject {
public:
    explicit OpenedProcess(DWORD processId) : processId(processId) {}
    const DWORD processId;
};

// The whole of a small /proc file; false with errno set when it cannot be read.
bool readProcFile(const std::string& path, std::string& text)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        return false;
    }
    text.clear();
    char buffer[4096];
    // Files under /proc report a size of 0, so the text is read until read() answers 0 instead of
    // being sized beforehand.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false; // the close keeps errno
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::string procPath(DWORD processId, const char* file)
{
    return "/proc/" + std::to_string(processId) + "/" + file;
}

// ENOENT comes from opening the folder of a missing process, ESRCH from reading a file whose
// process ended after the open. Both mean the process is gone; other errors, such as EACCES, count
// as denied.
DWORD errorOfProc(int error)
{
    return error == ENOENT || error == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
}

// The value of a "Name:   123 kB" line of /proc/<id>/status, in bytes; 0 when it is missing.
uint64_t statusBytes(std::string_view status, std::string_view name)
{
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string_view::npos) {
            end = status.size();
        }
        std::string_view line = status.substr(at, end - at);
        // The length test keeps line[name.size()] in range, and the colon rejects longer names
        // that merely begin with this one.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            // The copy supplies the closing null that strtoull needs. It skips the blanks and
            // stops at " kB": "   123 kB" gives 123, answered as 125952 bytes.
            const std::string value(line.substr(name.size() + 1));
            uint64_t kilobytes = std::strtoull(value.c_str(), nullptr, 10);
            return kilobytes * 1024;
        }
        at = end + 1;
    }
    return 0;
}

// Fields 10 (minor faults) and 12 (major faults) of /proc/<id>/stat. The command name (field
// 2) is in parentheses and may hold blanks and parentheses itself: fields are counted after
// its last ')'.
uint64_t pageFaults(std::string_view stat)
{
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return 0;
    }
    std::string rest(stat.substr(close + 1));
    const char* p = rest.c_str();
    uint64_t faults = 0;
    // Counting starts at 3 because the rest begins with the state letter. After "7 (a) b)", the
    // rest " S 1 7 7 0 -1 64 120 5 3" has 120 as field 10 and 3 as field 12, so the answer is 123;
    // field 11, the faults of waited-for children, is passed over.
    for (int field = 3; field <= 12 && *p; ++field) {
        while (*p == ' ') {
            ++p;
        }
        const char* start = p;
        while (*p && *p != ' ') {
            ++p;
        }
        if (field == 10 || field == 12) {
            faults += std::strtoull(std::string(start, p).c_str(), nullptr, 10);
        }
    }
    return faults;
}

} // namespace
} // namespace platform

HANDLE OpenProcess(DWORD, BOOL, DWORD processId)
{
    using namespace platform;
    if (processId == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string status;
    // The text is dropped: the read just shows that the process exists and that its data may be
    // read.
    if (!readProcFile(procPath(processId, "status"), status)) {
        fail(errorOfProc(errno));
        return nullptr;
    }
    return newHandle(make<OpenedProcess>(processId));
}

BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size)
{
    using namespace platform;
    DWORD processId = 0;
    if (process == GetCurrentProcess()) {
        processId = static_cast<DWORD>(::getpid());
    } else if (Ref<KernelObject> object = objectOf(process)) {
        if (auto* opened = dynamic_cast<OpenedProcess*>(object.get())) {
            // For objects of other types GetProcessId decides; an id of 0 means the handle names
            // no process.
            processId = opened->processId;
        } else if ((processId = GetProcessId(process)) == 0) {
            return fail(ERROR_INVALID_HANDLE);
        }
    } else {
        return FALSE;
    }
    if (!counters || size < sizeof(PROCESS_MEMORY_COUNTERS)) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::string stat;
    std::string status;
    // Both files are read before the caller's structure is touched, so a failure leaves it as it
    // was. The second read is skipped when the first fails, which keeps errno that of the failing
    // one.
    if (!readProcFile(procPath(processId, "stat"), stat) || !readProcFile(procPath(processId, "status"), status)) {
        return fail(errorOfProc(errno));
    }
    *counters = PROCESS_MEMORY_COUNTERS{};
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->PageFaultCount = static_cast<DWORD>(pageFaults(stat)); // wraps, as the 32-bit count does
    counters->PeakWorkingSetSize = static_cast<SIZE_T>(statusBytes(status, "VmHWM"));
    counters->WorkingSetSize = static_cast<SIZE_T>(statusBytes(status, "VmRSS"));
    counters->PagefileUsage = static_cast<SIZE_T>(statusBytes(status, "VmSize"));
    counters->PeakPagefileUsage = static_cast<SIZE_T>(statusBytes(status, "VmPeak"));
    return TRUE;
}
