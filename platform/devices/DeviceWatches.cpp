#include "devices/DeviceWatches.h"

#include "devices/SerialPortWatch.h"

#include "win32/Check.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace platform::devices {
namespace {

struct Watches {
    std::mutex lock;
    int32_t holds = 0;                       // guarded by lock
    std::unique_ptr<SerialPortWatch> serial; // guarded by lock
};

Watches& watches()
{
    static auto* instance = new Watches; // used until the end of the process
    return *instance;
}

} // namespace

void holdDeviceWatches()
{
    Watches& w = watches();
    std::lock_guard guard(w.lock);
    if (w.holds++ > 0) {
        return;
    }
    try {
        w.serial = watchSerialPorts();
    } catch (const std::exception&) {
        w.serial.reset(); // no source to watch: the ports are still listed, only not followed
    }
}

void releaseDeviceWatches()
{
    Watches& w = watches();
    std::unique_ptr<SerialPortWatch> stopping;
    {
        std::lock_guard guard(w.lock);
        ZELK_ASSERT(w.holds > 0, "a release without a hold");
        if (w.holds > 0 && --w.holds == 0) {
            stopping = std::move(w.serial);
        }
    }
    // Stopped outside the lock: a hold meanwhile starts a new watch at once.
}

} // namespace platform::devices
