// A stand-in for TovikServer that records every call the program makes of it, answers with
// results a test chooses, and keeps the advised event sinks so that a test can raise events.
// It serves as an in-process class (registerInProcess) or, in a child process, as the local
// server of the class (the "fake-server" role), writing its calls as lines to a file.
#pragma once

#include "contract/TovikServerLib.h"
#include "contract/tests/Stubs.h"

#include "com/Activation.h"
#include "com/ConnectionPoint.h"
#include "com/Ref.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace EmmcFlashTest {

class FakeServer final : public ContractStubs::ServerMethods,
                         public IConnectionPointContainer,
                         public IConnectionPoint,
                         public IClassFactory {
public:
    // Lines of the calls are appended to the file when one is given.
    explicit FakeServer(std::string callFile = {});
    ~FakeServer();

    // Serves the class in this process until the object goes.
    void registerInProcess();

    // The calls so far, one text each ("ClientRegister ZelkEmmcFlash HOST 42 1").
    std::vector<std::string> calls() const;
    int count(const std::string& method) const;
    // Raises ServerEvent on every advised sink.
    void fire(enServerEvent event, SHORT portId, SHORT data);
    size_t sinkCount() const;

    // Answers of the calls.
    HRESULT waitResult = S_OK;
    HRESULT registerResult = S_OK;
    std::u16string registerFailureText; // the error information of a failing ClientRegister
    HRESULT unregisterResult = S_OK;
    HRESULT adviseResult = S_OK;
    HRESULT unadviseResult = S_OK;
    bool offersConnectionPoints = true;
    SHORT instanceId = 20000;
    Com::Ref<ITovikResources> resources;

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override { return --m_count; } // lives as long as the test's object

    // ITovikServer
    HRESULT WaitForServerRunning(int milliseconds) override;
    HRESULT ClientRegister(BSTR clientName, BSTR machineName, LONG processId, LONG show, SHORT* id) override;
    HRESULT ClientUnregister(SHORT id) override;
    // The registry set by the test; E_FAIL without one.
    HRESULT GetITovikResources(ITovikResources** resources) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IConnectionPoint
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    void record(const std::string& call);

    std::atomic<ULONG> m_count{1};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<DWORD, Com::Ref<ITovikServerEvents>> m_sinks;
    DWORD m_nextCookie = 1;
    std::string m_callFile;
    DWORD m_classCookie = 0;
};

// The lines of a call file.
std::vector<std::string> readCallFile(const std::string& path);

} // namespace EmmcFlashTest
