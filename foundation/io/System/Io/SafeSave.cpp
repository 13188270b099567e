#include "System/Io/SafeSave.h"

#include "Lang/Throw.h"
#include "Win32/Exception.h"

#include "win32/FileSystem.h"
#include "win32/LastError.h"
#include "win32/NativePath.h"

namespace System::Io {

namespace {

// Throws the reason why a path has no file-system form.
void requireNativeForm(const Path& path)
{
    const platform::NativePath native = platform::toNative(path.c_str());
    if (!native) {
        throw ::Win32::Exception(native.error, LANG_LOCATION);
    }
}

} // namespace

Path safeSaveTemporary(const Path& target)
{
    Path temporary = target;
    temporary.setName(Path(u"__QTemp" + Xtl::WString(target.getName().c_str())));
    return temporary;
}

void saveSafely(const Path& target, const std::function<void(const Path& temporary)>& write)
{
    requireNativeForm(target);
    // A symbolic link stays a link: the file it leads to is replaced, with its permission bits.
    std::u16string followed;
    if (const DWORD error = platform::followSymbolicLinks(target.c_str(), followed)) {
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
    const Path replaced(followed.c_str());
    const Path temporary = safeSaveTemporary(replaced);
    requireNativeForm(replaced);
    requireNativeForm(temporary);
    // What the move would refuse is refused before anything is written.
    const DWORD attributes = GetFileAttributesW(replaced.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        throw ::Win32::Exception(ERROR_ACCESS_DENIED, LANG_LOCATION);
    }
    try {
        write(temporary);
        if (const DWORD error = platform::copyPermissionBits(replaced.c_str(), temporary.c_str())) {
            throw ::Win32::Exception(error, LANG_LOCATION);
        }
    } catch (...) {
        DeleteFileW(temporary.c_str()); // a temporary that was never made, or that cannot go, stays
        throw;
    }
    if (!MoveFileExW(temporary.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
}

} // namespace System::Io
