// printf-style formatting with the Windows-only conversions the code uses.
//
// Formats are translated before vsnprintf sees them:
//   %I64d %I64i %I64u %I64x %I64X %I64o   64-bit integers (int64_t / uint64_t)
//   %I32d ...                              32-bit integers
//   %Id %Iu %Ix ...                        pointer-sized integers
//   %hs %hS                                narrow string
//   %ws %ls %S                             a string that the caller has already made
//                                          narrow: the argument must be a const char*
//                                          (Xtl::format's front converts UTF-16 strings)
// Everything else is passed on as it stands.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// The translated format (exposed for tests and for callers that hand formats on).
std::string translateFormat(const char* format);

// Formats into a string that grows until the text fits (each attempt on its own va_copy).
// The text ends at its first NUL. A formatting error (not a mere lack of room) gives the
// empty string; so does a null format.
std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...);

} // namespace platform
