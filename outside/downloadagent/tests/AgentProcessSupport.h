// What the tests of the download agent in the real server share with the download driver's
// (emmcflash): the server registered in a state root with the serial-port, phone, agent and
// file-list libraries; in the client process, the port on the simulated phone's COM7 and the
// phone on it, created through the server; and the names of the items' streams in a backup.
#pragma once

#include "testing/TempFolder.h"

#include "com/Ref.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/Handle.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace AgentTest {

// The port the client's phone is given, and the COM port the test's simulated phone answers on.
constexpr SHORT processPortId = 7;
constexpr char processComName[] = "COM7";

// ZelkServer registered in the root (server/tests/ServerProcess.h), and the four component
// libraries through ZelkRegComponent: its exit status (0 when they were registered).
DWORD registerAgentServer(const ZelkTest::StateRoot& root);

// The server creates the component `progId` for processPortId.
HRESULT createComponent(ITovikServer* server, const char16_t* progId, Com::Ref<ITovikComponent>& component, SHORT* id);

// The server creates the serial port, which opens COM7, and the phone, which connects to it; the
// port then takes processPortId. The first failure.
HRESULT createPortAndPhone(ITovikServer* server, Com::Ref<ITovikComponent>& port, Com::Ref<ITovikComponent>& phone);

// Waits for the event while taking the thread's messages (the agent's calls among them); false
// after the limit.
bool waitTakingMessages(HANDLE event, std::chrono::milliseconds limit);

// The stream that holds an NV item in a backup: "NV_%05u" of its id.
std::string itemName(uint16_t id);

} // namespace AgentTest
