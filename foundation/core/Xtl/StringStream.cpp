/*
 * Instantiates the two string buffers for the program and writes the library's text to standard
 * streams. Text bound for a wide stream becomes UTF-16 first, through widen where it is narrow,
 * and leaves by putUnits. UTF-16 bound for a narrow stream is turned into bytes by narrow. The
 * pointer overloads pass their argument through safeString before anything else.
 */
#include "Xtl/StringStream.h"

namespace Xtl {

template class BasicStringBuffer<Lang::Platform::Windows1252>;
template class BasicStringBuffer<Lang::Platform::Utf16>;

namespace {

std::wostream& putUnits(std::wostream& os, std::u16string_view text)
{
    const std::wstring units = toUnits(text);
    // write is unformatted output, so a width or fill set on the stream does not pad the text, and
    // zero units inside it are written too.
    return os.write(units.data(), static_cast<std::streamsize>(units.size()));
}

} // namespace

std::wostream& operator<<(std::wostream& os, std::string_view text)
{
    return putUnits(os, widen(text));
}

std::wostream& operator<<(std::wostream& os, const std::string& text)
{
    return putUnits(os, widen(text));
}

std::wostream& operator<<(std::wostream& os, const char* text)
{
    return putUnits(os, widen(safeString(text)));
}

std::wostream& operator<<(std::wostream& os, std::u16string_view text)
{
    return putUnits(os, text);
}

std::wostream& operator<<(std::wostream& os, const std::u16string& text)
{
    return putUnits(os, text);
}

std::wostream& operator<<(std::wostream& os, const char16_t* text)
{
    return putUnits(os, safeString(text));
}

std::ostream& operator<<(std::ostream& os, std::u16string_view text)
{
    const std::string bytes = narrow(text);
    return os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::ostream& operator<<(std::ostream& os, const std::u16string& text)
{
    return os << std::u16string_view(text);
}

std::ostream& operator<<(std::ostream& os, const char16_t* text)
{
    return os << std::u16string_view(safeString(text));
}

} // namespace Xtl
