/*
 * Lists the process's descriptor numbers and can use up those still free. NoDescriptorsLeft builds
 * on the listing: it lowers the limit to just above the highest number in use, then opens files
 * until the gaps below are gone.
 */
#include "testing/OpenDescriptors.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include <cstdlib>
#include <stdexcept>

// Present only when the undefined-behaviour sanitizer's vptr check is linked in.
extern "C" void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*) __attribute__((weak));

namespace ZelkTest {

bool vptrChecksBuilt()
{
    // A weak symbol that nothing defines has a null address.
    return __ubsan_handle_dynamic_type_cache_miss != nullptr;
}

std::set<int> openDescriptors()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        throw std::runtime_error("cannot list /proc/self/fd");
    }
    const int own = ::dirfd(folder);
    std::set<int> open;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", in which strtol finds no digits, and the descriptor of this listing,
        // which is closed before the return.
        if (end != entry->d_name && *end == '\0' && number != own) {
            open.insert(static_cast<int>(number));
        }
    }
    ::closedir(folder);
    return open;
}

NoDescriptorsLeft::NoDescriptorsLeft()
{
    if (::getrlimit(RLIMIT_NOFILE, &before) != 0) {
        throw std::system_error(errno, std::generic_category(), "getrlimit");
    }
    const std::set<int> open = openDescriptors();
    rlimit lowered = before;
    // With 0, 1, 2 and 5 open the limit becomes 6, leaving 3 and 4 for the loop to take. The hard
    // limit stays as it was, so the destructor can raise the soft one again without privilege.
    lowered.rlim_cur = static_cast<rlim_t>(open.empty() ? 1 : *open.rbegin() + 1);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        throw std::system_error(errno, std::generic_category(), "setrlimit");
    }
    for (;;) {
        platform::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) {
            break;
        }
        taken.push_back(std::move(fd));
    }
}

NoDescriptorsLeft::~NoDescriptorsLeft()
{
    taken.clear();
    ::setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace ZelkTest
