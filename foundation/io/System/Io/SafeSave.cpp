#include "System/Io/SafeSave.h"

#include "Lang/Throw.h"
#include "Win32/Exception.h"

#include "win32/FileSystem.h"

namespace System::Io {

Path safeSaveTemporary(const Path& target)
{
    Path temporary = target;
    temporary.setName(Path(u"__QTemp" + Xtl::WString(target.getName().c_str())));
    return temporary;
}

void saveSafely(const Path& target, const std::function<void(const Path& temporary)>& write)
{
    // The platform's replacement: the links followed, the temporary beside the file they lead
    // to, named as safeSaveTemporary names it; removed again whatever the writer throws.
    platform::FileReplacement replacement;
    if (const DWORD error = replacement.beginForWriter(target.c_str(), u"__QTemp")) {
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
    write(Path(replacement.temporary().c_str()));
    if (const DWORD error = replacement.commit()) {
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
}

} // namespace System::Io
