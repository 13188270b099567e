// The component registry (class TovikResources): every registered component and client under
// its 16-bit object id, with the lookups, counts and enumerations of ITovikResources2 over them,
// and their removal. The server makes one at start-up and reaches it through the module; a
// client that creates one through COM gets a new, empty registry.
//
// Every operation except GetITovikPortConfig and GetITovikMobileIdent holds the named mutex
// "CTovikResources_Duee", which every registry of the state root shares. It is re-entrant for
// its holder, and it is held while the registry calls into its components (ComponentCat, PortId,
// QueryInterface, PhoneStatus, Esn): a component must not wait in those calls for another thread
// that uses the registry. Remove calls a component's Stop only after it has let go of the lock,
// and the announcements of additions and removals (serverEventUpdateListActiveObjects through the
// current server's ITovikServerInternal, none without a current server) are made after it too.
//
// Categories are tested two ways: by mask (the component's category and the argument share a
// bit: counts and lists) and exactly (the category is accPhone, or accPort: phones, ports and the
// lookups by port id and ESN), so a disabled phone (accPhone | accDisabled) is counted and listed
// among the phones' category but never found as a phone. A scan walks the entries in ascending
// object-id order; a component whose ComponentCat or PortId fails matches nothing.
//
// Enumerators are snapshots holding their own references. One made from an empty scan was never
// given a list: its Next answers E_FAIL (and its Skip and Clone too), as clients have always seen.
#pragma once

#include "ItemComponent.h"
#include "RegistrationScripts.h"
#include "TovikComMtaComponent.h"

#include "Threading/Mutex.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"

#include <map>
#include <memory>

class CTovikResources
    : public CTovikComMtaComponent<CTovikResources, &CLSID_TovikResources, IDR_TOVIKRESOURCES, accServer>,
      public ITovikResources2,
      public ComponentRegistry {
public:
    BEGIN_COM_MAP(CTovikResources)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY_IID(IID_ITovikResources, ITovikResources2)
    COM_INTERFACE_ENTRY(ITovikResources2)
    END_COM_MAP()

    CTovikResources();
    ~CTovikResources() override;

    // Trace lines only.
    HRESULT FinalConstruct();
    void FinalRelease();

    // ITovikResources. Null out pointers answer E_POINTER; unknown object ids and lookups
    // without a match answer E_FAIL with the out value unwritten.

    // accAll: every entry, no component asked. Otherwise the entries whose category passes the
    // mask test (0 for Cat 0).
    HRESULT GetCategoryCount(enComponentCat Cat, SHORT* pNum) override;
    // The exact phones whose PhoneStatus is phoneStatusReady; E_FAIL (nPhones unwritten) as soon
    // as any component's ComponentCat fails.
    HRESULT GetActivePhoneCount(SHORT* nPhones) override;
    // The exact phones (ports) that answer ITovikPhone (ITovikPort); the count is written always.
    HRESULT GetPhones(IEnumTovikPhones** ppPhones, SHORT* pNumReturned) override;
    HRESULT GetPorts(IEnumTovikPorts** ppPorts, SHORT* pNumReturned) override;
    // Mask test against type; components, or object ids.
    HRESULT GetComponents(enComponentCat type, IEnumTovikComponents** ppComp, SHORT* pNumReturned) override;
    HRESULT GetHandles(enComponentCat type, IEnumTovikHandles** ppHandles, SHORT* pNumReturned) override;
    // The entry's component asked for ITovikPhone (ITovikPort): its answer (E_NOINTERFACE and null
    // for a component that is none).
    HRESULT GetPhone(SHORT hd, ITovikPhone** pPhone) override;
    HRESULT GetPort(SHORT hd, ITovikPort** pPort) override;
    HRESULT GetComponent(SHORT hd, ITovikComponent** pUnk) override;
    // Without the lock: the module's port configuration; E_FAIL (null) when there is none.
    HRESULT GetITovikPortConfig(ITovikPortConfig** ppConf) override;
    // The first entry (lowest id) carrying PortId that is exactly a phone (a port).
    HRESULT GetPhoneHandleByPortId(SHORT PortId, SHORT* ObjectId) override;
    HRESULT GetPortHandleByPortId(SHORT PortId, SHORT* ObjectId) override;
    // The entry's component's own answer.
    HRESULT GetPortId(SHORT ObjectId, SHORT* PortId) override;
    HRESULT GetClassId(SHORT ObjectId, GUID* ClassId) override;
    HRESULT GetClassName(SHORT ObjectId, BSTR* ClassName) override;
    HRESULT GetCategory(SHORT ObjectId, enComponentCat* Cat) override;
    // The Esn of GetPhoneByPortId's phone, under one hold of the lock.
    HRESULT GetEsnByPortId(SHORT PortId, ULONG* Esn) override;
    // The last (highest id) exact phone (port) carrying PortId, asked for its interface: that
    // answer. E_FAIL with pPhone (pVal) unwritten when none carries it.
    HRESULT GetPhoneByPortId(SHORT PortId, ITovikPhone** pPhone) override;
    HRESULT GetPortByPortId(SHORT PortId, ITovikPort** pVal) override;
    // The port id of the last exact phone whose Esn equals Esn.
    HRESULT GetPortIdFromEsn(ULONG Esn, SHORT* PortId) override;
    // Erases the entry under the lock; then, with the lock let go, calls the component's Stop
    // when bCallStop is non-zero (an exception it throws is dropped), releases the registry's
    // reference and announces the removal (PortId 1, Data the id). Stop's answer, else S_OK;
    // E_FAIL and nothing else for an unknown id. An entry (a client record or a component) is
    // removed from another process only by the process that registered it, so the server's own
    // (a port's components) only by the server: any other answers E_INVALIDARG with a trace
    // line, and nothing changes (ItemComponent::OwnerProcess, CallingProcess).
    HRESULT Remove(SHORT ObjectId, SHORT bCallStop = 0) override;

    // ITovikResources2. Without the lock: the module's mobile identification (null, and S_OK,
    // when there is none).
    HRESULT GetITovikMobileIdent(ITovikMobileIdent** pIdent) override;

    // ITovikComponent: Start does nothing; Stop empties the registry without calling the
    // components' Stop and without announcements.
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) override;
    HRESULT get_Name(BSTR* pVal) override;

    // ComponentRegistry: stores the entry under its id (replacing any entry of that id) and
    // announces it (PortId 0, Data the id); E_FAIL, nothing stored or announced, for an id below 1.
    HRESULT AddComponent(std::unique_ptr<ItemComponent> item) override;
    HRESULT RemoveClient(SHORT objectId) override;
    bool ContainsObjectId(SHORT objectId) override;
    bool ContainsPortId(SHORT portId) override;

private:
    using Entries = std::map<SHORT, std::unique_ptr<ItemComponent>>;

    // Remove and RemoveClient (clientsOnly: an id without a client record is refused).
    HRESULT removeEntry(SHORT objectId, SHORT callStop, bool clientsOnly);

    // The component of the entry with that id (null when there is none). Lock held.
    ITovikComponent* find(SHORT objectId) const ZELK_REQUIRES(m_lock);
    // The lowest (firstMatch) or highest id whose component carries portId and is exactly
    // `category`; 0 when none does. Lock held.
    SHORT findByPortId(SHORT portId, enComponentCat category, bool firstMatch) const ZELK_REQUIRES(m_lock);

    // The shared bodies of the methods above: GetPhones/GetPorts, GetPhone/GetPort,
    // Get*HandleByPortId, Get*ByPortId, and the questions to one entry's component.
    template<class Enumerator, class I, class EnumObject>
    HRESULT listExact(enComponentCat category, Enumerator** out, SHORT* pNumReturned);
    HRESULT interfaceOf(SHORT objectId, REFIID iid, void** out);
    HRESULT handleByPortId(SHORT portId, enComponentCat category, SHORT* objectId);
    HRESULT lastByPortId(SHORT portId, enComponentCat category, REFIID iid, void** out);
    template<class Out, class Ask>
    HRESULT askComponent(SHORT objectId, Out* out, Ask ask);

    Zelk::Threading::Mutex m_lock;
    Entries m_entries ZELK_GUARDED_BY(m_lock);
};
