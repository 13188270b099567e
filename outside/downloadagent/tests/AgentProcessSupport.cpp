/*
 * Gives the agent's tests a registered server, the port and phone components created through it,
 * and a wait that keeps the calling thread's message queue moving. The creation steps pass one
 * HRESULT along, so the caller gets the first failure. Registration has to come first, since the
 * components are created by ProgID.
 */
#include "AgentProcessSupport.h"

#include "server/tests/ServerProcess.h"

#include "phonesim/ComponentTestSupport.h"

#include "com/OwnedBstr.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/windows/Message.h"

#include <cstdio>

namespace AgentTest {

DWORD registerAgentServer(const ZelkTest::StateRoot& root)
{
    ServerTest::registerServer(root);
    return ServerTest::runProgram(
        root, ZELK_REGCOMPONENT_PROGRAM,
        {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY, ZELK_DOWNLOADAGENT_LIBRARY, ZELK_DOWNLOADFILELIST_LIBRARY});
}

HRESULT createComponent(ITovikServer* server, const char16_t* progId, Com::Ref<ITovikComponent>& component, SHORT* id)
{
    Com::OwnedBstr name(SysAllocString(progId));
    return server->ComponentCreate(name.get(), processPortId, id, &component);
}

HRESULT createPortAndPhone(ITovikServer* server, Com::Ref<ITovikComponent>& port, Com::Ref<ITovikComponent>& phone)
{
    using ZelkTest::query;
    SHORT unused = 0;
    HRESULT hr = createComponent(server, u"Brevanta.TovikSerialPort.1", port, &unused);
    // sizeof counts the terminating zero, which the -1 leaves out: "COM7" has size 5 and gives 4
    // characters.
    const std::u16string comName(processComName, processComName + sizeof processComName - 1);
    Com::OwnedBstr com(SysAllocString(comName.c_str()));
    // Each step runs only if the ones before it succeeded, so port and phone are not queried after
    // a failed creation.
    if (SUCCEEDED(hr)) {
        hr = query<ITovikPort>(port.get())->PortOpen(com.get());
    }
    if (SUCCEEDED(hr)) {
        hr = createComponent(server, u"Brevanta.TovikPhone.1", phone, &unused);
    }
    if (SUCCEEDED(hr)) {
        hr = query<ITovikPhone>(phone.get())->ConnectToPort(port.get());
    }
    if (SUCCEEDED(hr)) {
        hr = query<IPortIdentity>(port.get())->SetPortId(processPortId);
    }
    return hr;
}

bool waitTakingMessages(HANDLE event, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of becoming 0 and ending the
        // wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            return true;
        }
        MSG msg;
        // Empties the queue before waiting again: MsgWaitForMultipleObjects wakes for new input,
        // not for messages that an earlier look already saw and left there.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }
}

std::string itemName(uint16_t id)
{
    char name[16];
    std::snprintf(name, sizeof name, "NV_%05u", static_cast<unsigned>(id));
    return name;
}

} // namespace AgentTest
