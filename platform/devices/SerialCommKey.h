// The registry's map of the serial ports present: HKEY_LOCAL_MACHINE
// "HARDWARE\DEVICEMAP\SERIALCOMM", read only, one REG_SZ value per port: the value's name is the
// device path ("/dev/ttyUSB0"), its data the COM name ("COM7"). It is a virtual key over
// serialPorts(), so each open, read and listing sees the ports as they are at that moment.
#pragma once

#include "devices/SerialPorts.h"
#include "win32/registry/Registry.h"

#include <vector>

namespace platform::devices {

// Installs the key for this process (a second call changes nothing). The server calls it at
// start-up, before anything reads the key.
void installSerialCommKey();

// Removes it again (tests).
void removeSerialCommKey();

// The key's values for these ports: the first port of a device path names it.
std::vector<platform::registry::VirtualValue> serialCommValues(const std::vector<SerialPort>& ports);

} // namespace platform::devices
