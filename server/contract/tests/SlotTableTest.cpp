// Every interface's methods in their slot order, as the contract fixes them, checked against
// the remoting's own method list: a method left out, added or moved shifts the slots after it
// for every caller and on the wire.
#include "contract/ServerInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row pairs the remoting's own record with an id and method names spelled out here as
// literals. Because the expectation is not derived from the contract's declarations, an edit there
// cannot silently change both sides of the comparison.
struct Interface {
    // This stays a reference because checkInterface compares its address with the one
    // findInterface returns, and a copy held here would fail that comparison for every row. The
    // record must therefore outlive the table.
    const Com::Rpc::InterfaceInfo& info;
    // The rows build this from text again instead of using the contract's id constants, so a
    // mistyped constant shows up as a difference.
    IID iid;
    // From method 1 (slot 3) on; a derived interface lists its base's methods first.
    std::vector<std::string> methods;
    // Methods that never cross.
    std::vector<std::string> localOnly = {};
};

// Hands on the record by reference, so that the object's identity survives into the table.
// Returning it by value would give each row a copy with its own address.
template<class I>
const Com::Rpc::InterfaceInfo& infoOf()
{
    return Com::Rpc::Remoting<I>::info();
}

// Shared by the five IEnum rows, so an edit here changes what is expected of all five.
const std::vector<std::string> enumerator = {"Next", "Skip", "Reset", "Clone"};
// Shared by the three list rows. GetListIdFromIndex is expected in slot 3 and get_Count in slot 4.
const std::vector<std::string> list = {"GetListIdFromIndex", "get_Count"};

// Joins a base interface's list and the methods a derived one adds, since std::vector has no such
// operator. The left operand is taken by value, so the append works on a private copy and the base
// list stays intact for its own row. It has to be declared before portConfig2, whose initializer
// uses it.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These 21 methods fill slots 3 to 23. ITovikResources2 reuses the list and appends one name, so
// its GetITovikMobileIdent is method 22 in slot 24. Inserting a name here would move that one too.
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

// These 17 methods, slots 3 to 19, are the common start of the three port configuration
// interfaces. An edit here reaches the expectations of all three.
const std::vector<std::string> portConfig = {
    "Add",          "GetPortIds",          "GetPortNames", "GetPortClassName", "GetPortLabel", "GetPortName",
    "GetPortRate",  "GetPortIdByPortName", "Remove",       "Enable",           "Disable",      "SetPortRate",
    "SetPortLabel", "StartPort",           "StopPort",     "get_Count",        "get_status"};

// Adds 9 methods to the 17 of portConfig, which gives 26: get_CTSRTSFlowControl is method 18 in
// slot 20, and SendStreamCloseLog is method 26 in slot 28. ITovikPortConfig3 continues from there
// at slot 29. The initializer reads portConfig, so it must stay below it: objects at namespace
// scope in one source file are initialized in the order of their definitions.
const std::vector<std::string> portConfig2 =
    portConfig + std::vector<std::string>{"get_CTSRTSFlowControl",  "put_CTSRTSFlowControl",  "get_MobileDetection",
                                          "put_MobileDetection",    "get_TraceCategory",      "put_TraceCategory",
                                          "get_PortShutdownOption", "put_PortShutdownOption", "SendStreamCloseLog"};

// Builds the whole expected table, including the two interfaces outside the library at its end.
// The order of the rows does not matter, only the order of the names within a row. Adding or
// dropping a row also means changing the total in the test below.
std::vector<Interface> typeLibrary()
{
    // Each row is filled by position: record, id, methods, then the optional local-only names,
    // which stay empty when left out. ITovikPhone is the one row that gives them. Its
    // get_FeatureQueryMask appears in both lists because a method that never crosses still takes
    // its place in the table, here method 16 in slot 18.
    return {
        {infoOf<ITovikServer>(),
         Com::guidFromText("{73E7048D-EED3-11D3-A096-00805F9B0C38}"),
         {"WaitForServerRunning", "ClientRegister", "ClientUnregister", "ComponentCreate", "ComponentRemove",
          "RequestServerShutdown", "SendTextMessage", "GetITovikResources", "get_ListClients", "get_ListKeys",
          "get_ListScriptObjects", "get_Object", "get_Path", "get_Phone", "get_ServerStatus"}},
        {infoOf<ITovikComponent>(),
         Com::guidFromText("{73E7047A-EED3-11D3-A096-00805F9B0C38}"),
         {"Authenticate", "GetVersion", "Start", "Stop", "TestComponent", "ThreadProcedure", "TimerProcedure",
          "get_ClassId", "get_ClassName", "get_ComponentCat", "put_InstanceId", "get_Label", "put_Label", "get_Name",
          "get_PortId", "put_PortId", "get_Script", "put_Server", "get_ThreadModel"}},
        {infoOf<ITovikResources>(), Com::guidFromText("{73E70483-EED3-11D3-A096-00805F9B0C38}"), resources},
        {infoOf<IEnumTovikPhones>(), Com::guidFromText("{73E7047D-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {infoOf<ITovikPhone>(),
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
        {infoOf<ITovikPhoneModule>(),
         Com::guidFromText("{73E7048A-EED3-11D3-A096-00805F9B0C38}"),
         {"PhoneResponse", "Start", "Stop", "get_ModuleType", "put_Port"}},
        {infoOf<ITovikPort>(),
         Com::guidFromText("{73E7048B-EED3-11D3-A096-00805F9B0C38}"),
         {"PortClose", "PortOpen", "PortReset", "SetPortMode", "get_bPortActive", "get_bPortOpen", "get_PortName",
          "get_PortRate", "put_PortRate", "get_WriteQueueCount", "get_IsUSBPort"}},
        {infoOf<IEnumTovikPorts>(), Com::guidFromText("{73E7047E-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {infoOf<IEnumTovikComponents>(), Com::guidFromText("{73E7047F-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {infoOf<IEnumTovikHandles>(), Com::guidFromText("{73E70480-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {infoOf<ITovikPortConfig>(), Com::guidFromText("{73E70487-EED3-11D3-A096-00805F9B0C38}"), portConfig},
        {infoOf<IEnumTovikNames>(), Com::guidFromText("{73E70481-EED3-11D3-A096-00805F9B0C38}"), enumerator},
        {infoOf<ITovikListClients>(), Com::guidFromText("{73E70485-EED3-11D3-A096-00805F9B0C38}"), list},
        {infoOf<ITovikListKeys>(), Com::guidFromText("{73E70486-EED3-11D3-A096-00805F9B0C38}"), list},
        {infoOf<ITovikListScriptObjects>(), Com::guidFromText("{73E70488-EED3-11D3-A096-00805F9B0C38}"), list},
        {infoOf<ITovikServerInternal>(),
         Com::guidFromText("{73E7048F-EED3-11D3-A096-00805F9B0C38}"),
         {"ConfigurationLoad", "ConfigurationSave", "RequestEvent", "ThreadStart", "TimerStart", "TimerStop",
          "put_bPhoneEventsEnabled", "RequestEventEx"}},
        {infoOf<IThreadDebug>(), Com::guidFromText("{38576D8B-BB10-4D52-A824-CA4842F82C08}"), {"GetThreadSnapshot"}},
        {infoOf<ITovikServerDebug>(),
         Com::guidFromText("{D3323890-A00B-4D77-973C-F9E7FC25DF68}"),
         {"GetProcessQueryHandle"}},
        {infoOf<ITovikServerEvents>(),
         Com::guidFromText("{73E70490-EED3-11D3-A096-00805F9B0C38}"),
         {"ServerEvent", "TextMessage"}},
        {infoOf<IZelkServerEventsEx>(), Com::guidFromText("{DD596D37-05CA-452B-A3A7-03AC878DE576}"), {"ServerEventEx"}},
        {infoOf<ITovikResources2>(), Com::guidFromText("{FADB0DD8-D66D-4125-9415-A0A0D2F03F99}"),
         resources + std::vector<std::string>{"GetITovikMobileIdent"}},
        {infoOf<ITovikMobileIdent>(),
         Com::guidFromText("{09002195-53AB-47A7-84D9-C6246C5C08E8}"),
         {"GetDeviceMobileId", "get_DeviceCount", "CoBulkStructCopy", "GetFlashPrgDescList", "GetFlashPrgName"}},
        {infoOf<ITovikServerFactory>(),
         Com::guidFromText("{73E70482-EED3-11D3-A096-00805F9B0C38}"),
         {"CreateComponent", "GetComponent", "RemoveComponent"}},
        {infoOf<ITovikClient>(),
         Com::guidFromText("{73E70484-EED3-11D3-A096-00805F9B0C38}"),
         {"get_MachineName", "get_ClientName", "get_ProcessId"}},
        {infoOf<ITovikPortConfig2>(), Com::guidFromText("{2E49BF64-B006-4CF8-AC8A-A3C407D61D56}"), portConfig2},
        {infoOf<IOutgoingPortConfig>(),
         Com::guidFromText("{C8E9EEB5-867F-4E7F-A38A-BBD1CB1A347E}"),
         {"StartOutgoingDiagConnection"}},
        {infoOf<IFindPortIdByUid>(), Com::guidFromText("{C571615E-AFF0-4581-9A74-2A3722E91485}"), {"GetPortIdByUid"}},
        {infoOf<IPortConfigCookieEvent>(),
         Com::guidFromText("{48EE591F-27EA-4F1F-8E46-F43717668C86}"),
         {"cookieEventCallBack"}},
        {infoOf<IThreadTraceSnapshot>(),
         Com::guidFromText("{C6DE491A-3804-41EB-B60A-996AEBD4328B}"),
         {"get_ThreadCount", "get_ThreadId", "get_ThreadName", "AddThread"}},
        {infoOf<ITovikMobileIdentExtension>(),
         Com::guidFromText("{D10690CB-A848-4D69-BC41-67DB6FF399EB}"),
         {"GetPhoneProperties"}},
        {infoOf<IMobileModelTools>(),
         Com::guidFromText("{18C851B9-A3F7-4E94-9030-D9E1407AD2C7}"),
         {"getPhoneModelLibFromModel", "getGenericName", "getModelIdsForGenericName", "getModelIdFromSpecificName",
          "getSpecificName"}},
        // The server's two interfaces outside the library.
        {infoOf<IZelkTestableComponent>(),
         Com::guidFromText("{23DE6704-A89C-4B42-92FB-CD13CAD71310}"),
         {"Test", "GetTestParameters"}},
        {infoOf<ITovikPortConfig3>(), Com::guidFromText("{09CA94BD-042F-4C08-887B-5CC09BB08BCF}"),
         portConfig2 + std::vector<std::string>{"get_TcpIpServerEnabled", "put_TcpIpServerEnabled",
                                                "get_TcpIpServerPort", "put_TcpIpServerPort", "get_TcpIpServerAddress",
                                                "get_TcpIpServerActualPort", "get_TcpIpServerName",
                                                "StartTcpIpServerOnAddress", "get_TcpIpServerMode",
                                                "get_TcpIpPortNamingMode", "put_TcpIpPortNamingMode",
                                                "PortExtensionCall1", "PortExtensionCall2"}},
    };
}

// Compares one row with the remoting's record. It must return void, because a failing ASSERT_EQ
// leaves the function with a plain return. That ends the checks of this interface only, and the
// caller's loop goes on to the next.
void checkInterface(const Interface& expected)
{
    const Com::Rpc::InterfaceInfo& info = expected.info;
    // Adds the interface's name to every failure reported until the function returns. Without it a
    // message would give a method number but not whose method it is.
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.iid, expected.iid);
    // Compares addresses, not contents: looking up the id must lead to this very record, so a
    // second record with equal contents would fail.
    EXPECT_EQ(Com::Rpc::findInterface(expected.iid), &info) << "registered under its id";
    // This is an ASSERT because the loop runs to the remoting's count and indexes the expected
    // names with it. If the remoting had 22 methods and the row 21, going on would read past the
    // end of the vector.
    ASSERT_EQ(info.methodCount, expected.methods.size());
    for (uint32_t i = 0; i < info.methodCount; ++i) {
        // The slot is i + 3 because the three methods of IUnknown take slots 0 to 2, so i = 0 is
        // method 1 in slot 3. A mismatch does not stop the loop, so two swapped methods are
        // reported at both positions.
        EXPECT_EQ(info.methods[i], expected.methods[i]) << "method " << i + 1 << " (slot " << i + 3 << ")";
        // The lookup goes by name, so an entry in localOnly must be spelled exactly as in methods.
        // One that matches no method has no effect on what is expected.
        const bool local = std::find(expected.localOnly.begin(), expected.localOnly.end(), expected.methods[i]) !=
                           expected.localOnly.end();
        // Checks both directions: a method listed as local must carry the flag, and one not listed
        // must not. For a row without local names, every flag has to be false.
        EXPECT_EQ(info.localOnly[i], local) << expected.methods[i];
    }
}

} // namespace

TEST(ContractSlots, EveryServerInterfaceHasItsMethodsInOrder)
{
    const std::vector<Interface> all = typeLibrary();
    // Catches a row lost from the table, which the loop alone would pass over in silence. It is an
    // EXPECT, so the remaining rows are still checked when the total is wrong.
    EXPECT_EQ(all.size(), 31u + 2u) << "the library's 31 and the server's two others";
    for (const Interface& expected : all)
        checkInterface(expected);
}
