#include "devices/SerialPorts.h"

namespace platform::devices {

std::vector<SerialPort> serialPortsFromUdev()
{
    return {};
}

} // namespace platform::devices
