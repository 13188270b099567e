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
    const Path temporary = safeSaveTemporary(target);
    requireNativeForm(target);
    requireNativeForm(temporary);
    try {
        write(temporary);
    } catch (...) {
        DeleteFileW(temporary.c_str()); // a temporary that was never made, or that cannot go, stays
        throw;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
}

} // namespace System::Io
