#include "ServerMain.h"

#include "ConfigurationSave.h"
#include "ServerLifetime.h"
#include "ServerStart.h"
#include "StopRequest.h"
#include "TaskWindow.h"
#include "Threading/Mutex.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "Trace.h"
#include "ZelkServer.h"

#include "App/ScopeLogger.h"
#include "Zelk/Client/Logger.h"
#include "com/Apartment.h"
#include "com/rpc/ActivatorErrors.h"
#include "com/rpc/Connection.h"
#include "com/rpc/LocalServer.h"
#include "devices/SerialCommKey.h"
#include "win32/process/ConsoleControl.h"
#include "win32/process/Root.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The single-instance lock. Made when the process first runs serverMain (not when a program that
// links this library loads), in the state root the process then has.
Zelk::Threading::Mutex& singleInstanceLock()
{
    static Zelk::Threading::Mutex lock("ZELK Global Lock");
    return lock;
}

// The scope logger of the run, from its start to its end.
std::unique_ptr<App::ScopeLogger> runLogger;

// SIGINT, SIGTERM and SIGHUP (its terminal closed) ask the server to stop, as a client's last unregistration does; a stop
// dialog open meanwhile ends as its No or Cancel answer, so the stop never waits for the user.
BOOL onStopSignal(DWORD)
{
    serverModule.RequestStop();
    StopSignalled();
    return TRUE;
}

constexpr DWORD singleInstanceWaitMilliseconds = 1000;

// The end of the process's COM: the module lets its class objects go, and COM ends.
void endCom(bool comStarted)
{
    TraceMessage("TOVIK Server: terminating the module");
    serverModule.Term();
    if (comStarted) {
        CoUninitialize();
    }
}

// The state root as this start found it (the program's start made it): a root removed or
// replaced later, even before its watch begins, stops the run.
struct RootAtStart {
    std::string name;
    bool seen = false;
    struct stat facts {};
};

// The process's settings and trace before COM starts; the mode the command line asks for.
int16_t prepareProcess(int argc, char** argv)
{
    SetProcessPriority();
    RaiseDescriptorLimit();
    SelectPersistence();
    TraceStart();
    TraceMessage("TOVIK Server: starting");
    VerifySystem();
    int16_t mode = serverModeRun;
    ParseCommandLine(argc, argv, mode);
    return mode;
}

// The module takes the main thread, whose message queue exists from now on, so that a stop
// asked for from another thread always reaches the loop.
void initModuleOnMainThread()
{
    serverModule.Init(ServerObjectMap(), nullptr);
    serverModule.SetMainThreadId(GetCurrentThreadId());
    MSG message{};
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

// -RegServer or -UnregServer: the exit code. A registration that did not happen is never
// reported as done.
int changeRegistration(bool registering)
{
    TraceMessage(registering ? "TOVIK Server: registering" : "TOVIK Server: unregistering");
    const HRESULT hr = registering ? serverModule.RegServer() : serverModule.UnregServer();
    if (FAILED(hr)) {
        std::fprintf(stderr, "ZelkServer: %s failed, HR = 0x%08X\n", registering ? "-RegServer" : "-UnregServer",
                     static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

// The server serves until it is asked to stop, then stops: the exit code.
int serveUntilStopped(int argc, char** argv, const RootAtStart& root)
{
    TraceMessage("TOVIK Server: running");
    ServerLifetime::instance().running(CheckServerArguments(argc, argv).embedding);
    if (root.seen) {
        ServerLifetime::instance().watchRoot(root.name, root.facts);
    } else {
        ServerLifetime::instance().rootWasRemoved(root.name); // gone since the program's start
    }
    std::printf("ZelkServer: serving, process %d, socket %s\n", static_cast<int>(::getpid()),
                Com::Rpc::LocalServer::socketPath().c_str());
    std::fflush(stdout);
    Com::Rpc::releaseActivatorErrors();
    PostToTaskWindow(trayRefreshMessage); // the tray tip with the counts
    serverModule.RunMessageLoop();
    ServerLifetime::instance().stopWatchingRoot();
    TraceMessage("TOVIK Server: stopping");
    serverModule.StopServer();
    return ConfigurationSavedInFull() ? 0 : 1; // a failed save is said on the error stream by the save
}

// The classes registered, served and revoked: the exit code.
int serveClasses(int argc, char** argv, const RootAtStart& root)
{
    runLogger = std::make_unique<App::ScopeLogger>(*Zelk::Client::Logger::getInstance(), "ZELK Server",
                                                   App::Logger::Info, 119, ".\\TovikServer(162) : WinMain");
    // The serial ports present, as the port configuration reads them from the registry.
    platform::devices::installSerialCommKey();
    TraceMessage("TOVIK Server: loading libraries");
    const std::string notServed = serverModule.RegisterClassObjects();
    if (!notServed.empty()) {
        // A server nobody can reach has no work: it says why and ends as a failed start.
        ServerLifetime::say("cannot serve its classes, so it ends: " + notServed);
        return 1;
    }
    TraceMessage("TOVIK Server: class objects registered");
    int exitCode = 0;
    if (serverModule.StartServer()) {
        exitCode = serveUntilStopped(argc, argv, root);
    } else {
        ServerLifetime::say("the start failed, so it ends");
        exitCode = 1; // a server that never served did not do its job
        serverModule.ReleaseServerComponents();
        DestroyTaskWindow();
    }
    TraceMessage("TOVIK Server: revoking class objects");
    serverModule.RevokeClassObjects();
    return exitCode;
}

// The run of the one server of the state root: the exit code, or none when another server
// holds the single-instance lock (this one then does nothing more).
std::optional<int> runAsOnlyServer(Zelk::Threading::Mutex& instanceLock, int argc, char** argv, const RootAtStart& root,
                                   const std::function<void()>& instanceLocked)
{
    // A lock left by a server that was killed is free: that server runs no more.
    bool abandoned = false;
    if (!instanceLock.LockTakingAbandoned(singleInstanceWaitMilliseconds, abandoned)) {
        SetConsoleCtrlHandler(onStopSignal, FALSE);
        std::fprintf(stderr,
                     "ZelkServer: another ZelkServer is running in the state root %s; this one ends. "
                     "Stop that one first, or give this one a root of its own (ZELK_ROOT).\n",
                     root.name.c_str());
        return std::nullopt;
    }
    if (abandoned) {
        TraceMessage("TOVIK Server: the previous server of this state root ended without letting go of its lock");
    }
    if (instanceLocked) {
        instanceLocked();
    }
    const int exitCode = serveClasses(argc, argv, root);
    // No call from another process runs once the module and the statics go.
    TraceMessage("TOVIK Server: ending calls between processes");
    Com::Rpc::stopListening();
    Com::Rpc::endConnections();
    TraceMessage("TOVIK Server: releasing the single-instance lock");
    instanceLock.Unlock();
    return exitCode;
}

} // namespace

std::optional<int> serverArgumentsEnd(int argc, const char* const* argv)
{
    // A reader of its output that went away is a failed write, never the server's silent end.
    platform::ignoreBrokenPipes();
    const ServerArguments arguments = CheckServerArguments(argc, argv);
    if (arguments.refused) {
        std::fprintf(stderr, "ZelkServer: unknown option \"%s\"\n", arguments.refused->c_str());
        WriteServerUsage(stderr);
        return 2;
    }
    if (arguments.conflicting) {
        std::fprintf(stderr, "ZelkServer: \"%s\" and \"%s\" cannot be given together\n",
                     arguments.conflicting->first.c_str(), arguments.conflicting->second.c_str());
        WriteServerUsage(stderr);
        return 2;
    }
    if (arguments.help) {
        WriteServerUsage(stdout);
        return 0;
    }
    return std::nullopt;
}

int serverMain(int argc, char** argv, const std::function<void()>& instanceLocked)
{
    if (const std::optional<int> ended = serverArgumentsEnd(argc, argv)) {
        return *ended;
    }
    // Started by activation: until it serves, a line its log refuses reaches the activating client.
    Com::Rpc::takeActivatorErrors();
    // Named while nothing has failed yet: the message of a second server must not depend on the
    // root that its own start could not use.
    RootAtStart root;
    root.name = platform::stateRootName();
    root.seen = ::stat(root.name.c_str(), &root.facts) == 0;
    // The statics of the process, in their order: the persistence object's owner (empty), the
    // single-instance lock, the module; the event publisher (MessageHandler.h) is a static of its own.
    Zelk::Threading::Mutex& instanceLock = singleInstanceLock();
    // Before any thread starts, so that every thread leaves the stop signals to their reader.
    SetConsoleCtrlHandler(onStopSignal, TRUE);
    const int16_t mode = prepareProcess(argc, argv);

    int exitCode = 0;
    const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (!comStarted) {
        TraceCode(300029);
        std::fprintf(stderr, "ZelkServer: COM cannot start, so it ends\n");
        exitCode = 1;
    } else {
        initModuleOnMainThread();
        if (mode == serverModeRegister || mode == serverModeUnregister) {
            exitCode = changeRegistration(mode == serverModeRegister);
        } else if (instanceLock.CreationError() != ERROR_SUCCESS) {
            // Without its single-instance lock the server cannot know whether another one runs.
            std::fprintf(stderr, "ZelkServer: %s\n", instanceLock.CreationFailure().c_str());
            exitCode = 1;
        } else {
            const std::optional<int> served = runAsOnlyServer(instanceLock, argc, argv, root, instanceLocked);
            if (!served) {
                return -1; // another instance runs: nothing more
            }
            exitCode = *served;
        }
        endCom(comStarted);
    }

    TraceMessage("TOVIK Server terminating");
    TraceEnd();
    runLogger.reset();
    SetConsoleCtrlHandler(onStopSignal, FALSE);
    return exitCode;
}
