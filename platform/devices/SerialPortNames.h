// The COM names of the serial ports that libudev finds, and the translation of a tty's recorded
// udev data into a port.
//
// COM-name rule: a device's identity is its USB vendor id, product id and serial number with its
// USB interface (and port within the interface) when the device has a serial number, else its
// physical path (the sysfs path of its USB device, or of the tty's parent device) with the
// interface (a second device claiming a serial number already seen in the same enumeration is
// known by its physical path). Each identity gets the first number from COM1 that no identity has ever been given,
// and keeps it: the assignments are kept in `devices/com-names` under the state root, one
// "COMn<TAB>identity" line each, so a device keeps its name across replugs and restarts. Several
// processes may enumerate at once: the store is read and extended under an exclusive lock of
// `devices/com-names.lock` and replaced whole by a rename.
#pragma once

#include "devices/SerialPorts.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::devices {

// What the udev source records of one tty (subsystem tty) before translating it.
struct UdevTtyRecord {
    std::string sysname;                           // "ttyUSB0"
    std::string devnode;                           // "/dev/ttyUSB0"; empty when the tty has no device node
    bool hasParent = false;                        // the tty sits on a device (virtual terminals and ptys do not)
    std::string parentDevpath;                     // the sysfs path of that device
    std::string uartType;                          // the serial core's "type" attribute; "0" = no UART found
    std::map<std::string, std::string> properties; // udev's properties (ID_VENDOR_ENC, ...)
    // Of the USB device and interface above the tty, when there is one (sysfs attributes).
    bool onUsb = false;
    std::string usbDevpath; // the USB device's sysfs path
    std::string idVendor, idProduct, serial, manufacturer, product;
    std::string interfaceNumber, interfaceName; // bInterfaceNumber, interface
    std::string portNumber;                     // the port within the interface (a multi-port adapter)
};

// A tty translated: everything of a port but its COM name, and the identity that names it.
struct UdevTty {
    std::string identity;
    std::string pathIdentity; // by the physical path, for a device whose serial number is taken
    SerialPort port;          // comName empty
};

// The port of a recorded tty; nothing for a tty that is no serial port of a device (no parent,
// no device node) or a placeholder of the 8250 driver (a UART of type 0, none found).
// The description is the manufacturer followed by the interface's name, or by the product's
// when the interface has none (the manufacturer left out when the name begins with it): USB
// strings from udev's encoded properties, decoded (the sysfs strings when udev has no
// database), else the names of the hardware database; else the tty's name. Fast = on USB.
std::optional<UdevTty> translateUdevTty(const UdevTtyRecord& record);

// The COM numbers of these identities, in their order, assigning new ones as the rule says;
// 0 for an identity that could not be recorded (the store cannot be written), so that no
// number is ever given to two devices.
std::vector<int32_t> comNumbersFor(const std::vector<std::string>& identities);

// Orders ports by their COM numbers.
void sortByComNumber(std::vector<SerialPort>& ports);

// The ports of recorded ttys: translated, named and in the order of their COM numbers.
std::vector<SerialPort> serialPortsFromRecords(const std::vector<UdevTtyRecord>& records);

} // namespace platform::devices
