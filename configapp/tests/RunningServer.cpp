/*
 * Activates the server through COM, then takes its process id from the run folder's entry for the
 * class, the id endServer later signals.
 */
#include "RunningServer.h"

#include "ServerProcess.h"
#include "ServerSettings.h"

#include "com/Activation.h"
#include "com/rpc/RunFolder.h"

#include <gtest/gtest.h>

#include <csignal>

namespace ConfigAppTest {

void startServer(const ZelkTest::StateRoot& root, Com::Ref<ITovikServer>& server, pid_t& process)
{
    ASSERT_NO_FATAL_FAILURE(registerServerAndComponents(root));
    ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server)), S_OK);
    ASSERT_EQ(server->WaitForServerRunning(30000), S_OK);
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    // With two entries, front() might name a server other than the one activated above.
    ASSERT_EQ(entries.size(), 1u);
    process = entries.front().process;
}

void endServer(pid_t process)
{
    // The check for a positive id comes first because kill() with 0 signals the test's own process
    // group; if kill() fails, the wait is skipped.
    if (process > 0 && ::kill(process, SIGTERM) == 0 && !ServerTest::waitForProcessEnd(process)) {
        ADD_FAILURE() << "the server did not end at SIGTERM";
        ::kill(process, SIGKILL);
    }
}

} // namespace ConfigAppTest
