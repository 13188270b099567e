/*
 * Translates path text between the Windows and Linux forms through a process-wide table of 26
 * drive folders. toNative refuses unusable text first, then picks a base folder, reduces the rest
 * to components and joins both as UTF-8. fromNative goes the other way, looking for a mapped
 * folder that holds the path before it turns slashes into backslashes. Both work on the text alone
 * and never ask the file system whether a path exists. The table is read and written only under
 * driveLock.
 */
#include "win32/files/NativePath.h"

#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"

#include <array>
#include <optional>
#include <vector>

namespace platform {
namespace {

constexpr size_t driveCount = 26;

platform::Lock driveLock{"driveLock (NativePath.cpp)"};
std::array<std::string, driveCount> driveFolders; // empty: the default "/"

bool isSeparator(char16_t unit)
{
    return unit == u'\\' || unit == u'/';
}

std::optional<size_t> driveIndex(char16_t letter)
{
    if (letter >= u'A' && letter <= u'Z') {
        return size_t(letter - u'A');
    }
    if (letter >= u'a' && letter <= u'z') {
        return size_t(letter - u'a');
    }
    return std::nullopt;
}

// Splits a text into components and resolves "." and ".." lexically. A rooted text never
// climbs above its root; a relative one keeps its leading "..".
std::vector<std::u16string_view> components(std::u16string_view text, bool rooted)
{
    // The parts are views into the caller's text, so that text must outlive the returned vector.
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    // The test is <= so that the piece after the last separator is handled too; end + 1 then
    // passes the size and ends the loop. An empty text gives one empty piece, which is skipped.
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        const std::u16string_view part = text.substr(start, end - start);
        if (part.empty() || part == u".") {
            // nothing
        } else if (part == u"..") {
            // A kept ".." must not be removed by the next one: relative "a\..\..\b" drops "a",
            // keeps the second ".." and gives "..", "b". Rooted, the same text gives just "b".
            if (!parts.empty() && parts.back() != u"..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

NativePath toNative(std::u16string_view text)
{
    if (text.find(u'\0') != std::u16string_view::npos) {
        return {{}, ERROR_INVALID_NAME};
    }
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        return {{}, ERROR_BAD_NETPATH};
    }

    std::string base; // the folder the components are relative to; empty when relative
    std::u16string_view rest = text;
    if (text.size() >= 2 && text[1] == u':') {
        const auto index = driveIndex(text[0]);
        if (!index) {
            return {{}, ERROR_PATH_NOT_FOUND};
        }
        // driveRoot takes the lock itself and returns a copy. For a valid letter that copy is
        // never empty, so a drive text always counts as rooted, even "C:a".
        base = driveRoot(text[0]);
        rest = text.substr(2);
    } else if (!text.empty() && isSeparator(text[0])) {
        base = "/";
    }
    const bool rooted = !base.empty();

    const auto parts = components(rest, rooted);
    std::u16string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) {
            joined += u'/';
        }
        joined += part;
    }
    // A closing separator survives, so "a\b\" becomes "a/b/". When no component is left there is
    // nothing to add it to, and "C:\" gives just the drive's folder.
    if (!joined.empty() && isSeparator(text.back())) {
        joined += u'/';
    }
    const auto utf8 = toUtf8Strict(joined);
    if (!utf8) {
        return {{}, ERROR_INVALID_NAME};
    }

    NativePath result;
    if (rooted) {
        result.path = base;
        if (!utf8->empty()) {
            // The default base "/" already ends in a slash, while a mapped folder such as "/mnt/d"
            // needs one before the components.
            if (result.path.back() != '/') {
                result.path += '/';
            }
            result.path += *utf8;
        }
    } else if (utf8->empty()) {
        // Components that cancel out, as in "a\..", mean the current folder. An empty text stays
        // an empty path and is not an error.
        result.path = text.empty() ? "" : ".";
    } else {
        result.path = *utf8;
    }
    return result;
}

std::u16string fromNative(std::string_view nativePath)
{
    std::u16string prefix;
    std::string_view rest = nativePath;
    if (!nativePath.empty() && nativePath[0] == '/') {
        prefix = u"\\";
        // The drive whose folder holds the path, the longest folder first.
        platform::LockGuard lock(driveLock);
        size_t bestLength = 0;
        for (size_t i = 0; i < driveCount; ++i) {
            const std::string& folder = driveFolders[i];
            // With bestLength starting at 0, this also skips drives left at the default, whose
            // entry is empty. Of two drives with the same folder, the earlier letter wins.
            if (folder.size() <= bestLength || nativePath.compare(0, folder.size(), folder) != 0) {
                continue;
            }
            // The match must end at a component boundary: "/mnt/d" holds "/mnt/d/x" but not
            // "/mnt/data".
            if (nativePath.size() == folder.size() || nativePath[folder.size()] == '/') {
                bestLength = folder.size();
                prefix = {char16_t(u'A' + i), u':', u'\\'};
                rest = nativePath.substr(folder.size());
            }
        }
    }

    std::u16string text = fromUtf8(rest);
    std::u16string result = prefix;
    result.reserve(prefix.size() + text.size());
    for (char16_t unit : text) {
        if (unit == u'/') {
            // The prefix already ends in a backslash, so the slash that opens the rest adds no
            // second one: "/mnt/d/x" on drive D gives "D:\x".
            if (result.empty() || result.back() != u'\\') {
                result += u'\\';
            }
        } else if (unit == u'\\') {
            result += char16_t(replacementCharacter);
        } else {
            result += unit;
        }
    }
    return result;
}

bool setDriveRoot(char16_t letter, std::string_view nativeFolder)
{
    const auto index = driveIndex(letter);
    if (!index || nativeFolder.empty() || nativeFolder[0] != '/' || nativeFolder.find('\0') != std::string_view::npos) {
        return false;
    }
    while (nativeFolder.size() > 1 && nativeFolder.back() == '/') {
        nativeFolder.remove_suffix(1);
    }
    platform::LockGuard lock(driveLock);
    // The root is stored as an empty string, the same as an unset drive, so fromNative never picks
    // a drive that maps to "/".
    driveFolders[*index] = nativeFolder == "/" ? std::string() : std::string(nativeFolder);
    return true;
}

std::string driveRoot(char16_t letter)
{
    const auto index = driveIndex(letter);
    if (!index) {
        return {};
    }
    platform::LockGuard lock(driveLock);
    return driveFolders[*index].empty() ? std::string("/") : driveFolders[*index];
}

void resetDriveTable()
{
    platform::LockGuard lock(driveLock);
    for (auto& folder : driveFolders) {
        folder.clear();
    }
}

} // namespace platform
