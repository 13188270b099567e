// The stop request of the task window (StopRequest.h) and its two dialogs (ShutdownDialog.h),
// driven by the scripted user on the test's thread, which plays the main thread, over a
// stand-in server and a registry stand-in whose clients the test chooses.
#include "StopRequest.h"
#include "FakeServerObjects.h"
#include "MessageHandler.h"
#include "TaskWindow.h"
#include "TovikClient.h"
#include "TovikModule.h"

#include "ComponentHelpers.h"

#include "Zelk/Client/Logger.h"

#include "testing/TempFolder.h"
#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/MessageBox.h"
#include "ui/ScriptedUser.h"
#include "ui/Tray.h"
#include "win32/registry/Registry.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace StopRequestTest_test {

using platform::ui::ScriptedUser;
using CEnumHandles = CComObject<CComEnum<IEnumTovikHandles, &IID_IEnumTovikHandles, SHORT, Com::CopyValue<SHORT>>>;

// The three helpers for the confirmation switch open this one path under HKCU. A different path in
// one of them would let a test arrange one key and check another.
constexpr const char16_t* paramsKey = u"SOFTWARE\\BREVANTA\\ZELK\\PARAMS";
// Adjacent literals join with nothing between them, so the text breaks just where a \n stands. The
// box is expected with this wording, breaks included.
constexpr const char16_t* unknownText =
    u"The ZELK Server was unable to determine if there\nare clients actively connected to this server.  If\n"
    u"there are connected clients, please close them\nbefore shutting down the server\n\nShutdown the Server?";
// Compared whole with the text of control 205 in the second dialog, so a moved line break fails
// the test as a changed word does.
constexpr const char16_t* confirmText =
    u"Forcing the shutdown of a ZELK Server with attached\nclients may cause ZELK client instability or\n"
    u"other unpredictable results.\n\nAre you sure you want to force the server to shutdown?";

// The registry of the test: its clients by handle (a null component cannot be read), and the
// failures it is told to give.
class ClientsRegistry : public ServerTest::FakeRegistry {
public:
    // Two kinds of question arrive here. The port count gets a fixed answer and stays out of
    // `categories`, so that the record holds just what the stop request asks for, even when a tray
    // refresh runs while a dialog is open.
    HRESULT GetCategoryCount(enComponentCat category, SHORT* count) override
    {
        if (category == accPort) {
            *count = 3; // for the tray tip
            return S_OK;
        }
        // Recorded before the failure is given, so a refused call leaves its entry too. On failure
        // *count stays as the caller had it.
        categories.push_back(category);
        if (failCount) {
            return E_FAIL;
        }
        *count = static_cast<SHORT>(clients.size());
        return S_OK;
    }
    // Hands out handles and no clients, so the caller has to come back through GetComponent for
    // each name. The stop request can therefore meet a failure at three points: the count, this
    // enumerator, and the single component.
    HRESULT GetHandles(enComponentCat category, IEnumTovikHandles** handles, SHORT* returned) override
    {
        categories.push_back(category);
        if (failHandles) {
            return E_FAIL;
        }
        std::vector<SHORT> ids;
        for (const auto& client : clients) {
            ids.push_back(client.first);
        }
        *returned = static_cast<SHORT>(ids.size());
        return handOutEnumerator<CEnumHandles>(ids, handles);
    }
    // The temporary Ref takes a reference of its own and detach gives it to the caller, who must
    // release it; the one in `clients` stays. On failure *component is not written.
    HRESULT GetComponent(SHORT handle, ITovikComponent** component) override
    {
        for (const auto& client : clients) {
            // An entry from addUnreadable has a null component, so it fails this test and gets
            // E_FAIL, the same answer as a handle that is not in the list.
            if (client.first == handle && client.second) {
                *component = Com::Ref<ITovikComponent>(client.second).detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }

    // Makes a real CTovikClient, so the names are read back through the class the server uses. A
    // failing ASSERT ends just this function: the test goes on without the client.
    void add(const char16_t* name, const char16_t* machine)
    {
        CTovikClient* record = nullptr;
        Com::Ref<ITovikComponent> component;
        ASSERT_EQ(CTovikClient::CreateClient(record, component), S_OK);
        // SetClientInfo takes BSTRs, which plain literals are not. Both strings belong to this
        // function, which frees them after the call.
        BSTR clientName = SysAllocString(name);
        BSTR machineName = SysAllocString(machine);
        ASSERT_EQ(record->SetClientInfo(clientName, machineName, 1), S_OK);
        SysFreeString(clientName);
        SysFreeString(machineName);
        // The handle comes from the position: the first client gets 20000, the second 20001.
        // Handles stay unique as long as clients are appended or the whole list is cleared;
        // removing one from the middle could give a number twice.
        clients.emplace_back(static_cast<SHORT>(20000 + clients.size()), component);
    }
    // Uses the same numbering as add, so the entry keeps its place in the order. That place
    // matters: an unreadable client before the first listed one leads to the Yes/No box, one after
    // it is listed with empty names.
    void addUnreadable() { clients.emplace_back(static_cast<SHORT>(20000 + clients.size()), nullptr); }

    bool failCount = false;
    bool failHandles = false;
    std::vector<std::pair<SHORT, Com::Ref<ITovikComponent>>> clients;
    // Grows over the whole test, as nothing clears it. A request that finds no client adds one
    // entry, for the count; one that finds clients adds two, for the count and the handles.
    std::vector<enComponentCat> categories;
};

// Looks again after each dispatch, so messages that a handler posts are handled in the same call.
// A dialog opened by a handler runs inside DispatchMessageA, so this returns after that dialog has
// closed.
void pumpMessages()
{
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
    }
}

// The HKCU key of the confirmation switch, with the value when one is given.
void storeConfirmation(std::optional<DWORD> value)
{
    // RegCreateKeyExW opens the key or makes it. Called with no value, the function thus leaves an
    // empty key, but it does not remove a value stored earlier; the rows that need an absent value
    // begin with a new state root.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, paramsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
        ASSERT_EQ(RegSetValueExW(key, u"ConfirmForceShutdown", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value),
                                 sizeof(DWORD)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// The stored confirmation: none when the key or the value is missing.
std::optional<DWORD> storedConfirmation()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, paramsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD value = 0;
    // Goes in as the room in `value`, four bytes. A longer stored value makes the query fail, and
    // the function then reports none.
    DWORD size = sizeof(value);
    const bool read = RegQueryValueExW(key, u"ConfirmForceShutdown", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                       &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read ? std::optional<DWORD>(value) : std::nullopt;
}

// Needed beside storedConfirmation, whose empty result does not tell a missing key from a missing
// value. Opening with RegOpenKeyExW does not create the key, so asking leaves the state unchanged.
bool paramsKeyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, paramsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A window of the task window's messages, a stand-in server and the registry of the test in
// the module, a strict scripted user, and a state root of its own.
class StopRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flags and the stop request belong to the process and not to the fixture, so they are
        // cleared both here and in TearDown; a test that stopped the server would otherwise decide
        // the next one's result.
        ResetTaskWindowFlags();
        serverModule.ClearStopRequest();
        ASSERT_TRUE(CreateTaskWindow(nullptr));
        serverModule.SetServerInterface(server.get());
        serverModule.SetResources(registry.get(), registry.get());
        // Whatever the scripted user complains of becomes a failure of the running test. This is
        // how a dialog that no test expected is noticed.
        user = std::make_unique<ScriptedUser>([](const std::string& why) { ADD_FAILURE() << why; });
    }
    void TearDown() override
    {
        user.reset();
        // The module was given plain pointers by get(). They are taken back while the fixture's
        // members still hold the objects, which go after TearDown.
        serverModule.SetResources(nullptr, nullptr);
        serverModule.SetServerInterface(nullptr);
        DestroyTaskWindow();
        pumpMessages();
        ResetTaskWindowFlags();
        serverModule.ClearStopRequest();
    }

    // The request as the window gets it from a client, handled on this thread.
    void request()
    {
        // WM_USER + 103 is the stop request. Posting and pumping runs it to its end, dialogs
        // included, before the next line, so the scripted user's expectations must be set before
        // this is called. The last check shows that the mark of a running request was taken back.
        ASSERT_TRUE(PostToTaskWindow(WM_USER + 103));
        pumpMessages();
        EXPECT_FALSE(StopRequestInProgress());
    }

    // Members are built before SetUp, so the root is in place when the window's creation reads its
    // switches. Declared first, it is also destroyed last, after the user and the server objects.
    ZelkTest::StateRoot root;
    Com::Ref<CComObject<ServerTest::FakeServer>> server = ServerTest::make<ServerTest::FakeServer>();
    Com::Ref<CComObject<ClientsRegistry>> registry = ServerTest::make<ClientsRegistry>();
    std::unique_ptr<ScriptedUser> user;
};

TEST_F(StopRequestTest, ShiftHeldStopsWithNoQuestionEvenWithClients)
{
    registry->add(u"Ostrel", u"HOST1");
    // The key must be down while the request is handled, which happens inside request(), so the
    // hold and the release enclose it. The client in the registry would otherwise bring up the
    // list, which this test does not expect.
    user->holdKey(VK_SHIFT);
    request();
    user->releaseKey(VK_SHIFT);
    EXPECT_TRUE(serverModule.StopRequested());
    EXPECT_TRUE(registry->categories.empty()) << "the clients are not even counted";
}

TEST_F(StopRequestTest, WhenTheClientsCannotBeCountedTheYesNoBoxDecides)
{
    // `arrange` gets the new registry of its turn after it has been put in the module, so a row
    // can spoil the registry or take it out of the module.
    struct Row {
        const char* name;
        std::function<void(ClientsRegistry&)> arrange;
    };
    const Row rows[] = {
        {"no server", [](ClientsRegistry&) { serverModule.SetServerInterface(nullptr); }},
        {"no registry", [](ClientsRegistry&) { serverModule.SetResources(nullptr, nullptr); }},
        {"GetCategoryCount failing", [](ClientsRegistry& r) { r.failCount = true; }},
        {"GetHandles failing",
         [](ClientsRegistry& r) {
             // The client makes the count 1, so the request goes on to GetHandles. With a count of
             // 0 it would stop the server before asking for handles, and the failure would not be
             // met.
             r.add(u"Ostrel", u"HOST1");
             r.failHandles = true;
         }},
        {"the first client unreadable",
         [](ClientsRegistry& r) {
             // The readable client behind it shows that the first failure decides: the list is not
             // opened for the clients that could still be read.
             r.addUnreadable();
             r.add(u"Ostrel", u"HOST1");
         }},
        {"unreadable after the configuration program, which is not listed",
         [](ClientsRegistry& r) {
             // The configuration program is read but not listed, so at the second client the list
             // is still empty, and the unreadable one counts as if it came first. After a listed
             // client it would be listed itself.
             r.add(u"ZELK Configuration", u"HOST1");
             r.addUnreadable();
         }},
    };
    for (const Row& row : rows) {
        for (const int answer : {IDYES, IDNO}) {
            SCOPED_TRACE(std::string(row.name) + (answer == IDYES ? ", Yes" : ", No"));
            // Two rows take the server or the registry out of the module, so both are put back
            // before the next row is arranged. The six rows run with two answers each, twelve
            // requests in one test.
            serverModule.SetServerInterface(server.get());
            registry = ServerTest::make<ClientsRegistry>();
            serverModule.SetResources(registry.get(), registry.get());
            serverModule.ClearStopRequest();
            row.arrange(*registry);
            // Empties the log of boxes, so that the size of 1 checked below counts this request's
            // box alone.
            platform::ui::clearLogs();
            user->expectMessageBox(answer, unknownText);
            request();
            EXPECT_EQ(serverModule.StopRequested(), answer == IDYES);
            const auto boxes = platform::ui::messageBoxLog();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, u"ZELK Server Shutdown...");
            EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
            EXPECT_EQ(boxes[0].owner, GetTaskWindow());
        }
    }
}

TEST_F(StopRequestTest, NoClientOrOnlyTheConfigurationProgramStopsAtOnce)
{
    request();
    EXPECT_TRUE(serverModule.StopRequested()) << "no client";
    EXPECT_EQ(registry->categories, std::vector<enComponentCat>{accClient});

    serverModule.ClearStopRequest();
    registry->add(u"ZELK Configuration", u"HOST1");
    request();
    EXPECT_TRUE(serverModule.StopRequested()) << "only the configuration program";
    // The record was not cleared after the first request: one entry from it, for the count of 0,
    // and two from the second, for the count of 1 and the handles.
    EXPECT_EQ(registry->categories, (std::vector<enComponentCat>{accClient, accClient, accClient}));
}

TEST_F(StopRequestTest, TheConfigurationProgramIsKnownByItsExactName)
{
    // Differs from the name of the configuration program by case alone, and is listed as an
    // ordinary client. With one client the text is in the singular, "is currently 1 active
    // client"; two clients give "are currently 2 active clients".
    registry->add(u"zelk configuration", u"HOST1");
    user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                            EXPECT_EQ(user->text(GetDlgItem(dialog, 205)),
                                      u"There is currently 1 active client connected to this ZELK Server. Please "
                                      u"close all ZELK client applications before shutting down the server.");
                            EXPECT_EQ(platform::ui::listCell(GetDlgItem(dialog, 207), 0, 0), u"zelk configuration");
                        }),
                        ScriptedUser::click(IDOK)},
                       u"ZELK Server Shutdown");
    request();
    EXPECT_FALSE(serverModule.StopRequested());
}

TEST_F(StopRequestTest, TheListShowsTheOtherClientsInOrderWithTheirCountAndBeeps)
{
    registry->add(u"Ostrel", u"HOST1");
    registry->add(u"ZELK Configuration", u"HOST1");
    registry->add(u"Tamsel \u00e9", u"HOST2");
    // The beeps are not cleared in this test, so the check is on the difference: one more than
    // before by the time the dialog is first looked at.
    const size_t beepsBefore = platform::ui::beeps().size();
    user->expectDialog(
        {ScriptedUser::look([&](HWND dialog) {
             EXPECT_EQ(user->text(dialog), u"ZELK Server Shutdown");
             EXPECT_EQ(user->text(GetDlgItem(dialog, 205)),
                       u"There are currently 2 active clients connected to this ZELK Server. Please close all ZELK "
                       u"client applications before shutting down the server.");
             HWND list = GetDlgItem(dialog, 207);
             // A failing ASSERT leaves only this lambda. The click on IDOK is a step of its own
             // and still closes the dialog, so the request can end.
             ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
             ASSERT_EQ(platform::ui::listColumnCount(list), 2);
             const std::u16string cells[2][2] = {{u"Ostrel", u"HOST1"}, {u"Tamsel \u00e9", u"HOST2"}};
             for (int item = 0; item < 2; ++item) {
                 for (int sub = 0; sub < 2; ++sub) {
                     EXPECT_EQ(platform::ui::listCell(list, item, sub), cells[item][sub]) << item << "," << sub;
                 }
             }
             // The columns share the list's client width: 354 pixels give 236 for the name, two
             // thirds, and 118 for the machine, one third. Together they fill the 354 exactly.
             RECT client{};
             GetClientRect(list, &client);
             EXPECT_EQ(client.right - client.left, 354); // 236 dialog units
             EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 236);
             EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 118);
             const auto beeps = platform::ui::beeps();
             ASSERT_EQ(beeps.size(), beepsBefore + 1);
             EXPECT_EQ(beeps.back(), static_cast<UINT>(MB_ICONEXCLAMATION));
         }),
         ScriptedUser::click(IDOK)});
    request();
    EXPECT_FALSE(serverModule.StopRequested());
}

TEST_F(StopRequestTest, CancelEscapeAndTheCloseBoxLeaveTheServerRunning)
{
    registry->add(u"Ostrel", u"HOST1");
    // IDOK is the Cancel button of the list, so clicking it leaves the server running. In the
    // confirmation dialog the same id means Yes, and there it stops the server.
    const ScriptedUser::Step ways[] = {ScriptedUser::click(IDOK), ScriptedUser::pressEscape(),
                                       ScriptedUser::closeBox()};
    for (const ScriptedUser::Step& way : ways) {
        SCOPED_TRACE(way.what);
        user->expectDialog({way});
        request();
        EXPECT_FALSE(serverModule.StopRequested());
        // Shows that the dialog really opened and was answered. Without it, a request that ended
        // with no dialog would pass as a refusal.
        EXPECT_EQ(user->expectationsLeft(), 0u);
    }
}

TEST_F(StopRequestTest, ForcingWithTheConfirmationSwitchedOffStopsWithoutTheSecondDialog)
{
    registry->add(u"Ostrel", u"HOST1");
    storeConfirmation(0);
    // 209 is the button that forces the shutdown. Just one dialog is expected, so a confirmation
    // opened in spite of the stored 0 would be reported by the scripted user.
    user->expectDialog({ScriptedUser::click(209)}, u"ZELK Server Shutdown");
    request();
    EXPECT_TRUE(serverModule.StopRequested());
    EXPECT_EQ(storedConfirmation(), std::optional<DWORD>(0));
}

TEST_F(StopRequestTest, TheConfirmationAsksUnlessSwitchedOffAndStoresTheChoiceOnYes)
{
    struct Row {
        const char* name;
        bool key;                   // the HKCU key exists
        std::optional<DWORD> value; // the switch before
        bool tick;                  // the box ticked before the answer
        int answer;                 // IDOK (Yes) or IDCANCEL (No)
        bool stops;
        std::optional<DWORD> stored; // the switch after
    };
    // On Yes the switch becomes 0 when the box is ticked and 1 when it is not. On No it keeps its
    // state: "1, No" ticks the box and still ends with 1. Where the key is missing nothing is
    // stored, yet the server stops.
    const Row rows[] = {
        {"absent, ticked, Yes", true, std::nullopt, true, IDOK, true, 0},
        {"1, ticked, Yes", true, 1, true, IDOK, true, 0},
        {"absent, unticked, Yes", true, std::nullopt, false, IDOK, true, 1},
        {"1, No", true, 1, true, IDCANCEL, false, 1},
        {"absent, No", true, std::nullopt, false, IDCANCEL, false, std::nullopt},
        {"no key, ticked, Yes", false, std::nullopt, true, IDOK, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives the row an empty registry. The last row needs the key to be missing, and the rows
        // before it have made one.
        ZelkTest::StateRoot fresh;
        serverModule.ClearStopRequest();
        if (row.key) {
            storeConfirmation(row.value);
        }
        // The steps run in the order they are added: look, tick, answer. The look comes first
        // because it checks that the box opens unticked, also where 1 is stored.
        std::vector<ScriptedUser::Step> confirm{ScriptedUser::look([&](HWND dialog) {
            EXPECT_EQ(user->text(dialog), u"Force ZELK Server Shutdown");
            EXPECT_EQ(user->text(GetDlgItem(dialog, 205)), confirmText);
            EXPECT_FALSE(user->checked(GetDlgItem(dialog, 215)));
            EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)),
                      LoadIconW(nullptr, MAKEINTRESOURCE(106)));
        })};
        if (row.tick) {
            confirm.push_back(ScriptedUser::click(215));
        }
        confirm.push_back(ScriptedUser::click(row.answer));
        // No returns to the list, which the user then cancels.
        std::vector<ScriptedUser::Step> list{ScriptedUser::click(209)};
        if (row.answer != IDOK) {
            list.push_back(ScriptedUser::click(IDOK));
        }
        // The list opens first, so it is expected first. The confirmation opens from the list's
        // click on 209, and after a No the list's remaining step, the click on IDOK, closes it.
        user->expectDialog(list, u"ZELK Server Shutdown");
        user->expectDialog(confirm, u"Force ZELK Server Shutdown");
        // The fixture's registry lasts over the rows. Without clearing it, the second row would
        // have two clients.
        registry->clients.clear();
        registry->add(u"Ostrel", u"HOST1");
        request();
        EXPECT_EQ(serverModule.StopRequested(), row.stops);
        EXPECT_EQ(storedConfirmation(), row.stored);
        EXPECT_EQ(paramsKeyExists(), row.key) << "the key is never created";
        EXPECT_EQ(user->expectationsLeft(), 0u);
    }
}

TEST_F(StopRequestTest, WhileTheListIsOpenAnotherRequestIsIgnoredAndTheWindowsMessagesAreHandled)
{
    registry->add(u"Ostrel", u"HOST1");
    std::vector<std::string> events;
    struct Arrivals {
        std::vector<std::string>* seen;
        void onArrival(const App::Publisher<App::Event>::EventPointer&) { seen->push_back("arrival"); }
    } arrivals{&events};
    // The publisher keeps the address of a local object, so the subscription is taken back before
    // the test ends.
    eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(&arrivals, &Arrivals::onArrival);
    // A port record by hand: three DWORDs take 12 bytes, and "COM4" with its terminator 5 more,
    // which gives the size of 17. The message carries only its address, so the record must live
    // until the message is handled, here while the dialog is open.
    alignas(DEV_BROADCAST_PORT_A) unsigned char record[32]{};
    const DWORD size = 17;
    const DWORD type = DBT_DEVTYP_PORT;
    std::memcpy(record, &size, sizeof(size));
    std::memcpy(record + sizeof(DWORD), &type, sizeof(type));
    std::memcpy(record + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), "COM4", 5);
    // The three messages are posted in the first look and handled by the dialog's own message loop
    // before the second look, which checks what became of them. Clearing the logs in between makes
    // an empty box log mean that the second request asked nothing.
    user->expectDialog({ScriptedUser::look([&](HWND) {
                            EXPECT_TRUE(StopRequestInProgress());
                            platform::ui::clearLogs();
                            EXPECT_TRUE(PostToTaskWindow(WM_USER + 103));
                            EXPECT_TRUE(PostToTaskWindow(WM_USER + 100));
                            EXPECT_TRUE(
                                PostToTaskWindow(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record)));
                        }),
                        ScriptedUser::look([&](HWND) {
                            EXPECT_EQ(events, std::vector<std::string>{"arrival"}) << "the device change was handled";
                            EXPECT_EQ(GetTrayTip(), "3 ports with 0 active phones") << "the refresh was handled";
                            EXPECT_TRUE(platform::ui::messageBoxLog().empty()) << "no second request";
                        }),
                        ScriptedUser::click(IDOK)});
    request();
    eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(&arrivals, &Arrivals::onArrival);
    EXPECT_FALSE(serverModule.StopRequested());
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

TEST_F(StopRequestTest, AnUnreadableClientAfterAListedOneIsListedWithEmptyNames)
{
    registry->add(u"Ostrel", u"HOST1");
    registry->addUnreadable();
    registry->add(u"ZELK Configuration", u"HOST1");
    ShutdownClients clients;
    // Three clients give 2: the listed one, and the unreadable one with empty names; the
    // configuration program is left out. The list is checked here by itself and then again through
    // the dialog.
    EXPECT_EQ(ListConnectedClients(clients), 2);
    ASSERT_EQ(clients.size(), 2u);
    // get() may give a null pointer, from which a string must not be built, so null is read as
    // empty.
    EXPECT_EQ(std::u16string(clients[1]->clientName.get() ? clients[1]->clientName.get() : u""), u"");
    user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                            HWND list = GetDlgItem(dialog, 207);
                            EXPECT_NE(user->text(GetDlgItem(dialog, 205)).find(u"There are currently 2 active clients"),
                                      std::u16string::npos);
                            EXPECT_EQ(platform::ui::listCell(list, 0, 0), u"Ostrel");
                            EXPECT_EQ(platform::ui::listCell(list, 1, 0), u"");
                            EXPECT_EQ(platform::ui::listCell(list, 1, 1), u"");
                        }),
                        ScriptedUser::click(IDOK)});
    request();
    EXPECT_FALSE(serverModule.StopRequested());
}

// The lines of the process's logger while it lives.
class LogLines {
public:
    // Keeps the sink found at the start and puts it back at the end; otherwise the logger would go
    // on calling into a destroyed object. Two of these must therefore end in the reverse order of
    // their making.
    LogLines() : m_logger(*Zelk::Client::Logger::getInstance()), m_saved(m_logger.lineSink())
    {
        m_logger.setLineSink(this, &LogLines::onLine);
    }
    ~LogLines() { m_logger.setLineSink(m_saved.context, m_saved.function); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines;

private:
    static void onLine(void* context, const Lang::String& line, const App::Logger::Level& level)
    {
        // Lines of another level get a suffix, so comparing the text also checks that the line was
        // logged as Info.
        static_cast<LogLines*>(context)->lines.push_back(line + (level == App::Logger::Info ? "" : " (not Info)"));
    }
    // Must stay declared before m_saved, whose initial value is read through it: members are
    // initialised in the order of their declaration.
    App::Logger& m_logger;
    App::Logger::LineSink m_saved;
};

TEST_F(StopRequestTest, WithoutAUserTheBoxAnswersYesAndTheListCancels)
{
    LogLines log;
    // With no scripted user nobody answers, so each dialog takes its own default. The first
    // request has no registry and gets the box, whose default stops the server; the second has a
    // client and gets the list, whose default does not.
    user.reset();
    serverModule.SetResources(nullptr, nullptr);
    request();
    EXPECT_TRUE(serverModule.StopRequested()) << "the Yes/No box's default";

    serverModule.ClearStopRequest();
    serverModule.SetResources(registry.get(), registry.get());
    registry->add(u"Ostrel", u"HOST1");
    request();
    EXPECT_FALSE(serverModule.StopRequested()) << "the list's default button, Cancel";
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Stop request: the clients cannot be counted; the server stops",
                                                   "Stop request: 1 active client; the server runs on"}));
}

} // namespace StopRequestTest_test
