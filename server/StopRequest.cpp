#include "StopRequest.h"

#include "EventsLog.h"
#include "ServerStrings.h"
#include "TaskWindow.h"
#include "TovikModule.h"

#include "com/Ref.h"
#include "ui/Input.h"
#include "ui/MessageBox.h"
#include "win32/text/SystemText.h"

#include "Xtl/Format.h"
#include "win32/windows/Message.h"

#include <atomic>
#include <string_view>

namespace {

// Written by the main thread; read by the thread of the stop signals too.
std::atomic<bool> stopInProgress{false};

constexpr const char* configurationProgram = "ZELK Configuration";

// The request's outcome in the process's log, at level Info with the task window's flags.
void logOutcome(const std::string& line)
{
    Zelk::Server::logServerLine(line);
}

// The in-progress mark for the length of one request, whatever way it ends.
class InProgress {
public:
    InProgress() { stopInProgress = true; }
    ~InProgress() { stopInProgress = false; }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
};

// The client of a registry handle, with both names; false when any of it cannot be read.
bool readClient(ITovikResources* registry, SHORT handle, ShutdownClient& client)
{
    Com::Ref<ITovikComponent> component;
    if (FAILED(registry->GetComponent(handle, &component)) || !component) {
        return false;
    }
    Com::Ref<ITovikClient> record;
    if (!(record = Com::query<ITovikClient>(component.get()))) {
        return false;
    }
    return SUCCEEDED(record->get_ClientName(&client.clientName)) &&
           SUCCEEDED(record->get_MachineName(&client.machineName));
}

bool isConfigurationProgram(BSTR name)
{
    const std::u16string_view text = name ? std::u16string_view(name, SysStringLen(name)) : std::u16string_view();
    return platform::toAnsi(text) == configurationProgram;
}

} // namespace

bool StopRequestInProgress()
{
    return stopInProgress.load();
}

void StopSignalled()
{
    // The flag was set before this reads the mark, and HandleStopRequest sets the mark before it
    // reads the flag: either it opens nothing, or its dialog ends here.
    if (stopInProgress.load()) {
        PostThreadMessageW(serverModule.MainThreadId(), WM_QUIT, 0, 0);
    }
}

int32_t ListConnectedClients(ShutdownClients& clients)
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    if (!serverModule.GetServerInterface() || !registry) {
        return -1;
    }
    SHORT categoryCount = 0;
    if (FAILED(registry->GetCategoryCount(accClient, &categoryCount))) {
        return -1;
    }
    if (categoryCount == 0) {
        return 0;
    }
    Com::Ref<IEnumTovikHandles> handles;
    SHORT returned = 0;
    if (FAILED(registry->GetHandles(accClient, &handles, &returned)) || !handles) {
        return -1;
    }
    int32_t count = 0;
    SHORT handle = 0;
    ULONG fetched = 0;
    while (handles->Next(1, &handle, &fetched) == S_OK) {
        auto client = std::make_unique<ShutdownClient>();
        if (!readClient(registry.get(), handle, *client)) {
            if (clients.empty()) {
                return -1;
            }
            // Counted all the same, so that the count never understates the clients.
            client = std::make_unique<ShutdownClient>();
        } else if (isConfigurationProgram(client->clientName.get())) {
            continue;
        }
        clients.push_back(std::move(client));
        ++count;
    }
    return count;
}

std::string ActiveClientsText(int32_t count)
{
    return count == 1 ? loadServerString(IDS_ACTIVE_CLIENT)
                      : Xtl::format8(loadServerString(IDS_ACTIVE_CLIENTS).c_str(), static_cast<int>(count));
}

void HandleStopRequest()
{
    if (stopInProgress) {
        return;
    }
    InProgress mark;
    if (serverModule.StopRequested()) {
        return; // the server stops already: nothing to ask
    }
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000) {
        serverModule.RequestStop();
        return;
    }
    ShutdownClients clients;
    const int32_t count = ListConnectedClients(clients);
    if (count < 0) {
        const std::string text = loadServerString(IDS_CLIENTS_UNKNOWN);
        const std::string caption = loadServerString(IDS_SHUTDOWN_CAPTION);
        const bool stop =
            MessageBoxA(GetTaskWindow(), text.c_str(), caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
        logOutcome(std::string("Stop request: the clients cannot be counted; ") +
                   (stop ? "the server stops" : "the server runs on"));
        if (stop) {
            serverModule.RequestStop();
        }
    } else if (count == 0) {
        logOutcome("Stop request: no active clients; the server stops");
        serverModule.RequestStop();
    } else {
        const std::string text = ActiveClientsText(count);
        CShutdownDialog dialog(text.c_str(), &clients);
        const bool forced = dialog.DoModal(GetActiveWindow()) == shutdownForced;
        logOutcome(Xtl::format8("Stop request: %d active client%s; ", static_cast<int>(count), count == 1 ? "" : "s") +
                   (forced ? "the shutdown was forced" : "the server runs on"));
        if (forced) {
            serverModule.RequestStop();
        }
    }
}
