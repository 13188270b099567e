/*
 * Reads short text files into memory, strips blanks from text and tests for folders. The functions
 * share no state and report failure by their result: an empty optional or false.
 */
#include "devices/TextFiles.h"
#include "win32/Unique.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::devices {

std::optional<std::string> readSmallText(const std::string& path, size_t limit)
{
    // O_NONBLOCK keeps the open itself from hanging on a FIFO without a writer; the type is
    // checked afterwards on the open descriptor, so the file checked is the file read.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    bool failed = false;
    while (text.size() < limit) {
        // With a limit of 5000, a full first read of 4096 bytes leaves 904 for the next.
        ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failed = true;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    if (failed) {
        return std::nullopt;
    }
    return text;
}

std::string_view trimmedText(std::string_view text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform::devices
