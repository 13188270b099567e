// The server's type library TovikServerLib: every interface with its id, its methods in their
// slot order, and its remoting between processes.
//
// Method order is binding: a method's place is its slot, for callers compiled against these
// declarations and for the wire (a derived interface continues its base's slots). A get_X or
// put_X method is a property read or write; a put takes the new value last. Strings are BSTRs
// that the receiver of an [out] value frees; interface pointers handed out are counted for the
// receiver.
//
// The interfaces refer to one another in a circle (a component is given its server, the server
// hands out components, the registry hands out phones, a phone connects to a component), so
// every interface is declared first, each with its id, and the remoting of all of them follows
// at the end of this file, in the same order.
//
// Dispatch pointers (get_Object, get_Phone, get_Script) cross only as null: those methods
// answer E_NOTIMPL. get_FeatureQueryMask hands out a pointer whose size the interface does not
// give, so it does not cross (its proxy answers E_NOTIMPL).
#pragma once

#include "contract/Classes.h"
#include "contract/Enumerations.h"
#include "contract/Records.h"

#include "com/Dispatch.h"
#include "com/Unknown.h"
#include "com/Variant.h"
#include "com/rpc/Remoting.h"

// Declares the COM contract between a phone and port server, its components and its clients, then
// lists the methods again for the remoting that carries calls between processes. A client starts
// at ITovikServer, takes ITovikResources from it and from there reaches phones, ports, components,
// enumerators and the port configuration. Calls also run the other way: a component receives its
// server through put_Server, and clients implement the event interfaces that the server calls.
// There is no state here, so what has to agree is the text: a method added, moved or retyped in a
// struct needs the same change in its remoting list.
struct ITovikComponent;
struct ITovikServer;
struct ITovikResources;
struct ITovikPhone;
struct ITovikPhoneModule;
struct ITovikPort;
struct ITovikPortConfig;
// ITovikResources2 returns a pointer to this type before the struct itself appears. A pointer
// parameter needs only a declared name, so this line is enough for it.
struct ITovikMobileIdent;
struct ITovikListClients;
struct ITovikListKeys;
struct ITovikListScriptObjects;
// ITovikResources and ITovikPortConfig hand out these enumerators ahead of their definitions. An
// interface that is first named after its own definition, such as ITovikServerInternal, needs no
// line in this list.
struct IEnumTovikPhones;
struct IEnumTovikPorts;
struct IEnumTovikComponents;
struct IEnumTovikHandles;
struct IEnumTovikNames;

// The server's interface for its clients.
struct ITovikServer : IUnknown {
    // The default argument is filled in by the caller's compiler and is no part of the slot: a
    // call without arguments still passes 0, and the remoting still sends one int. Changing the
    // default therefore affects only callers that are compiled again.
    virtual HRESULT WaitForServerRunning(int nMillSeconds = 0) = 0;
    // The id written to ClientInstanceId is what ClientUnregister later takes, so the client keeps
    // it for as long as it is registered. The two names are [in] strings: the caller still owns
    // them after the call and frees them itself.
    virtual HRESULT ClientRegister(BSTR ClientName, BSTR MachineName, LONG ProcessId, LONG bShowOnClientListView,
                                   SHORT* ClientInstanceId) = 0;
    virtual HRESULT ClientUnregister(SHORT ClientInstanceId) = 0;
    // Has two results, the new object's id and a counted interface pointer. Releasing the pointer
    // gives up only the caller's own reference; taking the object out of the server is a separate
    // call, ComponentRemove, which works by id.
    virtual HRESULT ComponentCreate(BSTR ClassName, SHORT PortId, SHORT* ActiveObjectListId,
                                    ITovikComponent** pVal) = 0;
    virtual HRESULT ComponentRemove(SHORT ObjectId) = 0;
    virtual HRESULT RequestServerShutdown() = 0;
    virtual HRESULT SendTextMessage(BSTR Message) = 0;
    // Hands out the base registry interface. The members that ITovikResources2 adds are reached by
    // QueryInterface on this pointer, not by a cast, because only the object can tell whether it
    // supports the longer table.
    virtual HRESULT GetITovikResources(ITovikResources** ppRes) = 0;
    virtual HRESULT get_ListClients(ITovikListClients** pVal) = 0;
    virtual HRESULT get_ListKeys(ITovikListKeys** pVal) = 0;
    virtual HRESULT get_ListScriptObjects(ITovikListScriptObjects** pVal) = 0;
    virtual HRESULT get_Object(SHORT InstanceId, IDispatch** pVal) = 0;
    virtual HRESULT get_Path(BSTR* pVal) = 0;
    virtual HRESULT get_Phone(SHORT PortId, IDispatch** pVal) = 0;
    virtual HRESULT get_ServerStatus(enServerStatus* pVal) = 0;

protected:
    // Protected and not virtual, here and in the interfaces below. Client code cannot delete
    // through an interface pointer and so has to end its use with Release, and a virtual
    // destructor would have put extra entries into the method table and moved the slots that
    // callers rely on.
    ~ITovikServer() = default;
};
// The text is turned into an id at compile time, and inline lets every source file that includes
// this header share one object. Many ids here differ only at the end of the first group, as
// 73E7047A and 73E7047D do, so take care when copying a line: with one id for two interfaces,
// QueryInterface could hand out the wrong method table.
inline constexpr IID IID_ITovikServer = Com::guidFromText("{73E7048D-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikServer, IID_ITovikServer);

// The interface of every component: the server's own classes and the outside components.
struct ITovikComponent : IUnknown {
    // InValue stays the caller's, while the answer in OutValue is a new string that the caller
    // frees. The HRESULT and the answer are separate results, so check the first before using the
    // second.
    virtual HRESULT Authenticate(BSTR InValue, BSTR* OutValue) = 0;
    // The four parts come back through four separate pointers of the same type, so the compiler
    // does not notice swapped arguments. The order is major, minor, revision, build, and the
    // remoting entry has one Out<SHORT> for each.
    virtual HRESULT GetVersion(SHORT* VersionMajor, SHORT* VersionMinor, SHORT* VersionRevision,
                               SHORT* VersionBuild) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    // TestNumber chooses the test and TestData is its single argument. A test that needs more than
    // one LONG does not fit this slot, and widening the signature would break callers already
    // built against it.
    virtual HRESULT TestComponent(enTestComponent TestNumber, LONG TestData, LONG* pVal) = 0;
    // ThreadIndex is the only thing passed in, so a component with several threads has to tell
    // them apart by this number. ITovikServerInternal::ThreadStart takes an index of the same type
    // together with the component's instance id.
    virtual HRESULT ThreadProcedure(SHORT ThreadIndex) = 0;
    // Like ThreadProcedure, this one method serves all timers of a component, told apart by
    // TimerIndex. The second argument is an elapsed time and not a clock reading, so an
    // implementation that needs a running total has to add the values up itself.
    virtual HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) = 0;
    virtual HRESULT get_ClassId(GUID* pVal) = 0;
    virtual HRESULT get_ClassName(BSTR* pVal) = 0;
    virtual HRESULT get_ComponentCat(enComponentCat* pVal) = 0;
    // There is no get_InstanceId beside it: the id can be written through this interface but not
    // read back. Code that needs the id later must keep it from where the object was created.
    virtual HRESULT put_InstanceId(SHORT newVal) = 0;
    virtual HRESULT get_Label(BSTR* pVal) = 0;
    virtual HRESULT put_Label(BSTR newVal) = 0;
    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT get_PortId(SHORT* pVal) = 0;
    virtual HRESULT put_PortId(SHORT newVal) = 0;
    virtual HRESULT get_Script(IDispatch** pVal) = 0;
    // An [in] interface pointer is only lent for the call, so a component that keeps it takes its
    // own reference. If the server also holds the component, the two counts keep each other alive
    // until one side lets go, which makes the order of teardown matter. The pointer is the client
    // interface; timers, threads and event requests need a QueryInterface for
    // ITovikServerInternal.
    virtual HRESULT put_Server(ITovikServer* newVal) = 0;
    virtual HRESULT get_ThreadModel(enThreadModel* pVal) = 0;

protected:
    ~ITovikComponent() = default;
};
inline constexpr IID IID_ITovikComponent = Com::guidFromText("{73E7047A-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikComponent, IID_ITovikComponent);

// The component registry.
struct ITovikResources : IUnknown {
    // Object ids and port ids are both plain SHORTs in this interface, so passing one where the
    // other belongs compiles without a warning. The parameter names tell them apart: hd and
    // ObjectId are for an object, PortId is for a port.
    virtual HRESULT GetCategoryCount(enComponentCat Cat, SHORT* pNum) = 0;
    virtual HRESULT GetActivePhoneCount(SHORT* nPhones) = 0;
    // Returns the enumerator and the number of items as two results. The count lets a caller size
    // its array before the first Next; the enumerator is counted for the caller and has to be
    // released even when the count is 0.
    virtual HRESULT GetPhones(IEnumTovikPhones** ppPhones, SHORT* pNumReturned) = 0;
    virtual HRESULT GetPorts(IEnumTovikPorts** ppPorts, SHORT* pNumReturned) = 0;
    virtual HRESULT GetComponents(enComponentCat type, IEnumTovikComponents** ppComp, SHORT* pNumReturned) = 0;
    // Gives ids where GetComponents gives interface pointers for the same kind of category. Ids
    // hold no reference, so an object may be gone by the time its id is used, and the later lookup
    // by id has to be checked for failure.
    virtual HRESULT GetHandles(enComponentCat type, IEnumTovikHandles** ppHandles, SHORT* pNumReturned) = 0;
    virtual HRESULT GetPhone(SHORT hd, ITovikPhone** pPhone) = 0;
    virtual HRESULT GetPort(SHORT hd, ITovikPort** pPort) = 0;
    // Despite its name, pUnk receives an ITovikComponent pointer and not a bare IUnknown, so
    // component methods can be called on it without a further query.
    virtual HRESULT GetComponent(SHORT hd, ITovikComponent** pUnk) = 0;
    virtual HRESULT GetITovikPortConfig(ITovikPortConfig** ppConf) = 0;
    // The result is an object id and fits the hd parameter of GetPhone. So a port id leads to a
    // phone in two steps, GetPhoneHandleByPortId and then GetPhone, or in one with
    // GetPhoneByPortId. The two-step way is for callers that want to keep the id and not a
    // reference.
    virtual HRESULT GetPhoneHandleByPortId(SHORT PortId, SHORT* ObjectId) = 0;
    virtual HRESULT GetPortHandleByPortId(SHORT PortId, SHORT* ObjectId) = 0;
    // Goes the opposite way to the two lookups above: object id in, port id out. Both arguments
    // are SHORT based, so only the pointer on the second shows which is the result.
    virtual HRESULT GetPortId(SHORT ObjectId, SHORT* PortId) = 0;
    virtual HRESULT GetClassId(SHORT ObjectId, GUID* ClassId) = 0;
    virtual HRESULT GetClassName(SHORT ObjectId, BSTR* ClassName) = 0;
    virtual HRESULT GetCategory(SHORT ObjectId, enComponentCat* Cat) = 0;
    virtual HRESULT GetEsnByPortId(SHORT PortId, ULONG* Esn) = 0;
    // Phones and ports are looked up by the same port id but have unrelated interfaces, so the
    // caller picks this method or GetPortByPortId according to what it wants to talk to.
    virtual HRESULT GetPhoneByPortId(SHORT PortId, ITovikPhone** pPhone) = 0;
    virtual HRESULT GetPortByPortId(SHORT PortId, ITovikPort** pVal) = 0;
    virtual HRESULT GetPortIdFromEsn(ULONG Esn, SHORT* PortId) = 0;
    // bCallStop defaults to 0, so a caller that wants a value other than 0 has to pass it. As with
    // other default arguments, the value belongs to the caller's build and always crosses as a
    // second SHORT.
    virtual HRESULT Remove(SHORT ObjectId, SHORT bCallStop = 0) = 0;

protected:
    // It has to be protected and not private, because ITovikResources2 derives from this struct
    // and its own destructor calls this one.
    ~ITovikResources() = default;
};
inline constexpr IID IID_ITovikResources = Com::guidFromText("{73E70483-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikResources, IID_ITovikResources);

struct IEnumTovikPhones : IUnknown {
    // The caller supplies an array of cPhones pointers and reads pcFetched to learn how many were
    // written. By the COM enumerator convention a short batch answers S_FALSE, which still counts
    // as success, so the loop has to go by the fetched count. With 10 asked for and 4 left,
    // entries 0 to 3 are filled, and each of them must be released.
    virtual HRESULT Next(ULONG cPhones, ITovikPhone** ppPhones, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPhones) = 0;
    virtual HRESULT Reset() = 0;
    // By the same convention a clone starts at the current position and then moves on its own, so
    // one reader can look ahead without disturbing another. It is a separate object with its own
    // reference to release.
    virtual HRESULT Clone(IEnumTovikPhones** ppEnum) = 0;

protected:
    ~IEnumTovikPhones() = default;
};
inline constexpr IID IID_IEnumTovikPhones = Com::guidFromText("{73E7047D-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IEnumTovikPhones, IID_IEnumTovikPhones);

// A phone of the outside phone component.
struct ITovikPhone : IUnknown {
    // Takes the port as an ITovikComponent, while get_Port below hands out an ITovikPort. The two
    // interfaces do not derive from each other, so getting from one to the other takes
    // QueryInterface; a cast would call the wrong slots.
    virtual HRESULT ConnectToPort(ITovikComponent* pPort) = 0;
    virtual HRESULT DisconnectFromPort() = 0;
    virtual HRESULT GetPhoneModule(enPhoneModule Mod, LONG Mod2, ITovikPhoneModule** pVal) = 0;
    // The class id is passed by value, all 16 bytes of it. Taking it by reference would look the
    // same at the call site but change the binary call, so the declaration and the In<GUID> entry
    // have to stay as they are.
    virtual HRESULT GetPhoneModuleFromClassId(GUID clsid, ITovikPhoneModule** pVal) = 0;
    virtual HRESULT get_Esn(ULONG* pVal) = 0;
    virtual HRESULT get_EsnAsString(BSTR* pVal) = 0;
    virtual HRESULT get_PhoneStatus(enPhoneStatus* pVal) = 0;
    virtual HRESULT get_Port(ITovikPort** pVal) = 0;
    // The lock takes a mode but UnlockPhone does not, and no token is returned, so the caller
    // itself has to remember that it holds the lock and release it on its error paths too.
    virtual HRESULT LockPhone(enLockMode mode) = 0;
    virtual HRESULT UnlockPhone() = 0;
    virtual HRESULT get_IsPhoneLocked(LONG* pVal) = 0;
    virtual HRESULT PingPhone(LONG useTunnelingDiag) = 0;
    // Carries a timeout and the tunneling choice along with the mode. put_PhoneMode below has room
    // for the mode alone, so a caller that cares about either of the others has to use this
    // method.
    virtual HRESULT SetPhoneMode(enPhoneMode newMode, LONG lTimeout, LONG useTunnelingDiag) = 0;
    virtual HRESULT get_PhoneMode(enPhoneMode* pVal) = 0;
    virtual HRESULT put_PhoneMode(enPhoneMode newVal) = 0;
    // Local only: the mask's size is not part of the call.
    virtual HRESULT get_FeatureQueryMask(unsigned char** pVal) = 0;
    // This is the size that get_FeatureQueryMask leaves out, so a local caller needs both calls
    // before it can read the mask. It is a plain number and does cross between processes, unlike
    // the mask.
    virtual HRESULT get_FeatureQueryMaskSize(USHORT* pVal) = 0;
    // Response holds `size` bytes going in and coming back.
    virtual HRESULT get_FeatureMask(SHORT size, unsigned char* Response, SHORT* status) = 0;
    virtual HRESULT get_MobileModel(LONG* pVal) = 0;
    virtual HRESULT get_MspStatus(enPhoneStatus* pVal) = 0;
    virtual HRESULT get_MspMode(enPhoneMode* pVal) = 0;

protected:
    ~ITovikPhone() = default;
};
inline constexpr IID IID_ITovikPhone = Com::guidFromText("{73E70489-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikPhone, IID_ITovikPhone);

// A module of the outside phone component.
struct ITovikPhoneModule : IUnknown {
    // Data holds PacketSize bytes.
    virtual HRESULT PhoneResponse(LONG PacketSize, unsigned char* Data) = 0;
    // Start and Stop look like those of ITovikComponent but sit one slot earlier, because two
    // methods come before Start there and only one does here. A module pointer can therefore not
    // stand in for a component pointer; use QueryInterface.
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT get_ModuleType(enPhoneModule* pVal) = 0;
    // The module is lent the port for the length of the call and takes its own reference if it
    // keeps it. Here the type is ITovikPort, whereas ITovikPhone::ConnectToPort takes the port as
    // an ITovikComponent.
    virtual HRESULT put_Port(ITovikPort* newVal) = 0;

protected:
    ~ITovikPhoneModule() = default;
};
inline constexpr IID IID_ITovikPhoneModule = Com::guidFromText("{73E7048A-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikPhoneModule, IID_ITovikPhoneModule);

// A port of the outside port components.
struct ITovikPort : IUnknown {
    virtual HRESULT PortClose() = 0;
    // Opens by name and not by port id: at this level the object is the port, and ids belong to
    // the registry and the port configuration. The name remains the caller's string.
    virtual HRESULT PortOpen(BSTR bstrPortName) = 0;
    virtual HRESULT PortReset() = 0;
    virtual HRESULT SetPortMode(enPhoneMode mode) = 0;
    // Active and open are two separate questions with separate answers, so code that tests one
    // should not take the other for granted. Both come back as LONG to match their Out<LONG>
    // entries; a C++ bool has another size.
    virtual HRESULT get_bPortActive(LONG* pVal) = 0;
    virtual HRESULT get_bPortOpen(LONG* pVal) = 0;
    virtual HRESULT get_PortName(BSTR* pbstrPortName) = 0;
    virtual HRESULT get_PortRate(LONG* pVal) = 0;
    virtual HRESULT put_PortRate(LONG newVal) = 0;
    virtual HRESULT get_WriteQueueCount(SHORT* pVal) = 0;
    virtual HRESULT get_IsUSBPort(LONG* pIsUSB) = 0;

protected:
    ~ITovikPort() = default;
};
inline constexpr IID IID_ITovikPort = Com::guidFromText("{73E7048B-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikPort, IID_ITovikPort);

struct IEnumTovikPorts : IUnknown {
    // Works like IEnumTovikPhones::Next, with a counted port pointer in each filled entry. Entries
    // past *pcFetched are not results and must be neither used nor released.
    virtual HRESULT Next(ULONG cPorts, ITovikPort** ppPorts, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPorts) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumTovikPorts** ppEnum) = 0;

protected:
    ~IEnumTovikPorts() = default;
};
inline constexpr IID IID_IEnumTovikPorts = Com::guidFromText("{73E7047E-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IEnumTovikPorts, IID_IEnumTovikPorts);

struct IEnumTovikComponents : IUnknown {
    virtual HRESULT Next(ULONG cComponents, ITovikComponent** ppComponents, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cComponents) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumTovikComponents** ppEnum) = 0;

protected:
    ~IEnumTovikComponents() = default;
};
inline constexpr IID IID_IEnumTovikComponents = Com::guidFromText("{73E7047F-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IEnumTovikComponents, IID_IEnumTovikComponents);

// Object ids or port ids.
struct IEnumTovikHandles : IUnknown {
    // The items are plain numbers, so nothing has to be freed or released after a batch. The
    // enumerator does not say which kind of id it carries; that follows from the method that
    // handed it out, for example port ids from ITovikPortConfig::GetPortIds.
    virtual HRESULT Next(ULONG cHandles, SHORT* pHandles, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cHandles) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumTovikHandles** ppEnum) = 0;

protected:
    ~IEnumTovikHandles() = default;
};
inline constexpr IID IID_IEnumTovikHandles = Com::guidFromText("{73E70480-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IEnumTovikHandles, IID_IEnumTovikHandles);

// The port configuration.
struct ITovikPortConfig : IUnknown {
    // The id written to PortId is the key for the methods below that take a port id. The name and
    // label remain the caller's strings, so an implementation that stores them makes copies.
    virtual HRESULT Add(BSTR bstrPortName, BSTR bstrLabel, LONG PortRate, SHORT* PortId) = 0;
    virtual HRESULT GetPortIds(IEnumTovikHandles** ppHandles, SHORT* pNumReturned) = 0;
    // Returns no count, unlike GetPortIds, so the caller has to read with Next until fewer names
    // arrive than it asked for. The state narrows the list before it is enumerated.
    virtual HRESULT GetPortNames(enPortStateType state, IEnumTovikNames** ppPortNames) = 0;
    virtual HRESULT GetPortClassName(SHORT PortId, BSTR* pClassName) = 0;
    virtual HRESULT GetPortLabel(SHORT PortId, BSTR* pLabel) = 0;
    virtual HRESULT GetPortName(SHORT PortId, BSTR* pName) = 0;
    virtual HRESULT GetPortRate(SHORT PortId, LONG* pPortRate) = 0;
    // The one lookup here that goes from name to id. A caller that has only a port name starts
    // with this method and then uses the id for everything else.
    virtual HRESULT GetPortIdByPortName(BSTR bstrName, SHORT* pID) = 0;
    // ITovikResources also has a Remove, but that one takes an object id and a second argument.
    // The same number can mean a configured port here and some unrelated object there.
    virtual HRESULT Remove(SHORT PortId) = 0;
    virtual HRESULT Enable(SHORT PortId) = 0;
    virtual HRESULT Disable(SHORT PortId) = 0;
    // Names the port by id, while ITovikPort::put_PortRate is called on the port object itself.
    // Use this one when only the id is at hand.
    virtual HRESULT SetPortRate(SHORT PortId, LONG PortRate) = 0;
    virtual HRESULT SetPortLabel(SHORT PortId, BSTR Label) = 0;
    virtual HRESULT StartPort(SHORT PortId) = 0;
    virtual HRESULT StopPort(SHORT PortId) = 0;
    virtual HRESULT get_Count(SHORT* pVal) = 0;
    virtual HRESULT get_status(SHORT PortId, enPortConfigStatus* pVal) = 0;

protected:
    ~ITovikPortConfig() = default;
};
inline constexpr IID IID_ITovikPortConfig = Com::guidFromText("{73E70487-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikPortConfig, IID_ITovikPortConfig);

struct IEnumTovikNames : IUnknown {
    // Each filled entry is a separate string that the caller frees, so a batch of 4 fetched names
    // means four calls to SysFreeString and not just the freeing of the array.
    virtual HRESULT Next(ULONG cNames, BSTR* pNames, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cNames) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumTovikNames** ppEnum) = 0;

protected:
    ~IEnumTovikNames() = default;
};
inline constexpr IID IID_IEnumTovikNames = Com::guidFromText("{73E70481-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IEnumTovikNames, IID_IEnumTovikNames);

// The three list interfaces are declared only: no class implements them.
struct ITovikListClients : IUnknown {
    // Turns a position into a list id; get_Count gives the number of positions. The two sibling
    // interfaces below repeat these signatures exactly, which is why one remoting list can serve
    // all three, but each keeps its own id and remains a distinct type.
    virtual HRESULT GetListIdFromIndex(SHORT Index, SHORT* ListId) = 0;
    virtual HRESULT get_Count(SHORT* pVal) = 0;

protected:
    ~ITovikListClients() = default;
};
inline constexpr IID IID_ITovikListClients = Com::guidFromText("{73E70485-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikListClients, IID_ITovikListClients);

struct ITovikListKeys : IUnknown {
    virtual HRESULT GetListIdFromIndex(SHORT Index, SHORT* ListId) = 0;
    virtual HRESULT get_Count(SHORT* pVal) = 0;

protected:
    ~ITovikListKeys() = default;
};
inline constexpr IID IID_ITovikListKeys = Com::guidFromText("{73E70486-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikListKeys, IID_ITovikListKeys);

struct ITovikListScriptObjects : IUnknown {
    virtual HRESULT GetListIdFromIndex(SHORT Index, SHORT* ListId) = 0;
    virtual HRESULT get_Count(SHORT* pVal) = 0;

protected:
    ~ITovikListScriptObjects() = default;
};
inline constexpr IID IID_ITovikListScriptObjects = Com::guidFromText("{73E70488-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikListScriptObjects, IID_ITovikListScriptObjects);

// What the server offers its components.
struct ITovikServerInternal : IUnknown {
    // This interface derives straight from IUnknown and not from ITovikServer, so its first method
    // takes the slot that WaitForServerRunning has there. The pointer from put_Server has to be
    // queried for this interface before use.
    virtual HRESULT ConfigurationLoad() = 0;
    virtual HRESULT ConfigurationSave() = 0;
    // The arguments have the same types and order as those of ITovikServerEvents::ServerEvent, so
    // an event number, a port id and one SHORT are all that this form of event can carry.
    virtual HRESULT RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data) = 0;
    // Names the component by its instance id, whereas the timer methods below take a component
    // pointer. ThreadIndex distinguishes the threads of one component, so two components may both
    // use index 0.
    virtual HRESULT ThreadStart(SHORT ComponentInstanceId, SHORT ThreadIndex) = 0;
    // TimerStop has only the index and the component to go by, so this pair identifies a timer.
    // The same index may be used by different components, and stopping needs the same two values
    // that were given here.
    virtual HRESULT TimerStart(SHORT TimerIndex, LONG IntervalMilliseconds, ITovikComponent* pComp) = 0;
    virtual HRESULT TimerStop(SHORT TimerIndex, ITovikComponent* pComp) = 0;
    virtual HRESULT put_bPhoneEventsEnabled(LONG newVal) = 0;
    // The wider form of RequestEvent, matching IZelkServerEventsEx::ServerEventEx. The variants
    // are passed by value but may hold strings or interface pointers that the caller still owns
    // and clears, so an implementation that queues them has to copy them with VariantCopy.
    virtual HRESULT RequestEventEx(enServerEvent Event, VARIANT param1, VARIANT param2) = 0;

protected:
    ~ITovikServerInternal() = default;
};
inline constexpr IID IID_ITovikServerInternal = Com::guidFromText("{73E7048F-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikServerInternal, IID_ITovikServerInternal);

// A component's thread snapshot (an IThreadTraceSnapshot).
struct IThreadDebug : IUnknown {
    // The result is typed as IUnknown, so the caller queries it for IThreadTraceSnapshot before
    // reading and then releases both pointers.
    virtual HRESULT GetThreadSnapshot(IUnknown** pUnkSnapshot) = 0;

protected:
    ~IThreadDebug() = default;
};
inline constexpr IID IID_IThreadDebug = Com::guidFromText("{38576D8B-BB10-4D52-A824-CA4842F82C08}");
ZELK_INTERFACE_ID(IThreadDebug, IID_IThreadDebug);

struct ITovikServerDebug : IUnknown {
    // The handle travels as an ordinary ULONG, so the remoting does not convert it. Windows handle
    // values have meaning only in the process that owns them, which makes it important whose
    // handle the number is. pError is a second error channel beside the HRESULT, so look at both.
    virtual HRESULT GetProcessQueryHandle(ULONG idClientProc, ULONG* pQuery, ULONG* pIdServerProc, ULONG* pError) = 0;

protected:
    ~ITovikServerDebug() = default;
};
inline constexpr IID IID_ITovikServerDebug = Com::guidFromText("{D3323890-A00B-4D77-973C-F9E7FC25DF68}");
ZELK_INTERFACE_ID(ITovikServerDebug, IID_ITovikServerDebug);

// The server's default outgoing interface: clients implement it, the server calls it.
struct ITovikServerEvents : IUnknown {
    // pVal is the event itself, passed by value, although its name looks like that of a pointer.
    // The server is the caller here, so a client's implementation runs while the server waits for
    // it to return and should not take long.
    virtual HRESULT ServerEvent(enServerEvent pVal, SHORT PortId, SHORT Data) = 0;
    virtual HRESULT TextMessage(BSTR Message) = 0;

protected:
    ~ITovikServerEvents() = default;
};
inline constexpr IID IID_ITovikServerEvents = Com::guidFromText("{73E70490-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikServerEvents, IID_ITovikServerEvents);

// The server's second outgoing interface.
struct IZelkServerEventsEx : IUnknown {
    // Kept as an interface of its own because clients supply the method table. A third method on
    // ITovikServerEvents would make the server call past the end of the table in clients built
    // with two; with a separate id the server can ask first.
    virtual HRESULT ServerEventEx(enServerEvent pVal, VARIANT param1, VARIANT param2) = 0;

protected:
    ~IZelkServerEventsEx() = default;
};
inline constexpr IID IID_IZelkServerEventsEx = Com::guidFromText("{DD596D37-05CA-452B-A3A7-03AC878DE576}");
ZELK_INTERFACE_ID(IZelkServerEventsEx, IID_IZelkServerEventsEx);

struct ITovikResources2 : ITovikResources {
    // Takes the slot right after the inherited ones: IUnknown has slots 0 to 2, the 21 methods of
    // ITovikResources have 3 to 23, and this is 24. A method added to the base would push it to 25
    // and break callers built before, so additions need another derived interface.
    virtual HRESULT GetITovikMobileIdent(ITovikMobileIdent** pIdent) = 0;

protected:
    ~ITovikResources2() = default;
};
inline constexpr IID IID_ITovikResources2 = Com::guidFromText("{FADB0DD8-D66D-4125-9415-A0A0D2F03F99}");
ZELK_INTERFACE_ID(ITovikResources2, IID_ITovikResources2);

// The mobile identification component. The MobileId records it fills point to blocks that the
// caller frees (FreeMobileId).
struct ITovikMobileIdent : IUnknown {
    // Fills one record in the caller's memory. The record is the caller's, but the blocks it
    // points to were allocated for it, so it has to be freed before the same variable is passed in
    // again or those blocks are lost.
    virtual HRESULT GetDeviceMobileId(ULONG extMobileId, ULONG Esn, ULONG copyFlags, MobileId* pID) = 0;
    virtual HRESULT get_DeviceCount(ULONG* pVal) = 0;
    // pIDs has room for nEntries records; *pnFetched of them are filled.
    virtual HRESULT CoBulkStructCopy(ULONG iStart, ULONG nEntries, MobileId* pIDs, ULONG* pnFetched,
                                     ULONG copyFlags) = 0;
    // The list is one structure filled in place, and not an enumerator. It has its own type for
    // the remoting, Out<StringVector>, so the contents cross as part of that value.
    virtual HRESULT GetFlashPrgDescList(StringVector* pList) = 0;
    virtual HRESULT GetFlashPrgName(ULONG fpEnum, BSTR* pFpName) = 0;

protected:
    ~ITovikMobileIdent() = default;
};
inline constexpr IID IID_ITovikMobileIdent = Com::guidFromText("{09002195-53AB-47A7-84D9-C6246C5C08E8}");
ZELK_INTERFACE_ID(ITovikMobileIdent, IID_ITovikMobileIdent);

// The component factory.
struct ITovikServerFactory : IUnknown {
    // Has the same shape as ITovikServer::ComponentCreate: a class name and port id go in, an
    // object id and a counted pointer come out. The id is what GetComponent and RemoveComponent
    // below take.
    virtual HRESULT CreateComponent(BSTR ClassName, SHORT PortId, SHORT* pObjectId, ITovikComponent** pComp) = 0;
    virtual HRESULT GetComponent(SHORT ObjectId, ITovikComponent** pComp) = 0;
    virtual HRESULT RemoveComponent(SHORT ObjectId) = 0;

protected:
    ~ITovikServerFactory() = default;
};
inline constexpr IID IID_ITovikServerFactory = Com::guidFromText("{73E70482-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikServerFactory, IID_ITovikServerFactory);

// A registered client's record.
struct ITovikClient : IUnknown {
    virtual HRESULT get_MachineName(BSTR* pbstrMachineName) = 0;
    virtual HRESULT get_ClientName(BSTR* pbstrClientName) = 0;
    // A LONG like the ProcessId given to ClientRegister, whereas ITovikServerDebug uses ULONG for
    // process ids. Convert explicitly when comparing the two.
    virtual HRESULT get_ProcessId(LONG* pnProcessId) = 0;

protected:
    ~ITovikClient() = default;
};
inline constexpr IID IID_ITovikClient = Com::guidFromText("{73E70484-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikClient, IID_ITovikClient);

struct ITovikPortConfig2 : ITovikPortConfig {
    // Follows the 17 methods of ITovikPortConfig, which fill slots 3 to 19, so the additions take
    // 20 to 28. These properties are per port: the id comes first and the value last, in the put
    // as well as in the get.
    virtual HRESULT get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable) = 0;
    virtual HRESULT put_CTSRTSFlowControl(SHORT PortId, LONG newVal) = 0;
    virtual HRESULT get_MobileDetection(SHORT PortId, mobileDetect* pMode) = 0;
    virtual HRESULT put_MobileDetection(SHORT PortId, mobileDetect newVal) = 0;
    virtual HRESULT get_TraceCategory(SHORT PortId, LONG* pTrace) = 0;
    virtual HRESULT put_TraceCategory(SHORT PortId, LONG newVal) = 0;
    virtual HRESULT get_PortShutdownOption(SHORT PortId, portShutdown* pOption) = 0;
    virtual HRESULT put_PortShutdownOption(SHORT PortId, portShutdown newVal) = 0;
    // The last slot of the derived table, 28. As nothing here derives from this interface, its
    // remoting list ends with this method too.
    virtual HRESULT SendStreamCloseLog(SHORT PortId) = 0;

protected:
    ~ITovikPortConfig2() = default;
};
inline constexpr IID IID_ITovikPortConfig2 = Com::guidFromText("{2E49BF64-B006-4CF8-AC8A-A3C407D61D56}");
ZELK_INTERFACE_ID(ITovikPortConfig2, IID_ITovikPortConfig2);

// Outgoing diagnostic TCP connections.
struct IOutgoingPortConfig : IUnknown {
    // ipPort is a signed 16-bit value while TCP ports run up to 65535, so the upper half shows as
    // negative numbers: 50000 is passed as 50000 - 65536 = -15536, and converting that to an
    // unsigned 16-bit value gives 50000 again. The last argument is a server port id and has
    // nothing to do with the TCP port.
    virtual HRESULT StartOutgoingDiagConnection(BSTR serverIp, SHORT ipPort, SHORT* pNewZelkPortId) = 0;

protected:
    ~IOutgoingPortConfig() = default;
};
inline constexpr IID IID_IOutgoingPortConfig = Com::guidFromText("{C8E9EEB5-867F-4E7F-A38A-BBD1CB1A347E}");
ZELK_INTERFACE_ID(IOutgoingPortConfig, IID_IOutgoingPortConfig);

// A port id by session cookie.
struct IFindPortIdByUid : IUnknown {
    // The cookie comes in a VARIANT, so its form is checked at run time through the variant's type
    // field and not by the compiler. The caller keeps ownership and clears it after the call.
    virtual HRESULT GetPortIdByUid(VARIANT uid, SHORT* pPortId) = 0;

protected:
    ~IFindPortIdByUid() = default;
};
inline constexpr IID IID_IFindPortIdByUid = Com::guidFromText("{C571615E-AFF0-4581-9A74-2A3722E91485}");
ZELK_INTERFACE_ID(IFindPortIdByUid, IID_IFindPortIdByUid);

// What the port components call back on the port configuration.
struct IPortConfigCookieEvent : IUnknown {
    // PortId is a LONG here and comes last, while most of the other interfaces use a SHORT. An
    // implementation that goes on to call them has to narrow it.
    virtual HRESULT cookieEventCallBack(enPhoneStatus PhoneStatus, enPhoneMode PhoneMode, LONG PortId) = 0;

protected:
    ~IPortConfigCookieEvent() = default;
};
inline constexpr IID IID_IPortConfigCookieEvent = Com::guidFromText("{48EE591F-27EA-4F1F-8E46-F43717668C86}");
ZELK_INTERFACE_ID(IPortConfigCookieEvent, IID_IPortConfigCookieEvent);

// A list of thread ids and names.
struct IThreadTraceSnapshot : IUnknown {
    virtual HRESULT get_ThreadCount(LONG* pVal) = 0;
    // The id and the name of one thread are fetched by two calls with the same index, within the
    // number given by get_ThreadCount. The list must not change between these calls if the two are
    // to belong together.
    virtual HRESULT get_ThreadId(int i, LONG* pVal) = 0;
    virtual HRESULT get_ThreadName(int i, BSTR* pVal) = 0;
    // The writing side shares the interface with the readers, so whoever fills the snapshot should
    // finish before handing it out. ThreadId is an int going in and a LONG coming out of
    // get_ThreadId.
    virtual HRESULT AddThread(int ThreadId, BSTR ThreadName) = 0;

protected:
    ~IThreadTraceSnapshot() = default;
};
inline constexpr IID IID_IThreadTraceSnapshot = Com::guidFromText("{C6DE491A-3804-41EB-B60A-996AEBD4328B}");
ZELK_INTERFACE_ID(IThreadTraceSnapshot, IID_IThreadTraceSnapshot);

// Declared only: no class implements it. pServerUnknown points to one interface pointer.
struct ITovikMobileIdentExtension : IUnknown {
    // The double pointer looks like an output, but the remoting list marks it as an input array of
    // one element. The callee reads the interface pointer and cannot pass another one back through
    // it.
    virtual HRESULT GetPhoneProperties(SHORT Port, IUnknown** pServerUnknown, stSPProperties* pPhoneProperties) = 0;

protected:
    ~ITovikMobileIdentExtension() = default;
};
inline constexpr IID IID_ITovikMobileIdentExtension = Com::guidFromText("{D10690CB-A848-4D69-BC41-67DB6FF399EB}");
ZELK_INTERFACE_ID(ITovikMobileIdentExtension, IID_ITovikMobileIdentExtension);

// Declared only: no class implements it and nothing calls it.
struct IMobileModelTools : IUnknown {
    virtual HRESULT getPhoneModelLibFromModel(LONG model, LONG bNeedRfIntf, BSTR* pModelUUID) = 0;
    virtual HRESULT getGenericName(LONG modelId, BSTR* pGenName) = 0;
    // Several ids may belong to one name, so the result is a VARIANT, which can hold an array,
    // where the lookup by specific name needs just one LONG. The receiver clears it with
    // VariantClear.
    virtual HRESULT getModelIdsForGenericName(BSTR genName, VARIANT* pModelId) = 0;
    virtual HRESULT getModelIdFromSpecificName(BSTR specificName, LONG* pModelId) = 0;
    virtual HRESULT getSpecificName(BSTR genName, LONG modelId, BSTR* pSpecificName) = 0;

protected:
    ~IMobileModelTools() = default;
};
inline constexpr IID IID_IMobileModelTools = Com::guidFromText("{18C851B9-A3F7-4E94-9030-D9E1407AD2C7}");
ZELK_INTERFACE_ID(IMobileModelTools, IID_IMobileModelTools);

// --- Remoting, in the order of the declarations above -------------------------------------

#define ZELK_RPC_ITOVIKSERVER(M)                                                                                       \
    M(WaitForServerRunning, In<int>)                                                                                   \
    M(ClientRegister, In<BSTR>, In<BSTR>, In<LONG>, In<LONG>, Out<SHORT>)                                              \
    M(ClientUnregister, In<SHORT>)                                                                                     \
    M(ComponentCreate, In<BSTR>, In<SHORT>, Out<SHORT>, Out<ITovikComponent*>)                                         \
    M(ComponentRemove, In<SHORT>)                                                                                      \
    M(RequestServerShutdown)                                                                                           \
    M(SendTextMessage, In<BSTR>)                                                                                       \
    M(GetITovikResources, Out<ITovikResources*>)                                                                       \
    M(get_ListClients, Out<ITovikListClients*>)                                                                        \
    M(get_ListKeys, Out<ITovikListKeys*>)                                                                              \
    M(get_ListScriptObjects, Out<ITovikListScriptObjects*>)                                                            \
    M(get_Object, In<SHORT>, Out<IDispatch*>)                                                                          \
    M(get_Path, Out<BSTR>)                                                                                             \
    M(get_Phone, In<SHORT>, Out<IDispatch*>)                                                                           \
    M(get_ServerStatus, Out<enServerStatus>)
// In<T> stands for a parameter T and Out<T> for a parameter T*, so Out<ITovikComponent*> matches
// ITovikComponent**. Entries range from a bare name to a name with five arguments, which means
// that M has to be variadic. Handing over an interface pointer between processes takes that
// interface's id, and ITovikComponent gets its id only after ITovikServer is defined; this is why
// no list can follow its own struct directly.
ZELK_RPC_INTERFACE(ITovikServer, ZELK_RPC_ITOVIKSERVER);

// The 19 entries stand in the order of the struct. Two entries can look alike, such as Start and
// Stop, so swapping them would not show up as a type mismatch; the calls would simply reach the
// other method.
#define ZELK_RPC_ITOVIKCOMPONENT(M)                                                                                    \
    M(Authenticate, In<BSTR>, Out<BSTR>)                                                                               \
    M(GetVersion, Out<SHORT>, Out<SHORT>, Out<SHORT>, Out<SHORT>)                                                      \
    M(Start)                                                                                                           \
    M(Stop)                                                                                                            \
    M(TestComponent, In<enTestComponent>, In<LONG>, Out<LONG>)                                                         \
    M(ThreadProcedure, In<SHORT>)                                                                                      \
    M(TimerProcedure, In<SHORT>, In<LONG>)                                                                             \
    M(get_ClassId, Out<GUID>)                                                                                          \
    M(get_ClassName, Out<BSTR>)                                                                                        \
    M(get_ComponentCat, Out<enComponentCat>)                                                                           \
    M(put_InstanceId, In<SHORT>)                                                                                       \
    M(get_Label, Out<BSTR>)                                                                                            \
    M(put_Label, In<BSTR>)                                                                                             \
    M(get_Name, Out<BSTR>)                                                                                             \
    M(get_PortId, Out<SHORT>)                                                                                          \
    M(put_PortId, In<SHORT>)                                                                                           \
    M(get_Script, Out<IDispatch*>)                                                                                     \
    M(put_Server, In<ITovikServer*>)                                                                                   \
    M(get_ThreadModel, Out<enThreadModel>)
ZELK_RPC_INTERFACE(ITovikComponent, ZELK_RPC_ITOVIKCOMPONENT);

// The enumerators cross as interface pointers, so the items themselves are not sent with this
// call. The Next calls on the enumerator fetch them later, each being a call between processes,
// which makes large batches cheaper than single items.
#define ZELK_RPC_ITOVIKRESOURCES(M)                                                                                    \
    M(GetCategoryCount, In<enComponentCat>, Out<SHORT>)                                                                \
    M(GetActivePhoneCount, Out<SHORT>)                                                                                 \
    M(GetPhones, Out<IEnumTovikPhones*>, Out<SHORT>)                                                                   \
    M(GetPorts, Out<IEnumTovikPorts*>, Out<SHORT>)                                                                     \
    M(GetComponents, In<enComponentCat>, Out<IEnumTovikComponents*>, Out<SHORT>)                                       \
    M(GetHandles, In<enComponentCat>, Out<IEnumTovikHandles*>, Out<SHORT>)                                             \
    M(GetPhone, In<SHORT>, Out<ITovikPhone*>)                                                                          \
    M(GetPort, In<SHORT>, Out<ITovikPort*>)                                                                            \
    M(GetComponent, In<SHORT>, Out<ITovikComponent*>)                                                                  \
    M(GetITovikPortConfig, Out<ITovikPortConfig*>)                                                                     \
    M(GetPhoneHandleByPortId, In<SHORT>, Out<SHORT>)                                                                   \
    M(GetPortHandleByPortId, In<SHORT>, Out<SHORT>)                                                                    \
    M(GetPortId, In<SHORT>, Out<SHORT>)                                                                                \
    M(GetClassId, In<SHORT>, Out<GUID>)                                                                                \
    M(GetClassName, In<SHORT>, Out<BSTR>)                                                                              \
    M(GetCategory, In<SHORT>, Out<enComponentCat>)                                                                     \
    M(GetEsnByPortId, In<SHORT>, Out<ULONG>)                                                                           \
    M(GetPhoneByPortId, In<SHORT>, Out<ITovikPhone*>)                                                                  \
    M(GetPortByPortId, In<SHORT>, Out<ITovikPort*>)                                                                    \
    M(GetPortIdFromEsn, In<ULONG>, Out<SHORT>)                                                                         \
    M(Remove, In<SHORT>, In<SHORT>)
ZELK_RPC_INTERFACE(ITovikResources, ZELK_RPC_ITOVIKRESOURCES);

// The four methods of an enumerator of T (pointers or values), crossing as arrays of the
// fetched count.
#define ZELK_RPC_TOVIK_ENUMERATOR(M, T, IEnum)                                                                         \
    M(Next, In<ULONG>, OutArray<T, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)                                            \
    M(Skip, In<ULONG>)                                                                                                 \
    M(Reset)                                                                                                           \
    M(Clone, Out<IEnum*>)

// The shared list needs three arguments, but ZELK_RPC_INTERFACE is given a list that takes M
// alone. This wrapper fixes the other two. In the shared list SizeFrom<0> and LengthFrom<2> count
// parameters from zero: with cPhones 10 and *pcFetched 4, the array has room for 10 and 4 entries
// cross.
#define ZELK_RPC_IENUMTOVIKPHONES(M) ZELK_RPC_TOVIK_ENUMERATOR(M, ITovikPhone*, IEnumTovikPhones)
ZELK_RPC_INTERFACE(IEnumTovikPhones, ZELK_RPC_IENUMTOVIKPHONES);

// The LocalOnly entry has to stay although that method does not cross, because it holds the place
// of slot 18. Without it the five methods after it would each move up one number and calls would
// reach the wrong method. get_FeatureMask has no LengthFrom, so its whole array travels both ways.
#define ZELK_RPC_ITOVIKPHONE(M)                                                                                        \
    M(ConnectToPort, In<ITovikComponent*>)                                                                             \
    M(DisconnectFromPort)                                                                                              \
    M(GetPhoneModule, In<enPhoneModule>, In<LONG>, Out<ITovikPhoneModule*>)                                            \
    M(GetPhoneModuleFromClassId, In<GUID>, Out<ITovikPhoneModule*>)                                                    \
    M(get_Esn, Out<ULONG>)                                                                                             \
    M(get_EsnAsString, Out<BSTR>)                                                                                      \
    M(get_PhoneStatus, Out<enPhoneStatus>)                                                                             \
    M(get_Port, Out<ITovikPort*>)                                                                                      \
    M(LockPhone, In<enLockMode>)                                                                                       \
    M(UnlockPhone)                                                                                                     \
    M(get_IsPhoneLocked, Out<LONG>)                                                                                    \
    M(PingPhone, In<LONG>)                                                                                             \
    M(SetPhoneMode, In<enPhoneMode>, In<LONG>, In<LONG>)                                                               \
    M(get_PhoneMode, Out<enPhoneMode>)                                                                                 \
    M(put_PhoneMode, In<enPhoneMode>)                                                                                  \
    M(get_FeatureQueryMask, LocalOnly)                                                                                 \
    M(get_FeatureQueryMaskSize, Out<USHORT>)                                                                           \
    M(get_FeatureMask, In<SHORT>, InOutArray<unsigned char, SizeFrom<0>>, Out<SHORT>)                                  \
    M(get_MobileModel, Out<LONG>)                                                                                      \
    M(get_MspStatus, Out<enPhoneStatus>)                                                                               \
    M(get_MspMode, Out<enPhoneMode>)
ZELK_RPC_INTERFACE(ITovikPhone, ZELK_RPC_ITOVIKPHONE);

// SizeFrom<0> takes the byte count from PacketSize, the parameter numbered zero. A parameter put
// in front of it would make the index point to the wrong value. The bytes are input only, so
// changes made by the module do not travel back.
#define ZELK_RPC_ITOVIKPHONEMODULE(M)                                                                                  \
    M(PhoneResponse, In<LONG>, InArray<unsigned char, SizeFrom<0>>)                                                    \
    M(Start)                                                                                                           \
    M(Stop)                                                                                                            \
    M(get_ModuleType, Out<enPhoneModule>)                                                                              \
    M(put_Port, In<ITovikPort*>)
ZELK_RPC_INTERFACE(ITovikPhoneModule, ZELK_RPC_ITOVIKPHONEMODULE);

// These entries carry single values only, so a call moves no bulk data. Reading several properties
// of a port in another process costs one round trip for each.
#define ZELK_RPC_ITOVIKPORT(M)                                                                                         \
    M(PortClose)                                                                                                       \
    M(PortOpen, In<BSTR>)                                                                                              \
    M(PortReset)                                                                                                       \
    M(SetPortMode, In<enPhoneMode>)                                                                                    \
    M(get_bPortActive, Out<LONG>)                                                                                      \
    M(get_bPortOpen, Out<LONG>)                                                                                        \
    M(get_PortName, Out<BSTR>)                                                                                         \
    M(get_PortRate, Out<LONG>)                                                                                         \
    M(put_PortRate, In<LONG>)                                                                                          \
    M(get_WriteQueueCount, Out<SHORT>)                                                                                 \
    M(get_IsUSBPort, Out<LONG>)
ZELK_RPC_INTERFACE(ITovikPort, ZELK_RPC_ITOVIKPORT);

#define ZELK_RPC_IENUMTOVIKPORTS(M) ZELK_RPC_TOVIK_ENUMERATOR(M, ITovikPort*, IEnumTovikPorts)
ZELK_RPC_INTERFACE(IEnumTovikPorts, ZELK_RPC_IENUMTOVIKPORTS);

#define ZELK_RPC_IENUMTOVIKCOMPONENTS(M) ZELK_RPC_TOVIK_ENUMERATOR(M, ITovikComponent*, IEnumTovikComponents)
ZELK_RPC_INTERFACE(IEnumTovikComponents, ZELK_RPC_IENUMTOVIKCOMPONENTS);

// The element type is SHORT and not an interface pointer, so the fetched numbers are sent as
// values and no references are counted.
#define ZELK_RPC_IENUMTOVIKHANDLES(M) ZELK_RPC_TOVIK_ENUMERATOR(M, SHORT, IEnumTovikHandles)
ZELK_RPC_INTERFACE(IEnumTovikHandles, ZELK_RPC_IENUMTOVIKHANDLES);

// The two SetPort entries differ only in their last argument, a LONG for the rate and a BSTR for
// the label. Enable, Disable, StartPort, StopPort and Remove are identical apart from their names,
// so their order needs checking by eye.
#define ZELK_RPC_ITOVIKPORTCONFIG(M)                                                                                   \
    M(Add, In<BSTR>, In<BSTR>, In<LONG>, Out<SHORT>)                                                                   \
    M(GetPortIds, Out<IEnumTovikHandles*>, Out<SHORT>)                                                                 \
    M(GetPortNames, In<enPortStateType>, Out<IEnumTovikNames*>)                                                        \
    M(GetPortClassName, In<SHORT>, Out<BSTR>)                                                                          \
    M(GetPortLabel, In<SHORT>, Out<BSTR>)                                                                              \
    M(GetPortName, In<SHORT>, Out<BSTR>)                                                                               \
    M(GetPortRate, In<SHORT>, Out<LONG>)                                                                               \
    M(GetPortIdByPortName, In<BSTR>, Out<SHORT>)                                                                       \
    M(Remove, In<SHORT>)                                                                                               \
    M(Enable, In<SHORT>)                                                                                               \
    M(Disable, In<SHORT>)                                                                                              \
    M(SetPortRate, In<SHORT>, In<LONG>)                                                                                \
    M(SetPortLabel, In<SHORT>, In<BSTR>)                                                                               \
    M(StartPort, In<SHORT>)                                                                                            \
    M(StopPort, In<SHORT>)                                                                                             \
    M(get_Count, Out<SHORT>)                                                                                           \
    M(get_status, In<SHORT>, Out<enPortConfigStatus>)
ZELK_RPC_INTERFACE(ITovikPortConfig, ZELK_RPC_ITOVIKPORTCONFIG);

// With BSTR as the element type each name crosses as a string of its own, which is what makes the
// caller the owner of every fetched entry.
#define ZELK_RPC_IENUMTOVIKNAMES(M) ZELK_RPC_TOVIK_ENUMERATOR(M, BSTR, IEnumTovikNames)
ZELK_RPC_INTERFACE(IEnumTovikNames, ZELK_RPC_IENUMTOVIKNAMES);

// Used three times because the interfaces have identical methods. If one of them gains a method or
// changes a type, it needs a list of its own; editing this one would alter the other two as well.
#define ZELK_RPC_ITOVIKLIST(M)                                                                                         \
    M(GetListIdFromIndex, In<SHORT>, Out<SHORT>)                                                                       \
    M(get_Count, Out<SHORT>)
ZELK_RPC_INTERFACE(ITovikListClients, ZELK_RPC_ITOVIKLIST);
ZELK_RPC_INTERFACE(ITovikListKeys, ZELK_RPC_ITOVIKLIST);
ZELK_RPC_INTERFACE(ITovikListScriptObjects, ZELK_RPC_ITOVIKLIST);

// TimerStart and TimerStop send the component as an interface pointer. When the caller is in
// another process, the server receives a proxy for it, and calls on that proxy go back to the
// caller's process.
#define ZELK_RPC_ITOVIKSERVERINTERNAL(M)                                                                               \
    M(ConfigurationLoad)                                                                                               \
    M(ConfigurationSave)                                                                                               \
    M(RequestEvent, In<enServerEvent>, In<SHORT>, In<SHORT>)                                                           \
    M(ThreadStart, In<SHORT>, In<SHORT>)                                                                               \
    M(TimerStart, In<SHORT>, In<LONG>, In<ITovikComponent*>)                                                           \
    M(TimerStop, In<SHORT>, In<ITovikComponent*>)                                                                      \
    M(put_bPhoneEventsEnabled, In<LONG>)                                                                               \
    M(RequestEventEx, In<enServerEvent>, In<VARIANT>, In<VARIANT>)
ZELK_RPC_INTERFACE(ITovikServerInternal, ZELK_RPC_ITOVIKSERVERINTERNAL);

// The pointer crosses as IUnknown, so it is the receiver's later query for IThreadTraceSnapshot
// that brings in that interface's own remoting list below.
#define ZELK_RPC_ITHREADDEBUG(M) M(GetThreadSnapshot, Out<IUnknown*>)
ZELK_RPC_INTERFACE(IThreadDebug, ZELK_RPC_ITHREADDEBUG);

#define ZELK_RPC_ITOVIKSERVERDEBUG(M) M(GetProcessQueryHandle, In<ULONG>, Out<ULONG>, Out<ULONG>, Out<ULONG>)
ZELK_RPC_INTERFACE(ITovikServerDebug, ZELK_RPC_ITOVIKSERVERDEBUG);

#define ZELK_RPC_ITOVIKSERVEREVENTS(M)                                                                                 \
    M(ServerEvent, In<enServerEvent>, In<SHORT>, In<SHORT>)                                                            \
    M(TextMessage, In<BSTR>)
ZELK_RPC_INTERFACE(ITovikServerEvents, ZELK_RPC_ITOVIKSERVEREVENTS);

#define ZELK_RPC_IZELKSERVEREVENTSEX(M) M(ServerEventEx, In<enServerEvent>, In<VARIANT>, In<VARIANT>)
ZELK_RPC_INTERFACE(IZelkServerEventsEx, ZELK_RPC_IZELKSERVEREVENTSEX);

// Lists just the one added method. The base is named in the line below, so the 21 inherited
// methods come from its list and must not be repeated here, or the slots would be counted twice.
#define ZELK_RPC_ITOVIKRESOURCES2(M) M(GetITovikMobileIdent, Out<ITovikMobileIdent*>)
ZELK_RPC_DERIVED_INTERFACE(ITovikResources2, ITovikResources, ZELK_RPC_ITOVIKRESOURCES2);

// CoBulkStructCopy takes its room from parameter 1, nEntries, and its length from parameter 3,
// *pnFetched. With nEntries 8 and 3 filled, three records cross and three are to be freed.
// copyFlags comes after the array as parameter 4 and so does not disturb the indexes.
#define ZELK_RPC_ITOVIKMOBILEIDENT(M)                                                                                  \
    M(GetDeviceMobileId, In<ULONG>, In<ULONG>, In<ULONG>, Out<MobileId>)                                               \
    M(get_DeviceCount, Out<ULONG>)                                                                                     \
    M(CoBulkStructCopy, In<ULONG>, In<ULONG>, OutArray<MobileId, SizeFrom<1>, LengthFrom<3>>, Out<ULONG>, In<ULONG>)   \
    M(GetFlashPrgDescList, Out<StringVector>)                                                                          \
    M(GetFlashPrgName, In<ULONG>, Out<BSTR>)
ZELK_RPC_INTERFACE(ITovikMobileIdent, ZELK_RPC_ITOVIKMOBILEIDENT);

#define ZELK_RPC_ITOVIKSERVERFACTORY(M)                                                                                \
    M(CreateComponent, In<BSTR>, In<SHORT>, Out<SHORT>, Out<ITovikComponent*>)                                         \
    M(GetComponent, In<SHORT>, Out<ITovikComponent*>)                                                                  \
    M(RemoveComponent, In<SHORT>)
ZELK_RPC_INTERFACE(ITovikServerFactory, ZELK_RPC_ITOVIKSERVERFACTORY);

#define ZELK_RPC_ITOVIKCLIENT(M)                                                                                       \
    M(get_MachineName, Out<BSTR>)                                                                                      \
    M(get_ClientName, Out<BSTR>)                                                                                       \
    M(get_ProcessId, Out<LONG>)
ZELK_RPC_INTERFACE(ITovikClient, ZELK_RPC_ITOVIKCLIENT);

// Only the nine additions appear; the line below ties them to ITovikPortConfig. Each get has
// In<SHORT> first for the port id, which the plain properties of other interfaces lack.
#define ZELK_RPC_ITOVIKPORTCONFIG2(M)                                                                                  \
    M(get_CTSRTSFlowControl, In<SHORT>, Out<LONG>)                                                                     \
    M(put_CTSRTSFlowControl, In<SHORT>, In<LONG>)                                                                      \
    M(get_MobileDetection, In<SHORT>, Out<mobileDetect>)                                                               \
    M(put_MobileDetection, In<SHORT>, In<mobileDetect>)                                                                \
    M(get_TraceCategory, In<SHORT>, Out<LONG>)                                                                         \
    M(put_TraceCategory, In<SHORT>, In<LONG>)                                                                          \
    M(get_PortShutdownOption, In<SHORT>, Out<portShutdown>)                                                            \
    M(put_PortShutdownOption, In<SHORT>, In<portShutdown>)                                                             \
    M(SendStreamCloseLog, In<SHORT>)
ZELK_RPC_DERIVED_INTERFACE(ITovikPortConfig2, ITovikPortConfig, ZELK_RPC_ITOVIKPORTCONFIG2);

#define ZELK_RPC_IOUTGOINGPORTCONFIG(M) M(StartOutgoingDiagConnection, In<BSTR>, In<SHORT>, Out<SHORT>)
ZELK_RPC_INTERFACE(IOutgoingPortConfig, ZELK_RPC_IOUTGOINGPORTCONFIG);

// A VARIANT carries its type along with its value, so the remoting can send whatever the caller
// put into it without this list having to name the type.
#define ZELK_RPC_IFINDPORTIDBYUID(M) M(GetPortIdByUid, In<VARIANT>, Out<SHORT>)
ZELK_RPC_INTERFACE(IFindPortIdByUid, ZELK_RPC_IFINDPORTIDBYUID);

#define ZELK_RPC_IPORTCONFIGCOOKIEEVENT(M) M(cookieEventCallBack, In<enPhoneStatus>, In<enPhoneMode>, In<LONG>)
ZELK_RPC_INTERFACE(IPortConfigCookieEvent, ZELK_RPC_IPORTCONFIGCOOKIEEVENT);

#define ZELK_RPC_ITHREADTRACESNAPSHOT(M)                                                                               \
    M(get_ThreadCount, Out<LONG>)                                                                                      \
    M(get_ThreadId, In<int>, Out<LONG>)                                                                                \
    M(get_ThreadName, In<int>, Out<BSTR>)                                                                              \
    M(AddThread, In<int>, In<BSTR>)
ZELK_RPC_INTERFACE(IThreadTraceSnapshot, ZELK_RPC_ITHREADTRACESNAPSHOT);

// Fixed<1> states the array length outright, since no parameter holds it. In<IUnknown*> would
// describe a plain interface pointer, one level of indirection fewer than the method has.
#define ZELK_RPC_ITOVIKMOBILEIDENTEXTENSION(M)                                                                         \
    M(GetPhoneProperties, In<SHORT>, InArray<IUnknown*, Fixed<1>>, Out<stSPProperties>)
ZELK_RPC_INTERFACE(ITovikMobileIdentExtension, ZELK_RPC_ITOVIKMOBILEIDENTEXTENSION);

// getModelIdsForGenericName is the only entry with Out<VARIANT>; the others give a single string
// or number. These entries describe the slots just as for the interfaces in use, so the list has
// to be kept in step with the struct all the same.
#define ZELK_RPC_IMOBILEMODELTOOLS(M)                                                                                  \
    M(getPhoneModelLibFromModel, In<LONG>, In<LONG>, Out<BSTR>)                                                        \
    M(getGenericName, In<LONG>, Out<BSTR>)                                                                             \
    M(getModelIdsForGenericName, In<BSTR>, Out<VARIANT>)                                                               \
    M(getModelIdFromSpecificName, In<BSTR>, Out<LONG>)                                                                 \
    M(getSpecificName, In<BSTR>, In<LONG>, Out<BSTR>)
ZELK_RPC_INTERFACE(IMobileModelTools, ZELK_RPC_IMOBILEMODELTOOLS);
