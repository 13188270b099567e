/*
 * Fills a buffer from getrandom, asking again for the rest after a short read or a signal; after a
 * failure the buffer may be partly filled.
 */
#include "win32/Random.h"

#include "win32/LastError.h"
#include "win32/files/FileApi.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool randomBytes(void* buffer, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::getrandom(bytes + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(errorFromErrno(errno));
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace platform
