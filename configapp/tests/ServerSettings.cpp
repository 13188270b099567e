/*
 * Prepares a test's root before its server runs: registers the server program, writes the setting
 * that stops its automatic shutdown, then registers four component libraries with one program run.
 */
#include "ServerSettings.h"

#include "ServerProcess.h"

#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

namespace ConfigAppTest {

void keepServerWithoutClients()
{
    HKEY key = nullptr;
    // Creates the key or opens an existing one. A fatal failure returns from this helper alone, so
    // registerServerAndComponents still goes on to its last step.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevanta\\ZELK\\Settings", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD off = 0;
    EXPECT_EQ(RegSetValueExW(key, u"AutoServerShutdown", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void registerServerAndComponents(const ZelkTest::StateRoot& root)
{
    ServerTest::registerServer(root);
    keepServerWithoutClients();
    ASSERT_EQ(ServerTest::runProgram(
                  root, ZELK_REGCOMPONENT_PROGRAM,
                  {ZELK_SERIALPORT_LIBRARY, ZELK_TCPCLIENT_LIBRARY, ZELK_PHONE_LIBRARY, ZELK_CONFIGAGENT_LIBRARY}),
              0u);
}

} // namespace ConfigAppTest
