#include "com/GlobalInterfaceTable.h"
#include "win32/sync/Lock.h"

#include <unordered_map>

namespace {

// Registration: RegisterInterfaceInGlobal asks the object for the interface it names (so the
// table holds that interface's reference); E_INVALIDARG for a null object, a null cookie
// pointer or an unknown cookie.
class GlobalTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IGlobalInterfaceTable) {
            *object = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The table is never destroyed; counting would serve no one.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override
    {
        if (cookie == nullptr) {
            return E_INVALIDARG;
        }
        *cookie = 0;
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        IUnknown* held = nullptr;
        HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&held));
        if (FAILED(hr)) {
            return hr;
        }
        if (held == nullptr) {
            return E_NOINTERFACE;
        }
        platform::LockGuard lock(m_mutex);
        do {
            ++m_lastCookie;
        } while (m_lastCookie == 0 || m_entries.count(m_lastCookie) != 0);
        try {
            m_entries.emplace(m_lastCookie, held);
        } catch (...) {
            held->Release();
            return E_OUTOFMEMORY;
        }
        *cookie = m_lastCookie;
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override
    {
        IUnknown* held;
        {
            platform::LockGuard lock(m_mutex);
            auto it = m_entries.find(cookie);
            if (it == m_entries.end()) {
                return E_INVALIDARG;
            }
            held = it->second;
            m_entries.erase(it);
        }
        // Outside the lock: the last release may run code that uses the table.
        held->Release();
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        *object = nullptr;
        IUnknown* held;
        {
            platform::LockGuard lock(m_mutex);
            auto it = m_entries.find(cookie);
            if (it == m_entries.end()) {
                return E_INVALIDARG;
            }
            held = it->second;
            held->AddRef(); // keeps it alive against a revoke on another thread
        }
        HRESULT hr = held->QueryInterface(iid, object);
        held->Release();
        return hr;
    }

private:
    platform::Lock m_mutex{"the global interface table's lock"};
    std::unordered_map<DWORD, IUnknown*> m_entries;
    DWORD m_lastCookie = 0;
};

GlobalTable& table()
{
    static auto* instance = new GlobalTable; // lives as long as the process
    return *instance;
}

} // namespace

namespace Com {

HRESULT getGlobalInterfaceTable(REFIID iid, void** object)
{
    return table().QueryInterface(iid, object);
}

} // namespace Com
