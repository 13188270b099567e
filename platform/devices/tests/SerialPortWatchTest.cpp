// The watches of the serial ports (devices/SerialPortWatch.h): the presence they keep, the
// directory watch on a real folder through inotify, the udev watch's translation of recorded
// events, and the choice between them.
#include "devices/SerialPortWatch.h"

#include "devices/SerialPortNames.h"

#include "SerialTestSupport.h"
#include "testing/TempFolder.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace SerialPortWatchTest_test {

using namespace platform::devices;
using DevicesTest::Pty;

// An event as the tests compare it: "arrival COM9 /dev/pts/3".
std::string describe(const DeviceEvent& event)
{
    std::string text = event.change == DeviceChange::arrival ? "arrival " : "removal ";
    text += platform::toUtf8(event.portName) + " " + platform::toUtf8(event.node);
    EXPECT_EQ(event.kind, DeviceKind::serialPort);
    EXPECT_EQ(event.interfaceClass, GUID_DEVINTERFACE_COMPORT);
    return text;
}

std::vector<std::string> describe(const std::vector<DeviceEvent>& events)
{
    std::vector<std::string> texts;
    for (const DeviceEvent& event : events) {
        texts.push_back(describe(event));
    }
    return texts;
}

std::vector<std::string> describe(const std::optional<DeviceEvent>& event)
{
    return event ? std::vector<std::string>{describe(*event)} : std::vector<std::string>{};
}

SerialPort port(const char16_t* name, const char* path)
{
    return SerialPort{name, path, u"", false, false};
}

TEST(SerialPortPresence, ArrivalsRemovalsAndResynchronisation)
{
    SerialPortPresence presence({port(u"COM3", "/dev/pts/3"), port(u"COM12", "/dev/pts/12")});
    EXPECT_EQ(describe(presence.removedByName(u"com3")), std::vector<std::string>{}); // names compare exactly

    // A new port; a known one again (announced again); the name on another device.
    EXPECT_EQ(describe(presence.arrived(port(u"COM9", "/dev/pts/9"))),
              std::vector<std::string>{"arrival COM9 /dev/pts/9"});
    EXPECT_EQ(describe(presence.arrived(port(u"COM9", "/dev/pts/9"))),
              std::vector<std::string>{"arrival COM9 /dev/pts/9"});
    EXPECT_EQ(describe(presence.arrived(port(u"COM9", "/dev/pts/4"))),
              (std::vector<std::string>{"removal COM9 /dev/pts/9", "arrival COM9 /dev/pts/4"}));

    // Removals by name and by node; a second removal finds nothing.
    EXPECT_EQ(describe(presence.removedByName(u"COM9")), std::vector<std::string>{"removal COM9 /dev/pts/4"});
    EXPECT_EQ(describe(presence.removedByName(u"COM9")), std::vector<std::string>{});
    EXPECT_EQ(describe(presence.removedByNode("/dev/pts/12")), std::vector<std::string>{"removal COM12 /dev/pts/12"});
    EXPECT_EQ(describe(presence.removedByNode("/dev/pts/12")), std::vector<std::string>{});

    // After lost changes: COM3 went to another device, COM5 and COM4 came (arrivals in listed order).
    presence.arrived(port(u"COM10", "/dev/pts/10"));
    EXPECT_EQ(describe(presence.resynchronise({port(u"COM4", "/dev/pts/40"), port(u"COM10", "/dev/pts/10"),
                                               port(u"COM3", "/dev/pts/30"), port(u"COM5", "/dev/pts/5")})),
              (std::vector<std::string>{"removal COM3 /dev/pts/3", "arrival COM4 /dev/pts/40",
                                        "arrival COM3 /dev/pts/30", "arrival COM5 /dev/pts/5"}));
    // The folder went: every port, in the order of the numbers.
    EXPECT_EQ(describe(presence.removedAll()),
              (std::vector<std::string>{"removal COM3 /dev/pts/30", "removal COM4 /dev/pts/40",
                                        "removal COM5 /dev/pts/5", "removal COM10 /dev/pts/10"}));
    EXPECT_EQ(describe(presence.removedAll()), std::vector<std::string>{});
}

TEST(SerialPortWatch, DirectoryEntriesAsATable)
{
    const std::vector<SerialPort> listed{port(u"COM9", "/dev/pts/9")}; // after the change
    struct Row {
        const char* name;
        const char* entry;
        bool entered;
        const char16_t* before; // a port before the change, or none
        std::vector<std::string> events;
        const char* beforePath = "/dev/pts/7"; // the device of that port
    };
    const std::vector<Row> rows = {
        {"a new link", "COM9", true, nullptr, {"arrival COM9 /dev/pts/9"}},
        {"a link replacing another device's",
         "COM9",
         true,
         u"COM9",
         {"removal COM9 /dev/pts/7", "arrival COM9 /dev/pts/9"}},
        {"a link to the device announced already (made between the watch and its listing)",
         "COM9",
         true,
         u"COM9",
         {},
         "/dev/pts/9"},
        {"a link to no tty", "COM4", true, nullptr, {}},
        {"a link to no tty replacing a port", "COM4", true, u"COM4", {"removal COM4 /dev/pts/7"}},
        {"a removed link", "COM9", false, u"COM9", {"removal COM9 /dev/pts/7"}},
        {"a removed link never announced", "COM9", false, nullptr, {}},
        {"a name in small letters", "com9", true, nullptr, {}},
        {"a description file", "COM9.device", true, nullptr, {}},
        {"a number with a leading zero", "COM09", true, nullptr, {}},
        {"another name", "ttyUSB0", false, u"COM9", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SerialPortPresence presence;
        if (row.before) {
            presence.arrived(port(row.before, row.beforePath));
        }
        EXPECT_EQ(describe(directoryEntryChange(presence, row.entry, row.entered, listed)), row.events);
    }
}

// A tty of a USB device as udev records it.
UdevTtyRecord usbRecord(const std::string& sysname, const std::string& serial)
{
    UdevTtyRecord r;
    r.sysname = sysname;
    r.devnode = "/dev/" + sysname;
    r.hasParent = true;
    r.onUsb = true;
    r.usbDevpath = "/devices/pci0000:00/usb1/1-" + serial;
    r.parentDevpath = r.usbDevpath + ":1.0";
    r.idVendor = "1a2b";
    r.idProduct = "3c4d";
    r.serial = serial;
    r.interfaceNumber = "00";
    r.properties = {{"ID_VENDOR_ENC", "Brevanta"}, {"ID_MODEL_ENC", "USB\\x20Diag\\x20Port"}};
    return r;
}

TEST(SerialPortWatch, RecordedUdevEventsBecomeArrivalsAndRemovals)
{
    ZelkTest::StateRoot root; // the COM names the records get
    const UdevTtyRecord phone = usbRecord("ttyUSB0", "A1");
    const UdevTtyRecord modem = usbRecord("ttyUSB1", "B2");
    UdevTtyRecord placeholder;
    placeholder.sysname = "ttyS3";
    placeholder.devnode = "/dev/ttyS3";
    placeholder.hasParent = true;
    placeholder.parentDevpath = "/devices/platform/serial8250";
    placeholder.uartType = "0";

    // The machine starts with the modem; each event comes with the ttys udev has after it.
    SerialPortPresence presence(serialPortsFromRecords({modem}));
    const std::u16string modemName = serialPortsFromRecords({modem}).at(0).comName;
    struct Step {
        const char* name;
        const char* action;
        std::string devnode;
        std::vector<UdevTtyRecord> after;
    };
    const std::vector<Step> steps = {
        {"the phone is plugged in", "add", phone.devnode, {modem, phone}},
        {"udev runs its rules again", "change", phone.devnode, {modem, phone}},
        {"a placeholder port is added", "add", placeholder.devnode, {modem, phone, placeholder}},
        {"a tty without a node", "add", "", {modem, phone}},
        {"the phone is added again (a trigger)", "add", phone.devnode, {modem, phone}},
        {"the phone is unplugged", "remove", phone.devnode, {modem}},
        {"a tty never announced goes", "remove", "/dev/ttyUSB9", {modem}},
        {"the modem goes", "remove", modem.devnode, {}},
    };
    std::vector<std::string> got;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const std::string& event :
             describe(udevTtyChange(presence, step.action, step.devnode, serialPortsFromRecords(step.after)))) {
            got.push_back(std::string(step.name) + ": " + event);
        }
    }
    const std::u16string phoneName = serialPortsFromRecords({modem, phone}).at(1).comName;
    ASSERT_NE(phoneName, modemName);
    const std::string phoneText = platform::toUtf8(phoneName);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "the phone is plugged in: arrival " + phoneText + " /dev/ttyUSB0",
                       "the phone is added again (a trigger): arrival " + phoneText + " /dev/ttyUSB0",
                       "the phone is unplugged: removal " + phoneText + " /dev/ttyUSB0",
                       "the modem goes: removal " + platform::toUtf8(modemName) + " /dev/ttyUSB1",
                   }));
}

// Collects the events of the sources while it lives; waits for them with a generous limit. The
// tests' ports are pseudo-terminals: those of the machine itself, which a watch handing over to
// udev announces, are left out.
class Collected final : public DeviceListener {
public:
    Collected() { subscribe(this); }
    ~Collected() { unsubscribe(this); }
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;

    void deviceChanged(const DeviceEvent& event) override
    {
        if (platform::toUtf8(event.node).rfind("/dev/pts/", 0) != 0) {
            return;
        }
        std::lock_guard guard(m_lock);
        m_events.push_back(describe(event));
        m_changed.notify_all();
    }

    // The first `count` events (fewer after the limit), taken away.
    std::vector<std::string> take(size_t count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_events.size() >= count; });
        std::vector<std::string> taken(m_events.begin(), m_events.begin() + std::min(count, m_events.size()));
        m_events.erase(m_events.begin(), m_events.begin() + taken.size());
        return taken;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events; // guarded by m_lock
};

TEST(SerialPortWatch, TheDirectoryWatchFollowsItsFolderAsATable)
{
    struct Row {
        const char* name;
        // Changes the folder; the sentinel link COM99 follows it, so that a row expecting
        // nothing sees COM99 first.
        std::function<void(const std::string& folder, const std::string& tty)> change;
        std::vector<std::string> events; // "<change> <name>", the node being the tty
        bool linkBefore;                 // COM9 to the tty when the watch starts
    };
    const auto link = [](const std::string& target, const std::string& path) {
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    };
    const std::vector<Row> rows = {
        {"a link made by symlink",
         [&](const std::string& f, const std::string& tty) { link(tty, f + "/COM9"); },
         {"arrival COM9"},
         false},
        {"a link renamed in",
         [&](const std::string& f, const std::string& tty) {
             link(tty, f + "/incoming");
             ASSERT_EQ(std::rename((f + "/incoming").c_str(), (f + "/COM9").c_str()), 0);
         },
         {"arrival COM9"},
         false},
        {"a link removed",
         [](const std::string& f, const std::string&) { ::unlink((f + "/COM9").c_str()); },
         {"removal COM9"},
         true},
        {"a link renamed out",
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(std::rename((f + "/COM9").c_str(), (f + "/COM9.old").c_str()), 0);
         },
         {"removal COM9"},
         true},
        {"names that are not COMn",
         [&](const std::string& f, const std::string& tty) {
             link(tty, f + "/com9");
             link(tty, f + "/COM09");
             link(tty, f + "/ttyUSB0");
             std::FILE* file = std::fopen((f + "/COM9.device").c_str(), "w");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         {},
         false},
        {"a dangling link",
         [&](const std::string& f, const std::string&) { link("/dev/none-here", f + "/COM9"); },
         {},
         false},
        {"a link to a regular file",
         [&](const std::string& f, const std::string&) { link(f + "/COM9.device", f + "/COM9"); },
         {},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZelkTest::TempFolder folder;
        folder.write("COM9.device", "description=Brevanta USB Diag Port\n");
        Pty pty;
        Pty sentinel;
        if (row.linkBefore) {
            link(pty.slavePath(), folder.native("COM9"));
        }
        Collected collected;
        {
            std::unique_ptr<SerialPortWatch> watch = watchSerialDirectory(folder.native());
            row.change(folder.native(), pty.slavePath());
            link(sentinel.slavePath(), folder.native("COM99"));
            std::vector<std::string> expected;
            for (const std::string& event : row.events) {
                expected.push_back(event + " " + pty.slavePath());
            }
            expected.push_back("arrival COM99 " + sentinel.slavePath());
            EXPECT_EQ(collected.take(expected.size()), expected);
        }
        // Stopped: a change now reaches nobody.
        ::unlink(folder.native("COM99").c_str());
        link(sentinel.slavePath(), folder.native("COM98"));
        std::unique_ptr<SerialPortWatch> next = watchSerialDirectory(folder.native());
        link(sentinel.slavePath(), folder.native("COM97"));
        EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM97 " + sentinel.slavePath()});
    }
}

TEST(SerialPortWatch, TheFolderGoingRemovesItsPortsAndAMissingFolderIsRefused)
{
    ZelkTest::TempFolder parent;
    const std::string folder = parent.native("serial");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    Pty pty;
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), (folder + "/COM3").c_str()), 0);
    Collected collected;
    std::unique_ptr<SerialPortWatch> watch = watchSerialDirectory(folder);
    ASSERT_EQ(std::rename(folder.c_str(), parent.native("elsewhere").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"removal COM3 " + pty.slavePath()});

    try {
        watchSerialDirectory(folder);
        ADD_FAILURE() << "a missing folder was watched";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(SerialPortWatch, TheWatchOfTheRootIsTheDirectoryWatchWhenItsFolderServes)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(::mkdir((root.path() + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(serialDirectory().c_str(), 0755), 0);
    Collected collected;
    std::unique_ptr<SerialPortWatch> watch = watchSerialPorts();
    Pty pty;
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), (serialDirectory() + "/COM6").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM6 " + pty.slavePath()});
}

// The watch of the root follows the directory source's folder wherever it is on its way: made
// after the watch started (its parent too), with a link in it already when it comes, gone and
// made again. Each step waits for the arrival of a port linked after it, so a step that the
// watch missed shows as that arrival missing.
TEST(SerialPortWatch, TheWatchOfTheRootFollowsItsFolderComingAndGoing)
{
    ZelkTest::StateRoot root;
    const std::string folder = serialDirectory();
    Collected collected;
    std::unique_ptr<SerialPortWatch> watch = watchSerialPorts();
    Pty first;
    Pty second;

    // Neither dev nor dev/serial is there yet.
    ASSERT_EQ(::mkdir((root.path() + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(first.slavePath().c_str(), (folder + "/COM6").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM6 " + first.slavePath()});

    // The folder goes with its port, and comes back whole, a link in it before it is in place.
    ASSERT_EQ(std::rename(folder.c_str(), (root.path() + "/dev/old").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"removal COM6 " + first.slavePath()});
    const std::string staged = root.path() + "/staged";
    ASSERT_EQ(::mkdir(staged.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(second.slavePath().c_str(), (staged + "/COM7").c_str()), 0);
    ASSERT_EQ(std::rename(staged.c_str(), folder.c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM7 " + second.slavePath()});
    ASSERT_EQ(::symlink(first.slavePath().c_str(), (folder + "/COM8").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM8 " + first.slavePath()});

    // The whole way goes and comes again.
    std::filesystem::remove_all(root.path() + "/dev");
    EXPECT_EQ(collected.take(2),
              (std::vector<std::string>{"removal COM7 " + second.slavePath(), "removal COM8 " + first.slavePath()}));
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::symlink(second.slavePath().c_str(), (folder + "/COM9").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM9 " + second.slavePath()});

    // Stopped: the ports it knew are handed back as removals, and nothing more is announced.
    EXPECT_EQ(describe(watch->stop()), std::vector<std::string>{"removal COM9 " + second.slavePath()});
    ::unlink((folder + "/COM9").c_str());
    ASSERT_EQ(::symlink(first.slavePath().c_str(), (folder + "/COM5").c_str()), 0);
    std::unique_ptr<SerialPortWatch> next = watchSerialDirectory(folder);
    ASSERT_EQ(::symlink(first.slavePath().c_str(), (folder + "/COM4").c_str()), 0);
    EXPECT_EQ(collected.take(1), std::vector<std::string>{"arrival COM4 " + first.slavePath()});
}

} // namespace SerialPortWatchTest_test
