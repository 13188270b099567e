/*
 * Stores a path as normalized text together with the length and kind of its root, and takes it
 * apart or changes it by name, extension and appended part. The constructors that take text go
 * through assign(), which normalizes and then parses; parts cut out by sub() are built as new
 * paths and so parsed again. The changing methods edit the text in place and refuse a rooted
 * argument unless the path is empty, so the recorded root length stays right. A path without text
 * is relative and has a root length of 0.
 */
#include "System/Path.h"

#include "Lang/Throw.h"
#include "System/Private/PathStringParser.h"

#include <ostream>

namespace System {

// ---------------------------------------------------------------------------------------
// Exception

template<class TraitsT>
BasicPath<TraitsT>::Exception::Exception(const char* message, const Xtl::WString& path, const Lang::String& location)
    : Exception(Lang::StringArg(message).str(), path, location)
{}

// The base class is built with a stock message first, and the real one replaces it once put
// together: message "Bad" and path "x" give: Bad: in path string "x".
template<class TraitsT>
BasicPath<TraitsT>::Exception::Exception(const Lang::String& message, const Xtl::WString& path,
                                         const Lang::String& location)
    : Lang::Exception(Lang::Exception::unknownException(), location)
{
    std::string text = Lang::NarrowText(message).str();
    text += ": in path string \"";
    text += Lang::NarrowText(path).str();
    text += '"';
    storeMessage(std::move(text));
}

template<class TraitsT>
BasicPath<TraitsT>::Exception::~Exception() = default;

template<class TraitsT>
typename BasicPath<TraitsT>::Exception& BasicPath<TraitsT>::Exception::setLocation(const char* location)
{
    Lang::Exception::setLocation(Lang::StringArg(location).str());
    return *this;
}

template<class TraitsT>
typename BasicPath<TraitsT>::Exception& BasicPath<TraitsT>::Exception::setLocation(const char16_t* location)
{
    Lang::Exception::setLocation(Lang::StringArg(location).str());
    return *this;
}

// ---------------------------------------------------------------------------------------
// Construction

template<class TraitsT>
BasicPath<TraitsT>::BasicPath() : m_rootLength(0), m_rootKind(Relative)
{}

template<class TraitsT>
BasicPath<TraitsT>::BasicPath(const char16_t* text) : BasicPath()
{
    // Must come before the string is built, because constructing one from a null pointer is
    // undefined.
    if (!text) {
        LANG_THROW(Lang::NullPointerException("NULL path text"));
    }
    assign(Xtl::WString(text));
}

template<class TraitsT>
BasicPath<TraitsT>::BasicPath(const Xtl::WString& text) : BasicPath()
{
    assign(text);
}

template<class TraitsT>
BasicPath<TraitsT>::BasicPath(const char* text) : BasicPath()
{
    if (!text) {
        LANG_THROW(Lang::NullPointerException("NULL path text"));
    }
    assign(Xtl::widen(text));
}

template<class TraitsT>
BasicPath<TraitsT>::BasicPath(const std::string& text) : BasicPath()
{
    assign(Xtl::widen(text));
}

// Works on locals and sets the members last, so text that makes the normalizer or parser throw
// leaves the path as it was. Empty text skips the parser and keeps the relative defaults.
template<class TraitsT>
void BasicPath<TraitsT>::assign(const Xtl::WString& text)
{
    Xtl::WString parsed = TraitsT::normalize(text);
    uint32_t rootLength = 0;
    RootKind rootKind = Relative;
    if (!parsed.empty()) {
        Private::PathStringParser<TraitsT>::processPathString(parsed, rootLength, rootKind);
    }
    m_text = std::move(parsed);
    m_rootLength = rootLength;
    m_rootKind = rootKind;
}

// ---------------------------------------------------------------------------------------
// Parts

template<class TraitsT>
Lang::String BasicPath<TraitsT>::toString() const
{
    return Xtl::string_cast<Lang::String>(m_text);
}

template<class TraitsT>
BasicPath<TraitsT> BasicPath<TraitsT>::sub(size_t pos, size_t count) const
{
    // Building a new path works out the root again for the part alone, as this path's root length
    // need not fit it.
    return BasicPath(m_text.substr(pos, count));
}

template<class TraitsT>
size_t BasicPath<TraitsT>::lastSeparator() const
{
    return m_text.rfind(TraitsT::preferredSeparator());
}

template<class TraitsT>
size_t BasicPath<TraitsT>::extensionDot() const
{
    const size_t dot = m_text.rfind(u'.');
    const size_t separator = lastSeparator();
    // A dot before the last separator belongs to a folder: a file "c" in folder "a.b" has no
    // extension.
    if (dot == Xtl::WString::npos || (separator != Xtl::WString::npos && dot < separator)) {
        return Xtl::WString::npos;
    }
    return dot;
}

template<class TraitsT>
BasicPath<TraitsT> BasicPath<TraitsT>::getRoot() const
{
    if (m_rootLength == 0) {
        return BasicPath();
    }
    // The path is nothing but its root, so a copy saves parsing it again.
    if (m_rootLength == m_text.size()) {
        return *this;
    }
    return sub(0, m_rootLength);
}

template<class TraitsT>
BasicPath<TraitsT> BasicPath<TraitsT>::getParent() const
{
    const size_t separator = lastSeparator();
    if (separator == Xtl::WString::npos) {
        return m_rootLength == 0 ? BasicPath() : getRoot();
    }
    // A separator inside the root must not be cut at, or the root would lose its end; the parent
    // of a root is therefore the root itself.
    return separator < m_rootLength ? getRoot() : sub(0, separator);
}

template<class TraitsT>
BasicPath<TraitsT> BasicPath<TraitsT>::getName() const
{
    const size_t separator = lastSeparator();
    size_t start = separator == Xtl::WString::npos ? 0 : separator + 1;
    // Keeps the root out of the name, so a path that is only a root has an empty name.
    if (start < m_rootLength) {
        start = m_rootLength;
    }
    return start >= m_text.size() ? BasicPath() : sub(start, Xtl::WString::npos);
}

template<class TraitsT>
void BasicPath<TraitsT>::setName(const BasicPath& name)
{
    if (isEmpty()) {
        *this = name;
        return;
    }
    if (name.isRooted()) {
        LANG_THROW(Lang::Exception("Cannot set name to rooted path"));
    }
    const size_t separator = lastSeparator();
    size_t start = separator == Xtl::WString::npos ? 0 : separator + 1;
    // The replacement never starts inside the root, which is why m_rootLength and m_rootKind can
    // stay unchanged below.
    if (start < m_rootLength) {
        start = m_rootLength;
    }
    m_text.replace(start, Xtl::WString::npos, name.m_text);
}

template<class TraitsT>
BasicPath<TraitsT> BasicPath<TraitsT>::getExtension() const
{
    const size_t dot = extensionDot();
    // The extension comes without its dot; a dot at the very end gives an empty path, just as
    // having no dot does.
    return dot == Xtl::WString::npos ? BasicPath() : sub(dot + 1, Xtl::WString::npos);
}

template<class TraitsT>
void BasicPath<TraitsT>::setExtension(const BasicPath& extension)
{
    if (isEmpty()) {
        *this = extension;
        return;
    }
    if (extension.isRooted()) {
        LANG_THROW(Lang::Exception("Cannot set extension to rooted path"));
    }
    // The new extension may come with or without its dot. For "a.c", "txt" replaces from index 2
    // and ".txt" from index 1, and both give "a.txt".
    const bool withDot = !extension.m_text.empty() && extension.m_text[0] == u'.';
    const size_t dot = extensionDot();
    if (dot != Xtl::WString::npos) {
        m_text.replace(withDot ? dot : dot + 1, Xtl::WString::npos, extension.m_text);
    } else {
        if (!withDot) {
            m_text += u'.';
        }
        m_text += extension.m_text;
    }
}

template<class TraitsT>
BasicPath<TraitsT>& BasicPath<TraitsT>::operator+=(const BasicPath& rhs)
{
    if (rhs.isRooted()) {
        LANG_THROW(Lang::Exception("Cannot append rooted path"));
    }
    // Both paths are relative here, so taking over the text alone leaves the root fields right.
    if (m_text.empty()) {
        m_text = rhs.m_text;
        return *this;
    }
    if (rhs.m_text.empty()) {
        return *this;
    }
    const char16_t separator = TraitsT::preferredSeparator();
    // The work is done on a copy, so m_text is unchanged if a later step throws, and appending a
    // path to itself still reads the original text.
    Xtl::WString joined = m_text;
    if (joined.back() != separator) {
        joined += separator;
    }
    // Skips one leading separator of the right side, since joined already ends in one.
    joined.append(rhs.m_text, rhs.m_text[0] == separator ? 1 : 0, Xtl::WString::npos);
    uint32_t rootLength = 0;
    RootKind rootKind = Relative;
    Private::PathStringParser<TraitsT>::processPathString(joined, rootLength, rootKind);
    m_text = std::move(joined);
    return *this;
}

template<class TraitsT>
std::ostream& operator<<(std::ostream& out, const BasicPath<TraitsT>& path)
{
    return out << Lang::NarrowText(std::u16string_view(path.c_str())).str();
}

// The member bodies are in this source file, so other files can link only against the
// instantiations made here; another traits class would need its own pair of lines.
template class BasicPath<Win32::PathTraits>;
template std::ostream& operator<<(std::ostream&, const BasicPath<Win32::PathTraits>&);

} // namespace System
