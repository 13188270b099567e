// Texts of the window model as the toolkit takes them: the one place where a model text becomes
// UTF-8 for GTK. The model's texts are UTF-16; a text that came from a narrow caller may still
// hold "&#x...;" character references, which become the characters they name.
#pragma once

#include <string>
#include <string_view>

namespace platform::ui::wx {

// UTF-8 of a model text: UTF-16 pairs become their character, an unpaired surrogate U+FFFD,
// and "&#xHEX;" or "&#DEC;" references the character they name (a reference to nothing
// valid stays as written).
std::string toUtf8(std::u16string_view text);
// The model's UTF-16 form of a toolkit text (UTF-8; each malformed part becomes U+FFFD, as
// win32/text/Utf8 converts).
std::u16string fromUtf8(std::string_view text);

} // namespace platform::ui::wx
