// A stand-in for TovikServer that records every call the program makes of it, answers with
// results a test chooses, and keeps the advised event sinks so that a test can raise events.
// It serves as an in-process class (registerInProcess) or, in a child process, as the local
// server of the class (the "fake-server" role), writing its calls as lines to a file.
#pragma once

#include "testing/server/StandInServer.h"

#include "com/Activation.h"
#include "com/Ref.h"

#include <string>

namespace EmmcFlashTest {

using ZelkTest::readCallFile;

// Lives as long as the test's object; ClientRegister answers instanceId.
class FakeServer final : public ZelkTest::StandInServer, public IClassFactory {
public:
    // Lines of the calls are appended to the file when one is given.
    explicit FakeServer(std::string callFile = {});
    ~FakeServer();

    // Serves the class in this process until the object goes.
    void registerInProcess();

    SHORT instanceId = 20000;
    Com::Ref<ITovikResources> resources;

    // IUnknown, for every interface (one identity).
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return ZelkTest::StandInServer::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ZelkTest::StandInServer::AddRef(); }
    ULONG Release() override { return ZelkTest::StandInServer::Release(); }

    // ITovikServer: the registry set by the test; E_FAIL without one.
    HRESULT GetITovikResources(ITovikResources** resources) override;

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL) override { return S_OK; }

protected:
    void* offered(REFIID iid) override;
    SHORT nextClientId() override { return instanceId; }

private:
    DWORD m_classCookie = 0;
};

} // namespace EmmcFlashTest
