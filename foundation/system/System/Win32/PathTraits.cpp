/*
 * Answers character questions for the path grammar from a fixed list of refused characters and the
 * Xtl class table, and hands the clean-up of text to Xtl and the comparison of names to the
 * platform layer.
 */
#include "System/Win32/PathTraits.h"

#include "System/Private/PathCodePoint.h"
#include "Xtl/CharClass.h"
#include "Xtl/StringUtil.h"
#include "win32/text/NameCase.h"

namespace System::Win32 {
namespace {

constexpr char16_t invalidCharacters[] = u":*?\"<>|\r\n\b";
// The NUL is one of them: the view takes it in.
constexpr std::u16string_view invalidCharacterView(invalidCharacters, sizeof invalidCharacters / sizeof(char16_t));

} // namespace

bool PathTraits::isVolumeLetter(CodePoint c)
{
    // The bound is tested first, so that isAlpha only sees code points up to the table's last one.
    return c <= Xtl::CharClass::lastCodePoint && Xtl::isAlpha(c);
}

std::u16string_view PathTraits::invalidChars()
{
    return invalidCharacterView;
}

bool PathTraits::isValidChar(CodePoint c)
{
    const char16_t* first = invalidCharacterView.data();
    const char16_t* last = first + invalidCharacterView.size();
    // The search answers last when it finds nothing.
    return Xtl::Private::findCodePoint(first, last, c) == last;
}

const char* PathTraits::invalidCharsMsg()
{
    return "paths may not contain any of the following: :*?\"<>|\\r\\n\\b\\0";
}

Xtl::WString PathTraits::normalize(const Xtl::WString& text)
{
    // Trimming comes first, since blanks outside would hide the quotes.
    const Lang::String trimmed = Xtl::unquote(Xtl::trim(Xtl::string_cast<Lang::String>(text)));
    return Xtl::string_cast<Xtl::WString>(trimmed);
}

int PathTraits::compare(std::u16string_view a, std::u16string_view b)
{
    return platform::compareNames(a, b);
}

} // namespace System::Win32
