// printf-style formatting into a Lang::String or a UTF-16 string.
//
// The narrow forms understand the Windows-only conversions of platform/win32/Format.h
// (%I64d, %I64u, %I64x, ...). Their type-safe front (format, format8) takes UTF-16 string
// arguments (const char16_t*, std::u16string, std::u16string_view) for %ws / %ls / %S and
// narrows them as Xtl::narrow does; std::string arguments are passed as their text.
//
// The UTF-16 forms format an ASCII format with numeric arguments and widen the result;
// format(const char16_t*, ...) refuses string arguments when it is compiled, and
// vformat(const char16_t*, va_list) answers the empty string for a format that asks for a
// string or a wide character.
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
std::string format8c(const char* format, ...);   // C front of format8; prefer format8
WString format16c(const char16_t* format, ...);  // C front of the UTF-16 format

// Lang::String: the narrow text in the narrow build, its widening in the wide build.
Lang::String vformat(const char* format, va_list args);
// UTF-16 format, UTF-16 result.
WString vformat(const char16_t* format, va_list args);

namespace Detail {

// Holds one argument of the narrow front in a form that may cross "...".
template<class T, class = void> struct FormatArg;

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

template<> struct FormatArg<std::nullptr_t> {
    explicit FormatArg(std::nullptr_t) {}
    const void* get() const { return nullptr; }
};

template<> struct FormatArg<std::string> {
    explicit FormatArg(const std::string& v) : value(&v) {}
    const char* get() const { return value->c_str(); }
    const std::string* value;
};

struct NarrowedArg {
    std::string text;
    bool null = false;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

template<> struct FormatArg<std::string_view> {
    explicit FormatArg(std::string_view v) : text(v) {}
    const char* get() const { return text.c_str(); }
    std::string text;
};

template<class T>
struct FormatArg<T*, std::enable_if_t<std::is_same_v<std::remove_cv_t<T>, char16_t>>> : NarrowedArg {
    explicit FormatArg(const char16_t* v)
    {
        if (v)
            text = narrow(v);
        else
            null = true;
    }
};

template<class T>
struct FormatArg<T*, std::enable_if_t<std::is_same_v<std::remove_cv_t<T>, wchar_t>>> : NarrowedArg {
    explicit FormatArg(const wchar_t* v)
    {
        if (v)
            text = narrow(fromUnits(v));
        else
            null = true;
    }
};

template<> struct FormatArg<std::u16string> : NarrowedArg {
    explicit FormatArg(const std::u16string& v) { text = narrow(v); }
};

template<> struct FormatArg<std::u16string_view> : NarrowedArg {
    explicit FormatArg(std::u16string_view v) { text = narrow(v); }
};

template<class T> using FormatArgOf = FormatArg<std::decay_t<const T&>>;

template<class T>
inline constexpr bool isWideFormatArg = std::is_arithmetic_v<T> || std::is_enum_v<T>;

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

// UTF-16 format with numeric arguments only, UTF-16 result.
template<class... Args>
WString format(const char16_t* fmt, const Args&... args)
{
    static_assert((Detail::isWideFormatArg<std::decay_t<Args>> && ...),
                  "the UTF-16 format takes numbers only");
    return format16c(fmt, Detail::FormatArgOf<Args>(args).get()...);
}

} // namespace Xtl
