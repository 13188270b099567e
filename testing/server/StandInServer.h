// The parts of an in-process stand-in of the server that the client programs' tests share: it
// records every call (one line each, "ClientRegister ZelkEmmcFlash HOST 42 1"), answers with the
// results a test sets, and keeps the advised event sinks so that a test can raise events on
// them. A program's tests derive their own stand-in from it for the rest of the server they use.
#pragma once

#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"

#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace ZelkTest {

class StandInServer : public ContractStubs::ServerMethods, public IConnectionPointContainer, public IConnectionPoint {
public:
    // Who ends the object: its last Release, or the test that owns it (on its stack or static),
    // in which case the count only keeps track.
    enum class Lifetime { lastReleaseDeletes, ownedByTest };

    // Lines of the calls are appended to the file when one is given.
    explicit StandInServer(Lifetime lifetime, std::string callFile = {});
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    virtual ~StandInServer();

    // The calls so far, one text each.
    std::vector<std::string> calls() const;
    int count(const std::string& method) const;
    // Raises ServerEvent on every advised sink: E_FAIL without one, else the first failure of
    // a sink or S_OK.
    HRESULT fire(enServerEvent event, SHORT portId, SHORT data);
    size_t sinkCount() const;
    ULONG references() const { return m_count; }

    // Answers of the calls.
    HRESULT waitResult = S_OK;
    HRESULT registerResult = S_OK;
    std::u16string registerFailureText; // the error information of a failing ClientRegister
    HRESULT unregisterResult = S_OK;
    HRESULT adviseResult = S_OK;
    HRESULT unadviseResult = S_OK;
    bool offersConnectionPoints = true;

    // IUnknown (one identity; a derived stand-in adds its interfaces through `offered`).
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override;

    // ITovikServer.
    HRESULT WaitForServerRunning(int milliseconds) override;
    HRESULT ClientRegister(BSTR clientName, BSTR machineName, LONG processId, LONG show, SHORT* id) override;
    HRESULT ClientUnregister(SHORT id) override;

    // IConnectionPointContainer.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IConnectionPoint.
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

protected:
    // The interface pointer handed out for iid, or null: this object offers ITovikServer and
    // (while offersConnectionPoints) the connection point interfaces.
    virtual void* offered(REFIID iid);
    // The id a successful ClientRegister answers.
    virtual SHORT nextClientId() = 0;
    void record(const std::string& call);

private:
    const Lifetime m_lifetime;
    std::atomic<ULONG> m_count{1};
    mutable platform::Lock m_mutex{"the stand-in server's lock"};
    std::vector<std::string> m_calls;
    std::map<DWORD, Com::Ref<ITovikServerEvents>> m_sinks;
    DWORD m_nextCookie = 1;
    const std::string m_callFile;
};

// The lines of a call file.
std::vector<std::string> readCallFile(const std::string& path);

} // namespace ZelkTest
