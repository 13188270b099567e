// The watches of the serial ports: sources (DeviceEvents.h) that announce a port's arrival and
// removal from a thread of their own, one for each source of the enumeration (SerialPorts.h):
// - the directory watch, an inotify watch of the directory source's folder: a `COMn` link
//   created or renamed in is an arrival once the enumeration lists it (a link to a tty), and
//   removed or renamed out a removal;
// - the udev watch, a libudev monitor of the tty subsystem fed by udev (not by the kernel), so
//   that a device is announced once udev has made its node: "add" of a tty that the
//   enumeration lists is an arrival, "remove" of a present one a removal.
// Each event names the port ("COM9"), the serial-port interface class and, as the device node,
// the tty's path (the value name of the SERIALCOMM key). An arrival is announced only after the
// enumeration lists the port, and a removal once the change is made, so the SERIALCOMM key,
// which reads the enumeration afresh, already shows the change when a listener hears of it.
//
// A watch starts at construction (the ports present then are known, and announced only when
// asked for: a watch that takes over from another announces what its source lists) and its
// destructor stops it and waits for its thread; it must not be destroyed by a listener.
//
// The watch of the process (watchSerialPorts) follows whichever source serves, as the
// enumeration chooses at each call: it watches the nearest existing folder on the way to the
// directory source's folder, and when that folder comes (a simulated phone made it after the
// server started) the directory watch takes over from the udev watch, and when it goes the udev
// watch takes over again. At each change the ports of the source left are announced removed and
// those the new source lists announced arrived.
#pragma once

#include "devices/DeviceEvents.h"
#include "devices/SerialPorts.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::devices {

// The event of a serial port's arrival or removal.
DeviceEvent serialPortEvent(DeviceChange change, const SerialPort& port);

// The ports a watch knows present, by COM name, and the events their changes give.
class SerialPortPresence {
public:
    explicit SerialPortPresence(const std::vector<SerialPort>& present = {});

    // A port listed after a change: its arrival, after the removal of another device that held
    // the name before. A port known already is announced again (udev's "add" of a known tty).
    std::vector<DeviceEvent> arrived(const SerialPort& port);
    // Whether the port is present on the same device.
    bool holds(const SerialPort& port) const;
    // The removal of the present port of that name, or of that device node; nothing for none.
    std::optional<DeviceEvent> removedByName(std::u16string_view comName);
    std::optional<DeviceEvent> removedByNode(std::string_view devicePath);
    // The removals of every present port, in the order of the COM numbers (the folder went).
    std::vector<DeviceEvent> removedAll();

    // After changes that went unseen: the removals of the present ports that `listed` lacks
    // (or lists on another device), in the order of the COM numbers, then the arrivals of the
    // listed ports not present, in their order; the presence becomes `listed`. From an empty
    // presence: every listed port's arrival (a watch taking over from another).
    std::vector<DeviceEvent> resynchronise(const std::vector<SerialPort>& listed);

private:
    std::map<std::u16string, SerialPort, std::less<>> m_ports;
};

// What a change of the directory source's entry `name` gives, against the ports listed after
// it: `entered` for a name created or renamed in, else one removed or renamed out. Names other
// than `COMn` (in capitals) give nothing, and so does a name entered for a port present on the
// same device already (the listing at the start saw it).
std::vector<DeviceEvent> directoryEntryChange(SerialPortPresence& presence, std::string_view name, bool entered,
                                              const std::vector<SerialPort>& listed);

// What a udev event of a tty gives, against the ports the udev source lists after it: "add"
// of a listed device node its arrival, "remove" of a present one its removal; any other action
// nothing.
std::vector<DeviceEvent> udevTtyChange(SerialPortPresence& presence, std::string_view action, std::string_view devnode,
                                       const std::vector<SerialPort>& listed);

// A running watch.
class SerialPortWatch : public DeviceSource {
public:
    ~SerialPortWatch() override = default;

    // Stops following the source (the thread ends; never called from it) and answers the
    // removals of the ports the watch knew present, in the order of the COM numbers, for the
    // watch that takes its place to announce. Once.
    virtual std::vector<DeviceEvent> stop() = 0;
};

// The directory watch of a folder; with `announcePresent`, the ports it lists at the start are
// announced as arrivals before anything else. Throws std::system_error when the folder cannot
// be watched (it is missing, or no inotify instance is left).
std::unique_ptr<SerialPortWatch> watchSerialDirectory(const std::string& folder, bool announcePresent = false);

// The udev watch, `announcePresent` as above. Throws std::system_error when libudev gives no
// monitor.
std::unique_ptr<SerialPortWatch> watchSerialUdev(bool announcePresent = false);

// The watch of whichever source serves, the directory watch of `folder` while it exists as a
// folder, else the udev watch (left out when libudev gives no monitor), changing over as the
// folder comes and goes. Throws std::system_error when no inotify instance is left.
std::unique_ptr<SerialPortWatch> watchServingSource(const std::string& folder);

// The watch of the process: watchServingSource of the directory source's folder
// (serialDirectory).
std::unique_ptr<SerialPortWatch> watchSerialPorts();

} // namespace platform::devices
