// The system's English message texts for error codes: what FormatMessage answers with
// FORMAT_MESSAGE_FROM_SYSTEM and the neutral language.
//
// Each text ends with the CR LF that the system puts at its end. The table holds every code
// of win32/Errors.h, the wait timeout and the generic COM result codes; a COM result code
// of the Win32 facility (0x8007xxxx) answers the text of its Win32 code. Any other code has
// no text.
#pragma once

#include "win32/Types.h"

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> systemMessage(DWORD code);

// A text for a line, or for the middle of one: `text` without the line breaks at its end. The
// message of an exception made from a system error keeps the system's CR LF (Win32::Exception,
// as FormatMessage gives it); every line that shows such a message takes it through this.
std::string withoutLineBreak(std::string text);

// The text of a code for a line of our own: the system's message without its CR LF, or
// "error <code>" for a code that has none.
std::string systemMessageLine(DWORD code);
// What a failure's error code means, for a line a user reads: the system's text without its
// line break, then the number in brackets ("Access is denied. (5)"); "Unknown error (n)" for a
// code without a text. Every message that reports an error code says it this way.
std::string errorText(DWORD code);

} // namespace platform
