// The device watches of the process (the serial ports' for now), running while someone holds
// them: the first hold starts them (the serial-port watch of SerialPortWatch.h, which follows
// whichever source serves, also when the directory source's folder comes or goes later), and
// the last release stops them. The window model
// holds them for each device-notification registration (RegisterDeviceNotification), so a
// process that registers no window watches nothing. A watch that cannot start (no inotify
// instance left) is left out; the hold still counts.
#pragma once

namespace platform::devices {

void holdDeviceWatches();
// Stopping the watches waits for their threads: never called by a device listener, nor under a
// lock that a listener takes.
void releaseDeviceWatches();

} // namespace platform::devices
