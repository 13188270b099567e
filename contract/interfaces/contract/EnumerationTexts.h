// The texts by which the programs show the contract's values to a person: the configuration
// program's lists and the server's events log say a phone's status and mode, a port's state and
// a component's category in these words, and numbers in these forms. A value without a text of
// its own shows as its number.
#pragma once

#include "contract/Enumerations.h"

#include <cstdint>
#include <string>

namespace Zelk {

std::u16string numberText(int64_t value);
// "0x" and eight upper-case hexadecimal digits (an ESN).
std::u16string hexText(uint32_t value);
std::u16string phoneStatusText(enPhoneStatus status);
std::u16string phoneModeText(enPhoneMode mode);
std::u16string portStatusText(enPortConfigStatus status);
// With " (disabled)" after a category that carries accDisabled.
std::u16string categoryText(enComponentCat category);

} // namespace Zelk
