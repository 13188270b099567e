// The server program as the configuration program's tests run it: activated by this client, and
// ended with the test.
#pragma once

#include "com/Ref.h"
#include "contract/TovikServerLib.h"

#include <sys/types.h>

namespace ConfigAppTest {

// Activates the server (local server activation starts the registered program), waits until it
// runs and answers the process that serves it; fails the test when it does not run.
void startServer(Com::Ref<ITovikServer>& server, pid_t& process);

// Ends the server that activation started: asked by SIGTERM, which stops it in order once this
// client let go of everything it held; killed when it does not end within 30 s (a test failure).
void stopServer(pid_t process);

} // namespace ConfigAppTest
