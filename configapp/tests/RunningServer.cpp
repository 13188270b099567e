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
    ServerTest::registerServer(root);
    keepServerWithoutClients();
    ASSERT_EQ(ServerTest::runProgram(root, ZELK_REGCOMPONENT_PROGRAM,
                                     {ZELK_SERIALPORT_LIBRARY, ZELK_TCPCLIENT_LIBRARY, ZELK_PHONE_LIBRARY,
                                      ZELK_CONFIGAGENT_LIBRARY}),
              0u);
    ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ITovikServer,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    ASSERT_EQ(server->WaitForServerRunning(30000), S_OK);
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    ASSERT_EQ(entries.size(), 1u);
    process = entries.front().process;
}

void endServer(pid_t process)
{
    if (process > 0 && ::kill(process, SIGTERM) == 0 && !ServerTest::waitForProcessEnd(process)) {
        ADD_FAILURE() << "the server did not end at SIGTERM";
        ::kill(process, SIGKILL);
    }
}

} // namespace ConfigAppTest
