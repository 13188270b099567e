#include "devices/DeviceWatches.h"

#include "devices/SerialPortWatch.h"

#include "win32/Check.h"
#include "win32/sync/Lock.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace platform::devices {
namespace {

struct Watches {
    platform::Lock lock{"Watches::lock"};
    int32_t holds ZELK_GUARDED_BY(lock) = 0;
    std::unique_ptr<SerialPortWatch> serial ZELK_GUARDED_BY(lock);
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
    platform::LockGuard guard(w.lock);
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
        platform::LockGuard guard(w.lock);
        ZELK_ASSERT(w.holds > 0, "a release without a hold");
        if (w.holds > 0 && --w.holds == 0) {
            stopping = std::move(w.serial);
        }
    }
    // Stopped outside the lock: a hold meanwhile starts a new watch at once.
}

} // namespace platform::devices
