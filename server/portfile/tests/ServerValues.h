// The server record's values of a port store, as one comparable value (for the store's tests
// and its fuzz target).
#pragma once

#include "PortConfigMap.h"

#include <cstdint>

namespace PortFileTest {

struct ServerValues {
    bool autoshut = true;
    int32_t enab = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    uint16_t mode = 0;

    bool operator==(const ServerValues&) const = default;
};

inline ServerValues serverValuesOf(CPortConfigMap& map)
{
    ServerValues values;
    values.autoshut = map.getAutoShut();
    map.getTcpIpSettings(values.enab, values.port, values.address, values.mode);
    return values;
}

} // namespace PortFileTest
