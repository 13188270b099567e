// What the serial-port tests share: a pseudo-terminal, and the comparison of listed ports.
#pragma once

#include "devices/SerialPorts.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace DevicesTest {

// A pseudo-terminal: the master is open while the object lives; the slave is a path.
class Pty {
public:
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            char name[128] = {};
            if (::ptsname_r(master, name, sizeof name) == 0) {
                slave = name;
            }
        }
        EXPECT_FALSE(slave.empty()) << "no pseudo-terminal";
    }
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void close()
    {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }
    const std::string& slavePath() const { return slave; }

private:
    int master = -1;
    std::string slave;
};

// A port as a test expects it.
struct Expected {
    std::u16string comName;
    std::string devicePath;
    std::u16string description;
    bool fast;
    bool usb;
};

inline void expectPorts(const std::vector<platform::devices::SerialPort>& ports, const std::vector<Expected>& expected)
{
    ASSERT_EQ(ports.size(), expected.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ports[i].comName, expected[i].comName);
        EXPECT_EQ(ports[i].devicePath, expected[i].devicePath);
        EXPECT_EQ(platform::toUtf8(ports[i].description), platform::toUtf8(expected[i].description));
        EXPECT_EQ(ports[i].fast, expected[i].fast);
        EXPECT_EQ(ports[i].usb, expected[i].usb);
    }
}

} // namespace DevicesTest
