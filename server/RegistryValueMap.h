// The serial ports present, as the registry lists them: a mirror of the values of HKLM
// "HARDWARE\DEVICEMAP\SERIALCOMM" (value name = the device, data = the port name), asked
// whether a port name is among them. The port configuration keeps one, reloads it at start and
// on every device change, and asks it whether a configured port's device is present.
#pragma once

#include "com/Bstr.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Lock.h"

#include <map>
#include <string>

class CRegistryValueMap {
public:
    CRegistryValueMap() = default;
    CRegistryValueMap(const CRegistryValueMap&) = delete;
    CRegistryValueMap& operator=(const CRegistryValueMap&) = delete;

    // Refills the map from an open key: every value of type REG_SZ or REG_EXPAND_SZ whose name
    // fits 260 characters and whose data (ANSI, at most 260 bytes) ends with its NUL maps its
    // data to its name; of two values with the same data the first listed stays. A null key
    // leaves the map empty. The new map is built aside and takes the old one's place at once,
    // so a Contains meanwhile sees the old ports or the new ones, never a part. Out of memory
    // throws _com_error(E_OUTOFMEMORY), the map unchanged.
    void Load(HKEY key);

    // Whether a port name is in the map: the same UTF-16 units exactly (a null BSTR is empty).
    bool Contains(BSTR portName) const;

    void Clear();

private:
    mutable platform::Lock m_lock{"CRegistryValueMap"};
    std::map<std::u16string, std::u16string> m_entries ZELK_GUARDED_BY(m_lock); // port name -> device
};
