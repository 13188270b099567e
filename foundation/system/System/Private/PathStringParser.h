// The path grammar: finds the root of a path text and rewrites the text in place into its
// canonical form (backslashes only, no empty or "." components, ".." resolved except for one
// run right after the root, no closing backslash after a component).
//
// Failures throw BasicPath<TraitsT>::Exception with the text as it stands at that moment:
// everything before the failing code point already rewritten, the rest as given.
#pragma once

#include "Lang/Throw.h"
#include "System/Private/PathCodePoint.h"
#include "Xtl/StringCast.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace System {

template<class TraitsT>
class BasicPath;

namespace Private {

template<class TraitsT>
class PathStringParser {
public:
    using RootKind = typename BasicPath<TraitsT>::RootKind;
    using PathException = typename BasicPath<TraitsT>::Exception;

    // Sets the kind and length of the root that starts path, writing its separators as
    // backslashes (and adding the closing one of "C:" or of a UNC share).
    static void findRoot(Xtl::WString& path, uint32_t& rootLength, RootKind& rootKind);

    // findRoot, then the canonical rewrite of the rest of the text.
    static void processPathString(Xtl::WString& path, uint32_t& rootLength, RootKind& rootKind);

private:
    // The position of the first separator at or after pos, or the length of the text.
    static size_t findSeparator(const Xtl::WString& path, size_t pos)
    {
        while (pos < path.size()) {
            const PathCodePoint c = pathCodePointAt(path, pos);
            if (TraitsT::isSeparator(c.value)) {
                break;
            }
            pos += c.units;
        }
        return pos;
    }
};

template<class TraitsT>
void PathStringParser<TraitsT>::findRoot(Xtl::WString& path, uint32_t& rootLength, RootKind& rootKind)
{
    rootKind = BasicPath<TraitsT>::Relative;
    rootLength = 0;
    if (path.empty()) {
        return;
    }
    const char16_t separator = TraitsT::preferredSeparator();
    const PathCodePoint first = pathCodePointAt(path, 0);
    if (TraitsT::isSeparator(first.value)) {
        path[0] = separator;
        if (path.size() == 1 || !TraitsT::isSeparator(pathCodePointAt(path, 1).value)) {
            rootKind = BasicPath<TraitsT>::Rooted;
            rootLength = 1;
            return;
        }
        path[1] = separator;
        size_t pos = findSeparator(path, 2); // end of the server name
        if (pos < path.size()) {
            path[pos] = separator;
            ++pos;
        }
        if (pos == path.size()) {
            // The expression is traced as written.
            // clang-format off
            LANG_THROW(typename BasicPath<TraitsT>::Exception( "Malformed UNC (no share name)", path ));
            // clang-format on
        }
        pos = findSeparator(path, pos); // end of the share name
        // The server and share names are taken as they are, except for a NUL: the text that
        // every caller receives (c_str) would end there and name another path.
        if (std::u16string_view(path).substr(2, pos - 2).find(u'\0') != std::u16string_view::npos) {
            LANG_THROW(PathException(TraitsT::invalidCharsMsg(), path));
        }
        if (pos == path.size()) {
            path += separator;
        } else {
            path[pos] = separator;
        }
        rootKind = BasicPath<TraitsT>::Unc;
        rootLength = static_cast<uint32_t>(pos + 1);
        return;
    }
    if (TraitsT::isVolumeLetter(first.value) && first.units < path.size() &&
        TraitsT::isVolumeSeparator(pathCodePointAt(path, first.units).value)) {
        const size_t afterColon = first.units + 1;
        if (afterColon == path.size()) {
            path += separator;
        } else if (!TraitsT::isSeparator(pathCodePointAt(path, afterColon).value)) {
            LANG_THROW(typename BasicPath<TraitsT>::Exception("Malformed Volume", path));
        } else {
            path[afterColon] = separator;
        }
        rootKind = BasicPath<TraitsT>::Volume;
        rootLength = static_cast<uint32_t>(afterColon + 1);
    }
}

template<class TraitsT>
void PathStringParser<TraitsT>::processPathString(Xtl::WString& path, uint32_t& rootLength, RootKind& rootKind)
{
    findRoot(path, rootLength, rootKind);
    if (path.size() == rootLength) {
        return;
    }
    const char16_t separator = TraitsT::preferredSeparator();
    size_t read = rootLength;
    size_t write = rootLength;
    size_t base = rootLength;       // where the text restarts when every component is gone
    std::vector<size_t> separators; // positions of the backslashes written after components
    bool havePrevious = false;
    Xtl::CodePoint previous = 0;
    int dots = 0;

    while (read < path.size()) {
        const PathCodePoint c = pathCodePointAt(path, read);
        read += c.units;
        if (TraitsT::isSeparator(c.value)) {
            if (!havePrevious || TraitsT::isSeparator(previous)) {
                LANG_THROW(typename BasicPath<TraitsT>::Exception("NULL directory", path));
            }
            if (dots == 0) {
                separators.push_back(write);
                path[write++] = separator;
                previous = separator;
                continue;
            }
            if (dots == 2) {
                if (!separators.empty()) {
                    separators.pop_back();
                } else {
                    // Nothing left to climb out of: the ".." stays.
                    path[write++] = separator;
                    base = write;
                }
            }
            dots = 0;
            if (separators.empty()) {
                write = base;
                havePrevious = false;
            } else {
                write = separators.back() + 1;
                previous = separator;
            }
            continue;
        }

        const bool componentDot =
            c.value == u'.' && (!havePrevious || TraitsT::isSeparator(previous) || (previous == u'.' && dots > 0));
        if (componentDot) {
            if (++dots == 3) {
                LANG_THROW(PathException("... is illegal", path));
            }
        } else {
            if (dots == 2) {
                LANG_THROW(PathException("..<anything> is illegal", path));
            }
            dots = 0;
        }
        if (!TraitsT::isValidChar(c.value)) {
            LANG_THROW(PathException(TraitsT::invalidCharsMsg(), path));
        }
        // The write position never passes the read position, so the units read are intact.
        const size_t from = read - c.units;
        for (size_t i = 0; i < c.units; ++i) {
            path[write + i] = path[from + i];
        }
        write += c.units;
        previous = c.value;
        havePrevious = true;
    }

    if (dots == 1) {
        write = separators.empty() ? base : separators.back();
    } else if (dots == 2 && !separators.empty()) {
        separators.pop_back();
        write = separators.empty() ? base : separators.back();
    }
    path.resize(write);
    if (path.size() > rootLength && path.back() == separator) {
        path.pop_back();
    }
}

} // namespace Private
} // namespace System
