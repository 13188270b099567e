// The open parameters of files and handles, with the values of the Windows constants of the
// same meaning (CREATE_NEW.., GENERIC_READ/WRITE as 1/2, FILE_SHARE_READ/WRITE).
#pragma once

#include <cstdint>

namespace System::Io {

enum Disposition : uint32_t {
    CreateNew = 1,
    CreateAlways = 2,
    OpenExisting = 3,
    OpenAlways = 4,
    TruncateExisting = 5,
};

enum Access : uint32_t {
    AccessRead = 1,
    AccessWrite = 2,
    AccessReadWrite = 3,
};

enum Share : uint32_t {
    ShareNone = 0,
    ShareRead = 1,
    ShareWrite = 2,
    ShareReadWrite = 3,
};

} // namespace System::Io
