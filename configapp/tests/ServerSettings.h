// The server's settings that the configuration program's tests write into their root before the
// server starts.
#pragma once

namespace ConfigAppTest {

// Turns the server's automatic shutdown off (AutoServerShutdown = 0), so that a server whose last
// client unregisters keeps running until the test ends it, instead of stopping under the next
// step of the test.
void keepServerWithoutClients();

} // namespace ConfigAppTest
