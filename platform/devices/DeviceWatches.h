// The device watches of the process (the serial ports' for now), running while someone holds
// them: the first hold starts them, each watch on the source that serves at that moment (the
// serial-port watch of SerialPortWatch.h), and the last release stops them. The window model
// holds them for each device-notification registration (RegisterDeviceNotification), so a
// process that registers no window watches nothing. A watch that cannot start (no folder to
// watch, no udev monitor) is left out; the hold still counts.
#pragma once

namespace platform::devices {

void holdDeviceWatches();
// Stopping the watches waits for their threads: never called by a device listener, nor under a
// lock that a listener takes.
void releaseDeviceWatches();

} // namespace platform::devices
