// Client processes of the server, for the tests: the client's side (a sink that reports every
// server event as a line, the advice of a sink, a loop that takes the test's commands while the
// thread keeps taking the server's calls) and the test's side (a child in a client role and the
// lines it reports, events kept apart from answers).
#pragma once

#include "testing/Child.h"

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ServerTest {

// ---- In a client role ----

// Reports every event as "ev <event>:<port>:<data>" (" w" while insideWait is set),
// "ev x<event>:<p1>:<p2>" and "ev t:<text>".
class ReportingSink : public CComObjectRootEx<CComMultiThreadModel>,
                      public ITovikServerEvents,
                      public IZelkServerEventsEx {
public:
    BEGIN_COM_MAP(ReportingSink)
    COM_INTERFACE_ENTRY(ITovikServerEvents)
    COM_INTERFACE_ENTRY(IZelkServerEventsEx)
    END_COM_MAP()

    HRESULT ServerEvent(enServerEvent event, SHORT PortId, SHORT Data) override;
    HRESULT TextMessage(BSTR text) override;
    HRESULT ServerEventEx(enServerEvent event, VARIANT param1, VARIANT param2) override;

    // Whether the client's thread is inside WaitForServerRunning.
    static bool insideWait;
    // The next ServerEvent, once reported, never returns (a client hung in its handler).
    static std::atomic<bool> hangAtNextEvent;
};

// Advises the sink on the server's connection point for iid.
HRESULT advise(ITovikServer* server, IUnknown* sink, REFIID iid);

// A client's connection to the server.
struct ClientSession {
    Com::Ref<ITovikServer> server; // null when the activation failed
    Com::Ref<ITovikServerEvents> sink;
    SHORT self = 0; // the client's id
};

// Says "client <process id>", activates the server (ServerProcess.h), advises a ReportingSink on
// both event interfaces, waits for the server to run and registers under `name` ("null": a null
// name), saying each step as ClientProcess::start reads them.
ClientSession openClientSession(const std::string& name);

// Takes the test's commands (one byte each) as messages of this thread's queue, read by a thread
// of their own, and hands each to `handle` on this thread, which meanwhile keeps taking the
// server's calls; returns at 'q' or when the test closed its end.
void serveCommands(const std::function<void(char command)>& handle);

// ---- The test's side ----

// A client process and the lines it reports: events are kept apart from the answers.
class ClientProcess {
public:
    ClientProcess(const std::string& role, const std::string& argument) : m_child(role, argument) {}

    // The next line that is not an event (events met on the way are kept); empty after the limit.
    std::string answer(int limitMs = 30000);
    std::string command(char c);
    // Reads until the event `wanted` has arrived; false after the limit.
    bool waitForEvent(const std::string& wanted, int limitMs = 30000);
    // Reads until `count` events among `kinds` have arrived; false after the limit.
    bool waitForEvents(const std::vector<std::string>& kinds, size_t count, int limitMs = 30000);
    // The events received so far that are among `kinds` (by their text before the first ':').
    std::vector<std::string> events(const std::vector<std::string>& kinds) const;
    const std::vector<std::string>& allEvents() const { return m_events; }
    ZelkTest::Child& child() { return m_child; }

    // The first lines of every client, up to its registration: answers the server's process id.
    int32_t start(const std::string& expectedRegistration);
    int32_t pid() const { return m_pid; }

private:
    std::string readLine(int limitMs);

    ZelkTest::Child m_child;
    std::vector<std::string> m_events;
    int32_t m_pid = 0;
};

} // namespace ServerTest
