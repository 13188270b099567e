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
};

// The component registry as the module and the component base reach it. The registry class
// derives from it; its entries are its own once handed over.
class ComponentRegistry {
public:
    // Stores the entry under its id, or refuses it (E_FAIL for an id below 1): a refused entry
    // is destroyed, releasing its reference.
    virtual HRESULT AddComponent(std::unique_ptr<ItemComponent> item) = 0;
    // Whether an entry holds that object id.
    virtual bool ContainsObjectId(SHORT objectId) = 0;
    // Whether a registered component carries that port id.
    virtual bool ContainsPortId(SHORT portId) = 0;

protected:
    ~ComponentRegistry() = default;
};
