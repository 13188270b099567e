// Saving a file so that a failure never damages it, through the platform's replacement
// (platform::FileReplacement, win32/files/FileSystem.h): the new content goes into a temporary file
// beside the target, which is flushed to the disk and then renamed over the target in one step,
// with the folder flushed after it. At every moment the target is the whole old file or the
// whole new one, also across a crash and while other processes save it at the same time (each
// save has a temporary of its own; the last to finish is what stays). Every file that must
// survive a failed write is saved through it.
//
// The temporary has no name in the folder until it takes the target's place (where the file
// system keeps no unnamed files, a hidden name unique to the save): no other process and no
// link planted in the folder can choose what the writer opens.
//
// A target that is a symbolic link stays a link: the file it leads to is replaced (the
// temporary lies beside that file). The new file takes the old one's permission bits (on a file
// system that keeps none it keeps its own: that does not stop the save). A folder,
// a read-only file or an entry of another kind (a device, a FIFO) in the target's place is
// refused (ERROR_ACCESS_DENIED) before anything is written.
#pragma once

#include "System/Path.h"

#include <functional>

namespace System::Io {

// Whether a file already at the target is replaced, or refused: a file there when the new one
// would take its place (also one that appeared while it was written) stays, and the save throws
// Win32::Exception with ERROR_ALREADY_EXISTS.
enum class Existing { replace, refuse };

// Saves target: write(temporary) opens the temporary file by the path it is given (it is there,
// empty), writes all of it and closes it, throwing on any failure; then the temporary replaces
// target. Before anything is written, a path that has no file-system form throws
// Win32::Exception with the reason. On any failure the temporary is deleted, target is left as
// it was and the exception passes on; a failed replace throws Win32::Exception with its code.
void saveSafely(const Path& target, const std::function<void(const Path& temporary)>& write,
                Existing existing = Existing::replace);

} // namespace System::Io
