/*
 * Walks from the server to its resources, to the phone on a port, and then sends that phone two
 * commands. Each step's HRESULT passes through check, so the first failure ends the walk.
 */
#include "DloadSwitch.h"

#include "contract/PhoneInterfaces.h"

#include "com/ComError.h"
#include "com/Ref.h"

namespace {

void check(HRESULT hr)
{
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
}

} // namespace

Com::Ref<ITovikPhone> PhoneOnPort(ITovikServer* server, SHORT portId)
{
    if (!server) {
        throw _com_error(E_POINTER);
    }
    Com::Ref<ITovikResources> resources;
    check(server->GetITovikResources(&resources));
    // A call can succeed and still hand back no object, which check does not notice.
    if (!resources) {
        throw _com_error(E_FAIL);
    }
    Com::Ref<ITovikPhone> found;
    check(resources->GetPhoneByPortId(portId, &found));
    if (!found) {
        throw _com_error(E_FAIL);
    }
    Com::Ref<ITovikPhone> phone;
    check(found->QueryInterface(&phone));
    return phone;
}

void SwitchPhoneToDownloadMode(ITovikServer* server, SHORT portId)
{
    Com::Ref<ITovikPhone> phone = PhoneOnPort(server, portId);
    // Must come before the request; if it fails, no packet is sent.
    check(phone->put_PhoneMode(modeDiagnosticOffline));
    Com::Ref<IPacketTransport> transport;
    check(phone->QueryInterface(&transport));
    const BYTE request = downloadModeRequest;
    BYTE response = 0;
    // The size of response, in bytes.
    ULONG responseLength = 1;
    check(transport->SendPacket(1, &request, 1, 0, 1000, &responseLength, &response));
}
