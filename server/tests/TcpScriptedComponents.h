// Scripted stand-ins of the TCP client component and the phone for the TCP diagnostic server's
// tests, served in memory under the real ProgIDs. The TCP client notes every socket it is given
// (method 24 or 25) with its port name, reports the state the script sets, and owns the sockets
// it took: Stop closes them, unless the script says it keeps them (the test then closes them as
// the component would). The phone connects to any port.
#pragma once

#include "RegistryTestObjects.h"

#include "com/Activation.h"
#include "contract/PortInterfaces.h"
#include "contract/interfaces/tests/Stubs.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The placeholder slots of ITcpClientPort.
#define ZELK_SCRIPTED_PLACEHOLDER(Name)                                                                                \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

namespace ServerTest {

inline constexpr CLSID CLSID_ScriptedTcpClient = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A63}");
inline constexpr CLSID CLSID_ScriptedTcpPhone = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A64}");

struct TcpClientScript {
    struct Attach {
        SOCKET socket;
        std::string name; // "" for method 25
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Attach> attaches; // guarded by lock
    std::atomic<LONG> state{1};
    std::atomic<bool> keepsSockets{false};
    std::atomic<bool> refuses{false}; // methods 24 and 25 fail, taking nothing
    std::atomic<int> refused{0};
    std::function<void()> onAttach; // guarded by lock; runs inside method 24, before it takes the socket

    void note(Attach attach)
    {
        std::lock_guard guard(lock);
        attaches.push_back(std::move(attach));
        changed.notify_all();
    }
    // Waits (at most 20 s) until n sockets were given.
    bool waitForAttaches(size_t n)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return attaches.size() >= n; });
    }
    std::vector<Attach> given()
    {
        std::lock_guard guard(lock);
        return attaches;
    }
    void reset()
    {
        std::lock_guard guard(lock);
        attaches.clear();
        state = 1;
        keepsSockets = false;
        refuses = false;
        refused = 0;
        onAttach = nullptr;
    }
};
inline TcpClientScript tcpClientScript;

class CScriptedTcpClient : public TestComponentBehaviour<CScriptedTcpClient, &CLSID_ScriptedTcpClient>,
                           public ITovikPort,
                           public ITcpClientPort {
public:
    BEGIN_COM_MAP(CScriptedTcpClient)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPort)
    COM_INTERFACE_ENTRY(ITcpClientPort)
    END_COM_MAP()

    CScriptedTcpClient() { category = accPort; }
    ~CScriptedTcpClient() override { closeSockets(); }

    HRESULT Stop() override
    {
        closeSockets();
        return TestComponentBehaviour::Stop();
    }

    // ITcpClientPort
    HRESULT AttachSocket(SOCKET socket, BSTR PortName) override
    {
        if (tcpClientScript.refuses) {
            ++tcpClientScript.refused;
            tcpClientScript.changed.notify_all();
            return E_INVALIDARG;
        }
        std::function<void()> hook;
        {
            std::lock_guard guard(tcpClientScript.lock);
            hook = tcpClientScript.onAttach;
        }
        if (hook) {
            hook();
        }
        std::string name;
        for (const char16_t* c = PortName; c != nullptr && *c != 0; ++c) {
            name += static_cast<char>(*c);
        }
        take(socket);
        tcpClientScript.note({socket, name});
        return S_OK;
    }
    HRESULT AttachReconnectedSocket(SOCKET socket) override
    {
        if (tcpClientScript.refuses) {
            ++tcpClientScript.refused;
            tcpClientScript.changed.notify_all();
            return E_INVALIDARG;
        }
        take(socket);
        tcpClientScript.note({socket, ""});
        return S_OK;
    }
    HRESULT get_State(LONG* pState) override
    {
        *pState = tcpClientScript.state.load();
        return S_OK;
    }
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_SCRIPTED_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_SCRIPTED_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_SCRIPTED_PLACEHOLDER, 2)
    ZELK_SCRIPTED_PLACEHOLDER(Placeholder26)
    ZELK_SCRIPTED_PLACEHOLDER(Placeholder27)

    // ITovikPort
    HRESULT PortClose() override
    {
        closeSockets();
        return S_OK;
    }
    HRESULT PortOpen(BSTR) override { return S_OK; }
    HRESULT PortReset() override { return S_OK; }
    HRESULT SetPortMode(enPhoneMode) override { return S_OK; }
    HRESULT get_bPortActive(LONG*) override { return E_NOTIMPL; }
    HRESULT get_bPortOpen(LONG*) override { return E_NOTIMPL; }
    HRESULT get_PortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PortRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return S_OK; }
    HRESULT get_WriteQueueCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_IsUSBPort(LONG*) override { return E_NOTIMPL; }

private:
    void take(SOCKET socket)
    {
        std::lock_guard guard(m_socketsLock);
        m_sockets.push_back(static_cast<int>(socket));
    }
    void closeSockets()
    {
        std::lock_guard guard(m_socketsLock);
        if (!tcpClientScript.keepsSockets) {
            for (const int fd : m_sockets) {
                ::close(fd);
            }
        }
        m_sockets.clear();
    }

    std::mutex m_socketsLock;
    std::vector<int> m_sockets; // guarded by m_socketsLock
};

class CScriptedTcpPhone : public TestComponentBehaviour<CScriptedTcpPhone, &CLSID_ScriptedTcpPhone>,
                          public ContractStubs::PhoneMethods {
public:
    BEGIN_COM_MAP(CScriptedTcpPhone)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPhone)
    END_COM_MAP()

    CScriptedTcpPhone() { category = accPhone; }
    HRESULT ConnectToPort(ITovikComponent*) override { return S_OK; }
    HRESULT DisconnectFromPort() override { return S_OK; }
};

// A class served in memory under a ProgID while it lives.
class ServedInMemory {
public:
    template<class T>
    static std::unique_ptr<ServedInMemory> of(REFCLSID clsid, const char16_t* progId)
    {
        auto served = std::unique_ptr<ServedInMemory>(new ServedInMemory);
        Com::Ref<IClassFactory> classObject;
        EXPECT_EQ(Com::createClassObject<T>(COM_IID_OUT(&classObject)), S_OK);
        EXPECT_EQ(Com::registerInprocClass(clsid, classObject.get(), progId, &served->m_cookie), S_OK);
        return served;
    }
    ~ServedInMemory()
    {
        if (m_cookie != 0) {
            Com::revokeInprocClass(m_cookie);
        }
    }
    ServedInMemory(const ServedInMemory&) = delete;
    ServedInMemory& operator=(const ServedInMemory&) = delete;

private:
    ServedInMemory() = default;
    DWORD m_cookie = 0;
};

} // namespace ServerTest
