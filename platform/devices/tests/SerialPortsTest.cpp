// The serial-port enumeration (devices/SerialPorts.h): the directory source and the choice
// between the sources.
#include "devices/SerialPorts.h"

#include "SerialTestSupport.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <time.h>

namespace SerialPortsTest_test {

using namespace platform::devices;
using DevicesTest::expectPorts;
using DevicesTest::Pty;

void link(const std::string& target, const std::string& path)
{
    std::filesystem::create_symlink(target, path);
}

void write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SerialPorts, DirectorySourceListsTheLinksToTtys)
{
    ZelkTest::TempFolder folder;
    Pty diag, modem, plain, other;
    // COM7: a .device file with a description and the fast flag, CRLF lines, unknown keys.
    write(folder.native("COM7.device"), "description=Brevanta USB Diag Port\r\nfast=1\r\nvendor=x\r\n");
    link(diag.slavePath(), folder.native("COM7"));
    // COM12: a description only; fast spelled out as false.
    write(folder.native("COM12.device"), "  description = Modem \xc3\xa4\nfast=false\n");
    link(modem.slavePath(), folder.native("COM12"));
    // COM3: no .device file.
    link(plain.slavePath(), folder.native("COM3"));
    // Names that are not COMn, a dangling link, a regular file, a link to a regular file.
    for (const char* name : {"COM", "COM0", "COM03", "COMx", "tty1", "COM7a", "COM99999999999", "com7", "Com9"}) {
        link(other.slavePath(), folder.native(name));
    }
    link(folder.native("gone"), folder.native("COM4"));
    write(folder.native("COM5"), "not a link");
    write(folder.native("file"), "");
    link(folder.native("file"), folder.native("COM6"));
    // A .device that is a FIFO is not waited on.
    Pty piped;
    ASSERT_EQ(::mkfifo(folder.native("COM21.device").c_str(), 0600), 0);
    link(piped.slavePath(), folder.native("COM21"));
    // A relative link is resolved from the folder.
    std::filesystem::create_directory(folder.native("sub"));
    link(other.slavePath(), folder.native("sub/tty"));
    link("sub/tty", folder.native("COM20"));

    expectPorts(serialPortsFromDirectory(folder.native()),
                {
                    {u"COM3", plain.slavePath(), u"", false, false},
                    {u"COM7", diag.slavePath(), u"Brevanta USB Diag Port", true, true},
                    {u"COM12", modem.slavePath(), u"Modem \u00e4", false, false},
                    {u"COM20", other.slavePath(), u"", false, false},
                    {u"COM21", piped.slavePath(), u"", false, false},
                });
}

// The link's own time, `seconds` before now.
void age(const std::string& path, int seconds)
{
    timespec times[2] = {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A process that ended left its link to a pseudo-terminal whose number went to another port:
// the newer link is the tty's port, whichever number it has; links made at one tick keep the
// lower number.
TEST(SerialPorts, OfTwoLinksToOneTtyTheNewerIsThePort)
{
    const struct {
        const char* stale;
        const char* fresh;
        int staleAge;
        const char16_t* listed;
    } cases[] = {
        {"COM9", "COM10", 3600, u"COM10"},
        {"COM10", "COM9", 3600, u"COM9"},
        {"COM10", "COM9", -3600, u"COM10"},
        {"COM10", "COM9", 0, u"COM9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stale) + " aged " + std::to_string(c.staleAge));
        ZelkTest::TempFolder folder;
        Pty reused, other;
        write(folder.native(std::string(c.fresh) + ".device"), "description=Fresh\n");
        link(reused.slavePath(), folder.native(c.stale));
        link(reused.slavePath(), folder.native(c.fresh));
        link(other.slavePath(), folder.native("COM3"));
        age(folder.native(c.stale), c.staleAge);
        if (c.staleAge == 0) {
            timespec at{};
            ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &at), 0);
            const timespec both[2] = {at, at};
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.native(c.stale).c_str(), both, AT_SYMLINK_NOFOLLOW), 0);
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.native(c.fresh).c_str(), both, AT_SYMLINK_NOFOLLOW), 0);
        }
        const bool freshListed = c.listed == platform::fromUtf8(c.fresh);
        expectPorts(serialPortsFromDirectory(folder.native()),
                    {
                        {u"COM3", other.slavePath(), u"", false, false},
                        {c.listed, reused.slavePath(), freshListed ? u"Fresh" : u"", false, false},
                    });
    }
}

TEST(SerialPorts, AMissingFolderListsNothing)
{
    ZelkTest::TempFolder folder;
    EXPECT_TRUE(serialPortsFromDirectory(folder.native("none")).empty());
}

TEST(SerialPorts, TheDirectorySourceServesWheneverItsFolderExists)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(serialDirectory(), root.path() + "/dev/serial");
    std::filesystem::create_directories(serialDirectory());
    EXPECT_TRUE(serialPorts().empty()); // an empty folder: no ports, libudev not asked
    Pty pty;
    link(pty.slavePath(), serialDirectory() + "/COM7");
    expectPorts(serialPorts(), {{u"COM7", pty.slavePath(), u"", false, false}});

    std::optional<SerialPort> found = findSerialPort(u"com7");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->comName, u"COM7");
    EXPECT_EQ(found->devicePath, pty.slavePath());
    EXPECT_FALSE(findSerialPort(u"COM8"));
    EXPECT_FALSE(findSerialPort(u"COM07"));
    EXPECT_FALSE(findSerialPort(u""));

    // Each call looks again: the link's removal shows at once.
    std::filesystem::remove(serialDirectory() + "/COM7");
    EXPECT_FALSE(findSerialPort(u"COM7"));
}

TEST(SerialPorts, ComNumbers)
{
    struct Case {
        std::u16string name;
        std::optional<int32_t> number;
    };
    const Case cases[] = {
        {u"COM1", 1},           {u"com12", 12}, {u"CoM30001", 30001}, {u"COM2147483647", 2147483647},
        {u"COM2147483648", {}}, {u"COM0", {}},  {u"COM01", {}},       {u"COM", {}},
        {u"COM-1", {}},         {u"COM1 ", {}}, {u"LPT1", {}},        {u"", {}},
        {u"COM\uff11", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comNumber(c.name), c.number) << std::string(c.name.begin(), c.name.end());
    }
}

} // namespace SerialPortsTest_test
