// The component registry's entry for one registered component or client, and what the module
// needs of the registry: that it takes such an entry or refuses it, and which ids are in use.
#pragma once

#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/TovikServerLib.h"

#include <memory>

struct ItemComponent {
    SHORT InstanceId = 0;                // the object id, equal to the registry's key
    Com::OwnedBstr Name;                 // the component's Name at registration
    enComponentCat Category = accNone;   // its ComponentCat at registration
    Com::Ref<ITovikComponent> Component; // the registry's reference to it
    DWORD OwnerProcess = 0;              // the process whose call registered it; 0: this process

    // Whether the entry is a client record (ClientRegister's), disabled or not.
    bool IsClient() const
    {
        return (static_cast<uint32_t>(Category) & ~static_cast<uint32_t>(accDisabled)) ==
               static_cast<uint32_t>(accClient);
    }
};

// The process whose incoming call the calling thread runs; 0 for a call made in this process
// (the server's own code, the components it loaded, and a connection of this process to itself)
// and while the thread acts for the server (ActingForServer).
DWORD CallingProcess();

// While it lives, the thread acts for the server: CallingProcess answers 0, so that the
// components the server's own code creates and removes on a client's call (a port's, when a
// client enables or removes the port) are the server's, never the client's. Nests.
class ActingForServer {
public:
    ActingForServer();
    ~ActingForServer();
    ActingForServer(const ActingForServer&) = delete;
    ActingForServer& operator=(const ActingForServer&) = delete;

private:
    const bool m_outer;
};

// The component registry as the module and the component base reach it. The registry class
// derives from it; its entries are its own once handed over.
class ComponentRegistry {
public:
    // Stores the entry under its id, or refuses it (E_FAIL for an id below 1): a refused entry
    // is destroyed, releasing its reference.
    virtual HRESULT AddComponent(std::unique_ptr<ItemComponent> item) = 0;
    // Removes a client record as Remove(objectId, 1) does. E_INVALIDARG, with a trace line and
    // nothing changed, for an id that holds no client record, and for one that another process
    // registered when the call comes from another process (CallingProcess).
    virtual HRESULT RemoveClient(SHORT objectId) = 0;
    // Whether an entry holds that object id.
    virtual bool ContainsObjectId(SHORT objectId) = 0;
    // Whether a registered component carries that port id.
    virtual bool ContainsPortId(SHORT portId) = 0;

protected:
    ~ComponentRegistry() = default;
};
