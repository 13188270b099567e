/*
 * Turns enumeration values and numbers into UTF-16 display text. Each enumeration function keeps
 * its own table of value and text pairs and hands it to textIn, which scans it and falls back to
 * numberText. Only categoryText changes its value first, splitting off a flag bit.
 */
#include "contract/EnumerationTexts.h"

#include <cstdio>
#include <utility>

namespace Zelk {
namespace {

// The text of a value in a table by value, else its number.
template<class Value, size_t N>
std::u16string textIn(const std::pair<Value, const char16_t*> (&table)[N], Value value)
{
    // The comparison is for the whole value, so a combination of bits matches no single-bit entry.
    for (const auto& [known, text] : table) {
        if (known == value) {
            return text;
        }
    }
    return numberText(value);
}

} // namespace

std::u16string numberText(int64_t value)
{
    const std::string text = std::to_string(value);
    // Widening char by char is sound because the text holds only ASCII digits and perhaps a minus
    // sign.
    return std::u16string(text.begin(), text.end());
}

std::u16string hexText(uint32_t value)
{
    // The result needs 11 chars, ten plus the terminator, so 16 is enough for any 32-bit value.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string phoneStatusText(enPhoneStatus status)
{
    static const std::pair<enPhoneStatus, const char16_t*> texts[] = {
        {phoneStatusNone, u"None"},
        {phoneStatusInitializationInProgress, u"Initializing"},
        {phoneStatusPortNotPresent, u"Port Not Present"},
        {phoneStatusPhoneNotPresent, u"Phone Not Present"},
        {phoneStatusPhoneNotSupported, u"Phone Not Supported"},
        {phoneStatusReady, u"Ready"},
        {phoneStatusMspNotPresent, u"MSP Not Present"},
        {phoneStatusMspReady, u"MSP Ready"},
    };
    return textIn(texts, status);
}

std::u16string phoneModeText(enPhoneMode mode)
{
    static const std::pair<enPhoneMode, const char16_t*> texts[] = {
        {modeNone, u"None"},
        {modeDataServices, u"Data Services"},
        {modeDownload, u"Download"},
        {modeDiagnostic, u"Diagnostic"},
        {modeDiagnosticOffline, u"Diagnostic Offline"},
        {modeReset, u"Reset"},
        {modeStreamDownload, u"Stream Download"},
        {modeMspDownload, u"MSP Download"},
        {modeMspDiagnostic, u"MSP Diagnostic"},
        {modeMspDiagnosticOffline, u"MSP Diagnostic Offline"},
        {modeMspReset, u"MSP Reset"},
        {modeMspStreamDownload, u"MSP Stream Download"},
    };
    return textIn(texts, mode);
}

std::u16string portStatusText(enPortConfigStatus status)
{
    // Combined states are not split: portConfigRunning with portConfigPendingDisable is 6 and
    // shows as "6".
    static const std::pair<enPortConfigStatus, const char16_t*> texts[] = {
        {portConfigNone, u"None"},         {portConfigStopped, u"Stopped"},
        {portConfigRunning, u"Running"},   {portConfigPendingDisable, u"Disabling"},
        {portConfigDisabled, u"Disabled"}, {portConfigWaitForPort, u"Waiting for Port"},
    };
    return textIn(texts, status);
}

std::u16string categoryText(enComponentCat category)
{
    static const std::pair<enComponentCat, const char16_t*> texts[] = {
        {accNone, u"None"},   {accPort, u"Port"},     {accPhone, u"Phone"},   {accFilter, u"Filter"},
        {accAgent, u"Agent"}, {accServer, u"Server"}, {accClient, u"Client"},
    };
    const bool disabled = (category & accDisabled) != 0;
    // The flag must be cleared before the lookup, since no entry carries it: 0x10000002 becomes 2,
    // giving "Phone (disabled)". accAll also contains the flag, so it shows as "-268435457
    // (disabled)".
    std::u16string text = textIn(texts, static_cast<enComponentCat>(category & ~accDisabled));
    return disabled ? text + u" (disabled)" : text;
}

} // namespace Zelk
