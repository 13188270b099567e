// Disk steps that fail while an object lives, through the platform's seams: one control code of
// the disk layer answers an error (platform::setDiskControl over the installed layer), or every
// flush finds the disk failing it (platform::setWriteThrough).
#pragma once

#include "devices/Disks.h"
#include "win32/files/DeviceControl.h"
#include "win32/files/FileApi.h"

#include <atomic>

namespace EmmcFlashTest {

class FailingControl {
public:
    FailingControl(DWORD code, DWORD error)
    {
        platform::devices::installDiskControl();
        failing().code = code;
        failing().error = error;
        failing().next = platform::setDiskControl(&control);
    }
    ~FailingControl() { platform::setDiskControl(failing().next); }
    FailingControl(const FailingControl&) = delete;
    FailingControl& operator=(const FailingControl&) = delete;

private:
    struct Failing {
        std::atomic<DWORD> code{0};
        std::atomic<DWORD> error{0};
        std::atomic<platform::DiskControl> next{nullptr};
    };
    static Failing& failing()
    {
        static Failing state;
        return state;
    }
    static DWORD control(int fd, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned)
    {
        if (code == failing().code) {
            returned = 0;
            return failing().error;
        }
        return failing().next.load()(fd, code, in, inSize, out, outSize, returned);
    }
};

class FailingFlush {
public:
    explicit FailingFlush(int error)
    {
        failure() = error;
        previous = platform::setWriteThrough([](int) { return failure().load(); });
    }
    ~FailingFlush() { platform::setWriteThrough(previous); }
    FailingFlush(const FailingFlush&) = delete;
    FailingFlush& operator=(const FailingFlush&) = delete;

private:
    static std::atomic<int>& failure()
    {
        static std::atomic<int> error{0};
        return error;
    }
    platform::WriteThrough previous = nullptr;
};

} // namespace EmmcFlashTest
