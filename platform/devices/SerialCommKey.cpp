/*
 * Turns a list of serial ports into registry values and registers that conversion as the callback
 * behind a virtual key, so nothing is cached here and the ports are enumerated whenever the
 * callback runs. Installing and removing must name the same root and path to reach the same key.
 */
#include "devices/SerialCommKey.h"

#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace platform::devices {
namespace {

constexpr std::u16string_view keyPath = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";

} // namespace

std::vector<platform::registry::VirtualValue> serialCommValues(const std::vector<SerialPort>& ports)
{
    std::vector<platform::registry::VirtualValue> values;
    for (const SerialPort& port : ports) {
        std::u16string name = platform::fromUtf8(port.devicePath);
        if (std::any_of(values.begin(), values.end(),
                        [&](const platform::registry::VirtualValue& v) { return platform::sameName(v.name, name); })) {
            continue;
        }
        platform::registry::VirtualValue value{std::move(name), REG_SZ, {}};
        // Sized in bytes with room for the terminator: "COM7" takes (4 + 1) * 2 = 10 bytes.
        value.data.resize((port.comName.size() + 1) * sizeof(char16_t));
        std::memcpy(value.data.data(), port.comName.c_str(), value.data.size()); // with its NUL
        values.push_back(std::move(value));
    }
    return values;
}

void installSerialCommKey()
{
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, keyPath,
                                      [] { return std::optional(serialCommValues(serialPorts())); });
}

void removeSerialCommKey()
{
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, keyPath, {});
}

} // namespace platform::devices
