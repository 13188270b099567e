// The server as the agent sees it, for the agent's in-process tests: a server whose
// ITovikServerInternal records the events requested, a component registry with counts, and a
// port configuration whose listener values are plain fields (with or without
// ITovikPortConfig3). Each may be told to fail or to throw; every method the agent does not
// call answers E_NOTIMPL.
#pragma once

#include "phonesim/ComponentTestSupport.h"

#include "com/atl/Atl.h"
#include "contract/ServerInterfaces.h"
#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ConfigAgentTest {

// How a fake answers the calls the agent makes of it.
enum class Behaviour { normally, fails, throws };

// Throws before anything is returned, so a caller writes no out value and stores no field in that
// case. Failure gives E_ACCESSDENIED unless the caller names another code, as the registry's
// counts do with E_OUTOFMEMORY.
inline HRESULT behave(Behaviour behaviour, HRESULT failure = E_ACCESSDENIED)
{
    if (behaviour == Behaviour::throws) {
        throw std::runtime_error("a fake that throws");
    }
    return behaviour == Behaviour::fails ? failure : S_OK;
}

// The signature may hold commas because they stand inside its own parentheses, so the macro still
// sees one argument. The out parameters of such a method are left untouched. The macro is
// undefined after the last class that uses it.
#define ZELK_FAKE_UNUSED(signature)                                                                                    \
    HRESULT signature override                                                                                         \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

// The port configuration with its TCP listener's values; every call of the listener is recorded
// ("put_TcpIpServerPort -1").
class FakePortConfig : public CComObjectRootEx<CComMultiThreadModel>, public ITovikPortConfig3 {
public:
    // QueryInterface answers from this map alone, so an interface is found by a caller only when
    // it is listed here. FakeOlderPortConfig relies on that to hide one.
    BEGIN_COM_MAP(FakePortConfig)
    COM_INTERFACE_ENTRY(ITovikPortConfig)
    COM_INTERFACE_ENTRY(ITovikPortConfig2)
    COM_INTERFACE_ENTRY(ITovikPortConfig3)
    END_COM_MAP()

    Behaviour listener = Behaviour::normally;
    // Apart from listener, so a test can let the port count fail while the listener's calls
    // succeed, or the other way round.
    Behaviour count = Behaviour::normally;
    // The answer of get_Count, which leaves no entry in calls.
    SHORT ports = 3;
    // enabled, port and namingMode change through their put_ methods. actualPort and mode have no
    // setter here, so a test assigns them itself; putting a new port leaves actualPort as it was.
    LONG enabled = 0, port = 0, actualPort = 0, mode = 0, namingMode = 0;
    // StartTcpIpServerOnAddress does not store its arguments here, so both getters go on giving
    // these texts after a start.
    std::u16string address = u"10.1.2.3", name = u"host";
    // In the order of the calls. An entry is added before the behaviour is applied, so calls that
    // fail or throw are listed too.
    std::vector<std::string> calls;

    ZELK_FAKE_UNUSED(Add(BSTR, BSTR, LONG, SHORT*))
    ZELK_FAKE_UNUSED(GetPortIds(IEnumTovikHandles**, SHORT*))
    ZELK_FAKE_UNUSED(GetPortNames(enPortStateType, IEnumTovikNames**))
    ZELK_FAKE_UNUSED(GetPortClassName(SHORT, BSTR*))
    ZELK_FAKE_UNUSED(GetPortLabel(SHORT, BSTR*))
    ZELK_FAKE_UNUSED(GetPortName(SHORT, BSTR*))
    ZELK_FAKE_UNUSED(GetPortRate(SHORT, LONG*))
    ZELK_FAKE_UNUSED(GetPortIdByPortName(BSTR, SHORT*))
    ZELK_FAKE_UNUSED(Remove(SHORT))
    ZELK_FAKE_UNUSED(Enable(SHORT))
    ZELK_FAKE_UNUSED(Disable(SHORT))
    ZELK_FAKE_UNUSED(SetPortRate(SHORT, LONG))
    ZELK_FAKE_UNUSED(SetPortLabel(SHORT, BSTR))
    ZELK_FAKE_UNUSED(StartPort(SHORT))
    ZELK_FAKE_UNUSED(StopPort(SHORT))
    HRESULT get_Count(SHORT* pVal) override { return answer(behave(count), pVal, ports); }
    ZELK_FAKE_UNUSED(get_status(SHORT, enPortConfigStatus*))
    ZELK_FAKE_UNUSED(get_CTSRTSFlowControl(SHORT, LONG*))
    ZELK_FAKE_UNUSED(put_CTSRTSFlowControl(SHORT, LONG))
    ZELK_FAKE_UNUSED(get_MobileDetection(SHORT, mobileDetect*))
    ZELK_FAKE_UNUSED(put_MobileDetection(SHORT, mobileDetect))
    ZELK_FAKE_UNUSED(get_TraceCategory(SHORT, LONG*))
    ZELK_FAKE_UNUSED(put_TraceCategory(SHORT, LONG))
    ZELK_FAKE_UNUSED(get_PortShutdownOption(SHORT, portShutdown*))
    ZELK_FAKE_UNUSED(put_PortShutdownOption(SHORT, portShutdown))
    ZELK_FAKE_UNUSED(SendStreamCloseLog(SHORT))

    HRESULT get_TcpIpServerEnabled(LONG* p) override { return read("get_TcpIpServerEnabled", p, enabled); }
    // The new value shows in get_TcpIpServerEnabled only if this call succeeded.
    HRESULT put_TcpIpServerEnabled(LONG v) override { return write("put_TcpIpServerEnabled", v, enabled); }
    HRESULT get_TcpIpServerPort(LONG* p) override { return read("get_TcpIpServerPort", p, port); }
    HRESULT put_TcpIpServerPort(LONG v) override { return write("put_TcpIpServerPort", v, port); }
    HRESULT get_TcpIpServerAddress(BSTR* p) override { return readText("get_TcpIpServerAddress", p, address); }
    HRESULT get_TcpIpServerActualPort(LONG* p) override { return read("get_TcpIpServerActualPort", p, actualPort); }
    HRESULT get_TcpIpServerName(BSTR* p) override { return readText("get_TcpIpServerName", p, name); }
    HRESULT StartTcpIpServerOnAddress(BSTR a, BSTR p) override
    {
        // Both arguments are kept as text, so a null address with port text 5000 is recorded as
        // "StartTcpIpServerOnAddress <null> 5000". Starting changes neither enabled nor
        // actualPort.
        calls.push_back("StartTcpIpServerOnAddress " + text(a) + " " + text(p));
        return behave(listener);
    }
    HRESULT get_TcpIpServerMode(LONG* p) override { return read("get_TcpIpServerMode", p, mode); }
    HRESULT get_TcpIpPortNamingMode(LONG* p) override { return read("get_TcpIpPortNamingMode", p, namingMode); }
    HRESULT put_TcpIpPortNamingMode(LONG v) override { return write("put_TcpIpPortNamingMode", v, namingMode); }
    ZELK_FAKE_UNUSED(PortExtensionCall1(SHORT, LONG))
    ZELK_FAKE_UNUSED(PortExtensionCall2(SHORT, LONG))

private:
    // A null BSTR and an empty one stay distinguishable: "<null>" against no characters. The
    // length comes from SysStringLen, not from a terminator. Each UTF-16 unit is narrowed to one
    // char, so only ASCII text is recorded faithfully.
    static std::string text(BSTR b) { return b == nullptr ? "<null>" : std::string(b, b + SysStringLen(b)); }
    // T is deduced from both out and value, so the field must have exactly the type the interface
    // method hands out: SHORT for the port count, LONG for the listener's values. On failure *out
    // keeps what the caller put there.
    template<class T>
    static HRESULT answer(HRESULT hr, T* out, T value)
    {
        if (SUCCEEDED(hr)) {
            *out = value;
        }
        return hr;
    }
    // The record comes first: behave may throw, and the attempt would otherwise be lost.
    HRESULT read(const char* call, LONG* out, LONG value)
    {
        calls.push_back(call);
        return answer(behave(listener), out, value);
    }
    // field is a reference to the member behind the property. With listener set to fails, putting
    // 5000 over a port of 0 records "put_TcpIpServerPort 5000", returns E_ACCESSDENIED and leaves
    // port at 0.
    HRESULT write(const char* call, LONG value, LONG& field)
    {
        calls.push_back(std::string(call) + " " + std::to_string(value));
        const HRESULT hr = behave(listener);
        if (SUCCEEDED(hr)) {
            field = value;
        }
        return hr;
    }
    // Separate from read because the text must be allocated: each success makes a new BSTR, which
    // the caller must free. On failure nothing is allocated and *out is untouched.
    HRESULT readText(const char* call, BSTR* out, const std::u16string& value)
    {
        calls.push_back(call);
        const HRESULT hr = behave(listener);
        if (SUCCEEDED(hr)) {
            *out = SysAllocString(value.c_str());
        }
        return hr;
    }
};

// An older port configuration: the same object without ITovikPortConfig3.
class FakeOlderPortConfig : public FakePortConfig {
public:
    // This map replaces the inherited one for objects of this class, so asking for
    // ITovikPortConfig3 gives E_NOINTERFACE although the C++ object still has its methods. Fields
    // and recorded calls work as in the base.
    BEGIN_COM_MAP(FakeOlderPortConfig)
    COM_INTERFACE_ENTRY(ITovikPortConfig)
    COM_INTERFACE_ENTRY(ITovikPortConfig2)
    END_COM_MAP()
};

// The component registry: its client and phone counts and its port configuration.
class FakeRegistry : public CComObjectRootEx<CComMultiThreadModel>, public ITovikResources {
public:
    BEGIN_COM_MAP(FakeRegistry)
    COM_INTERFACE_ENTRY(ITovikResources)
    END_COM_MAP()

    Behaviour counts = Behaviour::normally;
    // clients is the answer for whichever category is asked; a test that cares about the category
    // looks at countedCategories.
    SHORT clients = 2, phones = 1;
    // Filled before the behaviour is applied, so failed requests are included. GetActivePhoneCount
    // adds nothing.
    std::vector<enComponentCat> countedCategories;
    Com::Ref<ITovikPortConfig> portConfig; // null: none to give (E_FAIL)

    HRESULT GetCategoryCount(enComponentCat category, SHORT* pNum) override
    {
        countedCategories.push_back(category);
        // A code other than the port configuration's E_ACCESSDENIED, so a result shows which of
        // the two fakes failed.
        const HRESULT hr = behave(counts, E_OUTOFMEMORY);
        if (SUCCEEDED(hr)) {
            *pNum = clients;
        }
        return hr;
    }
    // Shares the counts switch with GetCategoryCount, so the two counts fail or throw together.
    HRESULT GetActivePhoneCount(SHORT* nPhones) override
    {
        const HRESULT hr = behave(counts, E_OUTOFMEMORY);
        if (SUCCEEDED(hr)) {
            *nPhones = phones;
        }
        return hr;
    }
    ZELK_FAKE_UNUSED(GetPhones(IEnumTovikPhones**, SHORT*))
    ZELK_FAKE_UNUSED(GetPorts(IEnumTovikPorts**, SHORT*))
    ZELK_FAKE_UNUSED(GetComponents(enComponentCat, IEnumTovikComponents**, SHORT*))
    ZELK_FAKE_UNUSED(GetHandles(enComponentCat, IEnumTovikHandles**, SHORT*))
    ZELK_FAKE_UNUSED(GetPhone(SHORT, ITovikPhone**))
    ZELK_FAKE_UNUSED(GetPort(SHORT, ITovikPort**))
    ZELK_FAKE_UNUSED(GetComponent(SHORT, ITovikComponent**))
    HRESULT GetITovikPortConfig(ITovikPortConfig** ppConf) override
    {
        *ppConf = Com::Ref<ITovikPortConfig>(portConfig).detach();
        // The caller owns the reference detached from the temporary copy, while portConfig keeps
        // its own. The counts switch plays no part here: the only failure is a null portConfig,
        // and then *ppConf is null as well.
        return *ppConf != nullptr ? S_OK : E_FAIL;
    }
    ZELK_FAKE_UNUSED(GetPhoneHandleByPortId(SHORT, SHORT*))
    ZELK_FAKE_UNUSED(GetPortHandleByPortId(SHORT, SHORT*))
    ZELK_FAKE_UNUSED(GetPortId(SHORT, SHORT*))
    ZELK_FAKE_UNUSED(GetClassId(SHORT, GUID*))
    ZELK_FAKE_UNUSED(GetClassName(SHORT, BSTR*))
    ZELK_FAKE_UNUSED(GetCategory(SHORT, enComponentCat*))
    ZELK_FAKE_UNUSED(GetEsnByPortId(SHORT, ULONG*))
    ZELK_FAKE_UNUSED(GetPhoneByPortId(SHORT, ITovikPhone**))
    ZELK_FAKE_UNUSED(GetPortByPortId(SHORT, ITovikPort**))
    ZELK_FAKE_UNUSED(GetPortIdFromEsn(ULONG, SHORT*))
    ZELK_FAKE_UNUSED(Remove(SHORT, SHORT))
};

#undef ZELK_FAKE_UNUSED

// The server: its registry (null: none to give, E_FAIL) and the events requested of it.
class FakeServer : public ZelkTest::RecordingServer {
public:
    // Null until a test sets it, so a fresh server answers E_FAIL to a request for its resources.
    Com::Ref<ITovikResources> registry;

    HRESULT GetITovikResources(ITovikResources** ppRes) override
    {
        *ppRes = Com::Ref<ITovikResources>(registry).detach();
        // The same handing over as in GetITovikPortConfig: the caller must release what it gets,
        // and the registry remains held here for later calls.
        return *ppRes != nullptr ? S_OK : E_FAIL;
    }
};

} // namespace ConfigAgentTest
