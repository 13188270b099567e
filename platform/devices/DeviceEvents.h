// Device arrivals and removals as sources announce them, and the listeners that subscribe to
// them (the window model's WM_DEVICECHANGE delivery is one). A source may announce from any
// thread; listeners are called on that thread, in the order they subscribed, and must not
// block.
#pragma once

#include "com/Guid.h"

#include <string>

// The serial-port interface class.
constexpr GUID GUID_DEVINTERFACE_COMPORT = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

namespace platform::devices {

// A volume is a file system of a disk that was mounted: its arrival is broadcast to every
// top-level window (a unit mask of its drive letter, 0 without one), not to registrations.
enum class DeviceKind { serialPort, disk, volume };
enum class DeviceChange { arrival, removal, custom };

struct DeviceEvent {
    DeviceKind kind = DeviceKind::serialPort;
    DeviceChange change = DeviceChange::arrival;
    GUID interfaceClass{};   // the device interface class of the device
    std::u16string node;     // the device node: the interface's path
    std::u16string portName; // "COM9" for a serial port; a drive ("E:") for a disk, if any
    // A custom event's GUID (GUID_IO_MEDIA_ARRIVAL, ...). It goes to the registrations of handles
    // open on the device node, or, without a node, to every handle registration.
    GUID customEvent{};
};

class DeviceListener {
public:
    virtual void deviceChanged(const DeviceEvent& event) = 0;

protected:
    ~DeviceListener() = default;
};

// Subscribes a listener to every source (once; a second call does nothing) until it
// unsubscribes. Unsubscribing waits for calls to it in progress on other threads.
void subscribe(DeviceListener* listener);
void unsubscribe(DeviceListener* listener);

// A source of device events: the libudev monitor, a directory of links, or a test's source.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;

protected:
    // Hands the event to every listener.
    void announce(const DeviceEvent& event) const;
};

// A source inside the process that tests fire.
class ManualDeviceSource final : public DeviceSource {
public:
    void fire(const DeviceEvent& event) const { announce(event); }
};

} // namespace platform::devices
