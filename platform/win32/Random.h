// Random bytes from the kernel's random source, for what must not be guessed or repeated:
// GUIDs (CoCreateGuid), tokens.
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer; false (with the last error set) when the source fails, which Linux 3.17
// and later never does.
bool randomBytes(void* buffer, size_t size);

} // namespace platform
