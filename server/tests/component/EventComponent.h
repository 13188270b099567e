// The test component that the server's process tests register as an in-process library: its
// class, ProgID and the commands its TestComponent(testCustom, command) takes.
#pragma once

#include "com/Guid.h"

#include <cstdint>

inline constexpr CLSID CLSID_ZelkTestEventComponent = Com::guidFromText("{5B0C7E2A-3D41-4F8B-9A61-2C7E5D0F4A19}");
inline constexpr char16_t ZelkTestEventComponentProgId[] = u"ZelkTest.EventComponent.1";

// TestData of TestComponent(testCustom, ...): the command in the high 16 bits, a value in the low.
namespace EventComponentCommand {
// Requests the event (12, -99, 0), inside whose pass the server of the process tests requests
// four more (ServerClientsTest.cpp).
constexpr int32_t request12 = 1;
// Requests the plain event (4, value, 0).
constexpr int32_t request = 2;
// Requests the event (14, the component's port id, value): the phone on the component's port
// moved to the port `value`.
constexpr int32_t movePort = 3;
} // namespace EventComponentCommand

// What Stop requests, so that a client sees that it was called: (15, port id, -15).
constexpr int32_t stopMarkerEvent = 15;
constexpr int16_t stopMarkerData = -15;
