// A loop device attached to a file for one test and detached at its end, where loop devices
// can be attached (root, and a kernel that has them); otherwise the reason why not.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace DevicesTest {

class LoopDevice {
public:
    explicit LoopDevice(const std::string& file)
    {
        if (::geteuid() != 0) {
            reason = "attaching a loop device needs root";
            return;
        }
        FILE* pipe = ::popen(("losetup -f --show '" + file + "' 2>/dev/null").c_str(), "r");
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
    ~LoopDevice() { detach(); }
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
};

} // namespace DevicesTest
