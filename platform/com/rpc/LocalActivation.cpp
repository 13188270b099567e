// The activation extension of calls between processes: local servers (LocalServer.h) and their
// clients (ActivationClient.h), installed in every program that declares a remoting.
#include "com/Activation.h"
#include "com/rpc/ActivationClient.h"
#include "com/rpc/LocalServer.h"
#include "com/rpc/Remoting.h"

namespace Com::Rpc {

namespace {

class LocalActivation final : public Com::ActivationExtension {
public:
    HRESULT localServerRegistered(REFCLSID clsid) override { return LocalServer::classRegistered(clsid); }
    HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD, COSERVERINFO* serverInfo, REFIID iid,
                           void** object) override
    {
        return activateLocalServer(clsid, outer, serverInfo, iid, object);
    }
    void localServersChanged() override { LocalServer::classesChanged(); }
};

} // namespace

bool installActivation()
{
    // Never destroyed: an activation may come late in the end of the process.
    static const bool installed = (Com::setActivationExtension(new LocalActivation), true);
    return installed;
}

} // namespace Com::Rpc
