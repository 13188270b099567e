// Stand-ins for the server's objects in the component base's tests: a server that may or may not
// offer ITovikServerInternal, and a component registry that takes or refuses entries. Every method
// the tests do not use answers E_NOTIMPL.
#pragma once

#include "ItemComponent.h"

#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ServerTest {

// The methods of both server interfaces; the COM maps below say which ones an object offers.
class FakeServerMethods : public ContractStubs::ServerMethods, public ContractStubs::ServerInternalMethods {};

// A server with ITovikServerInternal, as the server object is.
class FakeServer : public CComObjectRootEx<CComMultiThreadModel>, public FakeServerMethods {
public:
    BEGIN_COM_MAP(FakeServer)
    COM_INTERFACE_ENTRY(ITovikServer)
    COM_INTERFACE_ENTRY(ITovikServerInternal)
    END_COM_MAP()
};

// A server without it.
class FakeBareServer : public CComObjectRootEx<CComMultiThreadModel>, public FakeServerMethods {
public:
    BEGIN_COM_MAP(FakeBareServer)
    COM_INTERFACE_ENTRY(ITovikServer)
    END_COM_MAP()
};

// Takes entries (keeping them) or refuses them with `refusal`; the kept entries' ids are in use,
// no port id is.
class FakeRegistry : public CComObjectRootEx<CComMultiThreadModel>,
                     public ContractStubs::ResourcesMethods,
                     public ComponentRegistry {
public:
    BEGIN_COM_MAP(FakeRegistry)
    COM_INTERFACE_ENTRY(ITovikResources)
    END_COM_MAP()

    HRESULT refusal = S_OK;
    std::vector<std::unique_ptr<ItemComponent>> entries;

    HRESULT AddComponent(std::unique_ptr<ItemComponent> item) override
    {
        if (FAILED(refusal)) {
            return refusal;
        }
        entries.push_back(std::move(item));
        return S_OK;
    }
    bool ContainsObjectId(SHORT objectId) override
    {
        for (const auto& entry : entries) {
            if (entry->InstanceId == objectId) {
                return true;
            }
        }
        return false;
    }
    bool ContainsPortId(SHORT) override { return false; }
    HRESULT RemoveClient(SHORT objectId) override { return Remove(objectId, 1); }
};

// A new object of T with one reference, held.
template<class T>
Com::Ref<CComObject<T>> make()
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    return Com::Ref<CComObject<T>>(object);
}

} // namespace ServerTest
