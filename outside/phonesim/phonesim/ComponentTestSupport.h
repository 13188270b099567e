// What the tests of the outside components share (header only; test programs that include it
// link the component base): interface queries, creation by ProgID, a recorder to wait on, a gate
// that holds a call inside, a recording cookie sink, a server whose ITovikServerInternal records
// the events requested, and a port with its phone set up as the server sets them up.
#pragma once

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PortInterfaces.h"
#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"
#include "win32/sync/Lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

namespace ZelkTest {

using Com::query;

// A new in-process component by ProgID, for ITovikComponent.
inline Com::Ref<ITovikComponent> createComponent(const char16_t* progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << "registered";
    Com::Ref<ITovikComponent> component;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(&component)), S_OK);
    return component;
}

// A serial port and a phone as the server sets them up (their libraries registered): both made,
// given the server and the port id, started, and the port opened on comName. Use inside
// ASSERT_NO_FATAL_FAILURE.
inline void startPortAndPhone(ITovikServer* server, SHORT portId, const char16_t* comName,
                              Com::Ref<ITovikComponent>& port, Com::Ref<ITovikComponent>& phone)
{
    port = createComponent(u"Brevanta.TovikSerialPort.1");
    phone = createComponent(u"Brevanta.TovikPhone.1");
    ASSERT_TRUE(port && phone);
    for (ITovikComponent* c : {phone.get(), port.get()}) {
        ASSERT_EQ(c->put_Server(server), S_OK);
        ASSERT_EQ(c->put_PortId(portId), S_OK);
        ASSERT_EQ(c->Start(), S_OK);
    }
    Com::OwnedBstr name(SysAllocString(comName));
    ASSERT_EQ(query<ITovikPort>(port.get())->PortOpen(name.get()), S_OK);
}

template<class T>
Com::Ref<CComObject<T>> makeObject()
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    return Com::Ref<CComObject<T>>(object);
}

// Records what it is told and lets a test wait for a record.
template<class Record>
class Recorder {
public:
    void add(Record record)
    {
        platform::LockGuard guard(m_lock);
        m_records.push_back(std::move(record));
        m_changed.notifyAll();
    }
    // Waits (at most 20 s) until a record equal to `wanted` arrived after the first `from`.
    bool waitFor(const Record& wanted, size_t from = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        platform::ConditionGuard guard(m_lock);
        while (!arrived(wanted, from) && guard.waitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
        }
        return arrived(wanted, from);
    }
    std::vector<Record> records()
    {
        platform::LockGuard guard(m_lock);
        return m_records;
    }

private:
    bool arrived(const Record& wanted, size_t from) const ZELK_REQUIRES(m_lock)
    {
        const auto begin = m_records.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_records.size()));
        return std::find(begin, m_records.end(), wanted) != m_records.end();
    }

    platform::Lock m_lock{"a recorder's lock"};
    platform::Condition m_changed;
    std::vector<Record> m_records ZELK_GUARDED_BY(m_lock);
};

// Holds the threads that pass it inside until the test lets them go (at most `limit` each), and
// lets the test wait until one is inside: a call caught in the middle, without any sleep.
class HoldGate {
public:
    // Called by the held thread: marks it inside and waits for letGo; false after the limit.
    bool pass(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        platform::ConditionGuard guard(m_lock);
        ++m_inside;
        m_changed.notifyAll();
        while (!m_open && guard.waitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
        }
        const bool letGo = m_open;
        --m_inside;
        ++m_passed;
        m_changed.notifyAll();
        return letGo;
    }
    // Waits (at most 20 s) until a thread is inside.
    bool waitUntilInside()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        platform::ConditionGuard guard(m_lock);
        while (m_inside == 0 && guard.waitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
        }
        return m_inside > 0;
    }
    void letGo()
    {
        platform::LockGuard guard(m_lock);
        m_open = true;
        m_changed.notifyAll();
    }
    // The passes that have ended.
    int passed()
    {
        platform::LockGuard guard(m_lock);
        return m_passed;
    }

private:
    platform::Lock m_lock{"a hold gate's lock"};
    platform::Condition m_changed;
    int m_inside ZELK_GUARDED_BY(m_lock) = 0;
    int m_passed ZELK_GUARDED_BY(m_lock) = 0;
    bool m_open ZELK_GUARDED_BY(m_lock) = false;
};

using CookieCall = std::tuple<enPhoneStatus, enPhoneMode, LONG>;

class RecordingCookieSink : public CComObjectRootEx<CComMultiThreadModel>, public IPortConfigCookieEvent {
public:
    BEGIN_COM_MAP(RecordingCookieSink)
    COM_INTERFACE_ENTRY(IPortConfigCookieEvent)
    END_COM_MAP()
    HRESULT cookieEventCallBack(enPhoneStatus status, enPhoneMode mode, LONG portId) override
    {
        calls.add({status, mode, portId});
        return S_OK;
    }
    Recorder<CookieCall> calls;
};

using ServerEventCall = std::tuple<enServerEvent, SHORT, SHORT>;

// A server whose ITovikServerInternal records RequestEvent; everything else is E_NOTIMPL.
class RecordingServer : public CComObjectRootEx<CComMultiThreadModel>,
                        public ContractStubs::ServerMethods,
                        public ContractStubs::ServerInternalMethods {
public:
    BEGIN_COM_MAP(RecordingServer)
    COM_INTERFACE_ENTRY(ITovikServer)
    COM_INTERFACE_ENTRY(ITovikServerInternal)
    END_COM_MAP()

    HRESULT RequestEvent(enServerEvent event, SHORT portId, SHORT data) override
    {
        events.add({event, portId, data});
        return S_OK;
    }
    Recorder<ServerEventCall> events;
};

} // namespace ZelkTest
