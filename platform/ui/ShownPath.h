// A path as the user sees and types it: the platform's own form ("/home/me/images/"), while the
// programs keep and store the Windows form ("\home\me\images\") their files and settings use.
// Converted at the edge, where a path is shown in a window and read back from it.
#pragma once

#include <string>
#include <string_view>

namespace platform::ui {

// The Windows path as this platform writes it (win32/files/NativePath's toNative), keeping a final
// separator; a text toNative refuses, or an empty one, is shown as it stands.
std::u16string shownPath(std::u16string_view windowsPath);
// What the user typed or was shown, in the Windows form again: an absolute path of this
// platform becomes the Windows path of the same file (fromNative), keeping a final separator;
// any other text (relative, or already in Windows form) stands.
std::u16string typedPath(std::u16string_view shown);

} // namespace platform::ui
