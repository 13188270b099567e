// The real server program for the configuration program's tests, started and ended as the
// program meets it.
#pragma once

#include "testing/TempFolder.h"

#include "com/Ref.h"
#include "contract/Contract.h"

#include <sys/types.h>

namespace ConfigAppTest {

// Registers the server and the outside components (registerServerAndComponents), activates the
// server and waits until it runs. `process` is the server's process id. Use inside ASSERT_NO_FATAL_FAILURE.
void startServer(const ZelkTest::StateRoot& root, Com::Ref<ITovikServer>& server, pid_t& process);

// Ends the server's process by SIGTERM, which stops it in order once the test let go of
// everything it held (SIGKILL when it does not end within 30 s). Nothing for process 0.
void endServer(pid_t process);

} // namespace ConfigAppTest
