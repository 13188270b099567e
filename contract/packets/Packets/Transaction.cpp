/*
 * Supplies the COM work behind a packet exchange: finding the transport, directly or through the
 * Global Interface Table, turning failed calls into _com_error, and pairing initialisation and
 * registration with their release. The helpers throw, and Transaction catches what they throw
 * during an exchange.
 */
#include "Packets/Transaction.h"

#include "com/Apartment.h"
#include "com/GlobalInterfaceTable.h"
#include "contract/TovikServerLib.h"

namespace Packets {

namespace {

Com::Ref<IGlobalInterfaceTable> globalTable()
{
    Com::Ref<IGlobalInterfaceTable> table;
    const HRESULT hr = Com::getGlobalInterfaceTable(COM_IID_OUT(&table));
    // A success code with a null table also counts as failure, so callers can dereference the
    // result unchecked.
    if (FAILED(hr) || !table) {
        throw _com_error(FAILED(hr) ? hr : E_POINTER);
    }
    return table;
}

} // namespace

namespace Detail {

Com::Ref<IPacketTransport> queryTransport(IUnknown* component)
{
    Com::Ref<IPacketTransport> transport;
    if (component == nullptr) {
        return transport;
    }
    const HRESULT hr = component->QueryInterface(&transport);
    // An unsupported interface isn't thrown here: the empty reference makes Transaction's send
    // fail later with E_POINTER.
    if (hr == E_NOINTERFACE) {
        transport.reset();
        return transport;
    }
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
    return transport;
}

Com::Ref<IPacketTransport> transportFromGlobal(DWORD cookie)
{
    Com::Ref<ITovikComponent> component;
    const HRESULT hr = globalTable()->GetInterfaceFromGlobal(cookie, COM_IID_OUT(&component));
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
    return queryTransport(component.get());
}

_com_error transportError(IPacketTransport* transport, HRESULT hr)
{
    Com::Ref<ISupportErrorInfo> support;
    if (transport != nullptr && (support = Com::query<ISupportErrorInfo>(transport)) &&
        support->InterfaceSupportsErrorInfo(IID_IPacketTransport) == S_OK) {
        IErrorInfo* info = nullptr;
        // Only S_OK delivers an error object; S_FALSE means that the thread has none, and the bare
        // HRESULT is used.
        if (GetErrorInfo(0, &info) == S_OK) {
            return _com_error(hr, info); // takes the reference over
        }
    }
    return _com_error(hr);
}

ComInitialisation::ComInitialisation()
{
    const HRESULT hr = CoInitialize(nullptr);
    // S_FALSE also needs a matching CoUninitialize, whereas RPC_E_CHANGED_MODE must not get one,
    // as that call added no initialisation.
    m_initialised = hr == S_OK || hr == S_FALSE;
}

ComInitialisation::~ComInitialisation()
{
    if (m_initialised) {
        CoUninitialize();
    }
}

GlobalRegistration::~GlobalRegistration()
{
    // globalTable can throw, and an exception leaving a destructor would end the process.
    try {
        globalTable()->RevokeInterfaceFromGlobal(m_cookie);
    } catch (...) {
        Lang::traceDropped("Packets: the phone's registration in the global table cannot be revoked");
    }
}

} // namespace Detail

HRESULT registerForExchange(IUnknown* component, DWORD* cookie)
{
    if (component == nullptr || cookie == nullptr) {
        return E_POINTER;
    }
    try {
        return globalTable()->RegisterInterfaceInGlobal(component, IID_ITovikComponent, cookie);
    } catch (const _com_error& error) {
        return error.Error();
    }
}

} // namespace Packets
