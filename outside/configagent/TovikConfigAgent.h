// The configuration agent "Brevanta.TovikConfigAgent.1": the component that the server's
// factory creates in the server's process when the configuration program calls
// ITovikServer::ComponentCreate with that ProgID and port id -1. It answers ITovikComponent
// (the component base, category accAgent), IConfigAgent and IIpServerConfig.
//
// The agent keeps no state of its own: every slot reads or writes through to the server at the
// moment of the call, so two configuration programs see the same thing. A slot answers E_FAIL
// when the server, its registry or its port configuration cannot be reached (the port
// configuration must answer ITovikPortConfig3 for the IIpServerConfig slots); the server's own
// answers pass through unchanged. No exception leaves a method: it becomes E_FAIL. Stop lets go
// of the server (and with it everything reached through it); every later call answers E_FAIL.
//
// IConfigAgent
//   slot  3  GetServer             the server given to the agent
//   slot 18  get_ClientCount       ITovikResources::GetCategoryCount(accClient)
//   slot 20  get_PortCount         ITovikPortConfig::get_Count
//   slot 24  get_ActivePhoneCount  ITovikResources::GetActivePhoneCount
//   every other slot               E_NOTIMPL
//
// IIpServerConfig, each slot one call of the port configuration's ITovikPortConfig3
//   slot 38  get_TcpIpServerEnabled     get_TcpIpServerEnabled
//   slot 39  put_TcpIpServerEnabled     put_TcpIpServerEnabled
//   slot 40  get_TcpIpServerPort        get_TcpIpServerPort        (the same 32 bits, unsigned)
//   slot 41  put_TcpIpServerPort        put_TcpIpServerPort        (the same 32 bits, unsigned)
//   slot 42  get_TcpIpServerAddress     get_TcpIpServerAddress
//   slot 43  get_TcpIpServerActualPort  get_TcpIpServerActualPort  (the same 32 bits, unsigned)
//   slot 44  get_TcpIpServerName        get_TcpIpServerName
//   slot 45  StartTcpIpServerOnAddress  StartTcpIpServerOnAddress
//   slot 48  get_TcpIpServerMode        get_TcpIpServerMode
//   slot 51  get_TcpIpPortNamingMode    get_TcpIpPortNamingMode    (2 included, as the server answers)
//   slot 52  put_TcpIpPortNamingMode    put_TcpIpPortNamingMode
//   every other slot                    E_NOTIMPL
//
// Every change through slots 39, 41, 45 and 52 reaches the clients as one
// serverEventUpdateIpServer (13). The port configuration raises it itself for 39 and 45 when the
// listener changes; for 41 and 52, which change values without an event there, the agent reads
// the value before and after a successful put and requests the event (port 0, data 0) through
// ITovikServerInternal::RequestEvent when it differs (or could not be read).
#pragma once

#include "TovikComMtaComponent.h"
#include "contract/ConfigAgent.h"
#include "contract/ServerInterfaces.h"

namespace Zelk::Outside {

// The agent's class: the ProgID is its only published name, so the class id is our own.
inline constexpr CLSID CLSID_TovikConfigAgent = Com::guidFromText("{18D26DD7-BCFC-44E2-83D0-3E808E5C4E0A}");
inline constexpr char TovikConfigAgentProgId[] = "Brevanta.TovikConfigAgent.1";

#define ZELK_CONFIG_AGENT_UNUSED_SLOT(Name)                                                                            \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

class CTovikConfigAgent : public CTovikComMtaComponent<CTovikConfigAgent, &CLSID_TovikConfigAgent, 0, accAgent>,
                          public IConfigAgent,
                          public IIpServerConfig {
public:
    BEGIN_COM_MAP(CTovikConfigAgent)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(IConfigAgent)
    COM_INTERFACE_ENTRY(IIpServerConfig)
    END_COM_MAP()

    // ITovikComponent
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT get_Name(BSTR* pVal) override;

    // IConfigAgent
    HRESULT GetServer(ITovikServer** ppServer) override;
    HRESULT get_ClientCount(SHORT* pCount) override;
    HRESULT get_PortCount(SHORT* pCount) override;
    HRESULT get_ActivePhoneCount(SHORT* pCount) override;

    // IIpServerConfig
    HRESULT get_TcpIpServerEnabled(LONG* pEnabled) override;
    HRESULT put_TcpIpServerEnabled(LONG newVal) override;
    HRESULT get_TcpIpServerPort(ULONG* pPort) override;
    HRESULT put_TcpIpServerPort(ULONG newVal) override;
    HRESULT get_TcpIpServerAddress(BSTR* pAddress) override;
    HRESULT get_TcpIpServerActualPort(ULONG* pPort) override;
    HRESULT get_TcpIpServerName(BSTR* pName) override;
    HRESULT StartTcpIpServerOnAddress(BSTR address, BSTR port) override;
    HRESULT get_TcpIpServerMode(LONG* pMode) override;
    HRESULT get_TcpIpPortNamingMode(LONG* pMode) override;
    HRESULT put_TcpIpPortNamingMode(LONG newVal) override;

    // The unused slots of both interfaces (one name serves both where they share it).
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONFIG_AGENT_UNUSED_SLOT)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONFIG_AGENT_UNUSED_SLOT, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONFIG_AGENT_UNUSED_SLOT, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(ZELK_CONFIG_AGENT_UNUSED_SLOT, 3)
    ZELK_CONFIG_AGENT_UNUSED_SLOT(Placeholder44)
    ZELK_CONFIG_AGENT_UNUSED_SLOT(Placeholder45)
    ZELK_CONFIG_AGENT_UNUSED_SLOT(Placeholder47)
    ZELK_CONFIG_AGENT_UNUSED_SLOT(Placeholder48)

private:
    // What a slot works through, taken at the call: the server (and its internal interface,
    // null when it has none).
    struct Host {
        Com::Ref<ITovikServer> server;
        Com::Ref<ITovikServerInternal> internal;
    };
    // The host, or E_FAIL after Stop or without a server.
    HRESULT host(Host& result);
    // Runs `call` on the server's registry: E_FAIL when it cannot be reached, or an exception.
    template<class Call>
    HRESULT withRegistry(Call&& call);
    // Runs `call` on the port configuration's ITovikPortConfig3 (and the host, for events).
    template<class Call>
    HRESULT withPortConfig(Call&& call);
    // A put of 41 or 52: the event when the value read before differs from the one after.
    template<class Get, class Put>
    HRESULT changeAndTell(Get&& get, Put&& put);

    bool m_stopped ZELK_GUARDED_BY(objectLock()) = false;
};

} // namespace Zelk::Outside
