/*
 * Sorts a path by the type that stat reports and decides from it whether an output may be written
 * there. CheckOutputFile settles every case but an existing regular file by kind alone; only for
 * that one does it go on to compare file identities with the inputs. The text functions turn the
 * results into words for messages, and ModeNotKeptText is asked once a replacement is done.
 * Nothing here keeps state or opens a file for writing.
 */
#include "OutputFile.h"

#include "FileHandleAccess.h"

#include "win32/files/FileApi.h"
#include "win32/files/FileSystem.h"
#include "win32/files/NativePath.h"

#include <sys/stat.h>

EntryKind KindOf(const Lang::String& path)
{
    // A path that does not convert, is empty, or that stat fails on counts as missing; a link
    // whose target is gone does too, since stat follows it.
    const platform::NativePath native = platform::toNative(path);
    struct stat st {};
    if (!native || native.path.empty() || ::stat(native.path.c_str(), &st) != 0) {
        return EntryKind::missing;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::regular;
    }
    if (S_ISBLK(st.st_mode)) {
        return EntryKind::blockDevice;
    }
    if (S_ISCHR(st.st_mode)) {
        return EntryKind::characterDevice;
    }
    if (S_ISFIFO(st.st_mode)) {
        return EntryKind::fifo;
    }
    if (S_ISSOCK(st.st_mode)) {
        return EntryKind::socket;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::folder;
    }
    return EntryKind::otherKind;
}

const char16_t* KindText(EntryKind kind)
{
    switch (kind) {
    case EntryKind::blockDevice: return u"a block device";
    case EntryKind::characterDevice: return u"a character device";
    case EntryKind::fifo: return u"a FIFO";
    case EntryKind::socket: return u"a socket";
    case EntryKind::folder: return u"a folder";
    case EntryKind::otherKind: return u"an entry of another kind";
    case EntryKind::missing:
    case EntryKind::regular: break;
    }
    return u"";
}

OutputRefusal CheckOutputFile(const Lang::String& output, const std::vector<Lang::String>& inputs, size_t* which)
{
    switch (KindOf(output)) {
    case EntryKind::missing: return OutputRefusal::none;
    case EntryKind::regular: break;
    case EntryKind::blockDevice: return OutputRefusal::blockDevice;
    case EntryKind::characterDevice: return OutputRefusal::characterDevice;
    case EntryKind::fifo: return OutputRefusal::fifo;
    case EntryKind::socket: return OutputRefusal::socket;
    case EntryKind::folder: return OutputRefusal::folder;
    case EntryKind::otherKind: return OutputRefusal::otherKind;
    }
    // From here on the output is an existing regular file, so the one refusal left is that it is
    // also an input.
    platform::FileIdentity out;
    if (!platform::fileIdentity(output, out)) {
        return OutputRefusal::none;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        platform::FileIdentity in;
        // Empty entries are optional inputs that were not given. They are passed over but keep
        // their place, so the index handed back through which fits the caller's list.
        if (!inputs[i].empty() && platform::fileIdentity(inputs[i], in) && in == out) {
            if (which) {
                *which = i;
            }
            return OutputRefusal::input;
        }
    }
    return OutputRefusal::none;
}

const char16_t* OutputKindText(OutputRefusal refusal)
{
    switch (refusal) {
    case OutputRefusal::blockDevice: return KindText(EntryKind::blockDevice);
    case OutputRefusal::characterDevice: return KindText(EntryKind::characterDevice);
    case OutputRefusal::fifo: return KindText(EntryKind::fifo);
    case OutputRefusal::socket: return KindText(EntryKind::socket);
    case OutputRefusal::folder: return KindText(EntryKind::folder);
    case OutputRefusal::otherKind: return KindText(EntryKind::otherKind);
    case OutputRefusal::none:
    case OutputRefusal::input: break;
    }
    return u"";
}

Lang::String ModeNotKeptText(const platform::FileReplacement& replacement, const Lang::String& output)
{
    const DWORD error = replacement.modeNotKept();
    if (error == ERROR_SUCCESS) {
        return {};
    }
    const uint32_t mode = replacement.replacedMode();
    // Each octal digit is three bits of the mode: 0644 is 110 100 100, giving 6, 4 and 4 after the
    // leading 0. The closing 0 ends the string for the Lang::String constructor.
    const char16_t digits[] = {u'0', char16_t(u'0' + ((mode >> 6) & 7)), char16_t(u'0' + ((mode >> 3) & 7)),
                               char16_t(u'0' + (mode & 7)), 0};
    return u"the new " + output + u" could not keep the permissions " + Lang::String(digits) +
           u" of the file it replaced: " + ErrorWords(error);
}
