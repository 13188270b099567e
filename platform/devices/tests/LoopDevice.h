// A loop device attached to a file for one test and detached at its end, where loop devices
// can be attached (root, and a kernel that has them); otherwise the reason why not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DevicesTest {

class LoopDevice {
public:
    // The first free loop device, shared with whatever else attaches loop devices meanwhile.
    explicit LoopDevice(const std::string& file) { attach(file, "-f"); }
    // The same with logical blocks of sectorSize bytes (512 to 4096).
    LoopDevice(const std::string& file, uint32_t sectorSize)
    {
        attach(file, "--sector-size " + std::to_string(sectorSize) + " -f");
    }

    // The first free one with the partitions of the file's table as devices of their own
    // ("/dev/loop3p1", ...).
    struct Partitioned {};
    LoopDevice(const std::string& file, Partitioned) { attach(file, "-P -f"); }

    // A loop device made for this one and removed again at its end, numbered well above those
    // that `losetup -f` hands out, so no test running beside it attaches the same node while a
    // watcher of the disks compares its listings. Falls back to the first free one where the
    // kernel makes no nodes of its own.
    struct OwnNode {};
    LoopDevice(const std::string& file, OwnNode)
    {
        if (::geteuid() != 0) {
            reason = "attaching a loop device needs root";
            return;
        }
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        for (int number = 200; control >= 0 && number < 1000; ++number) {
            if (::ioctl(control, LOOP_CTL_ADD, number) == number) {
                const std::string node = "/dev/loop" + std::to_string(number);
                struct stat st {};
                if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
                    made = number;
                    attach(file, node);
                } else {
                    ::ioctl(control, LOOP_CTL_REMOVE, number);
                }
                break;
            }
        }
        if (control >= 0) {
            ::close(control);
        }
        if (made < 0) {
            attach(file, "-f");
        }
    }

    ~LoopDevice()
    {
        detach();
        if (made >= 0) {
            const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            if (control >= 0) {
                ::ioctl(control, LOOP_CTL_REMOVE, made);
                ::close(control);
            }
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    void detach()
    {
        if (!device.empty()) {
            (void)!std::system(("losetup -d " + device + " >/dev/null 2>&1").c_str());
            device.clear();
        }
    }

    std::string device; // "/dev/loop3"; empty when none is attached
    std::string reason;

private:
    // `where` is "-f" (the first free device) or a node, after any other options.
    void attach(const std::string& file, const std::string& where)
    {
        if (::geteuid() != 0) {
            reason = "attaching a loop device needs root";
            return;
        }
        FILE* pipe = ::popen(("losetup --show " + where + " '" + file + "' 2>/dev/null").c_str(), "r");
        char line[256] = {};
        if (pipe && std::fgets(line, sizeof line, pipe)) {
            device = line;
            while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) {
                device.pop_back();
            }
        }
        if (pipe) {
            ::pclose(pipe);
        }
        if (device.empty()) {
            reason = "no loop device could be attached here";
        }
    }

    int made = -1; // the number of the device made for this one
};

} // namespace DevicesTest
