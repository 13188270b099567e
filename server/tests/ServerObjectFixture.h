// The server object of a test and the sinks of its clients: a sink that records what reaches it
// and may hold the thread that calls it, and a fixture that makes a server object, current for
// the test, and advises sinks on both of its connection points.
#pragma once

#include "FakeServerObjects.h"
#include "ServerEventQueue.h"
#include "ServerThreads.h"
#include "TovikModule.h"
#include "ZelkServer.h"

#include "com/Variant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ServerTest {

// A client's sink of both event interfaces: it records what arrives as text ("5:0:20000" for a
// plain event, "x6:<param1>:<param2>" for an extended one, "t:<text>" for a text message), may
// hold the thread that calls it on one event until the test lets it go, and answers `result`.
class RecordingSink : public CComObjectRootEx<CComMultiThreadModel>,
                      public ITovikServerEvents,
                      public IZelkServerEventsEx {
public:
    BEGIN_COM_MAP(RecordingSink)
    COM_INTERFACE_ENTRY(ITovikServerEvents)
    COM_INTERFACE_ENTRY(IZelkServerEventsEx)
    END_COM_MAP()

    HRESULT ServerEvent(enServerEvent event, SHORT PortId, SHORT Data) override
    {
        record(std::to_string(event) + ":" + std::to_string(PortId) + ":" + std::to_string(Data));
        if (onEvent) {
            onEvent(event);
        }
        holdOn("" + std::to_string(event));
        return result;
    }
    HRESULT TextMessage(BSTR text) override
    {
        record("t:" + narrow(text));
        return result;
    }
    HRESULT ServerEventEx(enServerEvent event, VARIANT param1, VARIANT param2) override
    {
        record("x" + std::to_string(event) + ":" + textOf(param1) + ":" + textOf(param2));
        holdOn("x" + std::to_string(event));
        return result;
    }

    // The calls made so far.
    std::vector<std::string> seen()
    {
        std::lock_guard guard(m_lock);
        return m_seen;
    }
    // Waits until `count` calls were made (false after a generous limit).
    bool waitFor(size_t count)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_seen.size() >= count; });
    }
    // The next call of `key` ("15" or "x15") holds its thread until release().
    void holdAt(const std::string& key)
    {
        std::lock_guard guard(m_lock);
        m_holdKey = key;
    }
    bool waitHeld()
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_held; });
    }
    // Whether a call is held now.
    bool isHeld()
    {
        std::lock_guard guard(m_lock);
        return m_held;
    }
    void release()
    {
        std::lock_guard guard(m_lock);
        m_holdKey.clear();
        m_changed.notify_all();
    }

    std::atomic<HRESULT> result{S_OK};
    std::function<void(enServerEvent)> onEvent;

private:
    static std::string narrow(BSTR text)
    {
        std::string out;
        for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) {
            out += static_cast<char>(text[i]);
        }
        return text == nullptr ? "<null>" : out;
    }
    static std::string textOf(const VARIANT& v)
    {
        if (v.vt == VT_BSTR) {
            return narrow(v.bstrVal);
        }
        if (v.vt == VT_I2) {
            return std::to_string(v.iVal);
        }
        return "vt" + std::to_string(v.vt);
    }
    void record(const std::string& text)
    {
        std::lock_guard guard(m_lock);
        m_seen.push_back(text);
        m_changed.notify_all();
    }
    void holdOn(const std::string& key)
    {
        std::unique_lock guard(m_lock);
        if (m_holdKey.empty() || m_holdKey != key) {
            return;
        }
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_holdKey.empty(); });
        m_held = false;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
    std::string m_holdKey;
    bool m_held = false;
};

// One server object, current for the test; the pump runs while the test asks for it.
class ServerObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetServerStatusForTest();
        serverModule.ClearStopRequest(); // a run that takes clients
        server = make<ZelkServer>();
    }
    void TearDown() override
    {
        StopEventPumpThread();
        serverEventQueue().Clear();
        serverEventExQueue().Clear();
        for (DWORD cookie : cookies) {
            point(IID_ITovikServerEvents)->Unadvise(cookie);
        }
        for (DWORD cookie : exCookies) {
            point(IID_IZelkServerEventsEx)->Unadvise(cookie);
        }
        serverModule.SetResources(nullptr, nullptr);
    }

    Com::Ref<IConnectionPoint> point(REFIID iid)
    {
        Com::Ref<IConnectionPoint> found;
        EXPECT_EQ(server->FindConnectionPoint(iid, &found), S_OK);
        return found;
    }
    // A new sink, advised on both points.
    Com::Ref<CComObject<RecordingSink>> advise()
    {
        auto sink = make<RecordingSink>();
        DWORD cookie = 0;
        EXPECT_EQ(point(IID_ITovikServerEvents)->Advise(sink->GetUnknown(), &cookie), S_OK);
        cookies.push_back(cookie);
        EXPECT_EQ(point(IID_IZelkServerEventsEx)->Advise(sink->GetUnknown(), &cookie), S_OK);
        exCookies.push_back(cookie);
        return sink;
    }
    void request(int32_t event, SHORT port, SHORT data)
    {
        EXPECT_EQ(server->RequestEvent(static_cast<enServerEvent>(event), port, data), S_OK);
    }
    void requestEx(int32_t event, const char16_t* name, SHORT id)
    {
        VARIANT p1;
        VARIANT p2;
        VariantInit(&p1);
        VariantInit(&p2);
        p1.vt = VT_BSTR;
        p1.bstrVal = SysAllocString(name);
        p2.vt = VT_I2;
        p2.iVal = id;
        EXPECT_EQ(server->RequestEventEx(static_cast<enServerEvent>(event), p1, p2), S_OK);
        VariantClear(&p1); // the queue holds copies of its own
    }

    Com::Ref<CComObject<ZelkServer>> server;
    std::vector<DWORD> cookies;
    std::vector<DWORD> exCookies;
};

using Seen = std::vector<std::string>;

} // namespace ServerTest
