// Stand-ins for the registry's and the factory's tests: components on the component base whose
// answers a test sets (category, port id, Start and Stop, and for a phone its ESN and status),
// which note the calls they get; and a server that records the events it is asked for.
#pragma once

#include "FakeServerObjects.h"
#include "RegistrationScripts.h"
#include "TovikComMtaComponent.h"

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace ServerTest {

inline constexpr CLSID CLSID_TestComponent = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A60}");
inline constexpr CLSID CLSID_TestPhone = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A61}");
inline constexpr CLSID CLSID_TestPort = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A62}");

// How a ComponentCat call goes.
enum class Answer { normally, fails, throws, runsOutOfMemory };

// What every test component answers and notes. Start's answer for components that a factory
// makes is taken from `nextStartResult` when the component is made.
template<class Self, const CLSID* clsid>
class TestComponentBehaviour : public CTovikComMtaComponent<Self, clsid, IDR_TOVIKSERVERFACTORY, accNone> {
public:
    static inline std::atomic<HRESULT> nextStartResult{S_OK};
    static inline std::atomic<int> living{0};
    static inline std::atomic<int> stopsOfAll{0};

    TestComponentBehaviour() : startResult(nextStartResult.load()) { ++living; }
    ~TestComponentBehaviour() override { --living; }

    std::atomic<enComponentCat> category{accNone};
    std::atomic<Answer> categoryAnswer{Answer::normally};
    std::atomic<bool> portIdFails{false};
    HRESULT startResult;
    std::atomic<HRESULT> stopResult{S_OK};
    std::atomic<bool> stopThrows{false};
    std::function<void()> onStop; // runs inside Stop
    std::atomic<int> categoryCalls{0};
    std::atomic<int> stopCalls{0};

    // The calls of the factory's steps, in order: "Server", "PortId <n>", "Start", "InstanceId <n>".
    std::vector<std::string> steps() const
    {
        std::lock_guard guard(m_stepsLock);
        return m_steps;
    }

    void setPortId(SHORT portId) { this->nPortId.store(portId); }

    HRESULT Start() override
    {
        note("Start");
        return startResult;
    }
    HRESULT Stop() override
    {
        ++stopCalls;
        ++stopsOfAll;
        if (onStop) {
            onStop();
        }
        if (stopThrows) {
            throw std::runtime_error("Stop fails");
        }
        return stopResult;
    }
    HRESULT get_Name(BSTR* pVal) override
    {
        *pVal = SysAllocString(u"TestComponent");
        return S_OK;
    }
    HRESULT get_ComponentCat(enComponentCat* pVal) override
    {
        ++categoryCalls;
        switch (categoryAnswer.load()) {
        case Answer::fails: return E_FAIL;
        case Answer::throws: throw std::runtime_error("ComponentCat fails");
        case Answer::runsOutOfMemory: throw std::bad_alloc();
        case Answer::normally: break;
        }
        *pVal = category;
        return S_OK;
    }
    HRESULT get_PortId(SHORT* pVal) override
    {
        return portIdFails ? E_FAIL
                           : CTovikComMtaComponent<Self, clsid, IDR_TOVIKSERVERFACTORY, accNone>::get_PortId(pVal);
    }
    HRESULT put_PortId(SHORT newVal) override
    {
        note("PortId " + std::to_string(newVal));
        return CTovikComMtaComponent<Self, clsid, IDR_TOVIKSERVERFACTORY, accNone>::put_PortId(newVal);
    }
    HRESULT put_InstanceId(SHORT newVal) override
    {
        note("InstanceId " + std::to_string(newVal));
        return CTovikComMtaComponent<Self, clsid, IDR_TOVIKSERVERFACTORY, accNone>::put_InstanceId(newVal);
    }
    HRESULT put_Server(ITovikServer* newVal) override
    {
        note("Server");
        return CTovikComMtaComponent<Self, clsid, IDR_TOVIKSERVERFACTORY, accNone>::put_Server(newVal);
    }

private:
    void note(std::string step)
    {
        std::lock_guard guard(m_stepsLock);
        m_steps.push_back(std::move(step));
    }

    mutable std::mutex m_stepsLock;
    std::vector<std::string> m_steps; // guarded by m_stepsLock
};

class CTestComponent : public TestComponentBehaviour<CTestComponent, &CLSID_TestComponent> {
public:
    BEGIN_COM_MAP(CTestComponent)
    COM_INTERFACE_ENTRY(ITovikComponent)
    END_COM_MAP()
};

// A phone with an ESN and a status of the test's choice.
class CTestPhone : public TestComponentBehaviour<CTestPhone, &CLSID_TestPhone>, public ContractStubs::PhoneMethods {
public:
    BEGIN_COM_MAP(CTestPhone)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPhone)
    END_COM_MAP()

    std::atomic<ULONG> esn{0};
    std::atomic<enPhoneStatus> status{phoneStatusReady};
    std::function<void()> onEsn; // runs inside get_Esn

    HRESULT get_Esn(ULONG* pVal) override
    {
        if (onEsn) {
            onEsn();
        }
        *pVal = esn;
        return S_OK;
    }
    HRESULT get_PhoneStatus(enPhoneStatus* pVal) override
    {
        *pVal = status;
        return S_OK;
    }
};

class CTestPort : public TestComponentBehaviour<CTestPort, &CLSID_TestPort>, public ITovikPort {
public:
    BEGIN_COM_MAP(CTestPort)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPort)
    END_COM_MAP()

    HRESULT PortClose() override { return E_NOTIMPL; }
    HRESULT PortOpen(BSTR) override { return E_NOTIMPL; }
    HRESULT PortReset() override { return E_NOTIMPL; }
    HRESULT SetPortMode(enPhoneMode) override { return E_NOTIMPL; }
    HRESULT get_bPortActive(LONG*) override { return E_NOTIMPL; }
    HRESULT get_bPortOpen(LONG*) override { return E_NOTIMPL; }
    HRESULT get_PortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PortRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return E_NOTIMPL; }
    HRESULT get_WriteQueueCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_IsUSBPort(LONG*) override { return E_NOTIMPL; }
};

// One event a server was asked for.
struct RequestedEvent {
    enServerEvent event;
    SHORT portId;
    SHORT data;
    bool operator==(const RequestedEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RequestedEvent& e)
{
    return out << "{" << e.event << ", " << e.portId << ", " << e.data << "}";
}

// A server object that records RequestEvent.
class RecordingServer : public CComObjectRootEx<CComMultiThreadModel>, public FakeServerMethods {
public:
    BEGIN_COM_MAP(RecordingServer)
    COM_INTERFACE_ENTRY(ITovikServer)
    COM_INTERFACE_ENTRY(ITovikServerInternal)
    END_COM_MAP()

    HRESULT RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data) override
    {
        std::lock_guard guard(m_lock);
        m_events.push_back({Event, PortId, Data});
        return S_OK;
    }

    // The events asked for so far, which are forgotten.
    std::vector<RequestedEvent> take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_lock;
    std::vector<RequestedEvent> m_events; // guarded by m_lock
};

// A new object of T with one reference, held.
template<class T>
Com::Ref<CComObject<T>> makeObject()
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    return Com::Ref<CComObject<T>>(object);
}

} // namespace ServerTest
