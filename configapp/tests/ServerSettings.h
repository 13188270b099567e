// The server's settings that the configuration program's tests write into their root before the
// server starts, and the registration they all begin with.
#pragma once

namespace ZelkTest {
class StateRoot;
}

namespace ConfigAppTest {

// Registers the server program in the root, keeps it running without clients, and registers the
// outside components as the run command does (the serial port, TCP client and phone components,
// of which the TCP listener's ports are made, and the configuration agent).
void registerServerAndComponents(const ZelkTest::StateRoot& root);

// Turns the server's automatic shutdown off (AutoServerShutdown = 0), so that a server whose last
// client unregisters keeps running until the test ends it, instead of stopping under the next
// step of the test.
void keepServerWithoutClients();

} // namespace ConfigAppTest
