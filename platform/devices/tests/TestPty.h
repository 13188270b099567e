// A pseudo-terminal pair for the device tests, and links to it in the directory source.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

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

} // namespace DevicesTest
