// The udev watch: a libudev monitor of the tty subsystem, fed by udev.
#include "devices/SerialPortWatch.h"

#include "devices/WatchThread.h"

#include <libudev.h>

#include <cerrno>
#include <system_error>

namespace platform::devices {
namespace {

// Follows tty devices as udev reports them. The constructor fills m_presence from a listing, then
// the thread feeds each received device through udevTtyChange, which works out the events from
// what m_presence already holds. No lock guards m_presence: the constructor uses it before the
// thread starts, and stop() after the thread has stopped.
class UdevWatch final : public SerialPortWatch {
public:
    explicit UdevWatch(bool announcePresent)
    {
        m_udev = udev_new();
        m_monitor = m_udev ? udev_monitor_new_from_netlink(m_udev, "udev") : nullptr;
        // The filter is added before receiving is enabled, since enabling is what installs it on
        // the socket.
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            // The error is read before release(), whose calls may change errno. ENODEV stands in
            // for 0, which would make an exception that reports success.
            const int error = errno != 0 ? errno : ENODEV;
            // A constructor that throws gets no destructor call, so both references are given back
            // by hand.
            release();
            throw std::system_error(error, std::generic_category(), "udev monitor of the ttys");
        }
        // Receiving before the listing, so that no device added in between is missed.
        const std::vector<SerialPort> listed = serialPortsFromUdev();
        if (announcePresent) {
            for (const DeviceEvent& event : m_presence.resynchronise(listed)) {
                announce(event);
            }
        } else {
            // The listed ports become the starting state without any event.
            m_presence = SerialPortPresence(listed);
        }
        m_thread.start(udev_monitor_get_fd(m_monitor), [this] { return readChanges(); });
    }

    ~UdevWatch() override
    {
        // The thread goes first, as readChanges() uses the monitor that release() frees.
        m_thread.stop();
        release();
    }

    std::vector<DeviceEvent> stop() override
    {
        m_thread.stop();
        return m_presence.removedAll();
    }

private:
    // The devices received at once (the monitor's socket does not block).
    bool readChanges()
    {
        while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
            const char* action = udev_device_get_action(device);
            const char* devnode = udev_device_get_devnode(device);
            const std::string actionText = action ? action : "";
            const std::string node = devnode ? devnode : "";
            // Both texts are copied by now; the pointers from libudev belong to the device and die
            // with it.
            udev_device_unref(device);
            // An "add" needs a fresh listing for the new port's details. Any other action passes
            // an empty list, which saves a scan of the ttys.
            const std::vector<DeviceEvent> events = udevTtyChange(
                m_presence, actionText, node, actionText == "add" ? serialPortsFromUdev() : std::vector<SerialPort>{});
            for (const DeviceEvent& event : events) {
                announce(event);
            }
        }
        return true;
    }

    void release()
    {
        // Nulling each pointer makes a second call harmless, and lets the constructor call this
        // with either one missing.
        if (m_monitor) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
        }
        if (m_udev) {
            udev_unref(m_udev);
            m_udev = nullptr;
        }
    }

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    SerialPortPresence m_presence; // used on the watch's thread only, once it runs
    WatchThread m_thread;
};

} // namespace

std::unique_ptr<SerialPortWatch> watchSerialUdev(bool announcePresent)
{
    return std::make_unique<UdevWatch>(announcePresent);
}

} // namespace platform::devices
