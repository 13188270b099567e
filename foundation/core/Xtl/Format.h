// printf-style formatting into a Lang::String or a UTF-16 string.
//
// The narrow forms understand the Windows-only conversions of platform/win32/text/Format.h
// (%I64d, %I64u, %I64x, ...). Their type-safe front (format, format8) takes UTF-16 string
// arguments (const char16_t*, std::u16string, std::u16string_view) for %ws / %ls / %S and
// narrows them as Xtl::narrow does; std::string arguments are passed as their text.
//
// The UTF-16 forms work on UTF-16 text throughout, as the Windows wide printf does: %s, %ls
// and %ws take a UTF-16 string (const char16_t*; null prints "(null)") and keep it as it is,
// with width and precision counted in UTF-16 units; the numeric conversions are those of the
// narrow forms (%d, %u, %x, %02X, %I64d, %I64u, %016I64x, %f, ...; %ld is 32 bits, as a
// Windows long). The literal text of the format is kept unit for unit. A format that asks for
// a character, a narrow string (%hs, %S) or a count (%n) answers the empty string. Their
// type-safe front takes numbers and UTF-16 strings (const char16_t*, std::u16string,
// std::u16string_view) and refuses anything else when it is compiled.
//
// Any formatting error (as opposed to a lack of room) gives the empty text.
#pragma once

#include "Lang/String.h"
#include "Xtl/StringCast.h"

#include <cstdarg>
#include <string>
#include <string_view>
#include <type_traits>

namespace Xtl {

// Narrow text in both builds.
std::string vformat8(const char* format, va_list args);
std::string format8c(const char* format, ...);  // C front of format8; prefer format8
WString format16c(const char16_t* format, ...); // C front of the UTF-16 format

// Lang::String: the narrow text in the narrow build, its widening in the wide build.
Lang::String vformat(const char* format, va_list args);
// UTF-16 format, UTF-16 result.
WString vformat(const char16_t* format, va_list args);

namespace Detail {

// Holds one argument of the narrow front in a form that may cross "...".
template<class T, class = void>
struct FormatArg;

template<class T>
struct FormatArg<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
    explicit FormatArg(T v) : value(v) {}
    T get() const { return value; }
    T value;
};

template<class T>
struct FormatArg<T, std::enable_if_t<std::is_enum_v<T>>> {
    explicit FormatArg(T v) : value(static_cast<std::underlying_type_t<T>>(v)) {}
    std::underlying_type_t<T> get() const { return value; }
    std::underlying_type_t<T> value;
};

template<class T>
struct FormatArg<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char16_t> &&
                                      !std::is_same_v<std::remove_cv_t<T>, wchar_t>>> {
    explicit FormatArg(T* v) : value(v) {}
    T* get() const { return value; }
    T* value;
};

template<>
struct FormatArg<std::nullptr_t> {
    explicit FormatArg(std::nullptr_t) {}
    const void* get() const { return nullptr; }
};

template<>
struct FormatArg<std::string> {
    explicit FormatArg(const std::string& v) : value(&v) {}
    const char* get() const { return value->c_str(); }
    const std::string* value;
};

struct NarrowedArg {
    std::string text;
    bool null = false;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

template<>
struct FormatArg<std::string_view> {
    explicit FormatArg(std::string_view v) : text(v) {}
    const char* get() const { return text.c_str(); }
    std::string text;
};

template<class T>
struct FormatArg<T*, std::enable_if_t<std::is_same_v<std::remove_cv_t<T>, char16_t>>> : NarrowedArg {
    explicit FormatArg(const char16_t* v)
    {
        if (v) {
            text = narrow(v);
        } else {
            null = true;
        }
    }
};

template<class T>
struct FormatArg<T*, std::enable_if_t<std::is_same_v<std::remove_cv_t<T>, wchar_t>>> : NarrowedArg {
    explicit FormatArg(const wchar_t* v)
    {
        if (v) {
            text = narrow(fromUnits(v));
        } else {
            null = true;
        }
    }
};

template<>
struct FormatArg<std::u16string> : NarrowedArg {
    explicit FormatArg(const std::u16string& v) { text = narrow(v); }
};

template<>
struct FormatArg<std::u16string_view> : NarrowedArg {
    explicit FormatArg(std::u16string_view v) { text = narrow(v); }
};

template<class T>
using FormatArgOf = FormatArg<std::decay_t<const T&>>;

// Holds one argument of the UTF-16 front: numbers as the narrow front does, UTF-16 strings as
// NUL-terminated UTF-16 pointers.
template<class T, class = void>
struct WideFormatArg : FormatArg<T> {
    using FormatArg<T>::FormatArg;
};

template<class T>
struct WideFormatArg<T*, std::enable_if_t<std::is_same_v<std::remove_cv_t<T>, char16_t>>> {
    explicit WideFormatArg(const char16_t* v) : value(v) {}
    const char16_t* get() const { return value; }
    const char16_t* value;
};

template<>
struct WideFormatArg<std::u16string> {
    explicit WideFormatArg(const std::u16string& v) : value(&v) {}
    const char16_t* get() const { return value->c_str(); }
    const std::u16string* value;
};

template<>
struct WideFormatArg<std::u16string_view> {
    explicit WideFormatArg(std::u16string_view v) : text(v) {}
    const char16_t* get() const { return text.c_str(); }
    std::u16string text;
};

template<class T>
using WideFormatArgOf = WideFormatArg<std::decay_t<const T&>>;

template<class T>
inline constexpr bool isWideFormatArg =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, const char16_t*> ||
    std::is_same_v<T, char16_t*> || std::is_same_v<T, std::u16string> || std::is_same_v<T, std::u16string_view>;

} // namespace Detail

// Narrow format, narrow text in both builds.
template<class... Args>
std::string format8(const char* fmt, const Args&... args)
{
    return format8c(fmt, Detail::FormatArgOf<Args>(args).get()...);
}

// Narrow format, Lang::String result.
template<class... Args>
Lang::String format(const char* fmt, const Args&... args)
{
#if ZELK_WIDE_STRING
    return widen(format8(fmt, args...));
#else
    return format8(fmt, args...);
#endif
}

// UTF-16 format with numbers and UTF-16 strings, UTF-16 result.
template<class... Args>
WString format(const char16_t* fmt, const Args&... args)
{
    static_assert((Detail::isWideFormatArg<std::decay_t<const Args&>> && ...),
                  "the UTF-16 format takes numbers and UTF-16 strings only");
    return format16c(fmt, Detail::WideFormatArgOf<Args>(args).get()...);
}

} // namespace Xtl
