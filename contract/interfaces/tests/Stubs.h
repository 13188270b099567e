// Stand-ins' starting points for tests: every method of the server's, the components' and the
// phone's interfaces answers E_NOTIMPL. A stand-in derives from the ones it offers and overrides
// what its test uses; its COM map (or QueryInterface) says which interfaces it hands out.
#pragma once

#include "contract/PhoneInterfaces.h"
#include "contract/TovikServerLib.h"

namespace ContractStubs {

class ServerMethods : public ITovikServer {
public:
    HRESULT WaitForServerRunning(int) override { return E_NOTIMPL; }
    HRESULT ClientRegister(BSTR, BSTR, LONG, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT ClientUnregister(SHORT) override { return E_NOTIMPL; }
    HRESULT ComponentCreate(BSTR, SHORT, SHORT*, ITovikComponent**) override { return E_NOTIMPL; }
    HRESULT ComponentRemove(SHORT) override { return E_NOTIMPL; }
    HRESULT RequestServerShutdown() override { return E_NOTIMPL; }
    HRESULT SendTextMessage(BSTR) override { return E_NOTIMPL; }
    HRESULT GetITovikResources(ITovikResources**) override { return E_NOTIMPL; }
    HRESULT get_ListClients(ITovikListClients**) override { return E_NOTIMPL; }
    HRESULT get_ListKeys(ITovikListKeys**) override { return E_NOTIMPL; }
    HRESULT get_ListScriptObjects(ITovikListScriptObjects**) override { return E_NOTIMPL; }
    HRESULT get_Object(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Phone(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ServerStatus(enServerStatus*) override { return E_NOTIMPL; }
};

class ServerInternalMethods : public ITovikServerInternal {
public:
    HRESULT ConfigurationLoad() override { return E_NOTIMPL; }
    HRESULT ConfigurationSave() override { return E_NOTIMPL; }
    HRESULT RequestEvent(enServerEvent, SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT ThreadStart(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT TimerStart(SHORT, LONG, ITovikComponent*) override { return E_NOTIMPL; }
    HRESULT TimerStop(SHORT, ITovikComponent*) override { return E_NOTIMPL; }
    HRESULT put_bPhoneEventsEnabled(LONG) override { return E_NOTIMPL; }
    HRESULT RequestEventEx(enServerEvent, VARIANT, VARIANT) override { return E_NOTIMPL; }
};

class ResourcesMethods : public ITovikResources {
public:
    HRESULT GetCategoryCount(enComponentCat, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetActivePhoneCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPhones(IEnumTovikPhones**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPorts(IEnumTovikPorts**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetComponents(enComponentCat, IEnumTovikComponents**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetHandles(enComponentCat, IEnumTovikHandles**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPhone(SHORT, ITovikPhone**) override { return E_NOTIMPL; }
    HRESULT GetPort(SHORT, ITovikPort**) override { return E_NOTIMPL; }
    HRESULT GetComponent(SHORT, ITovikComponent**) override { return E_NOTIMPL; }
    HRESULT GetITovikPortConfig(ITovikPortConfig**) override { return E_NOTIMPL; }
    HRESULT GetPhoneHandleByPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortHandleByPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetClassId(SHORT, GUID*) override { return E_NOTIMPL; }
    HRESULT GetClassName(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetCategory(SHORT, enComponentCat*) override { return E_NOTIMPL; }
    HRESULT GetEsnByPortId(SHORT, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPhoneByPortId(SHORT, ITovikPhone**) override { return E_NOTIMPL; }
    HRESULT GetPortByPortId(SHORT, ITovikPort**) override { return E_NOTIMPL; }
    HRESULT GetPortIdFromEsn(ULONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT Remove(SHORT, SHORT) override { return E_NOTIMPL; }
};

// Start, Stop and put_Server fail here like the rest. A test whose code under test attaches a
// component to a server or starts it, and checks the results, has to override those methods before
// anything further can run.
class ComponentMethods : public ITovikComponent {
public:
    HRESULT Authenticate(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetVersion(SHORT*, SHORT*, SHORT*, SHORT*) override { return E_NOTIMPL; }
    HRESULT Start() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT TestComponent(enTestComponent, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT ThreadProcedure(SHORT) override { return E_NOTIMPL; }
    HRESULT TimerProcedure(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT get_ClassId(GUID*) override { return E_NOTIMPL; }
    HRESULT get_ClassName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ComponentCat(enComponentCat*) override { return E_NOTIMPL; }
    HRESULT put_InstanceId(SHORT) override { return E_NOTIMPL; }
    HRESULT get_Label(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Label(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PortId(SHORT*) override { return E_NOTIMPL; }
    HRESULT put_PortId(SHORT) override { return E_NOTIMPL; }
    HRESULT get_Script(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_Server(ITovikServer*) override { return E_NOTIMPL; }
    HRESULT get_ThreadModel(enThreadModel*) override { return E_NOTIMPL; }
};

class PhoneMethods : public ITovikPhone {
public:
    HRESULT ConnectToPort(ITovikComponent*) override { return E_NOTIMPL; }
    HRESULT DisconnectFromPort() override { return E_NOTIMPL; }
    HRESULT GetPhoneModule(enPhoneModule, LONG, ITovikPhoneModule**) override { return E_NOTIMPL; }
    HRESULT GetPhoneModuleFromClassId(GUID, ITovikPhoneModule**) override { return E_NOTIMPL; }
    HRESULT get_Esn(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_EsnAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PhoneStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_Port(ITovikPort**) override { return E_NOTIMPL; }
    HRESULT LockPhone(enLockMode) override { return E_NOTIMPL; }
    HRESULT UnlockPhone() override { return E_NOTIMPL; }
    HRESULT get_IsPhoneLocked(LONG*) override { return E_NOTIMPL; }
    HRESULT PingPhone(LONG) override { return E_NOTIMPL; }
    HRESULT SetPhoneMode(enPhoneMode, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT get_PhoneMode(enPhoneMode*) override { return E_NOTIMPL; }
    HRESULT put_PhoneMode(enPhoneMode) override { return E_NOTIMPL; }
    // Needed although this method does not cross to another process: it still has its place in the
    // table, and without an override every class derived from this one would stay abstract.
    HRESULT get_FeatureQueryMask(unsigned char**) override { return E_NOTIMPL; }
    HRESULT get_FeatureQueryMaskSize(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_FeatureMask(SHORT, unsigned char*, SHORT*) override { return E_NOTIMPL; }
    HRESULT get_MobileModel(LONG*) override { return E_NOTIMPL; }
    HRESULT get_MspStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_MspMode(enPhoneMode*) override { return E_NOTIMPL; }
};

// Defines one placeholder as a method without parameters. `override` ties it to the contract, so a
// placeholder that is given a real name or parameters there stops compiling here. The macro is
// undefined again after its last use, since macros ignore namespaces and it would otherwise reach
// every file that includes this header.
#define ZELK_STUB_PLACEHOLDER(Name)                                                                                    \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

class PacketTransportMethods : public IPacketTransport {
public:
    // The contract's own list supplies the placeholder names, so they are not repeated here and
    // cannot drift from the interface. It expands to whole member definitions, which is why no
    // semicolon follows.
    ZELK_CONTRACT_PLACEHOLDERS_1_3(ZELK_STUB_PLACEHOLDER)
    HRESULT SendPacket(ULONG, const BYTE*, LONG, LONG, ULONG, ULONG*, BYTE*) override { return E_NOTIMPL; }
};

#undef ZELK_STUB_PLACEHOLDER

} // namespace ContractStubs
