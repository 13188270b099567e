// Stand-ins for the port configuration's tests: settings kept in memory that note their writes,
// a server that records the events it is asked for (the extended ones too) and lets a test wait
// for one, and threads that start together.
#pragma once

#include "RegistryTestObjects.h"

#include "App/Property.h"
#include "Zelk/Settings/Implementation.h"
#include "com/atl/Atl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ServerTest {

// Settings that keep their lists in memory and note every write ("add COM1", "label COM1=x",
// "delete COM1", "deleteDisabled COM1"). `throws` makes every call throw.
class MemorySettings : public Zelk::Settings::Implementation {
public:
    std::mutex lock;
    std::vector<std::string> writes;           // guarded by lock
    std::vector<std::string> portNames;        // guarded by lock
    std::set<std::string> disabled;            // guarded by lock
    std::map<std::string, std::string> labels; // guarded by lock
    std::atomic<bool> throws{false};
    std::function<void()> onSaveLabel; // runs inside savePortlabelByPortName, before it records

    std::vector<std::string> takeWrites()
    {
        std::lock_guard guard(lock);
        return std::exchange(writes, {});
    }

    void getInstance() override {}
    void initializeSettings() override {}
    bool getAutoPortAdd() override { return true; }
    bool getAutoServerShutdown() override { return true; }
    void setAutoPortAdd(bool) override {}
    void setAutoServerShutdown(bool) override {}
    System::Path getOstrelPath() override { return {}; }
    System::Path getZelkConfigurationPath() override { return {}; }
    System::Path getKessoryPath() override { return {}; }
    System::Path getAlmirePath() override { return {}; }
    System::Path getTamselPath() override { return {}; }
    System::Path getYorritPath() override { return {}; }
    void getConfiguredPortList(Zelk::Settings::NameList& names) override { getPortNames(0, names); }
    bool isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>&) override
    {
        check();
        std::lock_guard guard(lock);
        return disabled.count(name) != 0;
    }
    Lang::String getPortlabelByPortName(const Lang::String& name) override
    {
        check();
        std::lock_guard guard(lock);
        const auto found = labels.find(name);
        return found != labels.end() ? found->second : Lang::String();
    }
    void savePortlabelByPortName(const Lang::String& name, const Lang::String& label) override
    {
        check();
        if (onSaveLabel) {
            onSaveLabel();
        }
        std::lock_guard guard(lock);
        labels[name] = label;
        writes.push_back("label " + name + "=" + label);
    }
    void addToPortNames(const Lang::String& name) override
    {
        check();
        std::lock_guard guard(lock);
        portNames.push_back(name);
        writes.push_back("add " + name);
    }
    void addToDisabledPorts(const Lang::String& name) override
    {
        check();
        std::lock_guard guard(lock);
        disabled.insert(name);
    }
    void deleteFromPortNames(const Lang::String& name) override
    {
        check();
        std::lock_guard guard(lock);
        portNames.erase(std::remove(portNames.begin(), portNames.end(), name), portNames.end());
        writes.push_back("delete " + name);
    }
    void deleteFromDisabledPorts(const Lang::String& name) override
    {
        check();
        std::lock_guard guard(lock);
        disabled.erase(name);
        writes.push_back("deleteDisabled " + name);
    }
    void getPortNames(int32_t type, Zelk::Settings::NameList& names) override
    {
        check();
        std::lock_guard guard(lock);
        names.clear();
        if (type == 0) {
            names.assign(portNames.begin(), portNames.end());
        } else if (type == 1) {
            names.assign(disabled.begin(), disabled.end());
        }
    }
    void setTcpIpServerParameters(bool, uint64_t, uint64_t, uint64_t) override {}
    void getTcpIpServerParameters(bool&, uint64_t&, uint64_t&, uint64_t&) override {}

private:
    void check()
    {
        if (throws) {
            throw std::runtime_error("the settings cannot be reached");
        }
    }
};

// A recording server that also records the extended events as "<event> <id> <name>", and keeps
// every event it was asked for so that a test can wait for one.
class RecordingServerEx : public RecordingServer {
public:
    HRESULT RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data) override
    {
        RecordingServer::RequestEvent(Event, PortId, Data);
        std::lock_guard guard(m_lock);
        m_seen.push_back({Event, PortId, Data});
        m_changed.notify_all();
        return S_OK;
    }
    // Waits (at most 20 s) until the event was asked for `times` times in all.
    bool waitFor(const RequestedEvent& wanted, size_t times = 1)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<size_t>(std::count(m_seen.begin(), m_seen.end(), wanted)) >= times;
        });
    }
    // Waits (at most 20 s) until `done` holds for every event asked for so far, in order.
    bool waitUntil(const std::function<bool(const std::vector<RequestedEvent>&)>& done)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(m_seen); });
    }
    HRESULT RequestEventEx(enServerEvent Event, VARIANT param1, VARIANT param2) override
    {
        std::lock_guard guard(m_lock);
        std::string name;
        if (param2.vt == VT_BSTR && param2.bstrVal != nullptr) {
            for (const char16_t* c = param2.bstrVal; *c != 0; ++c) {
                name += static_cast<char>(*c);
            }
        }
        m_extended.push_back(std::to_string(Event) + " " + (param1.vt == VT_I2 ? std::to_string(param1.iVal) : "?") +
                             " " + (param2.vt == VT_BSTR ? name : "?"));
        return S_OK;
    }
    std::vector<std::string> takeExtended()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_extended, {});
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_extended; // guarded by m_lock
    std::vector<RequestedEvent> m_seen;  // guarded by m_lock
};

// Runs body(thread number) on `threads` threads that start together, and waits for them.
inline void onThreads(int threads, const std::function<void(int)>& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            body(t);
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

} // namespace ServerTest
