/*
 * Answers Win32 questions about the machine, the program and its priority from Linux calls, and
 * reports failures through SetLastError. The A and W name functions share one template each: the
 * text is made as UTF-16, turned into ANSI only for a char buffer, then measured and copied, so
 * lengths count the caller's own kind of character. The two priority calls share one table of
 * classes and nice values, searched by exact match when setting and by nearest value when asking.
 */
#include "win32/process/System.h"

#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/modules/Resources.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {
namespace {

std::u16string computerName()
{
    // The array is zeroed and its last byte is kept from gethostname, so the loop below meets a
    // NUL even when the name fills the rest.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    std::u16string name;
    // The host web-server-number-12.lan gives web-server-numb, 15 characters. A name that starts
    // with a dot gives an empty text, which copyComputerName turns into ERROR_GEN_FAILURE.
    for (const char* p = host; *p && *p != '.' && name.size() < MAX_COMPUTERNAME_LENGTH; ++p) {
        name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    }
    return name;
}

template<class Char>
BOOL copyComputerName(Char* buffer, LPDWORD size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = computerName();
    if (name.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::basic_string<Char> text;
    if constexpr (std::is_same_v<Char, char>) {
        text = toAnsi(name);
    } else {
        text = name;
    }
    // The NUL counts here but not on success: alpha needs a *size of at least 6 and leaves 5 in
    // it. A null buffer takes this branch too, which lets a caller ask for the size.
    if (!buffer || *size < text.size() + 1) {
        *size = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    *size = static_cast<DWORD>(text.size());
    return TRUE;
}

// The Linux path of a module (its load address, null for the program), or nothing for an
// address that starts no loaded module.
std::optional<std::string> modulePath(HMODULE module)
{
    std::string path = resources::modulePath(module);
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

template<class Char>
DWORD copyModuleFileName(HMODULE module, Char* buffer, DWORD size)
{
    std::optional<std::string> path = modulePath(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string windows = fromNative(*path);
    std::basic_string<Char> text;
    if constexpr (std::is_same_v<Char, char>) {
        text = toAnsi(windows);
    } else {
        text = windows;
    }
    // Size 0 has to leave here, because size - 1 below would wrap round.
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equal lengths are cut as well, since the NUL needs a place: 10 characters with size 10 give
    // 9 and a NUL.
    if (text.size() >= size) {
        std::copy_n(text.begin(), size - 1, buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    // Clears an older error, so a caller that looks at the last error does not take a whole path
    // for a cut one.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

struct PriorityLevel {
    DWORD priorityClass;
    int nice;
};
// The order matters to GetPriorityClass, where the earlier of two equally near levels wins.
constexpr PriorityLevel levels[] = {
    {IDLE_PRIORITY_CLASS, 19},         {BELOW_NORMAL_PRIORITY_CLASS, 10}, {NORMAL_PRIORITY_CLASS, 0},
    {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10},        {REALTIME_PRIORITY_CLASS, -20},
};

// Compares handle values, so a different handle value is refused whatever process it stands for.
bool isThisProcess(HANDLE process)
{
    return process == GetCurrentProcess();
}

} // namespace
} // namespace platform

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size)
{
    return platform::copyComputerName(buffer, size);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size)
{
    return platform::copyComputerName(buffer, size);
}

BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
    return TRUE;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    return platform::copyModuleFileName(module, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    return platform::copyModuleFileName(module, buffer, size);
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    if (!platform::isThisProcess(process)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    for (const auto& level : platform::levels) {
        if (level.priorityClass == priorityClass) {
            // Going back from idle to normal lowers the nice value, so it counts as raising the
            // priority.
            if (::setpriority(PRIO_PROCESS, 0, level.nice) != 0) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

DWORD GetPriorityClass(HANDLE process)
{
    if (!platform::isThisProcess(process)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // -1 is also a valid nice value; only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The class whose nice value is nearest.
    DWORD best = NORMAL_PRIORITY_CLASS;
    int distance = INT_MAX;
    for (const auto& level : platform::levels) {
        // Nice 7 is 3 away from below normal and 7 from normal, so below normal is the answer.
        // Nice 5 is 5 away from both, and the strict comparison keeps below normal, the earlier
        // one.
        if (std::abs(level.nice - nice) < distance) {
            distance = std::abs(level.nice - nice);
            best = level.priorityClass;
        }
    }
    return best;
}
