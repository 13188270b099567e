// The libudev source: records every tty of the machine and hands the records to the
// translation of SerialPortNames.
#include "devices/SerialPortNames.h"
#include "devices/SerialPorts.h"

#include <libudev.h>

#include <memory>

namespace platform::devices {
namespace {

// One deleter for three libudev types: the overload is picked by the pointer's type, so each
// object gets its own unref function.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template<class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// libudev gives null for a value that is absent, and a std::string must not be built from null; it
// becomes empty text.
std::string text(const char* value)
{
    return value ? std::string(value) : std::string();
}

// Accepts a null device, so record() can pass a parent or USB interface that was not found. A
// missing device and a missing attribute both give empty text.
std::string sysAttribute(udev_device* device, const char* name)
{
    return device ? text(udev_device_get_sysattr_value(device, name)) : std::string();
}

// Copies everything into strings of its own, because the texts belong to the device, which the
// caller releases before it opens the next one.
UdevTtyRecord record(udev_device* tty)
{
    UdevTtyRecord r;
    r.sysname = text(udev_device_get_sysname(tty));
    r.devnode = text(udev_device_get_devnode(tty));
    r.uartType = sysAttribute(tty, "type");
    for (udev_list_entry* e = udev_device_get_properties_list_entry(tty); e; e = udev_list_entry_get_next(e)) {
        r.properties[text(udev_list_entry_get_name(e))] = text(udev_list_entry_get_value(e));
    }
    // Parents belong to the child and are not unreferenced here.
    udev_device* parent = udev_device_get_parent(tty);
    r.hasParent = parent != nullptr;
    r.parentDevpath = parent ? text(udev_device_get_devpath(parent)) : std::string();
    r.portNumber = sysAttribute(parent, "port_number"); // a usb-serial port's place in its interface
    // Searches upwards through the ancestors, however many levels lie between. Null means that the
    // tty is not on USB, and the USB fields keep their defaults.
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usbDevice) {
        r.onUsb = true;
        r.usbDevpath = text(udev_device_get_devpath(usbDevice));
        r.idVendor = sysAttribute(usbDevice, "idVendor");
        r.idProduct = sysAttribute(usbDevice, "idProduct");
        r.serial = sysAttribute(usbDevice, "serial");
        r.manufacturer = sysAttribute(usbDevice, "manufacturer");
        r.product = sysAttribute(usbDevice, "product");
        udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
        r.interfaceNumber = sysAttribute(usbInterface, "bInterfaceNumber");
        r.interfaceName = sysAttribute(usbInterface, "interface");
    }
    return r;
}

} // namespace

// The try covers the whole body, so a failed allocation or translation also ends as an empty list.
std::vector<SerialPort> serialPortsFromUdev()
try {
    std::vector<UdevTtyRecord> records;
    // Declared before the enumeration and the devices made from it, so it is released after them.
    UdevPtr<udev> context(udev_new());
    if (!context) {
        return {};
    }
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return {};
    }
    for (udev_list_entry* e = udev_enumerate_get_list_entry(enumeration.get()); e; e = udev_list_entry_get_next(e)) {
        // Null when the device went away between the scan and this call; the check below then
        // skips it.
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(e)));
        // A tty without a parent (a virtual terminal, a pty) is never a port: skip it before
        // reading its attributes.
        if (tty && udev_device_get_parent(tty.get())) {
            records.push_back(record(tty.get()));
        }
    }
    return serialPortsFromRecords(records);
} catch (const std::exception&) {
    return {};
}

} // namespace platform::devices
