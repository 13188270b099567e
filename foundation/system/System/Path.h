// System::Path: a Windows path value.
//
// Every text given to a path is trimmed, unquoted, parsed and normalised at once, so a path
// always holds a canonical UTF-16 text (backslashes only, no empty or "." components, ".."
// only as one run right after the root, no closing backslash except on a bare root) together
// with the kind and length of its root. Malformed text throws System::Path::Exception and
// leaves the path as it was. Paths compare without regard to letter case.
//
// The empty path stands for the working directory. The text reaches Linux through
// platform/win32/files/NativePath.h.
#pragma once

#include "Lang/Exception.h"
#include "Lang/String.h"
#include "System/Win32/PathTraits.h"
#include "Xtl/StringCast.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace System {

template<class TraitsT>
class BasicPath {
public:
    enum RootKind : int32_t {
        Relative = 0, // no root
        Rooted = 1,   // "\"
        Volume = 2,   // "C:\"
        Unc = 3,      // "\\server\share\"
    };

    // A malformed path text. The message reads: <message>: in path string "<path>".
    class Exception : public Lang::Exception {
    public:
        Exception(const char* message, const Xtl::WString& path, const Lang::String& location = Lang::String());
        Exception(const Lang::String& message, const Xtl::WString& path, const Lang::String& location = Lang::String());
        Exception(const Exception& other) = default;
        ~Exception() override;

        using Lang::Exception::setLocation;
        Exception& setLocation(const char* location);
        Exception& setLocation(const char16_t* location);
    };

    // The empty path.
    BasicPath();
    BasicPath(const BasicPath& other) = default;
    BasicPath& operator=(const BasicPath& other) = default;
    // Parsed text: UTF-16, or narrow (Windows-1252 with character references), widened first.
    // A null pointer is refused with Lang::NullPointerException.
    BasicPath(const char16_t* text);
    BasicPath(const Xtl::WString& text);
    BasicPath(const char* text);
    BasicPath(const std::string& text);

    // Normalises and parses text into this path; on failure the path keeps its value.
    void assign(const Xtl::WString& text);

    // The UTF-16 text, NUL-terminated.
    const char16_t* c_str() const { return m_text.c_str(); }
    // The text as a Lang::String.
    Lang::String toString() const;

    bool isEmpty() const { return m_text.empty(); }
    bool isRooted() const { return m_rootLength != 0; }
    RootKind getRootKind() const { return m_rootKind; }
    uint32_t getRootLength() const { return m_rootLength; }

    // The root alone (the empty path for a relative path).
    BasicPath getRoot() const;
    // The text before the last backslash, never shorter than the root; the empty path for a
    // relative path without a backslash.
    BasicPath getParent() const;
    // The last component (the empty path for a bare root).
    BasicPath getName() const;
    // Replaces the last component. Throws Lang::Exception for a rooted name.
    void setName(const BasicPath& name);
    // The text after the last dot of the last component, or the empty path.
    BasicPath getExtension() const;
    // Replaces or adds the extension (with or without its dot). Throws Lang::Exception for a
    // rooted extension.
    void setExtension(const BasicPath& extension);

    // Appends a relative path as further components, resolving its "..". Throws
    // Lang::Exception for a rooted argument.
    BasicPath& operator+=(const BasicPath& rhs);

    int compare(const BasicPath& other) const { return TraitsT::compare(m_text, other.m_text); }

    friend BasicPath operator+(BasicPath left, const BasicPath& right) { return left += right; }
    friend BasicPath operator+(BasicPath left, const std::string& right) { return left += BasicPath(right); }
    friend BasicPath operator+(BasicPath left, const Xtl::WString& right) { return left += BasicPath(right); }
    friend BasicPath operator+(BasicPath left, const char* right) { return left += BasicPath(right); }
    friend BasicPath operator+(BasicPath left, const char16_t* right) { return left += BasicPath(right); }

    friend bool operator==(const BasicPath& a, const BasicPath& b) { return a.compare(b) == 0; }
    friend bool operator!=(const BasicPath& a, const BasicPath& b) { return a.compare(b) != 0; }

private:
    // A path over a piece of this path's text, parsed like any given text.
    BasicPath sub(size_t pos, size_t count) const;
    // The offset of the last backslash, or npos.
    size_t lastSeparator() const;
    // The offset of the extension's dot, or npos.
    size_t extensionDot() const;

    Xtl::WString m_text;
    uint32_t m_rootLength;
    RootKind m_rootKind;
};

// Writes the narrow text of the path.
template<class TraitsT>
std::ostream& operator<<(std::ostream& out, const BasicPath<TraitsT>& path);

using Path = BasicPath<Win32::PathTraits>;

extern template class BasicPath<Win32::PathTraits>;
extern template std::ostream& operator<<(std::ostream&, const BasicPath<Win32::PathTraits>&);

} // namespace System
