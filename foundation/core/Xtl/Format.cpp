#include "Xtl/Format.h"

#include "win32/Format.h"

namespace Xtl {

namespace {

// True when a format asks for a string, a wide character or a count written back: the
// UTF-16 formats take numbers only.
bool asksForText(const std::string& format)
{
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        if (i < format.size() && format[i] == '%')
            continue;
        bool wide = false;
        for (; i < format.size(); ++i) {
            const char c = format[i];
            if (c == 'l' || c == 'w' || c == 'L')
                wide = true;
            if (std::string_view("-+ #0'123456789*.hlLjztqwI").find(c) == std::string_view::npos)
                break;
        }
        if (i >= format.size())
            return false;
        const char conversion = format[i];
        if (conversion == 's' || conversion == 'S' || conversion == 'C' || conversion == 'n' ||
            (conversion == 'c' && wide))
            return true;
    }
    return false;
}

} // namespace

std::string vformat8(const char* format, va_list args)
{
    return platform::vformat(format, args);
}

std::string format8c(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = platform::vformat(format, args);
    va_end(args);
    return text;
}

WString format16c(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WString text = vformat(format, args);
    va_end(args);
    return text;
}

Lang::String vformat(const char* format, va_list args)
{
#if ZELK_WIDE_STRING
    return widen(platform::vformat(format, args));
#else
    return platform::vformat(format, args);
#endif
}

WString vformat(const char16_t* format, va_list args)
{
    if (!format)
        return WString();
    const std::string narrowFormat = narrow(format);
    if (asksForText(narrowFormat))
        return WString();
    return widen(platform::vformat(narrowFormat.c_str(), args));
}

} // namespace Xtl
