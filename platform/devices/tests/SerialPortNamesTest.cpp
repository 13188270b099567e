// The udev source (devices/SerialPortNames.h): recorded ttys translated into ports, the COM-name
// rule across enumerations, restarts and processes, and this machine's own ttys.
#include "devices/SerialPortNames.h"

#include "SerialTestSupport.h"
#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace SerialPortNamesTest_test {

using namespace platform::devices;
using DevicesTest::expectPorts;

// A USB device's tty, as the udev source records it.
UdevTtyRecord usbTty(const std::string& sysname, const std::string& usbPath, const std::string& serial,
                     const std::string& interfaceNumber)
{
    UdevTtyRecord r;
    r.sysname = sysname;
    r.devnode = "/dev/" + sysname;
    r.hasParent = true;
    r.parentDevpath = usbPath + ":1." + interfaceNumber;
    r.onUsb = true;
    r.usbDevpath = usbPath;
    r.idVendor = "1a2b";
    r.idProduct = "3c4d";
    r.serial = serial;
    r.interfaceNumber = interfaceNumber;
    r.properties = {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "1a2b"}, {"ID_MODEL_ID", "3c4d"}};
    return r;
}

// A phone with three interfaces: diagnostics, a modem and one without a string of its own.
std::vector<UdevTtyRecord> compositePhone(const std::string& serial = "8F2C01")
{
    std::vector<UdevTtyRecord> phone;
    const char* names[] = {"USB Diag Port", "Brevanta NMEA Port", ""};
    for (int i = 0; i < 3; ++i) {
        UdevTtyRecord r =
            usbTty("ttyUSB" + std::to_string(i), "/devices/pci0000:00/usb1/1-2", serial, "0" + std::to_string(i));
        r.portNumber = "0";
        r.interfaceName = names[i];
        r.properties["ID_VENDOR_ENC"] = "Brevanta";
        r.properties["ID_MODEL_ENC"] = "Brevanta\\x20Handset\\x20X2";
        r.manufacturer = "ignored: the property wins";
        phone.push_back(r);
    }
    return phone;
}

// A modem whose device has no manufacturer string (udev puts the id in its place) and no serial.
UdevTtyRecord acmModem()
{
    UdevTtyRecord r = usbTty("ttyACM0", "/devices/pci0000:00/usb1/1-4", "", "00");
    r.properties["ID_VENDOR_ENC"] = "1a2b";
    r.properties["ID_VENDOR_FROM_DATABASE"] = "Example Modems Ltd.";
    r.properties["ID_MODEL_ENC"] = "V.92\\x20\\x20Data\\x2fFax\\x20";
    r.properties["ID_MODEL_FROM_DATABASE"] = "not used: the string is there";
    return r;
}

UdevTtyRecord uart(const std::string& sysname, const std::string& type, const std::string& parent)
{
    UdevTtyRecord r;
    r.sysname = sysname;
    r.devnode = "/dev/" + sysname;
    r.hasParent = true;
    r.parentDevpath = parent;
    r.uartType = type;
    return r;
}

TEST(SerialPortNames, RecordedTtysTranslateIntoPorts)
{
    ZelkTest::StateRoot root;
    std::vector<UdevTtyRecord> records = compositePhone();
    records.push_back(acmModem());
    // The 8250 driver's placeholders (no UART found) are left out; a real UART stays.
    records.push_back(uart("ttyS1", "0", "/devices/platform/serial8250"));
    records.push_back(uart("ttyS0", "4", "/devices/pnp0/00:00/00:00:0/00:00:0.0"));
    // No parent (a virtual terminal), no device node: no port.
    UdevTtyRecord terminal = uart("tty1", "", "");
    terminal.hasParent = false;
    records.push_back(terminal);
    UdevTtyRecord noNode = uart("ttyS2", "4", "/devices/pnp0/00:01");
    noNode.devnode.clear();
    records.push_back(noNode);
    // Without udev's database: the sysfs strings; an encoded non-ASCII vendor decodes from UTF-8.
    UdevTtyRecord bare = usbTty("ttyUSB7", "/devices/pci0000:00/usb2/2-1", "", "00");
    bare.properties.clear();
    bare.manufacturer = " Gr\xc3\xbcn Devices ";
    bare.product = "Gr\xc3\xbcn Devices Cable";
    records.push_back(bare);
    UdevTtyRecord encoded = usbTty("ttyUSB8", "/devices/pci0000:00/usb2/2-2", "", "00");
    encoded.properties["ID_VENDOR_ENC"] = "Br\\xc3\\xa9vanta\\x";
    encoded.properties["ID_MODEL_ENC"] = "Cable\\x5c";
    records.push_back(encoded);
    // A PCI card known only to the hardware database.
    UdevTtyRecord pci = uart("ttyS4", "4", "/devices/pci0000:00/0000:00:16.3");
    pci.properties = {{"ID_VENDOR_FROM_DATABASE", "Example Corp."}, {"ID_MODEL_FROM_DATABASE", "Serial Card"}};
    records.push_back(pci);

    expectPorts(serialPortsFromRecords(records),
                {
                    {u"COM1", "/dev/ttyUSB0", u"Brevanta USB Diag Port", true, true},
                    {u"COM2", "/dev/ttyUSB1", u"Brevanta NMEA Port", true, true},
                    {u"COM3", "/dev/ttyUSB2", u"Brevanta Handset X2", true, true},
                    {u"COM4", "/dev/ttyACM0", u"Example Modems Ltd. V.92  Data/Fax", true, true},
                    {u"COM5", "/dev/ttyS0", u"ttyS0", false, false},
                    {u"COM6", "/dev/ttyUSB7", u"Gr\u00fcn Devices Cable", true, true},
                    {u"COM7", "/dev/ttyUSB8", u"Br\u00e9vanta\\x Cable\\", true, true},
                    {u"COM8", "/dev/ttyS4", u"Example Corp. Serial Card", false, false},
                });
}

// The COM names of the records, by device node.
std::map<std::string, std::u16string> namesOf(const std::vector<UdevTtyRecord>& records)
{
    std::map<std::string, std::u16string> names;
    for (const SerialPort& port : serialPortsFromRecords(records)) {
        names[port.devicePath] = port.comName;
    }
    return names;
}

TEST(SerialPortNames, ADeviceKeepsItsNameAndNoNameIsGivenTwice)
{
    ZelkTest::StateRoot root;
    std::vector<UdevTtyRecord> phone = compositePhone();
    std::vector<UdevTtyRecord> modem{acmModem()};
    EXPECT_EQ(namesOf(phone), (std::map<std::string, std::u16string>{
                                  {"/dev/ttyUSB0", u"COM1"}, {"/dev/ttyUSB1", u"COM2"}, {"/dev/ttyUSB2", u"COM3"}}));
    EXPECT_EQ(namesOf(modem)["/dev/ttyACM0"], u"COM4");

    // Replugged elsewhere with other tty names, the phone keeps its names by its serial number;
    // listed in another order, nothing changes either.
    std::vector<UdevTtyRecord> replugged = compositePhone();
    for (size_t i = 0; i < replugged.size(); ++i) {
        replugged[i].sysname = "ttyUSB" + std::to_string(5 + i);
        replugged[i].devnode = "/dev/" + replugged[i].sysname;
        replugged[i].usbDevpath = "/devices/pci0000:00/usb3/3-1";
    }
    std::swap(replugged[0], replugged[2]);
    EXPECT_EQ(namesOf(replugged),
              (std::map<std::string, std::u16string>{
                  {"/dev/ttyUSB5", u"COM1"}, {"/dev/ttyUSB6", u"COM2"}, {"/dev/ttyUSB7", u"COM3"}}));

    // A device without a serial number is known by where it is plugged in.
    std::vector<UdevTtyRecord> moved{acmModem()};
    moved[0].usbDevpath = "/devices/pci0000:00/usb1/1-5";
    EXPECT_EQ(namesOf(moved)["/dev/ttyACM0"], u"COM5");

    // A second phone with the same serial number (clones share them) gets names of its own, and
    // keeps them.
    std::vector<UdevTtyRecord> both = compositePhone();
    std::vector<UdevTtyRecord> clone = compositePhone();
    for (size_t i = 0; i < clone.size(); ++i) {
        clone[i].devnode = "/dev/ttyUSB" + std::to_string(10 + i);
        clone[i].usbDevpath = "/devices/pci0000:00/usb1/1-7";
        both.push_back(clone[i]);
    }
    std::map<std::string, std::u16string> expected{{"/dev/ttyUSB0", u"COM1"},  {"/dev/ttyUSB1", u"COM2"},
                                                   {"/dev/ttyUSB2", u"COM3"},  {"/dev/ttyUSB10", u"COM6"},
                                                   {"/dev/ttyUSB11", u"COM7"}, {"/dev/ttyUSB12", u"COM8"}};
    EXPECT_EQ(namesOf(both), expected);
    EXPECT_EQ(namesOf(both), expected);
}

// Plays a process that asks for the number of one identity and reports it as a byte.
const ZelkTest::ChildRole numberRole("com-number", [](const std::string& identity) {
    ZelkTest::toParent(static_cast<char>(comNumbersFor({identity}).at(0)));
    return 0;
});

TEST(SerialPortNames, NamesOutliveTheProcess)
{
    ZelkTest::StateRoot root;
    EXPECT_EQ(comNumbersFor({"usb:1:2:A:00", "usb:1:2:B:00"}), (std::vector<int32_t>{1, 2}));
    {
        ZelkTest::Child restarted("com-number", "usb:1:2:B:00");
        EXPECT_EQ(restarted.receive(), 2);
        EXPECT_EQ(restarted.finish(), 0u);
    }
    ZelkTest::Child another("com-number", "usb:1:2:C:00");
    EXPECT_EQ(another.receive(), 3);
    EXPECT_EQ(another.finish(), 0u);
    EXPECT_EQ(comNumbersFor({"usb:1:2:C:00", "usb:1:2:A:00"}), (std::vector<int32_t>{3, 1}));
}

// Plays a process that names 25 devices of its own, one enumeration each, once told to start.
const ZelkTest::ChildRole namingRole("com-naming", [](const std::string& prefix) {
    ZelkTest::fromParent();
    for (int i = 0; i < 25; ++i) {
        if (comNumbersFor({prefix + std::to_string(i)}).at(0) <= 0) {
            return 1;
        }
    }
    return 0;
});

TEST(SerialPortNames, ProcessesNamingAtOnceNeverShareANumber)
{
    ZelkTest::StateRoot root;
    const int processes = 4;
    std::vector<std::unique_ptr<ZelkTest::Child>> children;
    for (int k = 0; k < processes; ++k) {
        children.push_back(std::make_unique<ZelkTest::Child>("com-naming", "device" + std::to_string(k) + ":"));
    }
    for (auto& child : children) {
        child->send('g');
    }
    for (auto& child : children) {
        EXPECT_EQ(child->finish(), 0u);
    }
    // Every device given a number is in the store (no process wrote over another's), and the
    // numbers are 1 to 100, each once.
    std::ifstream store(root.path() + "/devices/com-names");
    std::set<std::string> identities;
    std::set<std::string> names;
    std::string line;
    while (std::getline(store, line)) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        names.insert(line.substr(0, tab));
        identities.insert(line.substr(tab + 1));
    }
    EXPECT_EQ(identities.size(), 100u);
    EXPECT_EQ(names.size(), 100u);
    EXPECT_TRUE(names.count("COM1") && names.count("COM100"));
}

TEST(SerialPortNames, AStoreThatCannotBeWrittenNamesNoNewDevice)
{
    ZelkTest::StateRoot root;
    EXPECT_EQ(comNumbersFor({"known"}), std::vector<int32_t>{1});
    // A read-only store is not replaced (refused even to root, as a read-only file is).
    const std::string store = platform::stateDir("devices") + "/com-names";
    ASSERT_EQ(::chmod(store.c_str(), 0400), 0);
    EXPECT_EQ(comNumbersFor({"known", "new"}), (std::vector<int32_t>{1, 0}));
    ASSERT_EQ(::chmod(store.c_str(), 0600), 0);
    EXPECT_EQ(comNumbersFor({"new"}), std::vector<int32_t>{2});
}

TEST(SerialPortNames, AStoreWithDamagedLinesKeepsTheGoodOnes)
{
    ZelkTest::StateRoot root;
    std::ofstream(platform::stateDir("devices") + "/com-names") << "COM2\tusb:a\n"
                                                                << "garbage\n"
                                                                << "COM0\tusb:zero\n"
                                                                << "COM2\tusb:same-number\n"
                                                                << "COM3\tusb:a\n"
                                                                << "COM4\tusb:cut";
    EXPECT_EQ(comNumbersFor({"usb:a", "usb:b", "usb:same-number", "usb:cut"}), (std::vector<int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(comNumbersFor({"usb:cut", "usb:same-number"}), (std::vector<int32_t>{4, 3}));
}

TEST(SerialPortNames, ThisMachinesTtysEnumerate)
{
    ZelkTest::StateRoot root;
    std::vector<SerialPort> ports = serialPortsFromUdev();
    std::set<std::u16string> names;
    for (const SerialPort& port : ports) {
        EXPECT_TRUE(comNumber(port.comName)) << platform::toUtf8(port.comName);
        EXPECT_EQ(port.devicePath.rfind("/dev/", 0), 0u) << port.devicePath;
        EXPECT_FALSE(port.description.empty());
        EXPECT_EQ(port.fast, port.usb);
        names.insert(port.comName);
    }
    EXPECT_EQ(names.size(), ports.size());
    // A second enumeration names every port as the first did.
    std::vector<SerialPort> again = serialPortsFromUdev();
    ASSERT_EQ(again.size(), ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(again[i].comName, ports[i].comName);
        EXPECT_EQ(again[i].devicePath, ports[i].devicePath);
    }
}

} // namespace SerialPortNamesTest_test
