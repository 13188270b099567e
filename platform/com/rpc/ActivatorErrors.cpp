#include "com/rpc/ActivatorErrors.h"

#include "win32/sync/Lock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace Com::Rpc {
namespace {

struct ActivatorErrors {
    platform::Lock lock{"activator errors"};
    int descriptor ZELK_GUARDED_BY(lock) = -1;
};

ActivatorErrors& activatorErrors()
{
    static auto* errors = new ActivatorErrors; // lines may be written while the statics go
    return *errors;
}

// All of `size` bytes, or false.
bool writeAll(int descriptor, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(descriptor, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The write of the replaced `stderr` (line-buffered, so a line comes whole): the program's own
// error stream, else the activating process's while it is held.
ssize_t writeError(void*, const char* data, size_t size)
{
    if (writeAll(STDERR_FILENO, data, size)) {
        return static_cast<ssize_t>(size);
    }
    ActivatorErrors& errors = activatorErrors();
    platform::LockGuard guard(errors.lock);
    return errors.descriptor >= 0 && writeAll(errors.descriptor, data, size) ? static_cast<ssize_t>(size) : 0;
}

// The descriptor the variable names, when it is the agreed one and open; the variable goes. Only
// the first call of the process looks.
int namedDescriptor()
{
    static std::atomic<bool> looked{false};
    if (looked.exchange(true)) {
        return -1;
    }
    const char* value = std::getenv(activatorErrorsVariable);
    const bool named = value != nullptr && std::string(value) == std::to_string(activatorErrorsDescriptor);
    ::unsetenv(activatorErrorsVariable);
    if (!named || ::fcntl(activatorErrorsDescriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return activatorErrorsDescriptor;
}

} // namespace

void takeActivatorErrors()
{
    const int descriptor = namedDescriptor();
    if (descriptor < 0) {
        return;
    }
    std::FILE* stream = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, writeError, nullptr, nullptr});
    if (stream == nullptr || std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ) != 0) {
        if (stream != nullptr) {
            std::fclose(stream);
        }
        ::close(descriptor);
        return;
    }
    {
        ActivatorErrors& errors = activatorErrors();
        platform::LockGuard guard(errors.lock);
        errors.descriptor = descriptor;
    }
    std::fflush(stderr);
    stderr = stream; // the C library lets a program replace its standard streams
}

void releaseActivatorErrors()
{
    ActivatorErrors& errors = activatorErrors();
    platform::LockGuard guard(errors.lock);
    if (errors.descriptor >= 0) {
        ::close(errors.descriptor);
        errors.descriptor = -1;
    }
}

void dropUntakenActivatorErrors()
{
    const int descriptor = namedDescriptor();
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

} // namespace Com::Rpc
