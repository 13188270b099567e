// In-memory character streams over the library's strings.
//
// BasicStringBuffer<Encoding> keeps its units in a string (std::string for Windows1252,
// std::u16string for Utf16, carried through the standard wide streams one UTF-16 unit per
// wchar_t). It stores units as they come, except in text mode (no Ios::binary): every LF is
// written as CR LF and CR units are dropped. Input is never translated.
#pragma once

#include "Lang/String.h"
#include "Platform/Encoding.h"
#include "Xtl/OpenMode.h"
#include "Xtl/StringCast.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace Xtl {

template<class Encoding>
class BasicStringBuffer : public std::basic_streambuf<typename Encoding::StreamChar> {
    using Base = std::basic_streambuf<typename Encoding::StreamChar>;

public:
    using char_type = typename Base::char_type;
    using traits_type = typename Base::traits_type;
    using int_type = typename Base::int_type;
    using pos_type = typename Base::pos_type;
    using off_type = typename Base::off_type;
    using String = typename Encoding::String;
    using Unit = typename Encoding::Unit;

    explicit BasicStringBuffer(OpenMode mode = Ios::in | Ios::out) : m_mode(mode) {}
    // With Ios::ate the put position starts at the end of the text.
    BasicStringBuffer(const String& text, OpenMode mode)
        : m_mode(mode), m_text(text), m_put((mode & Ios::ate) ? text.size() : 0)
    {}

    OpenMode mode() const { return m_mode; }
    // A copy of the whole text.
    String str() const { return m_text; }

protected:
    int_type overflow(int_type c) override;
    int_type pbackfail(int_type c) override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    void store(Unit u);
    bool put(char_type c);

    OpenMode m_mode;
    String m_text;
    size_t m_get = 0;
    size_t m_put = 0;
};

// Input and output (mode in and out unless given).
template<class Encoding>
class BasicStringStream : public std::basic_iostream<typename Encoding::StreamChar> {
    using Base = std::basic_iostream<typename Encoding::StreamChar>;

public:
    using String = typename Encoding::String;
    explicit BasicStringStream(OpenMode mode = Ios::in | Ios::out) : Base(nullptr), m_buffer(mode)
    {
        this->init(&m_buffer);
    }
    BasicStringStream(const String& text, OpenMode mode = Ios::in | Ios::out) : Base(nullptr), m_buffer(text, mode)
    {
        this->init(&m_buffer);
    }
    BasicStringBuffer<Encoding>* rdbuf() const { return const_cast<BasicStringBuffer<Encoding>*>(&m_buffer); }
    String str() const { return m_buffer.str(); }

private:
    BasicStringBuffer<Encoding> m_buffer;
};

// Output: the mode given with out added. Built from a text, the put position starts at its
// end (mode out and ate by default).
template<class Encoding>
class BasicOstringStream : public std::basic_ostream<typename Encoding::StreamChar> {
    using Base = std::basic_ostream<typename Encoding::StreamChar>;

public:
    using String = typename Encoding::String;
    explicit BasicOstringStream(OpenMode mode = Ios::out) : Base(nullptr), m_buffer(mode | Ios::out)
    {
        this->init(&m_buffer);
    }
    explicit BasicOstringStream(const String& text, OpenMode mode = Ios::out | Ios::ate)
        : Base(nullptr), m_buffer(text, mode | Ios::out)
    {
        this->init(&m_buffer);
    }
    BasicStringBuffer<Encoding>* rdbuf() const { return const_cast<BasicStringBuffer<Encoding>*>(&m_buffer); }
    String str() const { return m_buffer.str(); }

private:
    BasicStringBuffer<Encoding> m_buffer;
};

// Input over a copy of a text (mode in, both positions 0).
template<class Encoding>
class BasicIstringStream : public std::basic_istream<typename Encoding::StreamChar> {
    using Base = std::basic_istream<typename Encoding::StreamChar>;

public:
    using String = typename Encoding::String;
    explicit BasicIstringStream(const String& text, OpenMode mode = Ios::in)
        : Base(nullptr), m_buffer(text, mode | Ios::in)
    {
        this->init(&m_buffer);
    }
    BasicStringBuffer<Encoding>* rdbuf() const { return const_cast<BasicStringBuffer<Encoding>*>(&m_buffer); }
    String str() const { return m_buffer.str(); }

private:
    BasicStringBuffer<Encoding> m_buffer;
};

using StringBuffer8 = BasicStringBuffer<Lang::Platform::Windows1252>;
using StringBuffer16 = BasicStringBuffer<Lang::Platform::Utf16>;
using StringStream8 = BasicStringStream<Lang::Platform::Windows1252>;
using StringStream16 = BasicStringStream<Lang::Platform::Utf16>;
using OstringStream8 = BasicOstringStream<Lang::Platform::Windows1252>;
using OstringStream16 = BasicOstringStream<Lang::Platform::Utf16>;
using IstringStream8 = BasicIstringStream<Lang::Platform::Windows1252>;
using IstringStream16 = BasicIstringStream<Lang::Platform::Utf16>;

// The streams over Lang::String.
using StringEncoding = Lang::Platform::EncodingOf<Lang::Char>::type;
using StringStream = BasicStringStream<StringEncoding>;
using OstringStream = BasicOstringStream<StringEncoding>;
using IstringStream = BasicIstringStream<StringEncoding>;

// Text on the standard streams. A narrow string goes to a wide stream widened (references
// become the characters they stand for); UTF-16 goes to a wide stream unit for unit and to
// a narrow stream narrowed. These live in Xtl: they are found for the library's own
// streams, and elsewhere after `using Xtl::operator<<;`.
std::wostream& operator<<(std::wostream& os, std::string_view text);
std::wostream& operator<<(std::wostream& os, const std::string& text);
std::wostream& operator<<(std::wostream& os, const char* text);
std::wostream& operator<<(std::wostream& os, std::u16string_view text);
std::wostream& operator<<(std::wostream& os, const std::u16string& text);
std::wostream& operator<<(std::wostream& os, const char16_t* text);
std::ostream& operator<<(std::ostream& os, std::u16string_view text);
std::ostream& operator<<(std::ostream& os, const std::u16string& text);
std::ostream& operator<<(std::ostream& os, const char16_t* text);

// ---------------------------------------------------------------------------------------

template<class Encoding>
void BasicStringBuffer<Encoding>::store(Unit u)
{
    if (m_mode & Ios::app) {
        m_put = m_text.size();
    }
    if (m_put == m_text.capacity()) {
        m_text.reserve(m_text.capacity() * 2);
    }
    if (m_put == m_text.size()) {
        m_text.push_back(Unit());
    }
    m_text[m_put++] = u;
}

template<class Encoding>
bool BasicStringBuffer<Encoding>::put(char_type c)
{
    if (!(m_mode & Ios::out)) {
        return false;
    }
    if (!(m_mode & Ios::binary)) {
        if (c == char_type('\r')) {
            return true;
        }
        if (c == char_type('\n')) {
            store(Unit('\r'));
        }
    }
    if constexpr (sizeof(char_type) > sizeof(Unit)) {
        // A wide-stream unit: one UTF-16 unit, or a code point split into its pair.
        const auto v = static_cast<uint32_t>(c);
        if (v >= 0x10000 && v <= 0x10FFFF) {
            store(static_cast<Unit>((v >> 10) + 0xD7C0));
            store(static_cast<Unit>((v & 0x3FF) | 0xDC00));
            return true;
        }
        store(static_cast<Unit>(v & 0xFFFF));
    } else {
        store(static_cast<Unit>(c));
    }
    return true;
}

template<class Encoding>
typename BasicStringBuffer<Encoding>::int_type BasicStringBuffer<Encoding>::overflow(int_type c)
{
    if (!(m_mode & Ios::out)) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return 0;
    }
    put(traits_type::to_char_type(c));
    return c;
}

template<class Encoding>
std::streamsize BasicStringBuffer<Encoding>::xsputn(const char_type* s, std::streamsize n)
{
    std::streamsize written = 0;
    for (; written < n; ++written) {
        if (!put(s[written])) {
            break;
        }
    }
    return written;
}

template<class Encoding>
typename BasicStringBuffer<Encoding>::int_type BasicStringBuffer<Encoding>::underflow()
{
    if (!(m_mode & Ios::in) || m_get >= m_text.size()) {
        return traits_type::eof();
    }
    if constexpr (sizeof(Unit) == 1) {
        return traits_type::to_int_type(static_cast<char_type>(m_text[m_get]));
    } else {
        return static_cast<int_type>(static_cast<uint16_t>(m_text[m_get]));
    }
}

template<class Encoding>
typename BasicStringBuffer<Encoding>::int_type BasicStringBuffer<Encoding>::uflow()
{
    int_type c = underflow();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        ++m_get;
    }
    return c;
}

template<class Encoding>
typename BasicStringBuffer<Encoding>::int_type BasicStringBuffer<Encoding>::pbackfail(int_type c)
{
    if (!(m_mode & Ios::in) || m_get == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::eof();
    }
    --m_get;
    m_text[m_get] = static_cast<Unit>(traits_type::to_char_type(c));
    return c;
}

template<class Encoding>
typename BasicStringBuffer<Encoding>::pos_type
BasicStringBuffer<Encoding>::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    const pos_type failed = pos_type(off_type(-1));
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    if ((!in && !out) || off == -1) {
        return failed;
    }
    const auto length = static_cast<off_type>(m_text.size());
    off_type target = 0;
    if (dir == std::ios_base::beg) {
        target = off;
    } else if (dir == std::ios_base::cur) {
        if (in == out) {
            return failed;
        }
        target = static_cast<off_type>(in ? m_get : m_put) + off;
    } else if (dir == std::ios_base::end) {
        if (off > 0) {
            return failed;
        }
        target = length + off;
    } else {
        return failed;
    }
    if (target < 0 || target > length) {
        return failed;
    }
    if (in) {
        m_get = static_cast<size_t>(target);
    }
    if (out) {
        m_put = static_cast<size_t>(target);
    }
    return pos_type(target);
}

template<class Encoding>
typename BasicStringBuffer<Encoding>::pos_type BasicStringBuffer<Encoding>::seekpos(pos_type pos,
                                                                                    std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

extern template class BasicStringBuffer<Lang::Platform::Windows1252>;
extern template class BasicStringBuffer<Lang::Platform::Utf16>;

} // namespace Xtl
