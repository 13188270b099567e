#include "OutputFile.h"

#include "win32/NativePath.h"

#include <sys/stat.h>

namespace {

bool statOf(const Lang::String& path, struct stat& st)
{
    const platform::NativePath native = platform::toNative(path);
    return native && ::stat(native.path.c_str(), &st) == 0;
}

} // namespace

OutputRefusal CheckOutputFile(const Lang::String& output, const std::vector<Lang::String>& inputs)
{
    struct stat out;
    if (!statOf(output, out))
        return OutputRefusal::none;
    if (S_ISBLK(out.st_mode))
        return OutputRefusal::blockDevice;
    if (S_ISCHR(out.st_mode))
        return OutputRefusal::characterDevice;
    if (S_ISFIFO(out.st_mode))
        return OutputRefusal::fifo;
    if (S_ISSOCK(out.st_mode))
        return OutputRefusal::socket;
    if (S_ISDIR(out.st_mode))
        return OutputRefusal::folder;
    if (!S_ISREG(out.st_mode))
        return OutputRefusal::otherKind;
    for (const Lang::String& input : inputs) {
        struct stat in;
        if (!input.empty() && statOf(input, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return OutputRefusal::input;
    }
    return OutputRefusal::none;
}

const char16_t* OutputKindText(OutputRefusal refusal)
{
    switch (refusal) {
    case OutputRefusal::blockDevice: return u"a block device";
    case OutputRefusal::characterDevice: return u"a character device";
    case OutputRefusal::fifo: return u"a FIFO";
    case OutputRefusal::socket: return u"a socket";
    case OutputRefusal::folder: return u"a folder";
    case OutputRefusal::otherKind: return u"an entry of another kind";
    case OutputRefusal::none:
    case OutputRefusal::input: break;
    }
    return u"";
}
