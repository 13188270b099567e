#include "com/rpc/ActivationClient.h"

#include "com/rpc/Activator.h"
#include "com/rpc/ActivatorErrors.h"
#include "com/rpc/Connection.h"
#include "com/rpc/RunFolder.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Root.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/Utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace Com::Rpc {

namespace {

using Clock = std::chrono::steady_clock;

// How long an activation waits for the class to be served, starts and the server's answers
// included.
constexpr auto startLimit = std::chrono::seconds(30);

// When an activation gives up: after its own limit, or at the calling thread's call deadline
// when that comes first.
struct Limit {
    Clock::time_point end;
    bool callers = false; // the calling thread's deadline ends it
};

Limit limitFromNow()
{
    Limit limit{Clock::now() + startLimit};
    if (const std::optional<Clock::time_point> callers = CallDeadline::current(); callers && *callers < limit.end) {
        limit = Limit{*callers, true};
    }
    return limit;
}

std::chrono::milliseconds leftUntil(Clock::time_point end)
{
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()), std::chrono::milliseconds(0));
}

// ---- Connections to server processes -------------------------------------------------------

// One connection per server process, by its process id, so that identity holds across
// activations. Closed connections are dropped at the next look-up.
struct ServerConnections {
    platform::Lock mutex{"the server connections' lock"};
    std::map<pid_t, std::shared_ptr<Connection>> byProcess ZELK_GUARDED_BY(mutex);
};

ServerConnections& serverConnections()
{
    static auto* connections = new ServerConnections; // open connections outlive the statics
    return *connections;
}

// The connection to a server process, or null with the connect's errno in `error`. The
// connect waits at most `limit` (a stopped server accepts nothing), outside the table's lock.
std::shared_ptr<Connection> connectionTo(const std::string& folder, pid_t process, std::chrono::milliseconds limit,
                                         int& error)
{
    ServerConnections& table = serverConnections();
    {
        platform::LockGuard guard(table.mutex);
        std::erase_if(table.byProcess, [](const auto& entry) { return entry.second->isClosed(); });
        if (auto found = table.byProcess.find(process); found != table.byProcess.end()) {
            return found->second;
        }
    }
    const int descriptor = RunFolder::connectTo(folder, process, limit);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    std::shared_ptr<Connection> connection = Connection::open(descriptor);
    if (connection == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    std::shared_ptr<Connection> other; // made meanwhile by another thread: the one that stays
    {
        platform::LockGuard guard(table.mutex);
        std::shared_ptr<Connection>& listed = table.byProcess[process];
        if (listed != nullptr && !listed->isClosed()) {
            other = listed;
        } else {
            listed = connection;
        }
    }
    if (other == nullptr) {
        return connection;
    }
    connection->close(); // nothing crossed it yet
    return other;
}

// Whether a failure says that a process does not serve the class (any more): another process
// may. CO_E_SERVER_STOPPING says more: the process is ending.
bool notServedThere(HRESULT hr)
{
    return hr == REGDB_E_CLASSNOTREG || hr == CO_E_SERVER_STOPPING || hr == RPC_E_DISCONNECTED ||
           hr == CO_E_OBJNOTCONNECTED;
}

// A server that did not answer the activation's calls in time (stopped, or hung).
HRESULT noAnswer(pid_t process, REFCLSID clsid, const Limit& limit)
{
    return failWithText(limit.callers ? RPC_E_TIMEOUT : CO_E_SERVER_EXEC_FAILURE,
                        "The server process " + std::to_string(process) +
                            " did not answer the activation of the class " + guidToString8(clsid) +
                            (limit.callers
                                 ? " within the calling thread's time limit"
                                 : " within " + std::to_string(std::chrono::seconds(startLimit).count()) + " s"));
}

// A new object from a process that publishes the class. S_FALSE when none serves it; processes
// that answered that they do not are added to `refused`, those among them that answered that
// they are ending (CO_E_SERVER_STOPPING, to the class object or to its object) to `ending` too;
// stale entries are removed.
HRESULT fromRunningServer(const std::string& folder, REFCLSID clsid, REFIID iid, void** object,
                          std::vector<pid_t>& refused, std::vector<pid_t>& ending, const Limit& limit)
{
    for (const RunFolder::Entry& entry : RunFolder::entriesOf(folder, clsid)) {
        if (std::find(refused.begin(), refused.end(), entry.process) != refused.end()) {
            continue;
        }
        int error = 0;
        const std::shared_ptr<Connection> connection = connectionTo(folder, entry.process, leftUntil(limit.end), error);
        if (connection == nullptr) {
            if (error == EAGAIN) {
                return noAnswer(entry.process, clsid, limit); // its queue of connections stayed full
            }
            if (error == ECONNREFUSED || error == ENOENT) {
                RunFolder::removeStale(folder, entry.process); // a killed server's
            } else {
                refused.push_back(entry.process);
            }
            continue;
        }
        // A server that does not answer holds the activation no longer than its limit; the
        // connection stays, and answers at once that the server is silent until it answers.
        const CallDeadline bound(leftUntil(limit.end));
        Ref<IServerActivator> activator;
        HRESULT hr = connection->getRoot(&activator);
        Ref<IClassFactory> factory;
        if (SUCCEEDED(hr)) {
            hr = activator->GetClassObject(clsid, COM_IID_OUT(&factory));
        }
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(nullptr, iid, object);
        }
        if (notServedThere(hr)) {
            refused.push_back(entry.process);
            if (hr == CO_E_SERVER_STOPPING) {
                ending.push_back(entry.process);
            }
            continue;
        }
        return hr == RPC_E_TIMEOUT ? noAnswer(entry.process, clsid, limit) : hr;
    }
    return S_FALSE;
}

// ---- The registration --------------------------------------------------------------------

bool isThisMachine(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"localhost" || name == u"127.0.0.1") {
        return true;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    std::u16string own = platform::fromUtf8(host);
    const auto fold = [](std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
        }
        return text;
    };
    return fold(name) == fold(own);
}

// The application of a class (its AppID, else its CLSID), and whether its registration names
// another machine to run on.
struct Application {
    GUID id;
    bool remote = false;
};

Application applicationOf(REFCLSID clsid)
{
    Application application{clsid};
    std::u16string text;
    if (readClassesRootText(u"CLSID\\" + guidToString(clsid), u"AppID", text) != ERROR_SUCCESS) {
        return application;
    }
    if (const std::optional<GUID> appId = guidFromString(std::u16string_view(text))) {
        application.id = *appId;
    }
    std::u16string machine;
    if (readClassesRootText(u"AppID\\" + guidToString(application.id), u"RemoteServerName", machine) == ERROR_SUCCESS) {
        application.remote = !isThisMachine(machine);
    }
    return application;
}

// ---- Starting the server -------------------------------------------------------------------

std::string lastErrorText()
{
    return platform::systemMessageLine(GetLastError());
}

// Where a started server's output goes: its log, and the log's end when it started.
struct ServerOutput {
    std::string logPath;
    off_t start = -1; // none: no log
};

// The last line a started server wrote to its log (at most 1000 bytes of it), or "".
std::string lastLineWritten(const ServerOutput& output)
{
    if (output.start < 0) {
        return {};
    }
    const platform::UniqueFd log(::open(output.logPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (log.get() < 0 || ::fstat(log.get(), &st) != 0 || st.st_size <= output.start) {
        return {};
    }
    const off_t from = std::max<off_t>(output.start, st.st_size - 4096);
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    const ssize_t n = ::pread(log.get(), text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    text = platform::withoutLineBreak(std::move(text));
    const size_t lineStart = text.find_last_of('\n');
    text.erase(0, lineStart == std::string::npos ? 0 : lineStart + 1);
    return text.substr(0, 1000);
}

// Starts the program of the class's LocalServer32 with "-Embedding". REGDB_E_CLASSNOTREG when
// the class has none.
HRESULT startServer(REFCLSID clsid, HANDLE& process, std::string& program, ServerOutput& serverOutput)
{
    std::u16string text;
    const LONG e = readClassesRootText(u"CLSID\\" + guidToString(clsid) + u"\\LocalServer32", nullptr, text);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
        return REGDB_E_CLASSNOTREG;
    }
    if (e != ERROR_SUCCESS) {
        return REGDB_E_READREGDB;
    }
    const std::vector<std::u16string> words = platform::splitCommandLine(text);
    if (words.empty() || words[0].empty()) {
        return failWithText(CO_E_SERVER_EXEC_FAILURE, "The class's LocalServer32 names no program");
    }
    const platform::NativePath native = platform::toNative(words[0]);
    program = platform::toUtf8(words[0]);
    if (!native) {
        return failWithText(CO_E_SERVER_EXEC_FAILURE, "The program " + program + " cannot be named on this system");
    }
    program = native.path;

    platform::SpawnRequest request;
    request.program = native.path;
    request.arguments.push_back(native.path);
    for (size_t i = 1; i < words.size(); ++i) {
        request.arguments.push_back(platform::toUtf8(words[i]));
    }
    request.arguments.emplace_back("-Embedding");
    request.newSession = true;
    const platform::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The server's two streams go to its log in the state root. Without one its messages are not
    // lost: its error stream comes to ours (its progress lines go nowhere), and we say why.
    const size_t slash = native.path.rfind('/');
    const std::string logName = native.path.substr(slash == std::string::npos ? 0 : slash + 1) + ".log";
    std::string logPath = "log/" + logName;
    std::string why;
    platform::UniqueFd output;
    try {
        logPath = platform::stateDir("log") + "/" + logName;
        output.reset(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (output.get() < 0) {
            why = std::generic_category().message(errno);
        }
    } catch (const std::exception& e) {
        why = e.what();
    }
    const platform::UniqueFd nowhere(output.get() < 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
    if (output.get() < 0) {
        std::fprintf(stderr, "%s: the output of %s cannot go to %s (%s); its error messages come here\n",
                     program_invocation_short_name, program.c_str(), logPath.c_str(), why.c_str());
    }
    serverOutput = {logPath, output.get() >= 0 ? ::lseek(output.get(), 0, SEEK_END) : -1};
    request.standardDescriptors[0] = input.get();
    request.standardDescriptors[1] = output.get() >= 0 ? output.get() : nowhere.get();
    request.standardDescriptors[2] = output.get(); // none: ours
    // With a log, our error stream goes along for the lines the log refuses while it starts.
    const platform::UniqueFd ourErrors(output.get() >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10) : -1);
    if (ourErrors.get() >= 0) {
        request.passedDescriptors.push_back(ourErrors.get());
        request.environment.push_back(std::string(activatorErrorsVariable) + "=" +
                                      std::to_string(activatorErrorsDescriptor));
    } else {
        request.environment.emplace_back(activatorErrorsVariable);
    }
    process = platform::spawnProcess(request, nullptr);
    if (process == nullptr) {
        return failWithText(CO_E_SERVER_EXEC_FAILURE, "Cannot start " + program + ": " + lastErrorText());
    }
    return S_OK;
}

// ---- Waiting -------------------------------------------------------------------------------

int pidfdOf(pid_t process)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
}

// The processes other than this one that listen in the folder now, as pidfds that become
// readable when they end.
std::vector<platform::UniqueFd> liveListeners(const std::string& folder)
{
    std::vector<platform::UniqueFd> live;
    for (pid_t process : RunFolder::listeners(folder)) {
        if (process == ::getpid()) {
            continue;
        }
        platform::UniqueFd pidfd(pidfdOf(process));
        if (!pidfd) {
            continue;
        }
        pollfd p{pidfd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) { // else ended (or not yet reaped)
            live.push_back(std::move(pidfd));
        }
    }
    return live;
}

// Closes and removes the pidfds of processes that have ended.
void dropEnded(std::vector<platform::UniqueFd>& pidfds)
{
    std::erase_if(pidfds, [](const platform::UniqueFd& pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) != 0;
    });
}

enum class Woken { Changed, ProcessEnded, TimedOut };

// Waits until the folder changes, the started process ends, one of `others` ends, or the
// deadline passes. Reads the folder's notices.
Woken waitForChange(int notices, HANDLE process, const std::vector<platform::UniqueFd>& others,
                    Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (now >= deadline) {
        return Woken::TimedOut;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    std::vector<pollfd> descriptors{{notices, POLLIN, 0}};
    for (const platform::UniqueFd& pidfd : others) {
        descriptors.push_back(pollfd{pidfd.get(), POLLIN, 0});
    }
    HANDLE handles[1] = {process};
    const std::span<const HANDLE> waited(handles, process != nullptr ? 1 : 0);
    const DWORD answer = platform::waitForObjects(waited, false, static_cast<DWORD>(left), descriptors);
    alignas(inotify_event) char buffer[4096];
    while (::read(notices, buffer, sizeof buffer) > 0) {
    }
    if (answer == WAIT_TIMEOUT) {
        return Woken::TimedOut;
    }
    if (process != nullptr && answer == WAIT_OBJECT_0) {
        return Woken::ProcessEnded;
    }
    return Woken::Changed;
}

HRESULT timedOut(REFCLSID clsid, const Limit& limit)
{
    if (limit.callers) {
        return failWithText(RPC_E_TIMEOUT, "The class " + guidToString8(clsid) +
                                               " was not served within the calling thread's time limit");
    }
    return failWithText(CO_E_SERVER_EXEC_FAILURE, "The class " + guidToString8(clsid) + " was not served within " +
                                                      std::to_string(std::chrono::seconds(startLimit).count()) + " s");
}

// ---- Activating ----------------------------------------------------------------------------

// One activation under way: what it asks for, and what it has learnt and holds meanwhile.
struct Activation {
    Activation(const std::string& runFolder, REFCLSID asked, REFIID asking, void** answer, GUID applicationId)
        : folder(runFolder),
          clsid(asked),
          iid(asking),
          object(answer),
          limit(limitFromNow()),
          application(applicationId)
    {}

    const std::string& folder;
    REFCLSID clsid;
    REFIID iid;
    void** object;
    Limit limit;
    GUID application;
    std::vector<pid_t> refused;
    std::vector<pid_t> ending;  // servers that answered that they are ending
    platform::UniqueFd notices; // the watch of the folder
    platform::UniqueFd lock;    // the application's start lock, once opened
    bool locked = false;
    platform::UniqueHandle started; // the server this activation started, while it runs
    std::string program;
    ServerOutput serverOutput;
    std::vector<platform::UniqueFd> endingPidfds;
    int orderlyEnds = 0; // servers this activation started that ended in order, unused by it

    // S_FALSE while no running server serves the class, else the activation's answer.
    HRESULT fromRunning() { return fromRunningServer(folder, clsid, iid, object, refused, ending, limit); }
};

constexpr int maxOrderlyEnds = 3;

// Waits until the folder changes or one of others ends: the activation's answer when its time is up.
std::optional<HRESULT> waitForChangeWithin(const Activation& activation, const std::vector<platform::UniqueFd>& others)
{
    if (waitForChange(activation.notices.get(), nullptr, others, activation.limit.end) == Woken::TimedOut) {
        return timedOut(activation.clsid, activation.limit);
    }
    return std::nullopt;
}

// Whether a server that answered that it is ending still lives. It keeps what it holds (its
// devices, its single-instance lock) until it has ended: a new one is started only then, unless
// another serves meanwhile.
bool serverStillEnding(Activation& activation)
{
    for (const pid_t process : activation.ending) {
        platform::UniqueFd pidfd(pidfdOf(process));
        if (pidfd) {
            activation.endingPidfds.push_back(std::move(pidfd));
        }
    }
    activation.ending.clear();
    dropEnded(activation.endingPidfds);
    return !activation.endingPidfds.empty();
}

// Only one client starts the application's server; the others wait for its entry. None: look
// again (holding the lock, or after a change).
std::optional<HRESULT> takeStartLock(Activation& activation)
{
    if (activation.lock.get() < 0) {
        const std::string lockPath = activation.folder + "/" + guidToString8(activation.application) + ".lock";
        activation.lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (activation.lock.get() < 0) {
            return failWithText(E_ACCESSDENIED, "Cannot open the lock file " + lockPath);
        }
    }
    if (::flock(activation.lock.get(), LOCK_EX | LOCK_NB) == 0) {
        activation.locked = true;
        return std::nullopt;
    }
    return waitForChangeWithin(activation, {});
}

// The started program ended. Served meanwhile? Else another server of the application (one that
// won a race, or one that was stopping) may yet serve: wait for its entry or its end, without the
// lock, and start again (none: look again) when none lives.
std::optional<HRESULT> afterStartedServerEnded(Activation& activation)
{
    if (const HRESULT hr = activation.fromRunning(); hr != S_FALSE) {
        return hr;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(activation.started.get(), &exitCode);
    activation.started.reset();
    std::vector<platform::UniqueFd> others = liveListeners(activation.folder);
    // A server that ended with 0 ran and stopped in order (it served another client, or
    // nobody came in its grace): this activation starts the next one rather than failing.
    // A failed start ends with another status; a few stops in a row say something is amiss.
    if (others.empty() && exitCode == 0 && ++activation.orderlyEnds <= maxOrderlyEnds) {
        return std::nullopt;
    }
    if (others.empty()) {
        // What it said last is most often why.
        const std::string said = lastLineWritten(activation.serverOutput);
        return failWithText(CO_E_SERVER_EXEC_FAILURE, "The program " + activation.program + " ended (exit code " +
                                                          std::to_string(exitCode) + ") without serving the class " +
                                                          guidToString8(activation.clsid) +
                                                          (said.empty() ? "" : ": " + said));
    }
    activation.lock.reset(); // closing wakes the clients that wait for the lock
    activation.locked = false;
    // The program is started again only once none of them lives: while one does, it may yet
    // serve the class (a second instance of the program would only end again).
    while (!others.empty()) {
        if (std::optional<HRESULT> answer = waitForChangeWithin(activation, others)) {
            return answer;
        }
        if (const HRESULT hr = activation.fromRunning(); hr != S_FALSE) {
            return hr;
        }
        dropEnded(others);
    }
    return std::nullopt;
}

// Holding the start lock: starts the class's server (once) and waits for a change. None: look
// again.
std::optional<HRESULT> startServerAndWait(Activation& activation)
{
    if (!activation.started) {
        HANDLE process = nullptr;
        const HRESULT hr = startServer(activation.clsid, process, activation.program, activation.serverOutput);
        if (FAILED(hr)) {
            return hr;
        }
        activation.started.reset(process);
    }
    const Woken woken = waitForChange(activation.notices.get(), activation.started.get(), {}, activation.limit.end);
    if (woken == Woken::TimedOut) {
        return timedOut(activation.clsid, activation.limit);
    }
    if (woken != Woken::ProcessEnded) {
        return std::nullopt;
    }
    return afterStartedServerEnded(activation);
}

} // namespace

HRESULT activateLocalServer(REFCLSID clsid, IUnknown* outer, COSERVERINFO* serverInfo, REFIID iid, void** object)
{
    *object = nullptr;
    if (serverInfo != nullptr && serverInfo->pwszName != nullptr && !isThisMachine(serverInfo->pwszName)) {
        return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); // no calls over the network
    }
    const Application application = applicationOf(clsid);
    if (application.remote) {
        return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    }
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    std::string why;
    const std::string folder = RunFolder::path(&why);
    if (folder.empty()) {
        return RunFolder::pathFailure(why);
    }

    Activation activation(folder, clsid, iid, object, application.id);
    // A server that serves the class already needs no watch of the folder (closing a watch waits
    // for the kernel to retire it, milliseconds at times). Otherwise the folder is watched before
    // it is looked at again, so that no change after that look goes unnoticed.
    if (const HRESULT hr = activation.fromRunning(); hr != S_FALSE) {
        return hr;
    }
    activation.notices.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (activation.notices.get() < 0 || ::inotify_add_watch(activation.notices.get(), folder.c_str(),
                                                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE) < 0) {
        return failWithText(E_OUTOFMEMORY, "Cannot watch the folder of local servers");
    }
    for (;;) {
        if (const HRESULT hr = activation.fromRunning(); hr != S_FALSE) {
            return hr;
        }
        std::optional<HRESULT> answer;
        if (serverStillEnding(activation)) {
            answer = waitForChangeWithin(activation, activation.endingPidfds);
        } else if (!activation.locked) {
            answer = takeStartLock(activation);
        } else {
            answer = startServerAndWait(activation);
        }
        if (answer) {
            return *answer;
        }
    }
}

} // namespace Com::Rpc
