// The serial ports of this machine, as one enumeration: each present port with its COM name,
// the device to open, a description, and whether it is fast (runs at 115200 baud) and on USB.
//
// Two sources stand behind it, chosen at each call (no process-wide state):
// - the directory source `$ZELK_ROOT/dev/serial`, whenever that folder exists: each `COMn`
//   (in capitals) symbolic link to a tty (a pseudo-terminal slave in tests) is a present port, and a text
//   file `COMn.device` beside it may give `description=` and `fast=` lines (read when the link
//   is listed, so write it before the link); of two links to one tty only the newer is a port
//   (the older one was left by a process whose tty went to another);
// - libudev (subsystem tty) otherwise: the ttys with a parent device, except the placeholder
//   ports of the 8250 driver, named by the COM-name rule of SerialPortNames.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::devices {

struct SerialPort {
    std::u16string comName;     // "COM7"
    std::string devicePath;     // the tty to open (UTF-8): "/dev/ttyUSB0", "/dev/pts/4"
    std::u16string description; // "Brevanta USB Diag Port"; may be empty
    bool fast = false;          // runs at 115200 baud (every USB device)
    bool usb = false;           // the device sits on USB
};

// Every present serial port, in the order of the COM numbers. Never throws: a source that
// cannot be read gives no ports.
std::vector<SerialPort> serialPorts();

// The present port of a COM name ("COM7"; ASCII letters in either case, as device names on
// Windows), or nothing when no such port is present now. Looks at the ports afresh each call.
std::optional<SerialPort> findSerialPort(std::u16string_view comName);

// The folder of the directory source under the current state root, and whether it serves now
// (it exists).
std::string serialDirectory();
bool serialDirectoryServes();

// The two sources, for tests and for callers that want one of them regardless of the choice.
std::vector<SerialPort> serialPortsFromDirectory(const std::string& folder);
std::vector<SerialPort> serialPortsFromUdev();

// The number of a COM name ("COM12" → 12): "COM" (ASCII letters in either case) and a decimal
// number from 1 without leading zeros that fits 31 bits; nothing for any other name.
std::optional<int32_t> comNumber(std::u16string_view name);

} // namespace platform::devices
