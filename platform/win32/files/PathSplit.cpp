/*
 * Cuts a path into four parts and joins such parts again by looking at the characters alone,
 * without resolving "." or ".." or touching the file system.
 */
#include "win32/files/PathSplit.h"

namespace platform {

namespace {

bool isSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

} // namespace

PathParts splitPath(std::u16string_view path)
{
    PathParts parts;
    if (path.size() >= 2 && path[1] == u':') {
        parts.drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    size_t folderEnd = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (isSeparator(path[i])) {
            folderEnd = i + 1;
        }
    }
    parts.folder = path.substr(0, folderEnd);
    path.remove_prefix(folderEnd);
    // The folder is already cut off here, so a dot inside it cannot start an extension: "a.b\c"
    // has the name "c" and no extension.
    const size_t dot = path.rfind(u'.');
    if (dot != std::u16string_view::npos) {
        parts.extension = path.substr(dot);
        path = path.substr(0, dot);
    }
    parts.name = path;
    return parts;
}

std::u16string makePath(std::u16string_view drive, std::u16string_view folder, std::u16string_view name,
                        std::u16string_view extension)
{
    std::u16string path;
    if (!drive.empty()) {
        // Only the first character counts, so "C" and "C:" give the same result.
        path += drive[0];
        path += u':';
    }
    if (!folder.empty()) {
        path += folder;
        if (!isSeparator(folder.back())) {
            path += u'\\';
        }
    }
    path += name;
    if (!extension.empty()) {
        if (extension[0] != u'.') {
            path += u'.';
        }
        path += extension;
    }
    return path;
}

} // namespace platform
