// Disk events as sources of device-change notifications (devices/DeviceEvents.h).
//
// A DiskEventSource watches the disks and announces, by comparing each new listing
// (devices/Disks.h) with the one before:
// - a whole disk added or removed: the disk interface's arrival or removal, carrying its node;
// - a partition newly mounted: a volume arrival (no drive letter: its unit mask is 0), and on
//   the disk the custom event GUID_IO_VOLUME_MOUNT;
// - on a disk that stays, the custom events of handle registrations: a medium put in
//   (GUID_IO_MEDIA_ARRIVAL) or taken out (GUID_IO_MEDIA_REMOVAL; a medium exchanged for another
//   gives both), and a partition added or removed (GUID_IO_DISK_LAYOUT_CHANGE).
// What wakes it: a libudev monitor of the "block" subsystem (udev's events where udev runs,
// the kernel's otherwise), the mount table (a change wakes poll with POLLPRI), and an inotify
// watch of the state root and, while it exists, the disk tree.
#pragma once

#include "devices/DeviceEvents.h"
#include "devices/Disks.h"

#include <memory>
#include <vector>

// The disk interface class, and the events of disks that handle registrations receive.
constexpr GUID GUID_DEVINTERFACE_DISK = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID GUID_IO_MEDIA_ARRIVAL = {0xD07433C0, 0xA98E, 0x11D2, {0x91, 0x7A, 0x00, 0xA0, 0xC9, 0x06, 0x8F, 0xF3}};
constexpr GUID GUID_IO_MEDIA_REMOVAL = {0xD07433C1, 0xA98E, 0x11D2, {0x91, 0x7A, 0x00, 0xA0, 0xC9, 0x06, 0x8F, 0xF3}};
constexpr GUID GUID_IO_VOLUME_MOUNT = {0xB5804878, 0x1A96, 0x11D2, {0x8F, 0xFD, 0x00, 0xA0, 0xC9, 0xA0, 0x6D, 0x32}};
constexpr GUID GUID_IO_DISK_LAYOUT_CHANGE = {
    0x11DFF54C, 0x8469, 0x41F9, {0xB3, 0xDE, 0xEF, 0x83, 0x64, 0x87, 0xC5, 0x4A}};

namespace platform::devices {

// The events between two listings of the disks, in order: removals, then for each disk of the
// new listing its arrival, or its media, layout and mount events.
std::vector<DeviceEvent> diskChanges(const std::vector<Disk>& before, const std::vector<Disk>& after);

class DiskEventSource final : public DeviceSource {
public:
    // Lists the disks and starts watching on a thread of its own. Throws std::system_error
    // when no watch at all can be set up.
    DiskEventSource();
    // Stops watching and waits for the thread; nothing is announced afterwards.
    ~DiskEventSource() override;
    DiskEventSource(const DiskEventSource&) = delete;
    DiskEventSource& operator=(const DiskEventSource&) = delete;

    // Whether the libudev monitor could be set up (the container may have no netlink).
    bool monitorsUdev() const;

private:
    class Watcher;
    std::unique_ptr<Watcher> m_watcher;
};

} // namespace platform::devices
