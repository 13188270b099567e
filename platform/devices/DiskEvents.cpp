/*
 * Turns two listings of the disks into device events, and keeps a thread that lists them again
 * whenever something may have changed. Constructing the source sets up the wake descriptors, takes
 * the first listing and starts the thread. The loop then waits in poll, lets a burst settle,
 * renews the folder watches, lists the disks, announces the differences and keeps the new listing
 * for the next comparison. What a wake reports is thrown away: the two listings alone decide the
 * events, so a spurious wake announces nothing.
 */
#include "devices/DiskEvents.h"

#include "win32/Unique.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform::devices {
namespace {

DeviceEvent diskEvent(DeviceChange change, const std::string& node, const GUID& custom = GUID{})
{
    DeviceEvent event;
    event.kind = DeviceKind::disk;
    event.change = change;
    event.interfaceClass = GUID_DEVINTERFACE_DISK;
    event.node = platform::fromUtf8(node);
    event.customEvent = custom;
    return event;
}

// A disk can stay listed while its medium goes, as with a card reader; unreadable and zero-sized
// both count as empty.
bool hasMedium(const Disk& disk)
{
    return disk.readable && disk.size > 0;
}

// The volumes of a disk (the disk itself and its partitions) with their mount points.
std::map<std::string, std::pair<std::string, std::set<std::string>>> mountsOf(const Disk& disk)
{
    std::map<std::string, std::pair<std::string, std::set<std::string>>> out;
    // The disk has an entry of its own because a file system can lie on it without a partition
    // table.
    out[disk.name] = {disk.node, {disk.use.mountPoints.begin(), disk.use.mountPoints.end()}};
    for (const DiskPartition& p : disk.partitions) {
        out[p.name] = {p.node, {p.use.mountPoints.begin(), p.use.mountPoints.end()}};
    }
    return out;
}

// The events of a disk listed before and after.
void changesOfDisk(const Disk& before, const Disk& after, std::vector<DeviceEvent>& events)
{
    const bool had = hasMedium(before);
    const bool has = hasMedium(after);
    // An empty sequence proves nothing, so both must be known: "7" then "9" gives a removal and an
    // arrival, while "" then "9" gives neither.
    const bool exchanged = had && has && !before.diskSequence.empty() && !after.diskSequence.empty() &&
                           before.diskSequence != after.diskSequence;
    if ((had && !has) || exchanged) {
        events.push_back(diskEvent(DeviceChange::custom, after.node, GUID_IO_MEDIA_REMOVAL));
    }
    if ((!had && has) || exchanged) {
        events.push_back(diskEvent(DeviceChange::custom, after.node, GUID_IO_MEDIA_ARRIVAL));
    }
    std::set<std::string> oldParts;
    std::set<std::string> newParts;
    for (const DiskPartition& p : before.partitions) {
        oldParts.insert(p.name);
    }
    for (const DiskPartition& p : after.partitions) {
        newParts.insert(p.name);
    }
    // Names alone are compared, so a partition that changes size under the same name gives no
    // event.
    if (oldParts != newParts) {
        events.push_back(diskEvent(DeviceChange::custom, after.node, GUID_IO_DISK_LAYOUT_CHANGE));
    }
}

// Volume arrivals for the volumes of `after` that gained a mount point, with the volume-mount
// event of the disk when `custom` (the disk was there before).
void mountChanges(const Disk* before, const Disk& after, bool custom, std::vector<DeviceEvent>& events)
{
    // Without an earlier listing the map is empty, and every mount point counts as gained.
    auto oldMounts = before ? mountsOf(*before) : decltype(mountsOf(after)){};
    bool mounted = false;
    for (const auto& [name, volume] : mountsOf(after)) {
        // For a partition that was not there before, the lookup creates an empty set, so its mount
        // points are new as well.
        const std::set<std::string>& old = oldMounts[name].second;
        // A volume gives one event however many mount points it gained: {/a} to {/a, /b} gives
        // one, {/a, /b} to {/a} gives none.
        if (std::any_of(volume.second.begin(), volume.second.end(),
                        [&](const std::string& m) { return !old.count(m); })) {
            DeviceEvent event;
            event.kind = DeviceKind::volume;
            event.change = DeviceChange::arrival;
            event.node = platform::fromUtf8(volume.first);
            events.push_back(event);
            mounted = true;
        }
    }
    if (mounted && custom) {
        events.push_back(diskEvent(DeviceChange::custom, after.node, GUID_IO_VOLUME_MOUNT));
    }
}

} // namespace

std::vector<DeviceEvent> diskChanges(const std::vector<Disk>& before, const std::vector<Disk>& after)
{
    std::vector<DeviceEvent> events;
    // All three must match. A name that comes back with another device number is a different disk:
    // the old one is removed and the new one arrives.
    auto same = [](const Disk& a, const Disk& b) {
        return a.name == b.name && a.deviceNumber == b.deviceNumber && a.node == b.node;
    };
    auto find = [&](const std::vector<Disk>& list, const Disk& disk) -> const Disk* {
        for (const Disk& d : list) {
            if (same(d, disk)) {
                return &d;
            }
        }
        return nullptr;
    };
    for (const Disk& old : before) {
        if (!find(after, old)) {
            events.push_back(diskEvent(DeviceChange::removal, old.node));
        }
    }
    for (const Disk& disk : after) {
        const Disk* old = find(before, disk);
        if (!old) {
            events.push_back(diskEvent(DeviceChange::arrival, disk.node));
            // Volumes already mounted on a new disk are still announced, but without the disk's
            // volume-mount event.
            mountChanges(nullptr, disk, false, events);
            continue;
        }
        changesOfDisk(*old, disk, events);
        mountChanges(old, disk, true, events);
    }
    return events;
}

// The thread that watches and announces.
class DiskEventSource::Watcher {
public:
    explicit Watcher(DiskEventSource& source) : source(source)
    {
        stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // Non-blocking, because drain() reads until nothing is left and would otherwise hang on
        // the last read.
        inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        // Only these two are required. Without a udev monitor the thread still runs on its other
        // wakes.
        if (!stop || !inotify) {
            throw std::system_error(errno, std::generic_category(), "disk events");
        }
        stateRoot = platform::stateRoot();
        startUdev();
        mountTable.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        watchFolders();
        // Listed after the watches are in place: a change in between wakes the thread instead of
        // being missed.
        listed = disks();
        // Started last, since run() uses the descriptors and the listing from its first step.
        thread = std::thread([this] { run(); });
    }

    ~Watcher()
    {
        // An eventfd takes exactly eight bytes. The write ends the poll in run(), also in the
        // middle of a burst, and the descriptors stay open until the join is over.
        const uint64_t one = 1;
        (void)!::write(stop.get(), &one, sizeof one);
        thread.join();
    }

    bool monitorsUdev() const { return monitor != nullptr; }

private:
    // Time for a burst of changes (a tree's files written one after the other) to end before
    // the disks are listed again, and the most one burst may hold back a listing.
    static constexpr int settleMilliseconds = 50;
    static constexpr int burstLimitMilliseconds = 1000;

    void startUdev()
    {
        context.reset(::udev_new());
        if (!context) {
            return;
        }
        struct stat st {};
        // The control socket shows that udev runs. Without the daemon nobody sends "udev" events,
        // so the kernel's own are taken.
        const char* events = ::stat("/run/udev/control", &st) == 0 ? "udev" : "kernel";
        monitor.reset(::udev_monitor_new_from_netlink(context.get(), events));
        if (monitor && (::udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", nullptr) < 0 ||
                        ::udev_monitor_enable_receiving(monitor.get()) < 0)) {
            // Dropping the monitor leaves its poll slot at -1 and makes monitorsUdev() false.
            monitor.reset();
        }
    }

    // The state root (for the tree's coming and going) and, while the tree exists, its
    // folders: the disks, each disk's folder (medium, partitions), the tables and the nodes.
    void watchFolders()
    {
        // Called again after each burst: adding a folder already watched only updates its watch,
        // and a folder deleted and made anew needs a new one. Folders that are missing just fail
        // to be added.
        const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB |
                              IN_DELETE_SELF | IN_ONLYDIR;
        ::inotify_add_watch(inotify.get(), stateRoot.c_str(), mask);
        const std::string tree = stateRoot + "/disks";
        struct stat st {};
        // Without the tree, the watch on the state root is what notices its creation.
        if (::stat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return;
        }
        for (const char* folder :
             {"", "/sys", "/sys/block", "/proc", "/proc/self", "/dev", "/dev/disk", "/dev/disk/by-label"}) {
            ::inotify_add_watch(inotify.get(), (tree + folder).c_str(), mask);
        }
        for (const Disk& disk : disksAt(tree)) {
            // sys/block/<name> resolves to the disk's own folder.
            ::inotify_add_watch(inotify.get(), (tree + "/sys/block/" + disk.name).c_str(), mask);
            for (const DiskPartition& part : disk.partitions) {
                ::inotify_add_watch(inotify.get(), (tree + "/sys/block/" + disk.name + "/" + part.name).c_str(), mask);
            }
        }
    }

    // Reads what woke the thread; true when something did.
    bool drain(const pollfd* fds)
    {
        bool woken = false;
        if (fds[1].revents) {
            alignas(inotify_event) char buffer[4096];
            while (::read(inotify.get(), buffer, sizeof buffer) > 0) {
            }
            woken = true;
        }
        if (monitor && fds[2].revents) {
            // Each received device is a reference owned here and must be released.
            while (udev_device* device = ::udev_monitor_receive_device(monitor.get())) {
                ::udev_device_unref(device);
            }
            woken = true;
        }
        // A mount change is signalled by these flags alone; nothing has to be read from the file.
        if (fds[3].revents & (POLLPRI | POLLERR)) {
            woken = true;
        }
        return woken;
    }

    void run()
    {
        // drain() relies on this order of slots. poll skips a negative descriptor, so a missing
        // monitor never wakes the thread.
        pollfd fds[4] = {{stop.get(), POLLIN, 0},
                         {inotify.get(), POLLIN, 0},
                         {monitor ? ::udev_monitor_get_fd(monitor.get()) : -1, POLLIN, 0},
                         {mountTable.get(), POLLPRI, 0}};
        for (;;) {
            if (::poll(fds, 4, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents) {
                return;
            }
            if (!drain(fds)) {
                continue;
            }
            // Let a burst end, within limits.
            for (int waited = 0; waited < burstLimitMilliseconds; waited += settleMilliseconds) {
                for (pollfd& f : fds) {
                    f.revents = 0;
                }
                // Fifty quiet milliseconds end the burst: changes at 0, 30 and 60 ms lead to one
                // listing at about 110 ms. At most 20 rounds run, so steady changes cannot put the
                // listing off forever.
                if (::poll(fds, 4, settleMilliseconds) <= 0) {
                    break;
                }
                // A stop during a burst leaves at once, with the pending changes unannounced.
                if (fds[0].revents) {
                    return;
                }
                drain(fds);
            }
            // Renewed before listing, since the burst may have created folders; whatever appears
            // in them later wakes the thread again.
            watchFolders();
            std::vector<Disk> now = disks();
            for (const DeviceEvent& event : diskChanges(listed, now)) {
                // Listeners run on this thread, so none of them may destroy the source: its
                // destructor would join the thread it runs on.
                source.announce(event);
            }
            listed = std::move(now);
        }
    }

    DiskEventSource& source;
    std::string stateRoot;
    struct UdevUnref {
        void operator()(udev* made) const { ::udev_unref(made); }
        void operator()(udev_monitor* made) const { ::udev_monitor_unref(made); }
    };
    platform::UniqueFd stop;
    platform::UniqueFd inotify;
    platform::UniqueFd mountTable;
    std::unique_ptr<udev, UdevUnref> context;
    std::unique_ptr<udev_monitor, UdevUnref> monitor; // goes before its context
    // Filled by the constructor before the thread starts and touched only by the thread
    // afterwards, so it needs no lock.
    std::vector<Disk> listed;
    std::thread thread;
};

DiskEventSource::DiskEventSource() : m_watcher(std::make_unique<Watcher>(*this)) {}

// Defined here, where Watcher is a complete type; destroying it stops and joins the thread.
DiskEventSource::~DiskEventSource() = default;

bool DiskEventSource::monitorsUdev() const
{
    return m_watcher->monitorsUdev();
}

} // namespace platform::devices
