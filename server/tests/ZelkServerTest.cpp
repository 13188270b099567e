// The server object in this process: the order in which the pump delivers plain and extended
// events (held by a sink of the test), events requested during a pass, phone events switched off
// and on, the tray refresh, sinks that fail, that have gone or that call back, the running event
// and the status, client records, unregistering, the test interface, worker threads, the current
// server reference and the server key.
#include "FakeServerObjects.h"
#include "RegistryTestObjects.h"
#include "ServerObjectFixture.h"

#include "testing/TempFolder.h"

#include "ServerEventQueue.h"
#include "ServerStrings.h"
#include "ServerSwitches.h"
#include "ServerThreads.h"
#include "TovikClient.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikResources.h"
#include "ZelkServer.h"

#include "com/ErrorInfo.h"
#include "com/SafeArray.h"
#include "com/Variant.h"
#include "win32/Errors.h"
#include "win32/registry/Registry.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZelkServerTest_test {

using ServerTest::make;
using ServerTest::RecordingSink;
using ServerTest::Seen;
using ServerTest::ServerObject;

// Checks how the pump forms its passes. The first pass sends 15, and what the hook requests
// meanwhile waits for the next one. That pass sends the plain A, B and C and only then the
// extended X, although X was requested before B and C. In the same way -1 overtakes x6:COM8 after
// 13, though it was requested later.
TEST_F(ServerObject, PlainEventsOfAPassGoBeforeExtendedOnesAndRequestsDuringAPassMakeTheNextPass)
{
    const auto sink = advise();
    const auto second = advise();
    // Requests made inside a pass, on the pump's thread: A, X, B, C after the plain event 15
    // went out, then a plain and an extended request after the extended event 13 went out.
    zelkServerTestHooks().firedInPass = [this](enServerEvent event) {
        // The hook runs for its own requests too, so it must not answer them with more: 3, 4, 5, 6
        // and -1 match neither branch, and the chain ends after eight events.
        if (event == 15) {
            request(3, 10001, 1);         // A
            requestEx(6, u"COM7", 10007); // X
            request(4, 10002, 0);         // B
            request(5, 0, 20000);         // C
        } else if (event == 13) {
            requestEx(6, u"COM8", 10008);
            request(-1, -1, -32768);
        }
    };
    ASSERT_TRUE(StartEventPumpThread());
    request(15, 0, 0);
    ASSERT_TRUE(sink->waitFor(5));
    ASSERT_TRUE(second->waitFor(5));
    // Requested only when both sinks hold the first five events, so that 13 goes out after them
    // and not among them. Its two follow-ups make the count 5 + 3 = 8.
    requestEx(13, u"hold", 0);
    ASSERT_TRUE(sink->waitFor(8));
    ASSERT_TRUE(second->waitFor(8));
    // The pump stops before the hook is cleared, since the hook is called on the pump's thread and
    // must not change under it.
    StopEventPumpThread();
    zelkServerTestHooks().firedInPass = nullptr;

    // An entry reads event:value:value, with an x in front for an extended event. Comparing whole
    // lists also shows that nothing was sent twice or left out.
    const Seen expected = {"15:0:0",        "3:10001:1",  "4:10002:0",    "5:0:20000",
                           "x6:COM7:10007", "x13:hold:0", "-1:-1:-32768", "x6:COM8:10008"};
    EXPECT_EQ(sink->seen(), expected);
    EXPECT_EQ(second->seen(), expected) << "every sink, in the same order";
}

TEST_F(ServerObject, PhoneEventsAreDroppedUntilSwitchedOnAndExtendedEventsIgnoreTheSwitch)
{
    const auto sink = advise();
    // Requested before the pump starts, so that they go out in one pass (plain events first).
    request(serverEventPhoneEvent, 10003, 1);
    requestEx(serverEventPhoneEvent, u"ex", 1);
    request(9, 1, 1);
    ASSERT_TRUE(StartEventPumpThread());
    ASSERT_TRUE(sink->waitFor(2));
    // The value 2 is neither 1 nor VARIANT_TRUE and still switches the events on: anything but
    // zero counts.
    EXPECT_EQ(server->put_bPhoneEventsEnabled(2), S_OK);
    request(serverEventPhoneEvent, 10003, 2);
    ASSERT_TRUE(sink->waitFor(3));
    EXPECT_EQ(server->put_bPhoneEventsEnabled(0), S_OK);
    request(serverEventPhoneEvent, 10003, 3);
    // Event 8 marks the end of the wait. It is requested after the phone event with data 3, so had
    // that one not been dropped, it would have come fourth in place of 8:2:2.
    request(8, 2, 2);
    ASSERT_TRUE(sink->waitFor(4));
    EXPECT_EQ(sink->seen(), (Seen{"9:1:1", "x7:ex:1", "7:10003:2", "8:2:2"}));
}

TEST_F(ServerObject, EventsRequestedBeforeThePumpStartsGoOutAtItsFirstWait)
{
    const auto sink = advise();
    request(4, 10001, 0);
    requestEx(6, u"COM1", 10001);
    EXPECT_TRUE(sink->seen().empty());
    ASSERT_TRUE(StartEventPumpThread());
    ASSERT_TRUE(sink->waitFor(2));
    EXPECT_EQ(sink->seen(), (Seen{"4:10001:0", "x6:COM1:10001"}));
}

// The answer of a sink decides whether it stays. RPC_E_DISCONNECTED takes it off the connection
// point whose call answered so, while a plain E_FAIL has no effect: the failing sink gets both
// events and the text message as well.
TEST_F(ServerObject, ASinkWhoseClientHasGoneIsUnadvisedAndAFailingSinkStays)
{
    const auto gone = advise();
    const auto failing = advise();
    const auto fine = advise();
    gone->result = RPC_E_DISCONNECTED;
    failing->result = E_FAIL;
    ASSERT_TRUE(StartEventPumpThread());
    request(4, 1, 0);
    request(4, 2, 0);
    ASSERT_TRUE(fine->waitFor(2));
    // That one sink has both events says nothing about the others, because each sink is served on
    // a thread of its own. Only after this wait can the lists of the other two be taken as final.
    ASSERT_TRUE(server->WaitForDeliveries(std::chrono::seconds(20)));
    EXPECT_EQ(gone->seen(), (Seen{"4:1:0"})) << "dropped after its first answer";
    EXPECT_EQ(failing->seen(), (Seen{"4:1:0", "4:2:0"}));
    EXPECT_EQ(server->SendTextMessage(nullptr), S_OK) << "queued; no sink's answer";
    ASSERT_TRUE(server->WaitForDeliveries(std::chrono::seconds(20)));
    EXPECT_EQ(gone->seen().size(), 1u);
    EXPECT_EQ(failing->seen().back(), "t:<null>");
    // The extended point still holds it: it was dropped only where its call answered so.
    EXPECT_EQ(gone->referenceCount(), 2) << "the test's and the extended point's";
    EXPECT_EQ(point(IID_IZelkServerEventsEx)->Unadvise(exCookies[0]), S_OK);
    EXPECT_EQ(gone->referenceCount(), 1);
    // The server has already removed the plain connection, so its cookie is unknown by now, while
    // the extended cookie above was still good.
    EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
    // The sink that has gone was advised first, so its cookies stand at index 0. Both are taken
    // out so that the lists name only connections that still exist.
    cookies.erase(cookies.begin());
    exCookies.erase(exCookies.begin());
}

TEST_F(ServerObject, SendTextMessageWaitsForNoSinkAndASinkMayCallBackFromItsHandler)
{
    EXPECT_EQ(server->SendTextMessage(nullptr), S_OK) << "no sink";
    const auto first = advise();
    const auto last = advise();
    first->result = E_ACCESSDENIED;
    last->result = E_UNEXPECTED;
    BSTR hello = SysAllocString(u"hello");
    EXPECT_EQ(server->SendTextMessage(hello), S_OK) << "a client's failure is not the sender's";
    SysFreeString(hello);
    // The sinks' results are changed only when the deliveries are over. A delivery still under way
    // would otherwise read a result while this thread writes it.
    ASSERT_TRUE(server->WaitForDeliveries(std::chrono::seconds(20)));
    first->result = S_OK;
    last->result = S_OK;

    // A sink that sends a text message from inside an event, on its delivery thread, while the
    // other sink holds its own thread: both messages reach the first sink meanwhile.
    ITovikServer* self = server.get();
    // The handler captures a plain pointer and so adds no reference: the server holds the sink,
    // and a counted reference back would keep both alive. It answers event 4 alone, the one
    // requested below.
    first->onEvent = [self](enServerEvent event) {
        if (event == serverEventUpdatePortStatus) {
            BSTR text = SysAllocString(u"from the handler");
            EXPECT_EQ(self->SendTextMessage(text), S_OK);
            SysFreeString(text);
        }
    };
    // The last sink is stopped inside 4:3:0. If sending a text message waited for every sink, the
    // handler of the first one could not return, and its third entry would not arrive before the
    // release. The check of isHeld after that wait proves the hold was still on.
    last->holdAt("4");
    ASSERT_TRUE(StartEventPumpThread());
    request(4, 3, 0);
    ASSERT_TRUE(last->waitHeld());
    ASSERT_TRUE(first->waitFor(3));
    EXPECT_TRUE(last->isHeld());
    last->release();
    ASSERT_TRUE(last->waitFor(3));
    const Seen expected = {"t:hello", "4:3:0", "t:from the handler"};
    EXPECT_EQ(first->seen(), expected);
    EXPECT_EQ(last->seen(), expected);
}

TEST_F(ServerObject, TheTrayRefreshGoesToTheTaskWindowForEvents3_4_6And14Only)
{
    // Without a task window nothing is posted and the events are still queued.
    request(14, 1, 2);
    std::unique_ptr<ServerEventRecord> record;
    // No pump runs in this test, so the record is still in the queue and can be taken out here.
    // The posting to the task window must therefore happen in the request itself, which is also
    // why each case below can look for its message straight after requesting.
    ASSERT_EQ(serverEventQueue().Pop(record), S_OK);
    EXPECT_EQ(record->Event, 14);

    ZelkTest::StateRoot root;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"ZelkServerTestTaskWindow";
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(0, u"ZelkServerTestTaskWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    serverModule.SetTaskWindow(window);
    // Events 3, 4 and 6 post zeros whatever they carry, as 10001 and 5 become 0 and 0. Only 14
    // passes its two values on. The last row checks that a negative SHORT keeps its sign when
    // widened: -1 arrives as a WPARAM with all bits set and not as 65535.
    const struct {
        int32_t event;
        SHORT port;
        SHORT data;
        bool posted;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {3, 10001, 5, true, 0, 0},
        {4, 10002, 0, true, 0, 0},
        {5, 0, 20000, false, 0, 0},
        {6, 10004, 0, true, 0, 0},
        {14, 10003, 10007, true, 10003, 10007},
        {7, 1, 1, false, 0, 0},
        {13, 0, 0, false, 0, 0},
        {14, -1, -2, true, static_cast<WPARAM>(-1), -2},
    };
    for (const auto& c : cases) {
        request(c.event, c.port, c.data);
        MSG message{};
        const BOOL got = PeekMessageW(&message, window, 0, 0, PM_REMOVE);
        EXPECT_EQ(got != FALSE, c.posted) << c.event;
        if (got) {
            EXPECT_EQ(message.message, WM_USER + 100u) << c.event;
            EXPECT_EQ(message.wParam, c.wParam) << c.event;
            EXPECT_EQ(message.lParam, c.lParam) << c.event;
        }
    }
    // The module forgets the window before it is destroyed, so that no later event is posted to a
    // handle that is no longer valid.
    serverModule.SetTaskWindow(nullptr);
    DestroyWindow(window);
}

TEST_F(ServerObject, AShutdownRequestIsPostedToTheTaskWindowAndDroppedWithoutOne)
{
    // The stop request is kept in the module, which the tests in this process share. It is cleared
    // first so that the check at the end speaks of this test's request alone.
    serverModule.ClearStopRequest();
    EXPECT_EQ(server->RequestServerShutdown(), S_OK);
    MSG message{};
    // A null window makes PeekMessageW look at the messages of every window of this thread and at
    // those posted to the thread itself, so this covers more than the one missing window.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "no window: nothing posted";

    ZelkTest::StateRoot root;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"ZelkServerTestStopWindow";
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(0, u"ZelkServerTestStopWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    serverModule.SetTaskWindow(window);
    EXPECT_EQ(server->RequestServerShutdown(), S_OK);
    ASSERT_TRUE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER + 103u);
    EXPECT_FALSE(serverModule.StopRequested()) << "the window decides";
    serverModule.SetTaskWindow(nullptr);
    DestroyWindow(window);
}

TEST_F(ServerObject, TheRunningEventAndTheStatusFollowTheServerStates)
{
    const auto sink = advise();
    // Set to a value other than the expected one, so that a call that returns S_OK without writing
    // the status is noticed.
    enServerStatus status = serverStatusRunning;
    EXPECT_EQ(server->get_ServerStatus(&status), S_OK);
    EXPECT_EQ(status, serverStatusStarting);
    EXPECT_EQ(server->WaitForServerRunning(1), E_FAIL);

    // A waiter without limit on another thread returns once the status reaches 3.
    HRESULT waited = E_UNEXPECTED;
    std::mutex lock;
    std::condition_variable waiting;
    bool isWaiting = false;
    // The hook tells this thread that the waiter has reached its wait, so that the states below
    // change while it is waiting and not before it has started. The flag is kept under the lock
    // and tested by the predicate, so a notification that comes before the wait is not lost.
    zelkServerTestHooks().waitingForRunning = [&] {
        std::lock_guard guard(lock);
        isWaiting = true;
        waiting.notify_all();
    };
    std::thread waiter([&] { waited = server->WaitForServerRunning(0); });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(waiting.wait_for(guard, std::chrono::seconds(20), [&] { return isWaiting; }));
    }
    // Several stages share one status, and only three of them fire an event: starting 0, running 1
    // and stopping 2. The stages after stopping, and a value outside the enumeration, keep the
    // status at stopping. Going back to notStarted shows starting again but fires nothing.
    const struct {
        ServerStage value;
        enServerStatus expected;
        const char* fired;
    } steps[] = {
        {ServerStage::starting, serverStatusStarting, "0:-1:0"},
        {ServerStage::startingPorts, serverStatusStarting, nullptr},
        {ServerStage::running, serverStatusRunning, "1:-1:0"},
        {ServerStage::stopping, serverStatusStopping, "2:-1:0"},
        {ServerStage::settling, serverStatusStopping, nullptr},
        {ServerStage::ending, serverStatusStopping, nullptr},
        {static_cast<ServerStage>(-1), serverStatusStopping, nullptr},
        {ServerStage::notStarted, serverStatusStarting, nullptr},
    };
    for (const auto& s : steps) {
        const size_t before = sink->seen().size();
        server->SetServerStatus(s.value);
        // Needed above all for the rows without an event: a count taken before the deliveries are
        // over could miss a wrongly fired event and pass.
        ASSERT_TRUE(server->WaitForDeliveries(std::chrono::seconds(20)));
        EXPECT_EQ(server->get_ServerStatus(&status), S_OK);
        EXPECT_EQ(status, s.expected) << static_cast<int32_t>(s.value);
        EXPECT_EQ(sink->seen().size(), before + (s.fired != nullptr ? 1 : 0)) << static_cast<int32_t>(s.value);
        if (s.fired != nullptr) {
            EXPECT_EQ(sink->seen().back(), s.fired);
        }
    }
    // Joining comes before both following lines: the hook refers to locals and is cleared only
    // when the waiter can no longer call it, and the waiter's result may be read without a lock
    // once its thread has ended.
    waiter.join();
    zelkServerTestHooks().waitingForRunning = nullptr;
    EXPECT_EQ(waited, S_OK);
    // The steps ended at notStarted, where the status is starting again, yet waits with and
    // without a limit succeed at once, because running was reached before.
    EXPECT_EQ(server->WaitForServerRunning(1), S_OK) << "never reset";
    EXPECT_EQ(server->WaitForServerRunning(0), S_OK);
}

TEST_F(ServerObject, AFailedStartLeavesTheStatusStartingAndEndsTheWaitsForTheRunningEvent)
{
    const auto sink = advise();
    // Without a factory and registry the start fails: starting fired, status starting, not running.
    EXPECT_EQ(server->Start(), E_FAIL);
    ASSERT_TRUE(server->WaitForDeliveries(std::chrono::seconds(20)));
    // Only the starting event went out. Neither running (1) nor stopping (2) follows a start that
    // fails.
    EXPECT_EQ(sink->seen(), (Seen{"0:-1:0"}));
    enServerStatus status = serverStatusRunning;
    EXPECT_EQ(server->get_ServerStatus(&status), S_OK);
    EXPECT_EQ(status, serverStatusStarting);
    EXPECT_EQ(server->WaitForServerRunning(1), E_FAIL);
    EXPECT_EQ(server->WaitForServerRunning(0), E_FAIL) << "a waiter without limit is not left waiting";
}

TEST_F(ServerObject, AClientRecordKeepsItsNamesAndProcessIdAndANullNameStaysNull)
{
    const auto registry = make<ServerTest::FakeRegistry>();
    serverModule.SetResources(registry.get(), registry.get());
    // Nine characters with a null in the middle: four of "Tool", the null and four of "tail". The
    // record is expected to give back only "Tool", so a name ends at its first null even when the
    // BSTR is longer.
    BSTR name = SysAllocStringLen(u"Tool\0tail", 9);
    SHORT first = 0;
    SHORT second = 0;
    EXPECT_EQ(server->ClientRegister(name, nullptr, 4242, 1, &first), S_OK);
    EXPECT_EQ(server->ClientRegister(nullptr, name, -7, 0, &second), S_OK);
    // Freed before the records are read below, so they must hold copies of their own.
    SysFreeString(name);
    EXPECT_EQ(second, static_cast<SHORT>(first + 1));
    ASSERT_EQ(registry->entries.size(), 2u);
    EXPECT_EQ(registry->entries[0]->InstanceId, first);
    EXPECT_EQ(registry->entries[0]->Category, accClient);
    EXPECT_EQ(std::u16string(registry->entries[0]->Name.get()), u"TovikClient");

    const struct {
        size_t entry;
        const char16_t* client;
        const char16_t* machine;
        LONG process;
    } cases[] = {{0, u"Tool", nullptr, 4242}, {1, nullptr, u"Tool", -7}};
    for (const auto& c : cases) {
        Com::Ref<ITovikClient> client;
        ASSERT_EQ(registry->entries[c.entry]->Component->QueryInterface(&client), S_OK);
        // A value that is not null marks the variable, so that a null found afterwards was written
        // by the call. A name given as null must come back as null and not as an empty string.
        BSTR text = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(client->get_ClientName(&text), S_OK);
        EXPECT_EQ(text == nullptr ? std::u16string(u"<null>") : std::u16string(text, SysStringLen(text)),
                  c.client == nullptr ? std::u16string(u"<null>") : std::u16string(c.client));
        SysFreeString(text);
        text = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(client->get_MachineName(&text), S_OK);
        EXPECT_EQ(text == nullptr, c.machine == nullptr);
        SysFreeString(text);
        LONG process = 0;
        EXPECT_EQ(client->get_ProcessId(&process), S_OK);
        EXPECT_EQ(process, c.process);
    }

    // A record whose information was never stored leaves the out values alone.
    Com::Ref<ITovikComponent> bare;
    CTovikClient* record = nullptr;
    ASSERT_EQ(CTovikClient::CreateClient(record, bare), S_OK);
    BSTR untouched = reinterpret_cast<BSTR>(8);
    LONG process = 99;
    // S_OK here does not mean that a value was written: the markers 8 and 99 are still in place
    // afterwards. A caller must set its variables before the call.
    EXPECT_EQ(record->get_ClientName(&untouched), S_OK);
    EXPECT_EQ(record->get_ProcessId(&process), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(8));
    EXPECT_EQ(process, 99);

    // Without a registry the registration fails and nothing holds the record.
    serverModule.SetResources(nullptr, nullptr);
    SHORT id = 0;
    EXPECT_EQ(server->ClientRegister(nullptr, nullptr, 1, 0, &id), E_FAIL);
}

// Callers in this process may unregister any client record, and only client records; a
// refused call changes nothing, the stop for want of clients included.
TEST_F(ServerObject, UnregisteringTakesOnlyClientsNeedsAPersistenceObjectAndTheLastClientStopsTheServer)
{
    const auto registry = make<CTovikResources>();
    serverModule.SetResources(registry.get(), registry.get());
    const auto port = make<ServerTest::CTestPort>();
    port->category = accPort;
    auto item = std::make_unique<ItemComponent>();
    item->InstanceId = 30000;
    item->Category = accPort;
    item->Component = static_cast<ITovikComponent*>(port.get());
    ASSERT_EQ(registry->AddComponent(std::move(item)), S_OK);
    SHORT first = 0;
    SHORT second = 0;
    ASSERT_EQ(server->ClientRegister(nullptr, nullptr, 1, 0, &first), S_OK);
    ASSERT_EQ(server->ClientRegister(nullptr, nullptr, 1, 0, &second), S_OK);
    const auto clients = [&] {
        // Starts at -1, which no category can count, so a query that writes nothing cannot pass
        // for zero clients.
        SHORT count = -1;
        registry->GetCategoryCount(accClient, &count);
        return count;
    };

    SetPersistence(nullptr);
    EXPECT_EQ(server->ClientUnregister(first), E_FAIL);
    EXPECT_EQ(clients(), 2) << "nothing else happens";

    SetPersistence(std::make_unique<Zelk::Registry>());
    AutoServerShutdown.store(true);
    // Three ways of not being a client: 30000 is in the registry but is a port, 30001 is not there
    // at all and -1 is negative. The automatic shutdown is on meanwhile, so a stop wrongly
    // requested by a refused call would show at the first check of StopRequested below.
    for (const SHORT notAClient : {SHORT(30000), SHORT(30001), SHORT(-1)}) {
        EXPECT_EQ(server->ClientUnregister(notAClient), E_INVALIDARG) << notAClient;
    }
    EXPECT_TRUE(registry->ContainsObjectId(30000)) << "the port's component stays";
    EXPECT_EQ(port->stopCalls.load(), 0);
    EXPECT_EQ(clients(), 2);

    EXPECT_EQ(server->ClientUnregister(first), S_OK);
    EXPECT_EQ(server->ClientUnregister(first), E_INVALIDARG) << "gone already";
    EXPECT_FALSE(serverModule.StopRequested()) << "a client is left";
    AutoServerShutdown.store(false);
    EXPECT_EQ(server->ClientUnregister(second), S_OK);
    EXPECT_FALSE(serverModule.StopRequested()) << "the automatic shutdown is off";

    AutoServerShutdown.store(true);
    // Registers again, as the previous unregistering left no client. The refused call without a
    // registry then has to keep this client, or the successful one after it would have nobody to
    // remove.
    ASSERT_EQ(server->ClientRegister(nullptr, nullptr, 1, 0, &second), S_OK);
    serverModule.SetResources(nullptr, nullptr);
    EXPECT_EQ(server->ClientUnregister(second), E_FAIL) << "no registry";
    EXPECT_FALSE(serverModule.StopRequested());
    serverModule.SetResources(registry.get(), registry.get());
    EXPECT_EQ(server->ClientUnregister(second), S_OK);
    EXPECT_TRUE(serverModule.StopRequested()) << "the last client has gone";
    EXPECT_EQ(server->ClientRegister(nullptr, nullptr, 1, 0, &first), CO_E_SERVER_STOPPING)
        << "a run that stops takes nobody new";
    EXPECT_EQ(clients(), 0);
    SetPersistence(nullptr);
    registry->Stop();
}

TEST_F(ServerObject, WithoutComponentsTheForwardingMethodsAnswerEFail)
{
    SHORT id = 5;
    ITovikComponent* component = nullptr;
    EXPECT_EQ(server->ComponentCreate(nullptr, 0, &id, &component), E_FAIL);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(server->ComponentRemove(20000), E_FAIL);
    ITovikResources* resources = reinterpret_cast<ITovikResources*>(3);
    EXPECT_EQ(server->GetITovikResources(&resources), E_FAIL);
    EXPECT_EQ(server->GetITovikResources(nullptr), E_POINTER);
    EXPECT_EQ(server->StartOutgoingDiagConnection(nullptr, 1, &id), E_FAIL);

    const auto registry = make<ServerTest::FakeRegistry>();
    serverModule.SetResources(registry.get(), registry.get());
    EXPECT_EQ(server->GetITovikResources(&resources), S_OK);
    EXPECT_EQ(resources, static_cast<ITovikResources*>(registry.get()));
    // The pointer handed out carries a reference of its own, which the caller has to release.
    resources->Release();
    EXPECT_EQ(server->ComponentRemove(20000), E_NOTIMPL) << "the registry's answer";
}

TEST_F(ServerObject, TheMethodsNotImplementedLeaveTheirOutValuesAlone)
{
    // The marker is only compared and never followed. It differs from null, so a method that
    // clears its out value before it answers E_NOTIMPL would be caught as well.
    void* const marker = reinterpret_cast<void*>(0x10);
    ITovikListClients* clients = static_cast<ITovikListClients*>(marker);
    ITovikListKeys* keys = static_cast<ITovikListKeys*>(marker);
    ITovikListScriptObjects* scripts = static_cast<ITovikListScriptObjects*>(marker);
    IDispatch* object = static_cast<IDispatch*>(marker);
    BSTR path = static_cast<BSTR>(marker);
    EXPECT_EQ(server->get_ListClients(&clients), E_NOTIMPL);
    EXPECT_EQ(server->get_ListKeys(&keys), E_NOTIMPL);
    EXPECT_EQ(server->get_ListScriptObjects(&scripts), E_NOTIMPL);
    EXPECT_EQ(server->get_Object(1, &object), E_NOTIMPL);
    EXPECT_EQ(server->get_Phone(1, &object), E_NOTIMPL);
    EXPECT_EQ(server->get_Path(&path), E_NOTIMPL);
    EXPECT_EQ(static_cast<void*>(clients), marker);
    EXPECT_EQ(static_cast<void*>(keys), marker);
    EXPECT_EQ(static_cast<void*>(scripts), marker);
    EXPECT_EQ(static_cast<void*>(object), marker);
    EXPECT_EQ(static_cast<void*>(path), marker);
    IUnknown* snapshot = nullptr;
    // The null pointer is refused before the method answers that it is not implemented, so the two
    // calls differ in their result.
    EXPECT_EQ(server->GetThreadSnapshot(nullptr), E_POINTER);
    EXPECT_EQ(server->GetThreadSnapshot(&snapshot), E_NOTIMPL);
    EXPECT_EQ(server->GetProcessQueryHandle(1, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(server->TimerStart(1, 10, nullptr), S_OK);
    EXPECT_EQ(server->TimerStop(1, nullptr), S_OK);
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(server->ServerEventEx(serverEventCount, empty, empty), S_OK);

    BSTR name = nullptr;
    EXPECT_EQ(server->get_Name(nullptr), E_POINTER);
    ASSERT_EQ(server->get_Name(&name), S_OK);
    const std::u16string text(name, SysStringLen(name));
    SysFreeString(name);
    const std::u16string build = std::u16string(u"ZELK: 2.7.377 (Release ");
    EXPECT_EQ(text.substr(0, build.size()), build);
    // Date and time change with the build, so only the length is checked after the fixed
    // beginning: 11 for the date, 1 for the space, 8 for the time and 1 for the closing bracket,
    // 21 in all.
    EXPECT_EQ(text.size(), build.size() + 11 + 1 + 8 + 1) << "\"Mmm dd yyyy hh:mm:ss)\"";
    EXPECT_EQ(text.back(), u')');
}

// A phone that answers what the test sets and records the mode it is given.
class FakePhone : public CComObjectRootEx<CComMultiThreadModel>, public ContractStubs::PhoneMethods {
public:
    BEGIN_COM_MAP(FakePhone)
    COM_INTERFACE_ENTRY(ITovikPhone)
    END_COM_MAP()
    HRESULT get_Esn(ULONG* pVal) override
    {
        *pVal = 1;
        // The number is written even when the result set by the test is a failure, so the caller
        // has to go by the result and not by the value.
        return esnResult;
    }
    HRESULT put_PhoneMode(enPhoneMode newVal) override
    {
        mode = newVal;
        return S_OK;
    }
    HRESULT get_MobileModel(LONG* pVal) override
    {
        *pVal = 2;
        return S_OK;
    }

    HRESULT esnResult = S_OK;
    enPhoneMode mode = modeNone;
};

// A VARIANT holding an array of `count` VARIANTs, the first one `first` (copied).
VARIANT arrayOf(LONG count, const VARIANT& first)
{
    VARIANT v;
    VariantInit(&v);
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    // An array of zero elements has no index 0, so nothing is put in. Otherwise
    // SafeArrayPutElement stores a copy and, for an object, takes a reference. The caller keeps
    // its own value and frees the array with VariantClear, and elements after the first stay
    // VT_EMPTY.
    if (count > 0) {
        LONG index = 0;
        SafeArrayPutElement(v.parray, &index, const_cast<VARIANT*>(&first));
    }
    return v;
}

std::u16string errorDescription()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) {
        return u"<none>";
    }
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : u"";
    SysFreeString(text);
    info->Release();
    return out;
}

TEST_F(ServerObject, TestPutsThePhoneIntoResetAndReportsEachFailingStep)
{
    VARIANT parameters;
    VariantInit(&parameters);
    ASSERT_EQ(server->GetTestParameters(&parameters), S_OK);
    ASSERT_EQ(parameters.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = -1;
    LONG upper = -1;
    SafeArrayGetLBound(parameters.parray, 1, &lower);
    SafeArrayGetUBound(parameters.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1);
    for (LONG i = 0; i <= 1; ++i) {
        VARIANT element;
        VariantInit(&element);
        SafeArrayGetElement(parameters.parray, &i, &element);
        EXPECT_EQ(element.vt, VT_EMPTY);
    }
    VariantClear(&parameters);

    const auto phone = make<FakePhone>();
    const auto notAPhone = make<ServerTest::FakeRegistry>();
    VARIANT empty;
    VariantInit(&empty);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    VARIANT phoneValue;
    VariantInit(&phoneValue);
    phoneValue.vt = VT_UNKNOWN;
    // GetUnknown adds no reference, so this VARIANT only borrows the object and must not be
    // cleared. The same holds for its copy below. The arrays made from them take references, which
    // VariantClear gives back.
    phoneValue.punkVal = phone->GetUnknown();
    VARIANT otherValue = phoneValue;
    otherValue.punkVal = notAPhone->GetUnknown();
    struct Case {
        VARIANT parameters;
        const char* what;
    };
    const Case refused[] = {
        {number, "no array"},
        {arrayOf(0, empty), "an empty array"},
        {arrayOf(2, number), "a first element that is no object"},
        {arrayOf(1, otherValue), "an object without ITovikPhone"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(server->Test(c.parameters), E_INVALIDARG) << c.what;
        // The cases are const, so a flat copy is cleared in their place. It points to the same
        // array, which is therefore freed exactly once. The plain number owns nothing.
        VARIANT copy = c.parameters;
        VariantClear(&copy);
    }
    EXPECT_EQ(phone->mode, modeNone);

    // Without a registry the last step fails, and a failing ESN read is reported too; the
    // error information holds the last report.
    VARIANT withPhone = arrayOf(2, phoneValue);
    phone->esnResult = E_ACCESSDENIED;
    // Two steps fail in this call, and the thread keeps only one error object: the report on the
    // ESN (1445) is replaced by that on the missing registry (1464). The mode is still set between
    // them. With a registry the last step succeeds, so the later call leaves 1445 to be read.
    EXPECT_EQ(server->Test(withPhone), E_FAIL);
    EXPECT_EQ(phone->mode, modeReset);
    EXPECT_EQ(errorDescription(), u".\\ZelkServer(1464) : ZelkServer::Test");

    const auto registry = make<ServerTest::FakeRegistry>();
    serverModule.SetResources(registry.get(), registry.get());
    phone->mode = modeNone;
    EXPECT_EQ(server->Test(withPhone), S_OK) << "the registry's answer; the ESN failure is only reported";
    EXPECT_EQ(phone->mode, modeReset);
    EXPECT_EQ(errorDescription(), u".\\ZelkServer(1445) : ZelkServer::Test");
    phone->esnResult = S_OK;
    EXPECT_EQ(server->Test(withPhone), S_OK);
    EXPECT_EQ(errorDescription(), u"<none>");
    VariantClear(&withPhone);
    EXPECT_EQ(phone->referenceCount(), 1) << "everything obtained was released";
}

TEST_F(ServerObject, AWorkerThreadForAnUnknownComponentEndsAtOnce)
{
    // The answer does not depend on the component being found: neither 12345 nor -1 names one
    // here, and both calls return S_OK.
    EXPECT_EQ(server->ThreadStart(12345, 0), S_OK);
    EXPECT_EQ(StartComponentThread(-1, 3), S_OK);
}

TEST_F(ServerObject, TheCurrentServerIsClearedByItsReleaseAndNeverBroughtBack)
{
    {
        const ZelkServerRef current = serverModule.CurrentServer();
        ASSERT_TRUE(current);
        EXPECT_EQ(current.get(), static_cast<ZelkServer*>(server.get()));
        // One reference is the fixture's and one is held by the local variable. The block ends its
        // life, after which the count is 1 again.
        EXPECT_EQ(server->referenceCount(), 2);
        EXPECT_TRUE(serverModule.CurrentServerInternal());
    }
    EXPECT_EQ(server->referenceCount(), 1);
    auto other = make<ZelkServer>();
    EXPECT_EQ(serverModule.CurrentServer().get(), static_cast<ZelkServer*>(other.get())) << "the last made";
    server = nullptr; // not current: the current one stays
    EXPECT_EQ(serverModule.CurrentServer().get(), static_cast<ZelkServer*>(other.get()));
    EXPECT_EQ(other->WaitForServerRunning(1), E_FAIL) << "the running event lives while a server does";

    // A release that reaches 0 races no one who takes a reference: the count is never raised
    // from 0 again.
    ZelkServer* raw = other.get();
    // A reference taken by hand keeps the object alive when the smart pointer lets go, so that the
    // last release is the explicit one below. After that release the raw pointer must not be used.
    raw->GetUnknown()->AddRef();
    other = nullptr;
    EXPECT_TRUE(serverModule.CurrentServer());
    raw->GetUnknown()->Release();
    EXPECT_FALSE(serverModule.CurrentServer());
    EXPECT_FALSE(serverModule.CurrentServerInternal());
    ASSERT_TRUE(StartEventPumpThread()); // a pass without a server does nothing
    WakeEventPump();
    server = make<ZelkServer>(); // for the fixture's clean-up
}

TEST(ServerKey, AStringTheTableLacksTouchesNothingAndTheServerKeyOpensOnceCreated)
{
    ZelkTest::StateRoot root;
    HKEY key = nullptr;
    EXPECT_FALSE(OpenServerKey(9999, key, false));
    // Has to come before the creating call, as it shows that a new state root has no such key. The
    // third argument true only opens, while false creates what is missing.
    EXPECT_FALSE(OpenServerKey(IDS_SERVER_KEY, key, true)) << "open only: the key does not exist";
    ASSERT_TRUE(OpenServerKey(IDS_SERVER_KEY, key, false));
    RegCloseKey(key);
    ASSERT_TRUE(OpenServerKey(IDS_SERVER_KEY, key, true));
    RegCloseKey(key);
    HKEY opened = nullptr;
    // Opens the key by its full path, without OpenServerKey, to show that it was created in this
    // place and not merely somewhere the function finds again.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
}

} // namespace ZelkServerTest_test
