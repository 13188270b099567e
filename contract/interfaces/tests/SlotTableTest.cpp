// Every interface's methods in their slot order, as the contract fixes them, checked against
// the remoting's own method list: a method left out, added or moved shifts the slots after it
// for every caller and on the wire.
#include "contract/Contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace SlotTableTest_test {

// Where a method sits in its interface's table of virtual functions, read from a pointer to
// it as the Itanium C++ ABI (GCC and Clang on Linux) lays one out: one more than the byte
// offset of its entry.
template<class C, class... A>
size_t vtableSlot(HRESULT (C::*method)(A...))
{
    // Under this ABI a pointer to a member function is two words, the entry word and an adjustment
    // to `this`. The copy below reads exactly two, so a platform with another layout has to stop
    // at compile time rather than produce slot numbers from unrelated bytes.
    static_assert(sizeof method == 2 * sizeof(uintptr_t));
    // raw[0] receives the entry word and raw[1] the adjustment to `this`. The slot comes from
    // raw[0] alone.
    uintptr_t raw[2];
    // A member function pointer cannot be cast to an integer, so its bytes are copied out. memcpy
    // also keeps clear of the aliasing rules that reading it through a uintptr_t pointer would
    // break.
    std::memcpy(raw, &method, sizeof raw);
    // Table entries are pointer-sized, so their byte offsets are multiples of 8 on a 64-bit build
    // and the added one leaves a remainder of 1. A non-virtual method would put its code address
    // here instead. The check is an EXPECT because gtest's ASSERT macros need a function returning
    // void; after a failure the number returned below means nothing.
    EXPECT_EQ(raw[0] % sizeof(void*), 1u) << "a virtual method";
    // Slot 3, the first after IUnknown's three, is stored as 3 * 8 + 1 = 25 with 8-byte pointers,
    // and (25 - 1) / 8 gives 3 again.
    return static_cast<size_t>((raw[0] - 1) / sizeof(void*));
}

// An interface's remoting, and the table slot of each of its own methods in the order its
// remoting lists them.
struct Declared {
    // Held by reference, not copied, because checkInterface compares its address with what the
    // registry finds under the interface's id. A copy with equal contents would fail that
    // comparison.
    const Com::Rpc::InterfaceInfo& info;
    // Each method's name beside the slot the compiler gave it. For a derived interface this can be
    // shorter than info's method list, which also counts the base's methods; checkInterface works
    // out the starting slot from that difference.
    std::vector<std::pair<std::string, size_t>> own;
};
// Applied once for each method by an interface's method list. It relies on two names in the scope
// where it expands, the vector `own` and the alias `Interface`, and ignores whatever else the list
// passes after the method's name. Since it takes the method's address, a name in the list that the
// C++ interface does not declare fails to compile.
#define ZELK_TEST_VTABLE_SLOT(Name, ...) own.emplace_back(#Name, vtableSlot(&Interface::Name));
#define ZELK_TEST_DECLARED(I, METHODS)                                                                                 \
    Declared                                                                                                           \
    {                                                                                                                  \
        Com::Rpc::Remoting<I>::info(), []() {                                                                          \
            using Interface = I;                                                                                       \
            std::vector<std::pair<std::string, size_t>> own;                                                           \
            METHODS(ZELK_TEST_VTABLE_SLOT)                                                                             \
            return own;                                                                                                \
        }()                                                                                                            \
    }

// One row of the expectations: what the code declares, beside the id and the method names written
// out by hand. The two sides must stay independent, because a value taken from the remoting and
// compared with itself would pass whatever it said. Rows are filled by position, so the order of
// the members matters to both tables below.
struct Interface {
    // The side under test, with the remoting's description and the slots the compiler assigned.
    Declared declared;
    // Parsed from its text form in the row, so that a wrong digit in the interface's own id shows
    // up as a difference.
    IID iid;
    // From method 1 (slot 3) on; a derived interface lists its base's methods first.
    std::vector<std::string> methods;
    // Methods that never cross.
    std::vector<std::string> localOnly = {};
};

// Shared by the five IEnum interfaces of the library, in the order COM enumerators customarily
// have. Next is in slot 3 and Clone in slot 6, so a change here changes what is expected of all
// five.
const std::vector<std::string> enumerator = {"Next", "Skip", "Reset", "Clone"};
// Shared by the three list interfaces, whose rows differ in id and C++ type but not in methods:
// slots 3 and 4.
const std::vector<std::string> list = {"GetListIdFromIndex", "get_Count"};

// Joins a base interface's methods and those a derived one adds, with the base's on the left
// because they take the lower slots. It must be declared above its first use: both operands are
// standard library types, so argument-dependent lookup would search namespace std and not this
// one. The right operand is spelled out as a vector where it is used because a bare braced list
// cannot follow a plus sign.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    // `a` is the function's own copy, so appending leaves the shared list it came from as it was.
    a.insert(a.end(), b.begin(), b.end());
    // Returning a by-value parameter moves it, so the joined strings are not copied a second time.
    return a;
}

// 21 methods, slots 3 to 23. ITovikResources uses the list as it stands and ITovikResources2
// appends GetITovikMobileIdent, which therefore has to be method 22 in slot 24. A name inserted
// here would push that one along too.
const std::vector<std::string> resources = {"GetCategoryCount",
                                            "GetActivePhoneCount",
                                            "GetPhones",
                                            "GetPorts",
                                            "GetComponents",
                                            "GetHandles",
                                            "GetPhone",
                                            "GetPort",
                                            "GetComponent",
                                            "GetITovikPortConfig",
                                            "GetPhoneHandleByPortId",
                                            "GetPortHandleByPortId",
                                            "GetPortId",
                                            "GetClassId",
                                            "GetClassName",
                                            "GetCategory",
                                            "GetEsnByPortId",
                                            "GetPhoneByPortId",
                                            "GetPortByPortId",
                                            "GetPortIdFromEsn",
                                            "Remove"};

// 17 methods, slots 3 to 19, and the start of two longer lists: ITovikPortConfig2 continues it and
// ITovikPortConfig3 continues that one. An edit here moves the expected slots of all three
// interfaces.
const std::vector<std::string> portConfig = {
    "Add",          "GetPortIds",          "GetPortNames", "GetPortClassName", "GetPortLabel", "GetPortName",
    "GetPortRate",  "GetPortIdByPortName", "Remove",       "Enable",           "Disable",      "SetPortRate",
    "SetPortLabel", "StartPort",           "StopPort",     "get_Count",        "get_status"};

// Adds nine methods to the 17 above, which makes 26: get_CTSRTSFlowControl is in slot 20 and
// SendStreamCloseLog in slot 28. ITovikPortConfig3 goes on from slot 29. This definition must stay
// below portConfig, since namespace-scope objects in one source file are initialized from top to
// bottom and an earlier place would read a vector not yet constructed.
const std::vector<std::string> portConfig2 =
    portConfig + std::vector<std::string>{"get_CTSRTSFlowControl",  "put_CTSRTSFlowControl",  "get_MobileDetection",
                                          "put_MobileDetection",    "get_TraceCategory",      "put_TraceCategory",
                                          "get_PortShutdownOption", "put_PortShutdownOption", "SendStreamCloseLog"};

// The expectations for the server's interfaces, built afresh on each call. The row count is
// checked by the first test below, so adding or removing a row means changing the total there as
// well.
std::vector<Interface> typeLibrary()
{
    // Each row gives the declared side, the id, the method names in slot order and, where needed,
    // the names that stay local. ITovikPhone is the one row here with that fourth part:
    // get_FeatureQueryMask does not cross, yet it keeps its number, method 16 in slot 18, so the
    // methods after it are not renumbered. Where a list is joined with a plus sign, the interface
    // extends another and the base's methods fill the lower slots.
    return {
        {ZELK_TEST_DECLARED(ITovikServer, ZELK_RPC_ITOVIKSERVER),
         Com::guidFromText("{73E7048D-EED3-11D3-A096-00805F9B0C38}"),
         {"WaitForServerRunning", "ClientRegister", "ClientUnregister", "ComponentCreate", "ComponentRemove",
          "RequestServerShutdown", "SendTextMessage", "GetITovikResources", "get_ListClients", "get_ListKeys",
          "get_ListScriptObjects", "get_Object", "get_Path", "get_Phone", "get_ServerStatus"}},
        {ZELK_TEST_DECLARED(ITovikComponent, ZELK_RPC_ITOVIKCOMPONENT),
         Com::guidFromText("{73E7047A-EED3-11D3-A096-00805F9B0C38}"),
         {"Authenticate", "GetVersion", "Start", "Stop", "TestComponent", "ThreadProcedure", "TimerProcedure",
          "get_ClassId", "get_ClassName", "get_ComponentCat", "put_InstanceId", "get_Label", "put_Label", "get_Name",
          "get_PortId", "put_PortId", "get_Script", "put_Server", "get_ThreadModel"}},
        {ZELK_TEST_DECLARED(ITovikResources, ZELK_RPC_ITOVIKRESOURCES),
         Com::guidFromText("{73E70483-EED3-11D3-A096-00805F9B0C38}"), resources},
        {ZELK_TEST_DECLARED(IEnumTovikPhones, ZELK_RPC_IENUMTOVIKPHONES),
         Com::guidFromText("{73E7047D-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {ZELK_TEST_DECLARED(ITovikPhone, ZELK_RPC_ITOVIKPHONE),
         Com::guidFromText("{73E70489-EED3-11D3-A096-00805F9B0C38}"),
         {"ConnectToPort",
          "DisconnectFromPort",
          "GetPhoneModule",
          "GetPhoneModuleFromClassId",
          "get_Esn",
          "get_EsnAsString",
          "get_PhoneStatus",
          "get_Port",
          "LockPhone",
          "UnlockPhone",
          "get_IsPhoneLocked",
          "PingPhone",
          "SetPhoneMode",
          "get_PhoneMode",
          "put_PhoneMode",
          "get_FeatureQueryMask",
          "get_FeatureQueryMaskSize",
          "get_FeatureMask",
          "get_MobileModel",
          "get_MspStatus",
          "get_MspMode"},
         {"get_FeatureQueryMask"}},
        {ZELK_TEST_DECLARED(ITovikPhoneModule, ZELK_RPC_ITOVIKPHONEMODULE),
         Com::guidFromText("{73E7048A-EED3-11D3-A096-00805F9B0C38}"),
         {"PhoneResponse", "Start", "Stop", "get_ModuleType", "put_Port"}},
        {ZELK_TEST_DECLARED(ITovikPort, ZELK_RPC_ITOVIKPORT),
         Com::guidFromText("{73E7048B-EED3-11D3-A096-00805F9B0C38}"),
         {"PortClose", "PortOpen", "PortReset", "SetPortMode", "get_bPortActive", "get_bPortOpen", "get_PortName",
          "get_PortRate", "put_PortRate", "get_WriteQueueCount", "get_IsUSBPort"}},
        {ZELK_TEST_DECLARED(IEnumTovikPorts, ZELK_RPC_IENUMTOVIKPORTS),
         Com::guidFromText("{73E7047E-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {ZELK_TEST_DECLARED(IEnumTovikComponents, ZELK_RPC_IENUMTOVIKCOMPONENTS),
         Com::guidFromText("{73E7047F-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {ZELK_TEST_DECLARED(IEnumTovikHandles, ZELK_RPC_IENUMTOVIKHANDLES),
         Com::guidFromText("{73E70480-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {ZELK_TEST_DECLARED(ITovikPortConfig, ZELK_RPC_ITOVIKPORTCONFIG),
         Com::guidFromText("{73E70487-EED3-11D3-A096-00805F9B0C38}"), portConfig},
        {ZELK_TEST_DECLARED(IEnumTovikNames, ZELK_RPC_IENUMTOVIKNAMES),
         Com::guidFromText("{73E70481-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {ZELK_TEST_DECLARED(ITovikListClients, ZELK_RPC_ITOVIKLIST),
         Com::guidFromText("{73E70485-EED3-11D3-A096-00805F9B0C38}"), list},
        {ZELK_TEST_DECLARED(ITovikListKeys, ZELK_RPC_ITOVIKLIST),
         Com::guidFromText("{73E70486-EED3-11D3-A096-00805F9B0C38}"), list},
        {ZELK_TEST_DECLARED(ITovikListScriptObjects, ZELK_RPC_ITOVIKLIST),
         Com::guidFromText("{73E70488-EED3-11D3-A096-00805F9B0C38}"), list},
        {ZELK_TEST_DECLARED(ITovikServerInternal, ZELK_RPC_ITOVIKSERVERINTERNAL),
         Com::guidFromText("{73E7048F-EED3-11D3-A096-00805F9B0C38}"),
         {"ConfigurationLoad", "ConfigurationSave", "RequestEvent", "ThreadStart", "TimerStart", "TimerStop",
          "put_bPhoneEventsEnabled", "RequestEventEx"}},
        {ZELK_TEST_DECLARED(IThreadDebug, ZELK_RPC_ITHREADDEBUG),
         Com::guidFromText("{38576D8B-BB10-4D52-A824-CA4842F82C08}"),
         {"GetThreadSnapshot"}},
        {ZELK_TEST_DECLARED(ITovikServerDebug, ZELK_RPC_ITOVIKSERVERDEBUG),
         Com::guidFromText("{D3323890-A00B-4D77-973C-F9E7FC25DF68}"),
         {"GetProcessQueryHandle"}},
        {ZELK_TEST_DECLARED(ITovikServerEvents, ZELK_RPC_ITOVIKSERVEREVENTS),
         Com::guidFromText("{73E70490-EED3-11D3-A096-00805F9B0C38}"),
         {"ServerEvent", "TextMessage"}},
        {ZELK_TEST_DECLARED(IZelkServerEventsEx, ZELK_RPC_IZELKSERVEREVENTSEX),
         Com::guidFromText("{DD596D37-05CA-452B-A3A7-03AC878DE576}"),
         {"ServerEventEx"}},
        {ZELK_TEST_DECLARED(ITovikResources2, ZELK_RPC_ITOVIKRESOURCES2),
         Com::guidFromText("{FADB0DD8-D66D-4125-9415-A0A0D2F03F99}"),
         resources + std::vector<std::string>{"GetITovikMobileIdent"}},
        {ZELK_TEST_DECLARED(ITovikMobileIdent, ZELK_RPC_ITOVIKMOBILEIDENT),
         Com::guidFromText("{09002195-53AB-47A7-84D9-C6246C5C08E8}"),
         {"GetDeviceMobileId", "get_DeviceCount", "CoBulkStructCopy", "GetFlashPrgDescList", "GetFlashPrgName"}},
        {ZELK_TEST_DECLARED(ITovikServerFactory, ZELK_RPC_ITOVIKSERVERFACTORY),
         Com::guidFromText("{73E70482-EED3-11D3-A096-00805F9B0C38}"),
         {"CreateComponent", "GetComponent", "RemoveComponent"}},
        {ZELK_TEST_DECLARED(ITovikClient, ZELK_RPC_ITOVIKCLIENT),
         Com::guidFromText("{73E70484-EED3-11D3-A096-00805F9B0C38}"),
         {"get_MachineName", "get_ClientName", "get_ProcessId"}},
        {ZELK_TEST_DECLARED(ITovikPortConfig2, ZELK_RPC_ITOVIKPORTCONFIG2),
         Com::guidFromText("{2E49BF64-B006-4CF8-AC8A-A3C407D61D56}"), portConfig2},
        {ZELK_TEST_DECLARED(IOutgoingPortConfig, ZELK_RPC_IOUTGOINGPORTCONFIG),
         Com::guidFromText("{C8E9EEB5-867F-4E7F-A38A-BBD1CB1A347E}"),
         {"StartOutgoingDiagConnection"}},
        {ZELK_TEST_DECLARED(IFindPortIdByUid, ZELK_RPC_IFINDPORTIDBYUID),
         Com::guidFromText("{C571615E-AFF0-4581-9A74-2A3722E91485}"),
         {"GetPortIdByUid"}},
        {ZELK_TEST_DECLARED(IPortConfigCookieEvent, ZELK_RPC_IPORTCONFIGCOOKIEEVENT),
         Com::guidFromText("{48EE591F-27EA-4F1F-8E46-F43717668C86}"),
         {"cookieEventCallBack"}},
        {ZELK_TEST_DECLARED(IThreadTraceSnapshot, ZELK_RPC_ITHREADTRACESNAPSHOT),
         Com::guidFromText("{C6DE491A-3804-41EB-B60A-996AEBD4328B}"),
         {"get_ThreadCount", "get_ThreadId", "get_ThreadName", "AddThread"}},
        {ZELK_TEST_DECLARED(ITovikMobileIdentExtension, ZELK_RPC_ITOVIKMOBILEIDENTEXTENSION),
         Com::guidFromText("{D10690CB-A848-4D69-BC41-67DB6FF399EB}"),
         {"GetPhoneProperties"}},
        {ZELK_TEST_DECLARED(IMobileModelTools, ZELK_RPC_IMOBILEMODELTOOLS),
         Com::guidFromText("{18C851B9-A3F7-4E94-9030-D9E1407AD2C7}"),
         {"getPhoneModelLibFromModel", "getGenericName", "getModelIdsForGenericName", "getModelIdFromSpecificName",
          "getSpecificName"}},
        // The server's three interfaces outside the library.
        {ZELK_TEST_DECLARED(IZelkTestableComponent, ZELK_RPC_IZELKTESTABLECOMPONENT),
         Com::guidFromText("{23DE6704-A89C-4B42-92FB-CD13CAD71310}"),
         {"Test", "GetTestParameters"}},
        {ZELK_TEST_DECLARED(IZelkServerRun, ZELK_RPC_IZELKSERVERRUN),
         Com::guidFromText("{8C15B200-C888-416F-968C-AA0D242FA9FA}"),
         {"GetStartId"}},
        {ZELK_TEST_DECLARED(ITovikPortConfig3, ZELK_RPC_ITOVIKPORTCONFIG3),
         Com::guidFromText("{09CA94BD-042F-4C08-887B-5CC09BB08BCF}"),
         portConfig2 + std::vector<std::string>{"get_TcpIpServerEnabled", "put_TcpIpServerEnabled",
                                                "get_TcpIpServerPort", "put_TcpIpServerPort", "get_TcpIpServerAddress",
                                                "get_TcpIpServerActualPort", "get_TcpIpServerName",
                                                "StartTcpIpServerOnAddress", "get_TcpIpServerMode",
                                                "get_TcpIpPortNamingMode", "put_TcpIpPortNamingMode",
                                                "PortExtensionCall1", "PortExtensionCall2"}},
    };
}

// An outside interface of which only some methods are fixed: `count` methods, those of `fixed`
// (method number -> name) named, every other one the placeholder of its number.
std::vector<std::string> withPlaceholders(uint32_t count, const std::map<uint32_t, std::string>& fixed)
{
    // Placeholders are part of the expectation too: their names are compared with the remoting's
    // like any other, so an unnamed method still has to be there under its number.
    std::vector<std::string> methods;
    // Counts from 1 because the keys of `fixed` are method numbers, not indexes. Keys must lie
    // between 1 and `count`, since a number outside that range is not looked up and its name would
    // have no effect. A count of 0 gives an empty list.
    for (uint32_t n = 1; n <= count; ++n) {
        auto named = fixed.find(n);
        // With a count of 4 and {4, "SendPacket"} the result is Placeholder1, Placeholder2,
        // Placeholder3, SendPacket, which puts SendPacket at index 3 and in slot 6.
        methods.push_back(named != fixed.end() ? named->second : "Placeholder" + std::to_string(n));
    }
    // The list has exactly `count` names whatever `fixed` holds, and checkInterface requires that
    // length to equal the remoting's method count.
    return methods;
}

// Where a description counts slots (IUnknown's three being 0 to 2), the method number.
constexpr uint32_t atSlot(uint32_t slot)
{
    // Slot 3 is method 1, so slot 6 becomes 4 and slot 52 becomes 50. The argument must be at
    // least 3: slot 2 would give method 0, which withPlaceholders does not visit, and in unsigned
    // arithmetic slots 0 and 1 would wrap to huge numbers.
    return slot - 2;
}

// The expectations for interfaces whose methods are partly or wholly fixed from outside the
// library. In each row that uses placeholders, the count equals the highest fixed method, so the
// list ends at the last name that is known.
std::vector<Interface> outside()
{
    // Two ways of counting meet in these rows. A plain number is a method number and atSlot
    // converts from a slot, so 34 for IPhoneTraceSettings means slot 36, while atSlot(33) for
    // ITovikDownloadAgent3 means method 31. Mixing them up moves a name by two places. Gaps are
    // filled by number: in IIpServerConfig slots 46 and 47 are expected as Placeholder44 and
    // Placeholder45. ITcpClientPort names two methods that do not cross; they still occupy slots
    // 26 and 27.
    return {
        // Port components.
        {ZELK_TEST_DECLARED(IPortIdentity, ZELK_RPC_IPORTIDENTITY),
         Com::guidFromText("{FD76635F-53EA-4FC5-842A-A4221C43721B}"), withPlaceholders(2, {{2, "SetPortId"}})},
        {ZELK_TEST_DECLARED(IPortPresence, ZELK_RPC_IPORTPRESENCE),
         Com::guidFromText("{C0EA9F6C-9954-4FB6-8DD9-2B96399C1EEC}"), withPlaceholders(24, {{24, "DeviceSeenAgain"}})},
        {ZELK_TEST_DECLARED(IPortExtension, ZELK_RPC_IPORTEXTENSION),
         Com::guidFromText("{D67ACB8B-9973-48A5-9702-6A4300C88D84}"),
         {"ExtensionCall1", "ExtensionCall2"}},
        {ZELK_TEST_DECLARED(ISerialPortSettings, ZELK_RPC_ISERIALPORTSETTINGS),
         Com::guidFromText("{0FDC6092-7D37-44F0-9F3D-641281ECB05E}"),
         withPlaceholders(20, {{12, "get_CTSRTSFlowControl"},
                               {13, "put_CTSRTSFlowControl"},
                               {14, "get_MobileDetection"},
                               {15, "put_MobileDetection"},
                               {16, "get_TraceCategory"},
                               {17, "put_TraceCategory"},
                               {18, "get_PortShutdownOption"},
                               {19, "put_PortShutdownOption"},
                               {20, "SendStreamCloseLog"}})},
        {ZELK_TEST_DECLARED(ITcpClientPort, ZELK_RPC_ITCPCLIENTPORT),
         Com::guidFromText("{449CE6E3-12D6-4F8B-B62E-F76089EA7FDF}"),
         withPlaceholders(28, {{24, "AttachSocket"}, {25, "AttachReconnectedSocket"}, {28, "get_State"}}),
         {"AttachSocket", "AttachReconnectedSocket"}},
        // The phone component and its modules.
        {ZELK_TEST_DECLARED(IPacketTransport, ZELK_RPC_IPACKETTRANSPORT),
         Com::guidFromText("{73E7047B-EED3-11D3-A096-00805F9B0C38}"), withPlaceholders(4, {{atSlot(6), "SendPacket"}})},
        {ZELK_TEST_DECLARED(IPhoneTraceSettings, ZELK_RPC_IPHONETRACESETTINGS),
         Com::guidFromText("{DB01F482-326D-48FB-8DB1-0FE1AE2A15C5}"),
         withPlaceholders(34, {{34, "put_TraceCategory"}})},
        {ZELK_TEST_DECLARED(ITovikPhoneIdentity, ZELK_RPC_ITOVIKPHONEIDENTITY),
         Com::guidFromText("{CB36E23E-FD49-494B-8CBB-268A6B67FEE3}"),
         withPlaceholders(atSlot(37), {{atSlot(37), "DeviceId"}})},
        {ZELK_TEST_DECLARED(ITovikAlmireModule, ZELK_RPC_ITOVIKALMIREMODULE),
         Com::guidFromText("{73E704A3-EED3-11D3-A096-00805F9B0C38}"),
         withPlaceholders(atSlot(10), {{atSlot(10), "ReadNvItem"}})},
        {ZELK_TEST_DECLARED(ITovikStreamingDownloadModule, ZELK_RPC_ITOVIKSTREAMINGDOWNLOADMODULE),
         Com::guidFromText("{73E704A0-EED3-11D3-A096-00805F9B0C38}"),
         withPlaceholders(atSlot(8), {{atSlot(8), "Finish"}})},
        {ZELK_TEST_DECLARED(IDownloadModule, ZELK_RPC_IDOWNLOADMODULE),
         Com::guidFromText("{73E7049F-EED3-11D3-A096-00805F9B0C38}"),
         withPlaceholders(atSlot(8), {{atSlot(8), "ResetPhone"}})},
        // Ours, beside the NV and streaming-download modules.
        {ZELK_TEST_DECLARED(ITovikNvItems, ZELK_RPC_ITOVIKNVITEMS),
         Com::guidFromText("{73160782-4C0D-4088-9E72-F09AC1A820A0}"),
         {"ListNvItems", "WriteNvItem"}},
        {ZELK_TEST_DECLARED(ITovikImageTransfer, ZELK_RPC_ITOVIKIMAGETRANSFER),
         Com::guidFromText("{A621574A-8EA2-4CE5-9EC0-60EECE91CD58}"),
         {"SendImageBlock"}},
        // The configuration agent.
        {ZELK_TEST_DECLARED(IConfigAgent, ZELK_RPC_ICONFIGAGENT),
         Com::guidFromText("{73E704F9-EED3-11D3-A096-00805F9B0C38}"),
         withPlaceholders(atSlot(24), {{atSlot(3), "GetServer"},
                                       {atSlot(18), "get_ClientCount"},
                                       {atSlot(20), "get_PortCount"},
                                       {atSlot(24), "get_ActivePhoneCount"}})},
        {ZELK_TEST_DECLARED(IIpServerConfig, ZELK_RPC_IIPSERVERCONFIG),
         Com::guidFromText("{E0A93E62-10DD-4526-B019-EE0F5D31324A}"),
         withPlaceholders(atSlot(52), {{atSlot(38), "get_TcpIpServerEnabled"},
                                       {atSlot(39), "put_TcpIpServerEnabled"},
                                       {atSlot(40), "get_TcpIpServerPort"},
                                       {atSlot(41), "put_TcpIpServerPort"},
                                       {atSlot(42), "get_TcpIpServerAddress"},
                                       {atSlot(43), "get_TcpIpServerActualPort"},
                                       {atSlot(44), "get_TcpIpServerName"},
                                       {atSlot(45), "StartTcpIpServerOnAddress"},
                                       {atSlot(48), "get_TcpIpServerMode"},
                                       {atSlot(51), "get_TcpIpPortNamingMode"},
                                       {atSlot(52), "put_TcpIpPortNamingMode"}})},
        // The download agent, its file list and its events.
        {ZELK_TEST_DECLARED(IDownloadFileList, ZELK_RPC_IDOWNLOADFILELIST),
         Com::guidFromText("{F122C069-EA1B-4524-BC8D-8D73F2388E7C}"),
         {"AddFile", "get_Count", "GetFile"}},
        {ZELK_TEST_DECLARED(ITovikDownloadAgent, ZELK_RPC_ITOVIKDOWNLOADAGENT),
         Com::guidFromText("{73E704FC-EED3-11D3-A096-00805F9B0C38}"),
         withPlaceholders(atSlot(6), {{atSlot(4), "Restore"}, {atSlot(5), "Backup"}, {atSlot(6), "Stop"}})},
        {ZELK_TEST_DECLARED(ITovikDownloadAgent2, ZELK_RPC_ITOVIKDOWNLOADAGENT2),
         Com::guidFromText("{98BCEA57-E950-4305-B4D5-1784DA546EA8}"),
         withPlaceholders(atSlot(24), {{atSlot(24), "StartDownload"}})},
        {ZELK_TEST_DECLARED(ITovikDownloadAgent3, ZELK_RPC_ITOVIKDOWNLOADAGENT3),
         Com::guidFromText("{94DB109B-09A4-4DCF-95F3-C62FBFA452C8}"),
         withPlaceholders(atSlot(33), {{atSlot(24), "StartDownload"}, {atSlot(33), "SetOption"}})},
        {ZELK_TEST_DECLARED(ITovikDownloadEvents, ZELK_RPC_ITOVIKDOWNLOADEVENTS),
         Com::guidFromText("{73E704FE-EED3-11D3-A096-00805F9B0C38}"),
         {"OnEvent", "OnStatus", "OnReserved", "OnReservedData"}},
        {ZELK_TEST_DECLARED(ITovikDownloadEvents3, ZELK_RPC_ITOVIKDOWNLOADEVENTS3),
         Com::guidFromText("{73541FF6-BCB0-4248-A8C2-38D917CA09D7}"),
         {"OnReserved1", "OnReserved2", "OnReserved3", "OnReserved4", "OnComplete", "OnError"}},
    };
}

// Compares one row with the remoting first and with the C++ declaration second. Both comparisons
// are needed: callers in the same process go through the compiler's table and remote calls through
// the remoting's list, and the two have to agree on every position. It returns void so that the
// ASSERT macros can leave it early.
void checkInterface(const Interface& expected)
{
    const Com::Rpc::InterfaceInfo& info = expected.declared.info;
    // Every row passes through the same lines, so a failure's line number alone would not tell
    // which interface it concerns. The trace adds the name to each failure until this function
    // returns.
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.iid, expected.iid);
    // Compares addresses, so the registry must hand back this very description and not another one
    // carrying the same id.
    EXPECT_EQ(Com::Rpc::findInterface(expected.iid), &info) << "registered under its id";
    // Fatal because the loop below indexes the expected names up to the remoting's count. With
    // unequal lengths it could read past the end. Only this function is left; the calling test
    // goes on to its next row.
    ASSERT_EQ(info.methodCount, expected.methods.size());
    // The index starts at 0, the method numbers at 1 and the slots at 3, hence the two offsets in
    // the message: index 0 is reported as method 1 (slot 3).
    for (uint32_t i = 0; i < info.methodCount; ++i) {
        EXPECT_EQ(info.methods[i], expected.methods[i]) << "method " << i + 1 << " (slot " << i + 3 << ")";
        // Looked up by name, so an entry in localOnly takes effect only if it is spelled exactly
        // as in `methods`.
        const bool local = std::find(expected.localOnly.begin(), expected.localOnly.end(), expected.methods[i]) !=
                           expected.localOnly.end();
        // Checked for every method, not just the listed ones: a method marked local without being
        // expected to be fails in the same way as an expected one left unmarked.
        EXPECT_EQ(info.localOnly[i], local) << expected.methods[i];
    }
    // The C++ declaration has the same order: each own method in the table slot that its
    // place in the remoting gives (after the base's methods).
    const auto& own = expected.declared.own;
    // Guards the subtraction below. Six own methods against a count of five would give a first
    // slot of 2, which belongs to IUnknown.
    ASSERT_LE(own.size(), info.methodCount);
    // IUnknown's three slots, then the base's methods, then the interface's own. For
    // ITovikPortConfig2, with 26 methods of which nine are its own, this is 3 + 26 - 9 = 20. When
    // no base methods are listed the two counts are equal and the result is 3.
    const size_t first = 3 + info.methodCount - own.size();
    for (size_t i = 0; i < own.size(); ++i) {
        // Not fatal, so every displaced method is reported by name. Two methods swapped in the
        // declaration give two failures, while one inserted in the middle without being listed
        // moves all the listed ones after it.
        EXPECT_EQ(own[i].second, first + i) << own[i].first << " is declared out of its place";
    }
}

TEST(ContractSlots, EveryServerInterfaceHasItsMethodsInOrder)
{
    // Kept in a variable so that the count and the loop look at the same rows and the table is
    // built once.
    const std::vector<Interface> all = typeLibrary();
    // A row lost from the table would otherwise go unnoticed, because the loop checks just what it
    // is given. As an EXPECT it still lets the rows that are there be checked.
    EXPECT_EQ(all.size(), 31u + 3u) << "the library's 31 and the server's three others";
    for (const Interface& expected : all) {
        checkInterface(expected);
    }
}

TEST(ContractSlots, OutsideInterfacesKeepTheirFixedSlots)
{
    // The loop keeps the returned vector alive until it ends, so no variable is needed. No total
    // is checked here: a row added to outside() is picked up without a change to this test.
    for (const Interface& expected : outside()) {
        checkInterface(expected);
    }
}

} // namespace SlotTableTest_test
