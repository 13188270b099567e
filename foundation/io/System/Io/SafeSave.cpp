#include "System/Io/SafeSave.h"

#include "Lang/Throw.h"
#include "Win32/Exception.h"

#include "win32/files/FileSystem.h"

namespace System::Io {

void saveSafely(const Path& target, const std::function<void(const Path& temporary)>& write, Existing existing)
{
    // The platform's replacement: the links followed, the temporary beside the file they lead
    // to, reached by the writer through this process's own descriptor; removed again whatever
    // the writer throws.
    platform::FileReplacement replacement;
    if (const DWORD error = replacement.beginForWriter(target.c_str())) {
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
    write(Path(replacement.writerTemporary().c_str()));
    const auto how = existing == Existing::refuse ? platform::FileReplacement::Existing::refuse
                                                  : platform::FileReplacement::Existing::replace;
    if (const DWORD error = replacement.commit(how)) {
        throw ::Win32::Exception(error, LANG_LOCATION);
    }
}

} // namespace System::Io
