// Saving a file so that a failure never damages it, through the platform's replacement
// (platform::FileReplacement, win32/FileSystem.h): the new content goes into a temporary file
// beside the target, which is flushed to the disk and then renamed over the target in one step,
// with the folder flushed after it. At every moment the target is the whole old file or the
// whole new one, also across a crash. Every file that must survive a failed write is saved
// through it.
//
// A target that is a symbolic link stays a link: the file it leads to is replaced (the
// temporary lies beside that file). The new file takes the old one's permission bits. A folder,
// a read-only file or an entry of another kind (a device, a FIFO) in the target's place is
// refused (ERROR_ACCESS_DENIED) before anything is written.
#pragma once

#include "System/Path.h"

#include <functional>

namespace System::Io {

// The temporary file a safe save of target writes: "__QTemp" + its name, in its folder (of the
// file a symbolic link leads to, for a link).
Path safeSaveTemporary(const Path& target);

// Saves target: write(temporary) creates the temporary file, writes all of it and closes it,
// throwing on any failure; then the temporary replaces target. Before anything is written, a
// path that has no file-system form throws Win32::Exception with the reason. On any failure
// the temporary is deleted, target is left as it was and the exception passes on; a failed
// replace throws Win32::Exception with its code.
void saveSafely(const Path& target, const std::function<void(const Path& temporary)>& write);

} // namespace System::Io
