// Disk events (devices/DiskEvents.h): what two listings of the disks announce, as a table, and
// a source watching a disk tree.
#include "devices/DiskEvents.h"

#include "DiskTree.h"
#include "testing/OpenDescriptors.h"
#include "testing/TempFolder.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

namespace DiskEventsTest_test {

using namespace platform::devices;
using DevicesTest::DiskTree;

// An event as text: "arrival /dev/sdb", "custom media-arrival /dev/sdb", "volume /dev/sdb1".
std::string text(const DeviceEvent& e)
{
    std::string node = platform::toUtf8(e.node);
    if (e.kind == DeviceKind::volume) {
        return "volume " + node;
    }
    if (e.change == DeviceChange::arrival) {
        return "arrival " + node;
    }
    if (e.change == DeviceChange::removal) {
        return "removal " + node;
    }
    const char* name = e.customEvent == GUID_IO_MEDIA_ARRIVAL        ? "media-arrival"
                       : e.customEvent == GUID_IO_MEDIA_REMOVAL      ? "media-removal"
                       : e.customEvent == GUID_IO_VOLUME_MOUNT       ? "volume-mount"
                       : e.customEvent == GUID_IO_DISK_LAYOUT_CHANGE ? "layout-change"
                                                                     : "other";
    return std::string("custom ") + name + " " + node;
}

std::vector<std::string> texts(const std::vector<DeviceEvent>& events)
{
    std::vector<std::string> out;
    for (const DeviceEvent& e : events) {
        EXPECT_TRUE(e.kind == DeviceKind::volume || e.interfaceClass == GUID_DEVINTERFACE_DISK);
        out.push_back(text(e));
    }
    return out;
}

Disk disk(const std::string& name, uint32_t minor, int64_t size, std::vector<std::string> parts = {},
          std::vector<std::vector<std::string>> mounts = {})
{
    Disk d;
    d.name = name;
    d.node = "/dev/" + name;
    d.size = size;
    d.deviceNumber = diskNumber(8, minor);
    for (size_t i = 0; i < parts.size(); ++i) {
        DiskPartition p;
        p.name = parts[i];
        p.node = "/dev/" + parts[i];
        p.number = uint32_t(i + 1);
        if (i < mounts.size()) {
            p.use.mountPoints = mounts[i];
        }
        d.partitions.push_back(p);
    }
    return d;
}

TEST(DiskEvents, TwoListingsAsEvents)
{
    Disk exchanged = disk("sdb", 16, 100);
    exchanged.diskSequence = "7";
    Disk exchangedAfter = exchanged;
    exchangedAfter.diskSequence = "8";
    Disk unknownSequence = exchanged;
    unknownSequence.diskSequence.clear();
    Disk unreadable = disk("sdb", 16, 100);
    unreadable.readable = false;
    struct Case {
        const char* name;
        std::vector<Disk> before;
        std::vector<Disk> after;
        std::vector<std::string> events;
    } cases[] = {
        {"nothing changed", {disk("sda", 0, 100, {"sda1"}, {{"/"}})}, {disk("sda", 0, 100, {"sda1"}, {{"/"}})}, {}},
        {"a disk comes, with a mounted partition",
         {},
         {disk("sdb", 16, 100, {"sdb1", "sdb2"}, {{"/media/a"}})},
         {"arrival /dev/sdb", "volume /dev/sdb1"}},
        {"a disk goes", {disk("sdb", 16, 100, {"sdb1"}, {{"/media/a"}})}, {}, {"removal /dev/sdb"}},
        {"another disk under the same name",
         {disk("sdb", 16, 100)},
         {disk("sdb", 32, 100)},
         {"removal /dev/sdb", "arrival /dev/sdb"}},
        {"a medium put in", {disk("sdb", 16, 0)}, {disk("sdb", 16, 100)}, {"custom media-arrival /dev/sdb"}},
        {"a medium taken out",
         {disk("sdb", 16, 100, {"sdb1"})},
         {disk("sdb", 16, 0)},
         {"custom media-removal /dev/sdb", "custom layout-change /dev/sdb"}},
        {"a medium exchanged",
         {exchanged},
         {exchangedAfter},
         {"custom media-removal /dev/sdb", "custom media-arrival /dev/sdb"}},
        {"a sequence that cannot be read tells nothing", {exchanged}, {unknownSequence}, {}},
        {"an entry that cannot be read has no medium",
         {disk("sdb", 16, 100)},
         {unreadable},
         {"custom media-removal /dev/sdb"}},
        {"a partition added",
         {disk("sdb", 16, 100, {"sdb1"})},
         {disk("sdb", 16, 100, {"sdb1", "sdb2"})},
         {"custom layout-change /dev/sdb"}},
        {"a partition removed",
         {disk("sdb", 16, 100, {"sdb1", "sdb2"})},
         {disk("sdb", 16, 100, {"sdb1"})},
         {"custom layout-change /dev/sdb"}},
        {"a partition mounted",
         {disk("sdb", 16, 100, {"sdb1", "sdb2"})},
         {disk("sdb", 16, 100, {"sdb1", "sdb2"}, {{}, {"/mnt/x"}})},
         {"volume /dev/sdb2", "custom volume-mount /dev/sdb"}},
        {"a second place for a mounted partition",
         {disk("sdb", 16, 100, {"sdb1"}, {{"/a"}})},
         {disk("sdb", 16, 100, {"sdb1"}, {{"/a", "/b"}})},
         {"volume /dev/sdb1", "custom volume-mount /dev/sdb"}},
        {"an unmount announces nothing",
         {disk("sdb", 16, 100, {"sdb1"}, {{"/a"}})},
         {disk("sdb", 16, 100, {"sdb1"})},
         {}},
        {"two partitions mounted at once: one volume-mount for the disk",
         {disk("sdb", 16, 100, {"sdb1", "sdb2"})},
         {disk("sdb", 16, 100, {"sdb1", "sdb2"}, {{"/a"}, {"/b"}})},
         {"volume /dev/sdb1", "volume /dev/sdb2", "custom volume-mount /dev/sdb"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(diskChanges(c.before, c.after)), c.events) << c.name;
    }
}

// Collects what the sources announce, and waits for it.
class Collector final : public DeviceListener {
public:
    Collector() { subscribe(this); }
    ~Collector() { unsubscribe(this); }

    void deviceChanged(const DeviceEvent& event) override
    {
        std::lock_guard guard(lock);
        events.push_back(text(event));
        changed.notify_all();
    }

    // Waits (at most 20 s) until count events arrived, then answers them all and forgets them.
    std::vector<std::string> take(size_t count)
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return events.size() >= count; });
        return std::exchange(events, {});
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
};

TEST(DiskEvents, ASourceWatchesTheDiskTree)
{
    ZelkTest::StateRoot state;
    DiskTree tree(state.path() + "/disks");
    tree.setMountInfo("");
    std::filesystem::create_directories(tree.at("dev"));
    Collector collector;
    DiskEventSource source;
    const std::string dev = std::filesystem::canonical(tree.at("dev")).string();

    // A disk folder made: the interface's arrival.
    tree.addDisk({"sdb", "pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "8:16", 0, 512, true, false, "A",
                  "Reader", "", "", ""});
    EXPECT_EQ(collector.take(1), std::vector<std::string>{"arrival " + dev + "/sdb"});
    // A medium put in, with a partition on it.
    tree.setSectors("sdb", 4096);
    EXPECT_EQ(collector.take(1), std::vector<std::string>{"custom media-arrival " + dev + "/sdb"});
    tree.addPartition("sdb", "sdb1", 1, "8:17", 2048);
    EXPECT_EQ(collector.take(1), std::vector<std::string>{"custom layout-change " + dev + "/sdb"});
    // Mounted.
    tree.setMountInfo("40 27 8:17 / /media/card rw - vfat /dev/sdb1 rw\n");
    EXPECT_EQ(collector.take(2),
              (std::vector<std::string>{"volume " + dev + "/sdb1", "custom volume-mount " + dev + "/sdb"}));
    // The medium taken out.
    tree.setMountInfo("");
    tree.removePartition("sdb", "sdb1");
    tree.setSectors("sdb", 0);
    // (three files change: the events may come from one listing or from several)
    std::vector<std::string> got = collector.take(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"custom layout-change " + dev + "/sdb",
                                             "custom media-removal " + dev + "/sdb"}));
    // The disk folder removed.
    tree.removeDisk("sdb");
    EXPECT_EQ(collector.take(1), std::vector<std::string>{"removal " + dev + "/sdb"});
}

TEST(DiskEvents, ATreeMadeLaterServesFromThen)
{
    ZelkTest::StateRoot state;
    Collector collector;
    DiskEventSource source;
    // Events of the real machine may come meanwhile; only the tree's disk is looked for.
    DiskTree tree(state.path() + "/disks");
    tree.addDisk({"sdq", "pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "65:0", 2048, 512, true, false, "A",
                  "B", "", "", ""});
    const std::string arrival = "arrival " + std::filesystem::canonical(tree.at("dev")).string() + "/sdq";
    // As the tree takes over, every disk of the machine leaves the listing, each an event of its
    // own: they are taken for as long as they come (at most 20 s), however many disks there are.
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen && std::chrono::steady_clock::now() < end) {
        for (const std::string& e : collector.take(1)) {
            seen = seen || e == arrival;
        }
    }
    EXPECT_TRUE(seen);
}

// A source that cannot start (here its state root cannot be made, under a regular file) throws
// and leaves nothing open of what it had made by then.
TEST(DiskEvents, ASourceThatCannotStartLeavesNoDescriptorOpen)
{
    ZelkTest::StateRoot state;
    const std::string file = state.path() + "/file";
    std::ofstream(file) << "not a folder";
    platform::setStateRoot(file + "/root");
    const std::set<int> before = ZelkTest::openDescriptors();
    EXPECT_THROW(DiskEventSource(), std::exception);
    EXPECT_EQ(ZelkTest::openDescriptors(), before);
}

} // namespace DiskEventsTest_test
