// Stand-ins for the pages' tests: a configuration agent whose IIpServerConfig records each slot
// called (with its arguments) and answers configured values, and a server that is only an
// object to hand on. The agent counts its references, so a test can see that every page let
// go of what it asked for.
#pragma once

#include "Globals.h"

#include "contract/interfaces/tests/Stubs.h"
#include "win32/text/SystemText.h"

#include <atomic>
#include <string>
#include <vector>

namespace ConfigAppTest {

// Answers a slot without recording it, so a call that reaches one of these leaves no trace in
// `calls`; only the slots written out by hand with a number show up there.
#define ZELK_FAKE_AGENT_UNUSED_SLOT(Name)                                                                              \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

// One object behind two interfaces, meant to live as a test's member or local. The count starts at
// 1 for the test itself, so once each page has released what it asked for, `references` reads 1
// again. Settings are plain fields: a put slot records its argument but doesn't change the field
// the matching get answers.
class FakeAgent final : public IConfigAgent, public IIpServerConfig {
public:
    // Whether QueryInterface hands out IIpServerConfig.
    bool offersIpServer = true;
    // Answers of the reading slots.
    LONG enabled = 0;
    LONG mode = 0;
    ULONG actualPort = 0;
    std::u16string address;
    std::u16string name;
    ULONG port = 0;
    LONG naming = 0;
    // The slot that fails with E_FAIL (0: none), and the answer of 39 and 45.
    int failingSlot = 0;
    HRESULT startAnswer = S_OK;
    // The slots called, in order: "38", "41 2500", "45 127.0.0.1 0", ...
    std::vector<std::string> calls;
    std::atomic<ULONG> references{1};

    // Either interface leads to the same pair. IUnknown is answered with the IConfigAgent base
    // whichever base was asked, since COM compares objects by that pointer. `object` must not be
    // null, as it is written on every path.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IConfigAgent) {
            *object = static_cast<IConfigAgent*>(this);
        } else if (iid == IID_IIpServerConfig && offersIpServer) {
            *object = static_cast<IIpServerConfig*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    // Reaching 0 deletes nothing, because the test owns the storage. A release too many therefore
    // shows as a wrong count and not as a crash.
    ULONG Release() override { return --references; }
    // Gives the same pointer as QueryInterface does for IUnknown, so a test can compare identities
    // without changing the count.
    IUnknown* identity() { return static_cast<IConfigAgent*>(this); }

    // IConfigAgent
    HRESULT GetServer(ITovikServer**) override { return E_NOTIMPL; }
    HRESULT get_ClientCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_PortCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_ActivePhoneCount(SHORT*) override { return E_NOTIMPL; }

    // IIpServerConfig
    HRESULT get_TcpIpServerEnabled(LONG* value) override { return answer(38, "38", value, enabled); }
    // `enabled` stays as the test set it. After a start that fails with `startAnswer`, the next
    // read of slot 38 still answers 0, which is how a page comes to uncheck its box.
    HRESULT put_TcpIpServerEnabled(LONG value) override
    {
        return record(39, "39 " + std::to_string(value), startAnswer);
    }
    HRESULT get_TcpIpServerPort(ULONG* value) override { return answer(40, "40", value, port); }
    HRESULT put_TcpIpServerPort(ULONG value) override { return record(41, "41 " + std::to_string(value), S_OK); }
    HRESULT get_TcpIpServerAddress(BSTR* value) override { return answerText(42, "42", value, address); }
    HRESULT get_TcpIpServerActualPort(ULONG* value) override { return answer(43, "43", value, actualPort); }
    HRESULT get_TcpIpServerName(BSTR* value) override { return answerText(44, "44", value, name); }
    HRESULT StartTcpIpServerOnAddress(BSTR address, BSTR port) override
    {
        return record(45, "45 " + text(address) + " " + text(port), startAnswer);
    }
    HRESULT get_TcpIpServerMode(LONG* value) override { return answer(48, "48", value, mode); }
    HRESULT get_TcpIpPortNamingMode(LONG* value) override { return answer(51, "51", value, naming); }
    HRESULT put_TcpIpPortNamingMode(LONG value) override { return record(52, "52 " + std::to_string(value), S_OK); }

    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_FAKE_AGENT_UNUSED_SLOT)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_FAKE_AGENT_UNUSED_SLOT, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_FAKE_AGENT_UNUSED_SLOT, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(ZELK_FAKE_AGENT_UNUSED_SLOT, 3)
    ZELK_FAKE_AGENT_UNUSED_SLOT(Placeholder44)
    ZELK_FAKE_AGENT_UNUSED_SLOT(Placeholder45)
    ZELK_FAKE_AGENT_UNUSED_SLOT(Placeholder47)
    ZELK_FAKE_AGENT_UNUSED_SLOT(Placeholder48)

private:
    // The length comes from the BSTR itself. A null BSTR is a valid empty string with SysStringLen
    // 0, so it is recorded as empty text.
    static std::string text(BSTR value)
    {
        return platform::toAnsi(std::u16string(value ? value : u"", SysStringLen(value)));
    }
    // The call is noted before the failure is chosen, so a failing slot is still listed: with
    // `failingSlot` 42, a refresh that stops there leaves 38, 48, 43, 42. A `failingSlot` of 0
    // matches none of the numbers passed here.
    HRESULT record(int slot, std::string call, HRESULT result)
    {
        calls.push_back(std::move(call));
        return slot == failingSlot ? E_FAIL : result;
    }
    // T is deduced from both `out` and `value`, so the configured field must have exactly the
    // slot's type, LONG with LONG* for instance.
    template<class T>
    HRESULT answer(int slot, const char* call, T* out, T value)
    {
        *out = value;
        return record(slot, call, S_OK);
    }
    // Allocates a new BSTR for each call, which the caller has to free. An empty `value` gives a
    // string of length 0, not a null pointer.
    HRESULT answerText(int slot, const char* call, BSTR* out, const std::u16string& value)
    {
        *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        return record(slot, call, S_OK);
    }
};

#undef ZELK_FAKE_AGENT_UNUSED_SLOT

// The server as the Ports page hands it to its control.
class FakeServer final : public ContractStubs::ServerMethods {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != IID_ITovikServer) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<ITovikServer*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    // Counts only, as in FakeAgent: the test owns the object, and 0 doesn't delete it.
    ULONG Release() override { return --references; }
    std::atomic<ULONG> references{1};
};

// Sets the program's globals for one test, and clears them after.
class ConnectedGlobals {
public:
    // Stores the bare pointers without AddRef, so both objects must outlive this one. In a
    // fixture, declare the agent before the globals, as members are destroyed in reverse order.
    ConnectedGlobals(IConfigAgent* agent, ITovikServer* server)
    {
        g_pConfigAgent = agent;
        g_pTovikServer = server;
    }
    // Sets null and doesn't restore earlier values, so two of these must not overlap. A test may
    // point the globals elsewhere in between; they are cleared all the same.
    ~ConnectedGlobals()
    {
        g_pConfigAgent = nullptr;
        g_pTovikServer = nullptr;
    }
    // A copy's destructor would clear the globals while the first object is still in use.
    ConnectedGlobals(const ConnectedGlobals&) = delete;
    ConnectedGlobals& operator=(const ConnectedGlobals&) = delete;
};

} // namespace ConfigAppTest
