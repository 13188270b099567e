// An in-process stand-in of the server and of its configuration agent, for what a real server
// cannot be made to do: answer its status, its wait or its advice with any result, fail a count
// slot, or send any event on demand. Counted by hand; used from the test's thread.
#pragma once

#include "com/Ref.h"
#include "contract/ConfigAgent.h"
#include "contract/ServerInterfaces.h"
#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"
#include "testing/server/StandInServer.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace ConfigAppTest {

// The agent: IConfigAgent's counts (slots 24, 20, 18) and the component interface it is made as.
class StandInAgent final : public ContractStubs::ComponentMethods, public IConfigAgent {
public:
    SHORT phones = 0;
    SHORT ports = 0;
    SHORT clients = 0;
    int failingSlot = 0; // 24, 20 or 18: that count call fails with E_FAIL
    HRESULT failure = E_FAIL;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return static_cast<ULONG>(++m_count); }
    ULONG Release() override;

    HRESULT GetServer(ITovikServer** server) override;
#define ZELK_FAKE_PLACEHOLDER(Name)                                                                                    \
    HRESULT Name() override { return E_NOTIMPL; }
    ZELK_CONTRACT_PLACEHOLDERS_2_9(ZELK_FAKE_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(ZELK_FAKE_PLACEHOLDER, 1)
    ZELK_FAKE_PLACEHOLDER(Placeholder17)
    ZELK_FAKE_PLACEHOLDER(Placeholder19)
    ZELK_FAKE_PLACEHOLDER(Placeholder20)
    ZELK_FAKE_PLACEHOLDER(Placeholder21)
#undef ZELK_FAKE_PLACEHOLDER
    HRESULT get_ClientCount(SHORT* count) override { return answer(18, clients, count); }
    HRESULT get_PortCount(SHORT* count) override { return answer(20, ports, count); }
    HRESULT get_ActivePhoneCount(SHORT* count) override { return answer(24, phones, count); }

    // The slots called, in order.
    std::vector<int> calls;

private:
    HRESULT answer(int slot, SHORT value, SHORT* out);
    std::atomic<ULONG> m_count{1};
};

// The registry the lists read: each call counted by name; its clients (by object id) are
// components of their own, its other lists fail (and read as empty).
class StandInRegistry final : public ContractStubs::ResourcesMethods {
public:
    std::map<std::string, int> calls;
    std::map<SHORT, std::u16string> clients; // by object id: the client's name

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return static_cast<ULONG>(++m_count); }
    ULONG Release() override;

    HRESULT GetPhones(IEnumTovikPhones**, SHORT*) override { return counted("GetPhones"); }
    HRESULT GetHandles(enComponentCat, IEnumTovikHandles**, SHORT*) override { return counted("GetHandles"); }
    HRESULT GetITovikPortConfig(ITovikPortConfig**) override { return counted("GetITovikPortConfig"); }
    HRESULT GetComponent(SHORT id, ITovikComponent** component) override;

private:
    HRESULT counted(const char* call)
    {
        ++calls[call];
        return E_NOTIMPL;
    }
    std::atomic<ULONG> m_count{1};
};

// The server: its wait, status, advice and component creation answer as set; Fire sends an
// event to the advised sinks. ClientRegister answers 1, 2, 3 ...
class StandInServer final : public ZelkTest::StandInServer, public IZelkServerRun {
public:
    StandInServer();
    ~StandInServer();

    GUID startId{}; // the run it answers to be
    HRESULT statusResult = S_OK;
    enServerStatus status = serverStatusRunning;
    HRESULT createResult = S_OK;
    HRESULT shutdownResult = S_OK;
    Com::Ref<StandInAgent> agent;       // what ComponentCreate gives
    Com::Ref<StandInRegistry> registry; // what GetITovikResources gives (none: E_NOTIMPL)
    int shutdownRequests = 0;
    std::vector<SHORT> removed;    // ComponentRemove's ids
    std::vector<SHORT> registered; // ClientRegister's answers
    std::vector<SHORT> unregistered;

    HRESULT Fire(enServerEvent event, SHORT first = 0, SHORT second = 0) { return fire(event, first, second); }

    // IUnknown, for every interface (one identity).
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return ZelkTest::StandInServer::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ZelkTest::StandInServer::AddRef(); }
    ULONG Release() override { return ZelkTest::StandInServer::Release(); }

    // ITovikServer.
    HRESULT ClientUnregister(SHORT id) override;
    HRESULT ComponentCreate(BSTR className, SHORT portId, SHORT* objectId, ITovikComponent** component) override;
    HRESULT ComponentRemove(SHORT id) override;
    HRESULT RequestServerShutdown() override;
    HRESULT GetITovikResources(ITovikResources** resources) override;
    HRESULT get_ServerStatus(enServerStatus* value) override;

    // IZelkServerRun.
    HRESULT GetStartId(GUID* id) override
    {
        *id = startId;
        return S_OK;
    }

protected:
    void* offered(REFIID iid) override;
    SHORT nextClientId() override;

private:
    SHORT m_nextId = 1;
};

} // namespace ConfigAppTest
