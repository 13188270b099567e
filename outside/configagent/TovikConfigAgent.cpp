/*
 * Answers the configuration agent's calls by going through to the server at the moment of each
 * call. The counts and listener slots refuse a null out pointer first; then host copies the server
 * references under the object lock, and withRegistry or withPortConfig follows them to the object
 * wanted and runs the slot's lambda there with the lock already released. changeAndTell wraps a
 * put in two reads, to decide whether the clients need an event. The shared state is m_stopped and
 * the two server references: Stop sets the one and empties the others, after which host refuses
 * and the slots built on it fail.
 */
#include "TovikConfigAgent.h"

#include "packet/ComponentLibrary.h"

#include <utility>

namespace Zelk::Outside {

namespace {

// The body's answer; E_FAIL for any exception, so that none leaves a method.
template<class Body>
HRESULT exceptionsFail(Body&& body) noexcept
{
    // The body has to run inside the try, so what the server's objects throw during the call is
    // caught here as well as what the agent's own code throws.
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return E_FAIL;
    }
}

// A 32-bit value of the port configuration handed on as the agent's unsigned one: the same bits.
template<class Get>
HRESULT unsignedBits(ULONG* out, Get&& get)
{
    LONG value = 0;
    const HRESULT hr = get(&value);
    // The caller's variable is written only on success, so a failed read leaves it as it was. A
    // LONG of -1 arrives as 4294967295.
    if (SUCCEEDED(hr)) {
        *out = static_cast<ULONG>(value);
    }
    return hr;
}

} // namespace

HRESULT CTovikConfigAgent::Start()
{
    ObjectLock lock(this);
    // Nothing here sets m_stopped back to false, so an agent once stopped cannot be started again.
    return m_stopped ? E_FAIL : S_OK;
}

HRESULT CTovikConfigAgent::Stop()
{
    // Declared before the lock's block so that it is destroyed after it: dropping a last reference
    // runs the server's own code, which must not happen while this object's lock is held.
    Host released;
    {
        ObjectLock lock(this);
        m_stopped = true;
        released.server = std::move(spHostServer);
        released.internal = std::move(spHostServerInternal);
    }
    return S_OK; // the references go here, outside the lock
}

HRESULT CTovikConfigAgent::get_Name(BSTR* pVal)
{
    return AnswerComponentName(u"Tovik Configuration Agent", pVal);
}

HRESULT CTovikConfigAgent::host(Host& result)
{
    ObjectLock lock(this);
    // Only the server is required. A null internal interface is passed on as it is, and
    // changeAndTell tests for it before requesting an event.
    if (m_stopped || !spHostServer) {
        return E_FAIL;
    }
    // The copies hold references of their own, so a Stop on another thread during the call cannot
    // take the server away from under it.
    result.server = spHostServer;
    result.internal = spHostServerInternal;
    return S_OK;
}

template<class Call>
HRESULT CTovikConfigAgent::withRegistry(Call&& call)
{
    return exceptionsFail([&] {
        Host h;
        Com::Ref<ITovikResources> registry;
        // The order matters: h.server may be used only once host has succeeded. A success that
        // hands back no registry counts as a failure, so the lambda can use its pointer without a
        // test.
        if (FAILED(host(h)) || FAILED(h.server->GetITovikResources(&registry)) || !registry) {
            return E_FAIL;
        }
        return call(registry.get());
    });
}

template<class Call>
HRESULT CTovikConfigAgent::withPortConfig(Call&& call)
{
    return exceptionsFail([&] {
        Host h;
        Com::Ref<ITovikResources> registry;
        Com::Ref<ITovikPortConfig> config;
        Com::Ref<ITovikPortConfig3> config3;
        // Each step needs the one before it, and the first that fails ends the chain with E_FAIL,
        // whatever code it gave. From the call on, the port configuration's own codes are
        // returned.
        if (FAILED(host(h)) || FAILED(h.server->GetITovikResources(&registry)) || !registry ||
            FAILED(registry->GetITovikPortConfig(&config)) || !config ||
            !(config3 = Com::query<ITovikPortConfig3>(config.get()))) {
            return E_FAIL;
        }
        return call(config3.get(), h.internal.get());
    });
}

template<class Get, class Put>
HRESULT CTovikConfigAgent::changeAndTell(Get&& get, Put&& put)
{
    return withPortConfig([&](ITovikPortConfig3* config, ITovikServerInternal* internal) {
        LONG before = 0;
        // A failed first read does not stop the put; it only means that the old value is unknown.
        const bool knownBefore = SUCCEEDED(get(config, &before));
        const HRESULT hr = put(config);
        if (FAILED(hr)) {
            return hr;
        }
        LONG after = 0;
        const bool knownAfter = SUCCEEDED(get(config, &after));
        // Compares what was read back, not the value asked for. Port 4999 put to 5000 gives one
        // event; 5000 put again gives none. An unknown value on either side counts as a change,
        // since a needless event costs less than a missed one.
        if ((!knownBefore || !knownAfter || before != after) && internal != nullptr) {
            internal->RequestEvent(serverEventUpdateIpServer, 0, 0);
        }
        return hr;
    });
}

// ---- IConfigAgent ----

HRESULT CTovikConfigAgent::GetServer(ITovikServer** ppServer)
{
    if (ppServer == nullptr) {
        return E_POINTER;
    }
    *ppServer = nullptr;
    // The copy in h already owns a reference, and detach hands that one to the caller, who must
    // release it. On failure the caller keeps the null stored above.
    Host h;
    const HRESULT hr = host(h);
    if (SUCCEEDED(hr)) {
        *ppServer = h.server.detach();
    }
    return hr;
}

HRESULT CTovikConfigAgent::get_ClientCount(SHORT* pCount)
{
    if (pCount == nullptr) {
        return E_POINTER;
    }
    return withRegistry([&](ITovikResources* registry) { return registry->GetCategoryCount(accClient, pCount); });
}

HRESULT CTovikConfigAgent::get_PortCount(SHORT* pCount)
{
    if (pCount == nullptr) {
        return E_POINTER;
    }
    // Uses withRegistry and asks for the plain ITovikPortConfig, so the count still works with a
    // port configuration that lacks ITovikPortConfig3, where withPortConfig would fail.
    return withRegistry([&](ITovikResources* registry) {
        Com::Ref<ITovikPortConfig> config;
        if (FAILED(registry->GetITovikPortConfig(&config)) || !config) {
            return E_FAIL;
        }
        return config->get_Count(pCount);
    });
}

HRESULT CTovikConfigAgent::get_ActivePhoneCount(SHORT* pCount)
{
    if (pCount == nullptr) {
        return E_POINTER;
    }
    return withRegistry([&](ITovikResources* registry) { return registry->GetActivePhoneCount(pCount); });
}

// ---- IIpServerConfig ----

HRESULT CTovikConfigAgent::get_TcpIpServerEnabled(LONG* pEnabled)
{
    if (pEnabled == nullptr) {
        return E_POINTER;
    }
    return withPortConfig(
        [&](ITovikPortConfig3* config, ITovikServerInternal*) { return config->get_TcpIpServerEnabled(pEnabled); });
}

HRESULT CTovikConfigAgent::put_TcpIpServerEnabled(LONG newVal)
{
    return withPortConfig(
        [&](ITovikPortConfig3* config, ITovikServerInternal*) { return config->put_TcpIpServerEnabled(newVal); });
}

HRESULT CTovikConfigAgent::get_TcpIpServerPort(ULONG* pPort)
{
    if (pPort == nullptr) {
        return E_POINTER;
    }
    return withPortConfig([&](ITovikPortConfig3* config, ITovikServerInternal*) {
        return unsignedBits(pPort, [&](LONG* value) { return config->get_TcpIpServerPort(value); });
    });
}

HRESULT CTovikConfigAgent::put_TcpIpServerPort(ULONG newVal)
{
    // The cast keeps the bits: 0xFFFFFFFE is put as -2, and get_TcpIpServerPort turns it back.
    return changeAndTell(
        [](ITovikPortConfig3* config, LONG* value) { return config->get_TcpIpServerPort(value); },
        [&](ITovikPortConfig3* config) { return config->put_TcpIpServerPort(static_cast<LONG>(newVal)); });
}

HRESULT CTovikConfigAgent::get_TcpIpServerAddress(BSTR* pAddress)
{
    if (pAddress == nullptr) {
        return E_POINTER;
    }
    return withPortConfig(
        [&](ITovikPortConfig3* config, ITovikServerInternal*) { return config->get_TcpIpServerAddress(pAddress); });
}

HRESULT CTovikConfigAgent::get_TcpIpServerActualPort(ULONG* pPort)
{
    if (pPort == nullptr) {
        return E_POINTER;
    }
    return withPortConfig([&](ITovikPortConfig3* config, ITovikServerInternal*) {
        return unsignedBits(pPort, [&](LONG* value) { return config->get_TcpIpServerActualPort(value); });
    });
}

HRESULT CTovikConfigAgent::get_TcpIpServerName(BSTR* pName)
{
    if (pName == nullptr) {
        return E_POINTER;
    }
    return withPortConfig(
        [&](ITovikPortConfig3* config, ITovikServerInternal*) { return config->get_TcpIpServerName(pName); });
}

HRESULT CTovikConfigAgent::StartTcpIpServerOnAddress(BSTR address, BSTR port)
{
    return withPortConfig([&](ITovikPortConfig3* config, ITovikServerInternal*) {
        return config->StartTcpIpServerOnAddress(address, port);
    });
}

HRESULT CTovikConfigAgent::get_TcpIpServerMode(LONG* pMode)
{
    if (pMode == nullptr) {
        return E_POINTER;
    }
    return withPortConfig(
        [&](ITovikPortConfig3* config, ITovikServerInternal*) { return config->get_TcpIpServerMode(pMode); });
}

HRESULT CTovikConfigAgent::get_TcpIpPortNamingMode(LONG* pMode)
{
    if (pMode == nullptr) {
        return E_POINTER;
    }
    return withPortConfig(
        [&](ITovikPortConfig3* config, ITovikServerInternal*) { return config->get_TcpIpPortNamingMode(pMode); });
}

HRESULT CTovikConfigAgent::put_TcpIpPortNamingMode(LONG newVal)
{
    return changeAndTell([](ITovikPortConfig3* config, LONG* value) { return config->get_TcpIpPortNamingMode(value); },
                         [&](ITovikPortConfig3* config) { return config->put_TcpIpPortNamingMode(newVal); });
}

} // namespace Zelk::Outside

ZELK_COMPONENT_LIBRARY(Zelk::Outside::CTovikConfigAgent, Zelk::Outside::CLSID_TovikConfigAgent,
                       Zelk::Outside::TovikConfigAgentProgId, "TovikConfigAgent Class")
