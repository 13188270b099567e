/*
 * Runs both ends of a line protocol between a test and the client process it starts. In the child,
 * openClientSession says a line per step and ReportingSink adds lines that begin with "ev "
 * whenever the server calls back, so both kinds mix on one stream; serveCommands then turns single
 * bytes from the test into messages of the client's thread. In the test, ClientProcess reads the
 * stream byte by byte, stores event lines in m_events and returns the others as answers. start has
 * to come before any command, because it consumes the opening lines in the order the child says
 * them.
 */
#include "ClientProcess.h"

#include "ServerProcess.h"

#include "com/Ref.h"
#include "win32/process/Thread.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ServerTest {

bool ReportingSink::insideWait = false;
std::atomic<bool> ReportingSink::hangAtNextEvent{false};

HRESULT ReportingSink::ServerEvent(enServerEvent event, SHORT PortId, SHORT Data)
{
    say("ev " + std::to_string(event) + ":" + std::to_string(PortId) + ":" + std::to_string(Data) +
        (insideWait ? " w" : ""));
    // exchange clears the flag as it reads it, so a single event hangs and the ones after it
    // return.
    if (hangAtNextEvent.exchange(false)) {
        // Mutex and condition are locals, so nothing else can notify them, and the false predicate
        // sends a spurious wake-up back to waiting.
        std::mutex never;
        std::condition_variable woken;
        std::unique_lock hold(never);
        woken.wait(hold, [] { return false; }); // until the test ends the process
    }
    return S_OK;
}

HRESULT ReportingSink::TextMessage(BSTR text)
{
    say("ev t:" + narrow(text));
    return S_OK;
}

HRESULT ReportingSink::ServerEventEx(enServerEvent event, VARIANT param1, VARIANT param2)
{
    // The type is checked before the union member is read. Another type is reported by its number,
    // a VT_I4 as "vt3", so a test sees the wrong type instead of a misread value.
    const std::string first = param1.vt == VT_BSTR ? narrow(param1.bstrVal) : "vt" + std::to_string(param1.vt);
    const std::string second = param2.vt == VT_I2 ? std::to_string(param2.iVal) : "vt" + std::to_string(param2.vt);
    say("ev x" + std::to_string(event) + ":" + first + ":" + second);
    return S_OK;
}

// A failed step leaves its code in hr, which becomes the answer. The cookie is dropped, so callers
// have no means to end the advice by it.
HRESULT advise(ITovikServer* server, IUnknown* sink, REFIID iid)
{
    Com::Ref<IConnectionPointContainer> container;
    Com::Ref<IConnectionPoint> point;
    HRESULT hr = server->QueryInterface(&container);
    if (SUCCEEDED(hr)) {
        hr = container->FindConnectionPoint(iid, &point);
    }
    DWORD cookie = 0;
    return SUCCEEDED(hr) ? point->Advise(sink, &cookie) : hr;
}

ClientSession openClientSession(const std::string& name)
{
    ClientSession session;
    say("client " + std::to_string(::getpid()));
    session.server = activateServer();
    if (!session.server) {
        return session;
    }
    auto* sink = new CComObject<ReportingSink>();
    session.sink = sink;
    say("advised " + hex(advise(session.server.get(), sink->GetUnknown(), IID_ITovikServerEvents)) + " " +
        hex(advise(session.server.get(), sink->GetUnknown(), IID_IZelkServerEventsEx)));
    // The flag spans exactly this call, so " w" on an event shows that it was delivered while the
    // client was still waiting.
    ReportingSink::insideWait = true;
    HRESULT hr = session.server->WaitForServerRunning(0);
    ReportingSink::insideWait = false;
    say("running " + hex(hr));

    BSTR clientName = name == "null" ? nullptr : SysAllocString(platform::fromUtf8(name).c_str());
    hr = session.server->ClientRegister(clientName, nullptr, static_cast<LONG>(::getpid()), 1, &session.self);
    // SysFreeString accepts null, so the "null" name needs no branch of its own.
    SysFreeString(clientName);
    say("registered " + hex(hr) + " " + std::to_string(session.self));
    return session;
}

namespace {

// Above WM_APP, so it collides with neither system messages nor the WM_USER range.
constexpr UINT commandMessage = WM_APP + 1;

} // namespace

void serveCommands(const std::function<void(char)>& handle)
{
    const DWORD thread = GetCurrentThreadId();
    MSG message{};
    // Peeking makes the system create this thread's message queue. Without one, PostThreadMessageW
    // fails and a command read early would be lost.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    std::thread reader([thread] {
        for (;;) {
            const char command = ZelkTest::fromParent();
            PostThreadMessageW(thread, commandMessage, static_cast<WPARAM>(static_cast<unsigned char>(command)), 0);
            // The ending byte is posted before the reader leaves, so the loop below stops on it
            // too and the join does not wait for another byte.
            if (command == 0 || command == 'q') {
                return;
            }
        }
    });
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message != commandMessage) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            continue;
        }
        const char command = static_cast<char>(message.wParam);
        if (command == 0 || command == 'q') {
            break;
        }
        handle(command);
    }
    reader.join();
}

std::string ClientProcess::answer(int limitMs)
{
    for (;;) {
        const std::string line = readLine(limitMs);
        if (line.rfind("ev ", 0) != 0) {
            return line;
        }
        m_events.push_back(line.substr(3));
    }
}

std::string ClientProcess::command(char c)
{
    m_child.send(c);
    return answer();
}

bool ClientProcess::waitForEvent(const std::string& wanted, int limitMs)
{
    // Events stored by an earlier answer count at once. Lines that are not events are dropped
    // here, so the answer to a sent command must be read before waiting.
    while (std::find(m_events.begin(), m_events.end(), wanted) == m_events.end()) {
        const std::string line = readLine(limitMs);
        if (line.empty()) {
            return false;
        }
        if (line.rfind("ev ", 0) == 0) {
            m_events.push_back(line.substr(3));
        }
    }
    return true;
}

bool ClientProcess::waitForEvents(const std::vector<std::string>& kinds, size_t count, int limitMs)
{
    // The count covers the whole life of the client, not just events that arrive after this call.
    while (events(kinds).size() < count) {
        const std::string line = readLine(limitMs);
        if (line.empty()) {
            return false;
        }
        if (line.rfind("ev ", 0) == 0) {
            m_events.push_back(line.substr(3));
        }
    }
    return true;
}

std::vector<std::string> ClientProcess::events(const std::vector<std::string>& kinds) const
{
    std::vector<std::string> out;
    for (const std::string& e : m_events) {
        // The kind ends at the first colon: "5:2:0 w" gives "5" and "x7:COM1:2" gives "x7".
        if (std::find(kinds.begin(), kinds.end(), e.substr(0, e.find(':'))) != kinds.end()) {
            out.push_back(e);
        }
    }
    return out;
}

int32_t ClientProcess::start(const std::string& expectedRegistration)
{
    const std::string client = answer();
    EXPECT_EQ(client.rfind("client ", 0), 0u) << client;
    // The prefix is 7 characters long, so "client 1234" gives 1234. A shorter line gives 0, where
    // stoi would throw on the empty rest.
    m_pid = client.size() > 7 ? std::stoi(client.substr(7)) : 0;
    const std::string server = answer();
    EXPECT_EQ(server.rfind("server ", 0), 0u) << server;
    EXPECT_EQ(answer(), "advised 00000000 00000000");
    EXPECT_EQ(answer(), "running 00000000");
    const std::string registered = answer();
    // Without an expected line, any client id passes as long as the registration answered S_OK.
    if (!expectedRegistration.empty()) {
        EXPECT_EQ(registered, expectedRegistration);
    } else {
        EXPECT_EQ(registered.rfind("registered 00000000 ", 0), 0u) << registered;
    }
    return server.size() > 7 ? std::stoi(server.substr(7)) : 0;
}

std::string ClientProcess::readLine(int limitMs)
{
    std::string line;
    for (;;) {
        // The limit starts anew for each byte. A 0 drops the part of the line read so far, and the
        // empty result tells callers that nothing more came.
        const char c = m_child.receive(limitMs);
        if (c == 0) {
            return {};
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

} // namespace ServerTest
