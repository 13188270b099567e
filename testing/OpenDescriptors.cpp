#include "testing/OpenDescriptors.h"

#include <dirent.h>

#include <cstdlib>
#include <stdexcept>

namespace ZelkTest {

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
        if (end != entry->d_name && *end == '\0' && number != own) {
            open.insert(static_cast<int>(number));
        }
    }
    ::closedir(folder);
    return open;
}

} // namespace ZelkTest
