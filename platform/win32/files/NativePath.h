// The one place where a Windows path text becomes a Linux path and back.
//
// Windows form -> Linux form (toNative):
//   - the backslash and the slash both separate components; the Linux text uses '/';
//   - a rooted text without a drive ("\a\b") is the same absolute Linux path ("/a/b");
//   - a drive ("C:\a", also "C:a") is looked up in the drive table; by default every drive
//     maps to "/", so "C:\a" is "/a";
//   - "." components go, ".." removes the component before it, and ".." at a root stays at that
//     root (a path never climbs out of its drive's folder); a relative text keeps its leading
//     ".." components;
//   - the text is written as UTF-8.
// Characters that Windows refuses in names (wildcards among them) pass through unchanged: a
// search pattern is its caller's business. It refuses: text with a NUL or an unpaired surrogate (ERROR_INVALID_NAME), UNC and device
// texts that start with two separators (ERROR_BAD_NETPATH), and a drive that is not one of
// the letters A to Z (ERROR_PATH_NOT_FOUND).
//
// Linux form -> Windows form (fromNative), for the system's answers (working folder, program
// file, directory entries): UTF-8 is decoded with every invalid byte as U+FFFD; '/' becomes
// '\' and runs of slashes collapse; an absolute path that lies in the folder of a drive mapped
// elsewhere than "/" is given with that drive ("D:\x"), any other absolute path rooted without
// a drive ("\home\x"). A backslash inside a Linux name becomes U+FFFD, so that such a name can
// never read as two components.
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"

#include <string>
#include <string_view>

namespace platform {

// A Linux path, or the Windows error code that refuses the Windows text it came from.
struct NativePath {
    std::string path; // UTF-8
    DWORD error = ERROR_SUCCESS;

    explicit operator bool() const { return error == ERROR_SUCCESS; }
};

NativePath toNative(std::u16string_view windowsPath);
std::u16string fromNative(std::string_view nativePath);

// The drive table (process-wide, thread-safe). A letter is A to Z in either case.
// setDriveRoot answers false (and changes nothing) for any other letter or for a folder that
// is not an absolute Linux path; trailing slashes of the folder are dropped.
bool setDriveRoot(char16_t letter, std::string_view nativeFolder);
// The folder of a drive, "/" unless set; empty for a character that is not a drive letter.
std::string driveRoot(char16_t letter);
// Every drive back to "/".
void resetDriveTable();

} // namespace platform
