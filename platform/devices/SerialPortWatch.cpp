// The serial-port events, the presence that a watch keeps, and the directory watch (inotify).
#include "devices/SerialPortWatch.h"

#include "devices/SerialPortNames.h"
#include "devices/WatchThread.h"
#include "win32/Unique.h"

#include "win32/text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace platform::devices {

DeviceEvent serialPortEvent(DeviceChange change, const SerialPort& port)
{
    // The node goes through the same conversion as the value names in serialCommValues, so a
    // listener can look it up in the SERIALCOMM key as it stands.
    return DeviceEvent{DeviceKind::serialPort, change, GUID_DEVINTERFACE_COMPORT, fromUtf8(port.devicePath),
                       port.comName};
}

SerialPortPresence::SerialPortPresence(const std::vector<SerialPort>& present)
{
    for (const SerialPort& port : present) {
        // When two ports carry one COM name, emplace keeps the first; arrived() by contrast
        // overwrites.
        m_ports.emplace(port.comName, port);
    }
}

std::vector<DeviceEvent> SerialPortPresence::arrived(const SerialPort& port)
{
    std::vector<DeviceEvent> events;
    const auto known = m_ports.find(port.comName);
    // If COM3 was on /dev/ttyUSB0 and is now listed on /dev/ttyUSB1, the removal of ttyUSB0 comes
    // first, then the arrival of ttyUSB1. The removal has to be built before insert_or_assign
    // overwrites the port that known points at.
    if (known != m_ports.end() && known->second.devicePath != port.devicePath) {
        events.push_back(serialPortEvent(DeviceChange::removal, known->second));
    }
    m_ports.insert_or_assign(port.comName, port);
    events.push_back(serialPortEvent(DeviceChange::arrival, port));
    return events;
}

bool SerialPortPresence::holds(const SerialPort& port) const
{
    const auto known = m_ports.find(port.comName);
    return known != m_ports.end() && known->second.devicePath == port.devicePath;
}

std::optional<DeviceEvent> SerialPortPresence::removedByName(std::u16string_view comName)
{
    const auto known = m_ports.find(comName);
    if (known == m_ports.end()) {
        return std::nullopt;
    }
    // Built before the erase, which destroys the port it is made from.
    DeviceEvent event = serialPortEvent(DeviceChange::removal, known->second);
    m_ports.erase(known);
    return event;
}

std::optional<DeviceEvent> SerialPortPresence::removedByNode(std::string_view devicePath)
{
    // The map is keyed by COM name, so finding a node takes a scan over the ports.
    const auto known = std::find_if(m_ports.begin(), m_ports.end(),
                                    [&](const auto& entry) { return entry.second.devicePath == devicePath; });
    if (known == m_ports.end()) {
        return std::nullopt;
    }
    DeviceEvent event = serialPortEvent(DeviceChange::removal, known->second);
    m_ports.erase(known);
    return event;
}

std::vector<DeviceEvent> SerialPortPresence::removedAll()
{
    std::vector<SerialPort> ports;
    for (auto& entry : m_ports) {
        ports.push_back(std::move(entry.second));
    }
    m_ports.clear();
    // The map orders names as text, which puts COM10 before COM2, so the ports are sorted again by
    // number.
    sortByComNumber(ports);
    std::vector<DeviceEvent> events;
    for (const SerialPort& port : ports) {
        events.push_back(serialPortEvent(DeviceChange::removal, port));
    }
    return events;
}

std::vector<DeviceEvent> SerialPortPresence::resynchronise(const std::vector<SerialPort>& listed)
{
    // Name and node together make a port the same one; a changed description alone gives no event,
    // though the stored port is still replaced below.
    const auto sameDevice = [](const SerialPort& a, const SerialPort& b) {
        return a.comName == b.comName && a.devicePath == b.devicePath;
    };
    std::vector<SerialPort> gone;
    for (const auto& entry : m_ports) {
        if (std::none_of(listed.begin(), listed.end(),
                         [&](const SerialPort& p) { return sameDevice(p, entry.second); })) {
            gone.push_back(entry.second);
        }
    }
    sortByComNumber(gone);
    // With COM1 on ttyUSB0 and COM2 on ttyUSB1 present, and COM2 on ttyUSB2 and COM3 on ttyUSB3
    // listed, the events are the removals of COM1 and COM2, then the arrivals of COM2 and COM3.
    // Removals go first so that a name is given up before another device takes it.
    std::vector<DeviceEvent> events;
    for (const SerialPort& port : gone) {
        events.push_back(serialPortEvent(DeviceChange::removal, port));
    }
    for (const SerialPort& port : listed) {
        const auto known = m_ports.find(port.comName);
        if (known == m_ports.end() || !sameDevice(known->second, port)) {
            events.push_back(serialPortEvent(DeviceChange::arrival, port));
        }
    }
    // Replaced only now, since both comparisons above need the old presence.
    m_ports.clear();
    for (const SerialPort& port : listed) {
        m_ports.emplace(port.comName, port);
    }
    return events;
}

std::vector<DeviceEvent> directoryEntryChange(SerialPortPresence& presence, std::string_view name, bool entered,
                                              const std::vector<SerialPort>& listed)
{
    const std::u16string comName = fromUtf8(name);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that turns away "MYCOM3" and "com3" before the number is looked at.
    if (name.rfind("COM", 0) != 0 || !comNumber(comName)) { // the directory source's names, in capitals
        return {};
    }
    std::vector<DeviceEvent> events;
    if (entered) {
        const auto port =
            std::find_if(listed.begin(), listed.end(), [&](const SerialPort& p) { return p.comName == comName; });
        if (port != listed.end()) {
            // A link made after the watch began and before its listing is known already.
            return presence.holds(*port) ? std::vector<DeviceEvent>{} : presence.arrived(*port);
        }
        // Not a link to a tty: a present port that the entry replaced is gone all the same.
    }
    if (std::optional<DeviceEvent> removal = presence.removedByName(comName)) {
        events.push_back(std::move(*removal));
    }
    return events;
}

std::vector<DeviceEvent> udevTtyChange(SerialPortPresence& presence, std::string_view action, std::string_view devnode,
                                       const std::vector<SerialPort>& listed)
{
    if (devnode.empty()) {
        return {};
    }
    if (action == "add") {
        const auto port =
            std::find_if(listed.begin(), listed.end(), [&](const SerialPort& p) { return p.devicePath == devnode; });
        // There is no holds() check here, unlike in directoryEntryChange, so a repeated "add"
        // announces the arrival again.
        return port != listed.end() ? presence.arrived(*port) : std::vector<DeviceEvent>{};
    }
    if (action == "remove") {
        // Looked up in the presence and not in the listing, because the presence still knows which
        // COM name the departed node had.
        if (std::optional<DeviceEvent> removal = presence.removedByNode(devnode)) {
            return {std::move(*removal)};
        }
    }
    return {};
}

namespace {

// Setup, the first listing and its announcements run on the constructing thread; after that
// readChanges runs on the watch's thread. The presence has no lock, so this relies on the thread
// being started last and stopped before anyone else touches the presence.
class DirectoryWatch final : public SerialPortWatch {
public:
    DirectoryWatch(std::string folder, bool announcePresent) : m_folder(std::move(folder))
    {
        // Non-blocking, so that readChanges can read until the queue is empty and then return.
        m_inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!m_inotify) {
            throw std::system_error(errno, std::generic_category(), "inotify_init1");
        }
        // Watched before the listing, so that no link made in between is missed.
        constexpr uint32_t changes =
            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (::inotify_add_watch(m_inotify.get(), m_folder.c_str(), changes) < 0) {
            throw std::system_error(errno, std::generic_category(), "inotify_add_watch " + m_folder);
        }
        const std::vector<SerialPort> listed = serialPortsFromDirectory(m_folder);
        if (announcePresent) {
            // The presence is still empty here, so every listed port comes out as an arrival,
            // ahead of any change the thread will read.
            announceAll(m_presence.resynchronise(listed));
        } else {
            m_presence = SerialPortPresence(listed);
        }
        m_thread.start(m_inotify.get(), [this] { return readChanges(); });
    }

    // This also runs after stop(), so the thread's stop must tolerate a second call.
    ~DirectoryWatch() override { m_thread.stop(); }

    std::vector<DeviceEvent> stop() override
    {
        m_thread.stop();
        // Touched only once the thread has ended; the removals are returned, not announced, and
        // the presence is left empty.
        return m_presence.removedAll();
    }

private:
    // The changes read at once; false when the folder went (its ports are then announced gone).
    bool readChanges()
    {
        // Room for 16 events with the longest names; a buffer too small for the next event would
        // make read fail. The alignment lets the bytes be read as inotify_event.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (length < 0) {
                // EAGAIN means the queue is drained: true keeps the watch going.
                return errno == EAGAIN || errno == EINTR;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
                // Advanced before the checks below, so that their continue moves on to the next
                // event. The length of the name field, padding included, is part of the step.
                at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
                // IN_IGNORED is sent unasked when the kernel drops the watch. These events and the
                // overflow carry no name, so they must be tested before the check for an empty
                // one.
                if ((change->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    announceAll(m_presence.removedAll());
                    return false;
                }
                if ((change->mask & IN_Q_OVERFLOW) != 0) {
                    resynchronise();
                    continue;
                }
                if (change->len == 0) {
                    continue;
                }
                // A rename inside the folder from COM3 to COM4 arrives as two events, handled as a
                // removal of COM3 and an entry of COM4.
                const bool entered = (change->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                // The folder is listed afresh for each entered name. A link already deleted again
                // by then is not in the listing and gives no arrival.
                announceAll(
                    directoryEntryChange(m_presence, change->name, entered,
                                         entered ? serialPortsFromDirectory(m_folder) : std::vector<SerialPort>{}));
            }
        }
    }

    // After lost changes: the ports as the folder lists them now.
    void resynchronise() { announceAll(m_presence.resynchronise(serialPortsFromDirectory(m_folder))); }

    void announceAll(const std::vector<DeviceEvent>& events) const
    {
        for (const DeviceEvent& event : events) {
            announce(event);
        }
    }

    std::string m_folder;
    platform::UniqueFd m_inotify;
    SerialPortPresence m_presence; // used on the watch's thread only, once it runs
    WatchThread m_thread;          // last: stopped before the rest goes
};

} // namespace

std::unique_ptr<SerialPortWatch> watchSerialDirectory(const std::string& folder, bool announcePresent)
{
    return std::make_unique<DirectoryWatch>(folder, announcePresent);
}

std::unique_ptr<SerialPortWatch> watchSerialPorts()
{
    return watchServingSource(serialDirectory());
}

} // namespace platform::devices
