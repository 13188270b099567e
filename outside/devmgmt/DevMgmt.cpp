// The device-management library "ZELKDevMgmt.dll": the exports of contract/DevMgmt.h over the
// serial-port enumeration of platform/devices, which it takes from the program that loads it,
// and Boost.Regex for the parse calls. No exception leaves an export.
#include "contract/DevMgmt.h"

#include "devices/DeviceEvents.h"
#include "devices/SerialPorts.h"

#include <boost/regex.hpp>

#include <cstring>
#include <locale>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::devices::SerialPort;

constexpr uint32_t usbPorts = 4;
constexpr uint32_t everyPort = 8;

// A list with the storage of its records and texts.
struct OwnedPortList : DevMgmtPortList {
    std::vector<std::u16string> texts;
    std::vector<DevMgmtPortRecord> items;
};

void releasePortList(DevMgmtPortList* list)
{
    delete static_cast<OwnedPortList*>(list);
}

DevMgmtPortList* makeList(const std::vector<SerialPort>& ports)
{
    auto list = std::make_unique<OwnedPortList>();
    list->texts.reserve(ports.size() * 2); // no reallocation: the records point into the texts
    for (const SerialPort& port : ports) {
        list->texts.push_back(port.description);
        const char16_t* description = list->texts.back().c_str();
        list->texts.push_back(port.comName);
        list->items.push_back({description, list->texts.back().c_str(), port.fast ? 1 : 0});
    }
    list->count = static_cast<uint32_t>(list->items.size());
    list->records = list->items.data();
    list->release = &releasePortList;
    return list.release();
}

bool isModem(const SerialPort& port)
{
    size_t slash = port.devicePath.rfind('/');
    return port.devicePath.compare(slash == std::string::npos ? 0 : slash + 1, 6, "ttyACM") == 0;
}

// The ports of a kind that pass a filter; no list for an unknown kind. The directory source
// lists every link for both kinds.
template<class Filter>
DevMgmtPortList* portList(uint32_t kind, Filter filter) noexcept
{
    try {
        if (kind != usbPorts && kind != everyPort) {
            return nullptr;
        }
        bool every = kind == everyPort || platform::devices::serialDirectoryServes();
        std::vector<SerialPort> selected;
        for (SerialPort& port : platform::devices::serialPorts()) {
            if ((every || port.usb) && filter(port)) {
                selected.push_back(std::move(port));
            }
        }
        return makeList(selected);
    } catch (...) {
        return nullptr;
    }
}

std::wstring wide(const char16_t* text)
{
    std::wstring out;
    for (; text && *text; ++text) {
        out.push_back(static_cast<wchar_t>(*text)); // one UTF-16 unit per wchar_t
    }
    return out;
}

// One expression against the text: match, no match, or bad pattern (it does not compile, or
// it is too complex to run).
RegexParseStatus parse(const std::wstring& text, const char16_t* pattern, bool ignoreCase, RegexMatchType matchType)
{
    if (!pattern || (matchType != RegexMatchSearch && matchType != RegexMatchWhole)) {
        return RegexParseBadPattern;
    }
    try {
        boost::wregex expression;
        expression.imbue(std::locale::classic());
        expression.assign(wide(pattern), boost::regex::perl | (ignoreCase ? boost::regex::icase : 0));
        bool found =
            matchType == RegexMatchWhole ? boost::regex_match(text, expression) : boost::regex_search(text, expression);
        return found ? RegexParseMatch : RegexParseNoMatch;
    } catch (const std::runtime_error&) { // boost::regex_error and the run-time limits
        return RegexParseBadPattern;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) DevMgmtPortList* GetPortListCom(uint32_t kind)
{
    return portList(kind, [](const SerialPort&) { return true; });
}

__attribute__((visibility("default"))) DevMgmtPortList* GetPortList(GUID interfaceClass, uint32_t kind)
{
    if (std::memcmp(&interfaceClass, &GUID_DEVINTERFACE_COMPORT, sizeof(GUID)) != 0) {
        return nullptr;
    }
    return GetPortListCom(kind);
}

__attribute__((visibility("default"))) DevMgmtPortList* GetPortListModem(uint32_t kind)
{
    return portList(kind, isModem);
}

__attribute__((visibility("default"))) RegexParseStatus DeviceParse(const char16_t* text, const char16_t* pattern,
                                                                    bool ignoreCase, RegexMatchType matchType)
{
    try {
        return parse(wide(text), pattern, ignoreCase, matchType);
    } catch (...) { // out of memory
        return RegexParseBadPattern;
    }
}

__attribute__((visibility("default"))) RegexParseStatus DeviceParseVec(const char16_t* text,
                                                                       const char16_t* const* patterns, uint32_t count,
                                                                       bool ignoreCase, RegexMatchType matchType)
{
    try {
        if (count && !patterns) {
            return RegexParseBadPattern;
        }
        std::wstring wideText = wide(text);
        RegexParseStatus result = RegexParseNoMatch;
        for (uint32_t i = 0; i < count; ++i) {
            RegexParseStatus status = parse(wideText, patterns[i], ignoreCase, matchType);
            if (status == RegexParseMatch) {
                return status;
            }
            if (status == RegexParseBadPattern) {
                result = status;
            }
        }
        return result;
    } catch (...) {
        return RegexParseBadPattern;
    }
}

} // extern "C"
