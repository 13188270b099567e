// Activation across processes with real processes (LocalServer.h, ActivationClient.h,
// RunFolder.h): the servers are this test program started again in a role, registered as the
// classes' LocalServer32. Each test runs under a state root of its own (also in ZELK_ROOT, so
// that programs started by activation share it) and ends every server it caused to start.
#include "RawPeer.h"
#include "StoppedProcess.h"
#include "TestInterfaces.h"

#include "com/OwnedBstr.h"
#include "com/rpc/ActivationClient.h"
#include "com/rpc/Activator.h"
#include "com/rpc/FrameInput.h"
#include "com/rpc/LocalServer.h"
#include "com/rpc/Rpc.h"
#include "com/rpc/RunFolder.h"
#include "testing/Child.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "win32/Errors.h"
#include "win32/ScopeExit.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Root.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace LocalServerTest_test {

using RpcTest::IID_IServed;
using RpcTest::IServed;
using RpcTest::RawPeer;

constexpr CLSID CLSID_Served = Com::guidFromText("{A1F3C5E7-0B2D-4E6F-8A1C-3E5F7A9B1C01}");
constexpr CLSID CLSID_Late = Com::guidFromText("{A1F3C5E7-0B2D-4E6F-8A1C-3E5F7A9B1C02}");
constexpr CLSID CLSID_Single = Com::guidFromText("{A1F3C5E7-0B2D-4E6F-8A1C-3E5F7A9B1C03}");
constexpr CLSID CLSID_Unstartable = Com::guidFromText("{A1F3C5E7-0B2D-4E6F-8A1C-3E5F7A9B1C04}");

// What a server does on Control.
enum Command : LONG {
    registerLate = 1,
    registerLateSuspended = 2,
    suspendAll = 3,
    resumeAll = 4,
    revokeLate = 5,
    endServer = 6,
};

// ---- The server's side ---------------------------------------------------------------------

class ServerState {
public:
    void end()
    {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
    void waitForEnd()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended; });
    }
    DWORD lateCookie = 0;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

ServerState& serverState()
{
    static ServerState state;
    return state;
}

// One object per server process, so that activations of one client can be compared.
class Served final : public IServed, public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IServed) {
            *object = static_cast<IServed*>(this);
        } else if (iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; } // lives as long as its process
    ULONG Release() override { return 1; }

    HRESULT Process(ULONG* id) override
    {
        *id = static_cast<ULONG>(::getpid());
        return S_OK;
    }
    HRESULT Nothing() override { return S_OK; }
    HRESULT Control(LONG command) override
    {
        ServerState& state = serverState();
        switch (command) {
        case registerLate:
        case registerLateSuspended:
            return CoRegisterClassObject(CLSID_Late, static_cast<IClassFactory*>(this), CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE | (command == registerLateSuspended ? REGCLS_SUSPENDED : 0),
                                         &state.lateCookie);
        case suspendAll: return CoSuspendClassObjects();
        case resumeAll: return CoResumeClassObjects();
        case revokeLate: return CoRevokeClassObject(state.lateCookie);
        case endServer: state.end(); return S_OK;
        default: return E_INVALIDARG;
        }
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return QueryInterface(iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// A local server: "multi" serves CLSID_Served, "single" CLSID_Single for one activation, "late"
// CLSID_Late.
// Tells a parent that started it as a child when it serves ('S'; the byte goes to the log when
// activation started it), and runs until told to end: then it stops listening and exits
// through the ordinary end of a program.
int serve(const std::string& mode)
{
    static Served served;
    const bool single = mode == "single";
    const CLSID& clsid = single ? CLSID_Single : mode == "late" ? CLSID_Late : CLSID_Served;
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(&served), CLSCTX_LOCAL_SERVER,
                                             single ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
        return 2;
    }
    ZelkTest::toParent('S');
    serverState().waitForEnd();
    Com::Rpc::stopListening();
    std::exit(0);
}
const ZelkTest::ChildRole serverRole("local-server", serve);

// A program that ends at once without serving (as a second instance of a server does).
const ZelkTest::ChildRole quitterRole("quitter", [](const std::string&) { return 255; });
// The same, noting each start as a line of the file named by its argument.
const ZelkTest::ChildRole recordingQuitterRole("recording-quitter", [](const std::string& file) {
    std::ofstream(file, std::ios::app) << "started\n";
    return 255;
});

// A client in another process: activates CLSID_Served when told ('G'), writes the server's
// process id into the file named by its argument and says so ('D'), then holds its object until
// told to end.
const ZelkTest::ChildRole clientRole("client", [](const std::string& file) {
    if (ZelkTest::fromParent() != 'G') {
        return 1;
    }
    Com::Ref<IServed> object;
    HRESULT hr = CoCreateInstance(CLSID_Served, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&object));
    ULONG process = 0;
    if (SUCCEEDED(hr)) {
        hr = object->Process(&process);
    }
    std::ofstream(file) << (SUCCEEDED(hr) ? std::to_string(process) : "failed " + std::to_string(hr));
    ZelkTest::toParent('D');
    ZelkTest::fromParent();
    return 0;
});

// Connects to a socket as another user (nobody) and tells whether the server closed the
// connection at once ('R') or kept it ('A'). The user keeps the right to pass the folder's
// permissions, so that only the server's check of the peer can refuse it.
const ZelkTest::ChildRole intruderRole("intruder", [](const std::string& socketPath) {
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
        return 2;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return 3;
    }
    data[0].effective |= 1u << CAP_DAC_OVERRIDE;
    if (::syscall(SYS_capset, &header, data) != 0) {
        return 4;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 5;
    }
    pollfd p{descriptor, POLLIN, 0};
    char byte = 0;
    const bool closed = ::poll(&p, 1, 20000) == 1 && ::recv(descriptor, &byte, 1, 0) == 0;
    ZelkTest::toParent(closed ? 'R' : 'A');
    return 0;
});

// A class factory that counts the locks it holds.
class CountingFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT LockServer(BOOL lock) override
    {
        std::lock_guard guard(mutex);
        locks += lock ? 1 : -1;
        changed.notify_all();
        return S_OK;
    }
    int held()
    {
        std::lock_guard guard(mutex);
        return locks;
    }
    bool waitUntilUnlocked()
    {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return locks == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int locks = 0;
};

// A process that serves a class and takes its class object through its own socket, as a client
// in another process does: the exit code says which step failed (0: all held).
const ZelkTest::ChildRole lockRole("locks-of-a-closed-connection", [](const std::string&) {
    static CountingFactory factory;
    DWORD cookie = 0;
    if (CoRegisterClassObject(CLSID_Late, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie) != S_OK) {
        return 2;
    }
    const int descriptor = Com::Rpc::RunFolder::connectTo(Com::Rpc::RunFolder::path(), ::getpid());
    const auto connection = descriptor >= 0 ? Com::Rpc::Connection::open(descriptor) : nullptr;
    Com::Ref<Com::Rpc::IServerActivator> activator;
    if (connection == nullptr || connection->getRoot(&activator) != S_OK) {
        return 3;
    }
    Com::Ref<IClassFactory> remote;
    if (activator->GetClassObject(CLSID_Late, COM_IID_OUT(&remote)) != S_OK) {
        return 4;
    }
    static Served outer;
    Com::Ref<IUnknown> aggregated;
    if (remote->CreateInstance(static_cast<IServed*>(&outer), COM_IID_OUT(&aggregated)) != CLASS_E_NOAGGREGATION) {
        return 5;
    }
    if (remote->LockServer(TRUE) != S_OK || remote->LockServer(TRUE) != S_OK || remote->LockServer(FALSE) != S_OK ||
        factory.held() != 1) {
        return 6;
    }
    connection->close(); // the client's end goes while it still holds the class object
    if (!factory.waitUntilUnlocked()) {
        return 7;
    }
    return 0;
});

// ---- The client's side ---------------------------------------------------------------------

void setClassesRootText(const std::u16string& path, const std::string& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = platform::fromUtf8(text);
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void registerLocalServer(REFCLSID clsid, const std::string& commandLine)
{
    setClassesRootText(u"CLSID\\" + Com::guidToString(clsid) + u"\\LocalServer32", commandLine);
}

HRESULT activate(REFCLSID clsid, Com::Ref<IServed>& object)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&object));
}

ULONG processOf(IServed* object)
{
    ULONG process = 0;
    EXPECT_EQ(object->Process(&process), S_OK);
    return process;
}

// The inodes of the sockets a process holds.
std::set<std::string> socketsOf(pid_t process)
{
    std::set<std::string> sockets;
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return sockets;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char target[256] = {};
        const ssize_t size = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (size > 0 && std::string(target, size).rfind("socket:", 0) == 0) {
            sockets.insert(std::string(target, size));
        }
    }
    ::closedir(dir);
    return sockets;
}

// Kills a process and waits for its end.
void killProcess(pid_t process)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (pidfd < 0) {
        return; // ended already
    }
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20000), 1) << "process " << process << " did not end";
    ::close(pidfd);
}

// The description of the calling thread's error information.
std::string errorText()
{
    Com::Ref<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        return {};
    }
    BSTR description = nullptr;
    info->GetDescription(&description);
    std::string text = description != nullptr ? platform::toUtf8(description) : std::string();
    SysFreeString(description);
    return text;
}

// Watches a folder for the first close of a file written there.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0;
    size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

class CloseWatch {
public:
    CloseWatch(const std::string& folder, std::string name)
        : m_notices(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), m_name(std::move(name))
    {
        EXPECT_GE(::inotify_add_watch(m_notices, folder.c_str(), IN_CLOSE_WRITE), 0) << folder;
    }
    ~CloseWatch() { ::close(m_notices); }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    // True when the file was closed within a generous limit.
    bool wait()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{m_notices, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            alignas(inotify_event) char buffer[4096];
            const ssize_t size = ::read(m_notices, buffer, sizeof buffer);
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len != 0 && m_name == event->name) {
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_notices;
    std::string m_name;
};

class LocalServers : public ::testing::Test {
protected:
    LocalServers() : rootInEnvironment("ZELK_ROOT", root.path()) {}

    ~LocalServers() override
    {
        // Every server that the test caused to start lists its socket in the run folder (or
        // ended and removed it).
        for (pid_t process : Com::Rpc::RunFolder::listeners(folder())) {
            if (process != ::getpid()) {
                killProcess(process);
            }
        }
    }

    std::string folder() const { return root.path() + "/run/com"; }

    std::vector<pid_t> publishers(REFCLSID clsid) const
    {
        std::vector<pid_t> processes;
        for (const auto& entry : Com::Rpc::RunFolder::entriesOf(folder(), clsid)) {
            processes.push_back(entry.process);
        }
        return processes;
    }

    // What became of an activation of CLSID_Late whose program ends without serving while
    // another server lives.
    struct WhileAnotherLived {
        HRESULT hr = E_FAIL;
        ULONG served = 0;   // the process that served it
        ULONG other = 0;    // the server that lived
        std::string starts; // a line per start of the program
    };

    // The started program ends without serving while another server lives (a "local-server"
    // child reached through `control`): the activation lets go of the application's lock and
    // waits for that server without starting the program again. Then `meanwhile` runs (the
    // server offers the class, or it ends).
    template<class Meanwhile>
    WhileAnotherLived activateWhileAnotherServerLives(Meanwhile meanwhile)
    {
        WhileAnotherLived result;
        ZelkTest::Child other("local-server", "multi");
        Com::Ref<IServed> control;
        if (other.receive() != 'S' || activate(CLSID_Served, control) != S_OK) {
            ADD_FAILURE() << "the other server does not serve";
            return result;
        }
        result.other = processOf(control.get());
        ZelkTest::TempFolder record;
        registerLocalServer(CLSID_Late, ZelkTest::roleCommandLine("recording-quitter", record.native("starts")));
        CloseWatch lockGivenBack(folder(), Com::guidToString8(CLSID_Late) + ".lock");
        auto activation = std::async(std::launch::async, [] {
            Com::Ref<IServed> late;
            const HRESULT hr = activate(CLSID_Late, late);
            return std::pair<HRESULT, ULONG>(hr, late ? processOf(late.get()) : 0);
        });
        EXPECT_TRUE(lockGivenBack.wait()) << "the activation kept the lock after the program ended";
        meanwhile(control.get(), other);
        if (activation.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the activation did not end";
            return result;
        }
        std::tie(result.hr, result.served) = activation.get();
        result.starts = record.read("starts");
        return result;
    }

    ZelkTest::StateRoot root;
    ZelkTest::ScopedEnv rootInEnvironment;
};

TEST_F(LocalServers, ActivationStartsTheServerReusesItAndStartsAnotherAfterItIsKilled)
{
    registerLocalServer(CLSID_Served, ZelkTest::roleCommandLine("local-server", "multi"));
    Com::Ref<IServed> first;
    ASSERT_EQ(activate(CLSID_Served, first), S_OK);
    const ULONG server = processOf(first.get());
    EXPECT_NE(server, static_cast<ULONG>(::getpid()));

    Com::Ref<IServed> second;
    ASSERT_EQ(activate(CLSID_Served, second), S_OK);
    const Com::Ref<IUnknown> firstIdentity = Com::query<IUnknown>(first.get());
    const Com::Ref<IUnknown> secondIdentity = Com::query<IUnknown>(second.get());
    EXPECT_EQ(firstIdentity.get(), secondIdentity.get()) << "one connection per server process keeps identity";

    struct stat status {};
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u) << "the run folder is private";
    EXPECT_EQ(publishers(CLSID_Served), std::vector<pid_t>{static_cast<pid_t>(server)});

    killProcess(static_cast<pid_t>(server));
    EXPECT_EQ(first->Nothing(), RPC_E_DISCONNECTED);
    Com::Ref<IServed> third;
    ASSERT_EQ(activate(CLSID_Served, third), S_OK) << "the killed server's entry does not stand in the way";
    const ULONG restarted = processOf(third.get());
    EXPECT_NE(restarted, server);
    EXPECT_EQ(publishers(CLSID_Served), std::vector<pid_t>{static_cast<pid_t>(restarted)})
        << "the killed server's entry was removed";
}

TEST_F(LocalServers, TwoClientsActivatingAtOnceEndWithOneServer)
{
    registerLocalServer(CLSID_Served, ZelkTest::roleCommandLine("local-server", "multi"));
    ZelkTest::TempFolder answers;
    ZelkTest::Child a("client", answers.native("a"));
    ZelkTest::Child b("client", answers.native("b"));
    a.send('G');
    b.send('G');
    ASSERT_EQ(a.receive(60000), 'D');
    ASSERT_EQ(b.receive(60000), 'D');
    const std::string first = answers.read("a");
    EXPECT_EQ(first.find("failed"), std::string::npos) << first;
    EXPECT_EQ(answers.read("b"), first) << "both activations reached one server";
    EXPECT_EQ(Com::Rpc::RunFolder::listeners(folder()).size(), 1u);
    a.send('E');
    b.send('E');
}

TEST_F(LocalServers, RunningServerServesWhatItOffersNow)
{
    registerLocalServer(CLSID_Served, ZelkTest::roleCommandLine("local-server", "multi"));
    Com::Ref<IServed> control;
    ASSERT_EQ(activate(CLSID_Served, control), S_OK);
    const ULONG server = processOf(control.get());
    struct Step {
        Command command;
        HRESULT activation; // of CLSID_Late, which has no LocalServer32 to start
    };
    const Step steps[] = {
        {registerLate, S_OK},
        {suspendAll, REGDB_E_CLASSNOTREG},
        {resumeAll, S_OK},
        {revokeLate, REGDB_E_CLASSNOTREG},
        {registerLateSuspended, REGDB_E_CLASSNOTREG},
        {resumeAll, S_OK},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(control->Control(step.command), S_OK);
        Com::Ref<IServed> late;
        EXPECT_EQ(activate(CLSID_Late, late), step.activation);
        if (late) {
            EXPECT_EQ(processOf(late.get()), server);
        }
    }
}

TEST_F(LocalServers, SingleUseClassGivesEachActivationAProcessThatHoldsNoneOfTheClientsSockets)
{
    registerLocalServer(CLSID_Single, ZelkTest::roleCommandLine("local-server", "single"));
    Com::Ref<IServed> first;
    ASSERT_EQ(activate(CLSID_Single, first), S_OK);
    const ULONG firstServer = processOf(first.get());
    EXPECT_TRUE(publishers(CLSID_Single).empty()) << "a single-use class is offered for one activation";

    Com::Ref<IServed> second;
    ASSERT_EQ(activate(CLSID_Single, second), S_OK);
    const ULONG secondServer = processOf(second.get());
    EXPECT_NE(secondServer, firstServer);

    // The second server started while this process held its connection to the first.
    const std::set<std::string> ours = socketsOf(::getpid());
    ASSERT_FALSE(ours.empty());
    for (const std::string& socket : socketsOf(static_cast<pid_t>(secondServer))) {
        EXPECT_EQ(ours.count(socket), 0u) << "the started server holds the client's " << socket;
    }
}

TEST_F(LocalServers, ActivationThatCannotBeServedFailsAtOnce)
{
    struct Case {
        const char* what;
        std::string localServer; // empty: none registered
        COSERVERINFO* server;
        bool outer;
        HRESULT expected;
    };
    COSERVERINFO elsewhere{0, const_cast<LPWSTR>(u"elsewhere.example"), nullptr, 0};
    const Case cases[] = {
        {"a program that does not exist", "\"/nonexistent/zelk-server\"", nullptr, false, CO_E_SERVER_EXEC_FAILURE},
        {"a program that ends without serving", ZelkTest::roleCommandLine("quitter", "x"), nullptr, false,
         CO_E_SERVER_EXEC_FAILURE},
        {"no LocalServer32", "", nullptr, false, REGDB_E_CLASSNOTREG},
        {"another machine", "", &elsewhere, false, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)},
        {"an outer object", ZelkTest::roleCommandLine("quitter", "x"), nullptr, true, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + Com::guidToString(CLSID_Unstartable)).c_str());
        if (!c.localServer.empty()) {
            registerLocalServer(CLSID_Unstartable, c.localServer);
        }
        const auto begun = std::chrono::steady_clock::now();
        MULTI_QI result{&IID_IServed, nullptr, S_OK};
        static Served outer;
        EXPECT_EQ(CoCreateInstanceEx(CLSID_Unstartable, c.outer ? static_cast<IServed*>(&outer) : nullptr,
                                     CLSCTX_LOCAL_SERVER, c.server, 1, &result),
                  c.expected);
        EXPECT_EQ(result.pItf, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20))
            << "answered before the 30 s of a start";
    }
}

// A socket path longer than a socket address holds is bound, and reached, through a descriptor
// of its folder: a state root of any length serves.
TEST_F(LocalServers, SocketPathLongerThanAnAddressIsBoundAndReachedThroughItsFolder)
{
    const std::string deep = root.path() + "/" + std::string(100, 'd');
    platform::setStateRoot(deep);
    static Served served;
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(CLSID_Late, static_cast<IClassFactory*>(&served), CLSCTX_LOCAL_SERVER,
                                             REGCLS_MULTIPLEUSE, &cookie);
    const std::string folder = Com::Rpc::RunFolder::path();
    EXPECT_EQ(hr, S_OK);
    EXPECT_GT(folder.size() + 1 + Com::Rpc::RunFolder::socketName(::getpid()).size(), sizeof(sockaddr_un::sun_path));
    const int connected = Com::Rpc::RunFolder::connectTo(folder, ::getpid());
    EXPECT_GE(connected, 0) << std::strerror(errno);
    if (connected >= 0) {
        ::close(connected);
    }
    EXPECT_EQ(Com::Rpc::LocalServer::socketPath(), folder + "/" + Com::Rpc::RunFolder::socketName(::getpid()));
    if (SUCCEEDED(hr)) {
        CoRevokeClassObject(cookie);
    }
    platform::setStateRoot(root.path());
}

TEST_F(LocalServers, ClassObjectRefusesAggregationAndGivesBackTheLocksOfAClosedConnection)
{
    ZelkTest::Child server("locks-of-a-closed-connection", "");
    EXPECT_EQ(server.finish(), 0u) << "see the role for the step";
}

TEST_F(LocalServers, ConnectionFromAnotherUserIsClosedAtOnce)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as another user";
    }
    ZelkTest::Child server("local-server", "multi");
    ASSERT_EQ(server.receive(), 'S');
    const std::vector<pid_t> listening = Com::Rpc::RunFolder::listeners(folder());
    ASSERT_EQ(listening.size(), 1u);
    ZelkTest::Child intruder("intruder", folder() + "/" + Com::Rpc::RunFolder::socketName(listening[0]));
    EXPECT_EQ(intruder.receive(), 'R') << "the server keeps a connection of another user";
    EXPECT_EQ(intruder.finish(), 0u);
    Com::Ref<IServed> object;
    EXPECT_EQ(activate(CLSID_Served, object), S_OK) << "the user's own connections are served";
}

// A peer that connects and sends nothing holds its connection only for the stall limit; a client
// that has called and now waits between its calls keeps its own for as long as it likes.
TEST_F(LocalServers, AConnectionThatSendsNothingIsEndedAndAClientBetweenCallsIsNot)
{
    Com::Rpc::LocalServer::setStallLimitForTest(std::chrono::milliseconds(300));
    static Served served;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Late, static_cast<IClassFactory*>(&served), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    RawPeer client(Com::Rpc::RunFolder::connectTo(Com::Rpc::RunFolder::path(), ::getpid()));
    ASSERT_TRUE(client.answersPing(1));
    RawPeer silent(Com::Rpc::RunFolder::connectTo(Com::Rpc::RunFolder::path(), ::getpid()));
    ASSERT_GE(silent.descriptor(), 0);
    EXPECT_TRUE(silent.seesEnd());
    EXPECT_TRUE(client.answersPing(2)) << "the client connected before the silent peer and waited as long";
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// Past the bounds of the connections (those of one process, all together), a connection's first
// call is answered with the reason, which the client reads as the failure's description, and the
// connection ends; once a served connection has gone, a new one is served again.
TEST_F(LocalServers, AConnectionPastTheBoundsIsAnsweredWithTheReasonAndEnds)
{
    static Served served;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Late, static_cast<IClassFactory*>(&served), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    const auto connect = [] { return Com::Rpc::RunFolder::connectTo(Com::Rpc::RunFolder::path(), ::getpid()); };
    const struct {
        const char* name;
        uint32_t perProcess;
        uint32_t overall;
        const char* reason;
    } cases[] = {
        {"one process's bound", 2, 10, "holds 2 connections to it already, the most one process may hold"},
        {"the bound of all", 10, 2, "serves 2 connections already, the most it can at its limit of "},
    };
    const platform::ScopeExit defaultBounds([] { Com::Rpc::LocalServer::setConnectionBoundsForTest(0, 0); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The connections of the tests before have gone (the watch owns its promise: a wait that
        // gives up leaves it nothing dangling).
        const auto gone = std::make_shared<std::promise<void>>();
        std::future<void> goneFuture = gone->get_future();
        Com::Rpc::watchProcessConnections(::getpid(), [gone] { gone->set_value(); });
        ASSERT_EQ(goneFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        Com::Rpc::LocalServer::setConnectionBoundsForTest(c.perProcess, c.overall);
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 2; ++i) {
            peers.push_back(std::make_unique<RawPeer>(connect()));
            ASSERT_TRUE(peers.back()->answersPing(1));
        }
        const std::shared_ptr<Com::Rpc::Connection> client = Com::Rpc::Connection::open(connect());
        ASSERT_NE(client, nullptr);
        Com::Ref<IUnknown> root;
        EXPECT_EQ(client->getRoot(COM_IID_OUT(&root)), HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY));
        Com::Ref<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        Com::OwnedBstr description;
        ASSERT_EQ(info->GetDescription(&description), S_OK);
        const std::string text = platform::toUtf8(std::u16string_view(description.get()));
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("The server process " + std::to_string(::getpid())), 0u) << text;
        EXPECT_TRUE(client->waitClosed(20000)) << "the refused connection stayed";

        // A served peer goes: the server learns it as it reads, and serves the next connection.
        peers.pop_back();
        bool servedAgain = false;
        for (int attempt = 0; attempt < 1000 && !servedAgain; ++attempt) {
            RawPeer next(connect());
            next.write(RawPeer::call(1, 0, RpcTest::serviceIid, RpcTest::pingSlot, {}));
            servedAgain = next.reply(1) == S_OK;
        }
        EXPECT_TRUE(servedAgain);
    }
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// Ten peers flood the server with large frames: whatever they begin, it holds within the cap of
// the process, and once they have gone, its memory is back.
TEST_F(LocalServers, AFloodOfLargeFramesIsHeldWithinTheCapAndItsMemoryGoesBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool systemAllocator = false; // the sanitizer's keeps freed blocks on purpose
#else
    constexpr bool systemAllocator = true;
#endif
    constexpr size_t MiB = size_t{1} << 20;
    constexpr int peerCount = 10;
    static Served served;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Late, static_cast<IClassFactory*>(&served), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    static const std::vector<uint8_t> chunk(MiB);                 // what every peer sends, made before the baseline
    const uint32_t largest = static_cast<uint32_t>(16 * MiB - 4); // the largest frame after its length
    ASSERT_EQ(Com::Rpc::maxFrameSize, 16 * MiB);
    const struct {
        const char* name;
        uint32_t announced; // the frames' length
        size_t sent;        // of each frame's bytes after its header, as far as the server takes them
        int frames;
    } floods[] = {
        {"60 MB frames", 60'000'000, 60'000'000 - 8, 1},
        {"the largest frames, all but their last byte", largest, largest - 8 - 1, 1},
        {"the largest frames whole, twice", largest, largest - 8, 2},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < peerCount; ++i) {
            peers.push_back(
                std::make_unique<RawPeer>(Com::Rpc::RunFolder::connectTo(Com::Rpc::RunFolder::path(), ::getpid())));
            ASSERT_TRUE(peers.back()->answersPing(1));
        }
        const size_t before = residentBytes();
        std::atomic<int> ended{0};
        std::vector<std::thread> senders;
        for (auto& peer : peers) {
            senders.emplace_back([&, fd = peer->descriptor()] {
                const std::vector<uint8_t> header = RawPeer::headerAnnouncing(flood.announced);
                bool open = true;
                for (int frame = 0; open && frame < flood.frames; ++frame) {
                    open = ::send(fd, header.data(), header.size(), MSG_NOSIGNAL) == ssize_t(header.size());
                    for (size_t left = flood.sent; open && left > 0;) {
                        const ssize_t sent = ::send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
                        open = sent > 0;
                        left -= open ? size_t(sent) : 0;
                    }
                    if (open && flood.sent + 8 == flood.announced) {
                        RawPeer answered(::dup(fd)); // a whole frame is answered: it called nothing there is
                        open = !answered.read().empty();
                    }
                }
                if (!open) {
                    ++ended;
                }
            });
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
        // The server holds at most 64 MiB of begun frames (and each connection's first buffer):
        // four of the largest, so at least six peers were ended.
        EXPECT_LE(Com::Rpc::pendingFrameBytes(), 64 * MiB);
        EXPECT_GE(ended.load(), peerCount - 4);
        if (systemAllocator) {
            EXPECT_LE(residentBytes(), before + 64 * MiB + 32 * MiB);
        }

        std::promise<void> gone;
        Com::Rpc::watchProcessConnections(::getpid(), [&] { gone.set_value(); });
        peers.clear();
        ASSERT_EQ(gone.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the server kept a connection of a peer that went";
        EXPECT_EQ(Com::Rpc::pendingFrameBytes(), 0u);
        if (systemAllocator) {
            EXPECT_LE(residentBytes(), before + 16 * MiB) << "the memory of the frames stayed";
        }
    }
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(LocalServers, ServerThatEndsWhileCalledExitsCleanlyAndCallsAnswerDisconnected)
{
    ZelkTest::Child server("local-server", "multi");
    ASSERT_EQ(server.receive(), 'S');
    Com::Ref<IServed> object;
    ASSERT_EQ(activate(CLSID_Served, object), S_OK);

    std::mutex mutex;
    std::condition_variable progressed;
    int calls = 0;
    std::vector<HRESULT> unexpected;
    HRESULT last = S_OK;
    std::thread caller([&] {
        for (;;) {
            const HRESULT hr = object->Nothing();
            std::lock_guard lock(mutex);
            ++calls;
            last = hr;
            progressed.notify_all();
            if (hr == RPC_E_DISCONNECTED) {
                return;
            }
            if (hr != S_OK && unexpected.size() < 10) {
                unexpected.push_back(hr);
            }
        }
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(progressed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= 100; }));
    }
    const HRESULT ended = object->Control(endServer);
    EXPECT_TRUE(ended == S_OK || ended == RPC_E_DISCONNECTED) << ended;
    EXPECT_EQ(server.finish(), 0u) << "the server exits cleanly";
    caller.join();
    EXPECT_EQ(last, RPC_E_DISCONNECTED);
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_TRUE(publishers(CLSID_Served).empty()) << "its entries left with it";
    EXPECT_TRUE(Com::Rpc::RunFolder::listeners(folder()).empty()) << "its socket left with it";
}

// The server is stopped while this process has a connection to it: an activation answers at
// its deadline, the next one at once, and once the server goes on it serves again.
TEST_F(LocalServers, AStoppedServerHoldsAnActivationNoLongerThanItsDeadline)
{
    ZelkTest::Child server("local-server", "multi");
    ASSERT_EQ(server.receive(), 'S');
    const auto process = static_cast<pid_t>(GetProcessId(server.process()));
    Com::Ref<IServed> first;
    ASSERT_EQ(activate(CLSID_Served, first), S_OK);
    {
        const RpcTest::StoppedProcess stop(process);
        ASSERT_TRUE(stop.stopped);
        Com::Ref<IServed> object;
        auto begun = std::chrono::steady_clock::now();
        {
            const Com::Rpc::CallDeadline deadline(std::chrono::milliseconds(300));
            EXPECT_EQ(activate(CLSID_Served, object), RPC_E_TIMEOUT);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
        const std::string said = errorText();
        EXPECT_NE(said.find("server process " + std::to_string(process) + " did not answer"), std::string::npos)
            << said;
        begun = std::chrono::steady_clock::now();
        EXPECT_EQ(activate(CLSID_Served, object), CO_E_SERVER_EXEC_FAILURE)
            << "a server that has not answered since fails the next activation at once";
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20)) << "not after 30 s";
        EXPECT_FALSE(object);
    }
    EXPECT_EQ(first->Nothing(), S_OK) << "the server answers again once it goes on";
    Com::Ref<IServed> again;
    ASSERT_EQ(activate(CLSID_Served, again), S_OK);
    EXPECT_EQ(processOf(again.get()), static_cast<ULONG>(process));
}

// A server whose queue of connections is full (it accepts nothing, as when it is stopped with
// clients waiting) holds an activation no longer than its deadline either. Here the server is
// a socket of this test that listens and never accepts.
TEST_F(LocalServers, AServerWhoseQueueIsFullHoldsAnActivationNoLongerThanItsDeadline)
{
    const std::string run = Com::Rpc::RunFolder::path();
    ASSERT_FALSE(run.empty());
    const pid_t self = ::getpid(); // a listener the fixture leaves alone
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = run + "/" + Com::Rpc::RunFolder::socketName(self);
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0); // room for one connection that waits
    ASSERT_EQ(::symlink(Com::Rpc::RunFolder::socketName(self).c_str(),
                        (run + "/" + Com::Rpc::RunFolder::entryName(CLSID_Served, self)).c_str()),
              0);
    const int waiting = Com::Rpc::RunFolder::connectTo(run, self);
    ASSERT_GE(waiting, 0) << std::strerror(errno);

    Com::Ref<IServed> object;
    const auto begun = std::chrono::steady_clock::now();
    {
        const Com::Rpc::CallDeadline deadline(std::chrono::milliseconds(300));
        EXPECT_EQ(activate(CLSID_Served, object), RPC_E_TIMEOUT);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    const std::string said = errorText();
    EXPECT_NE(said.find("server process " + std::to_string(self) + " did not answer"), std::string::npos) << said;
    ::close(waiting);
    ::close(listener);
}

// The server is stopped before this process ever reached it: connecting succeeds (the kernel
// queues it), and the calls that follow answer at the deadline.
TEST_F(LocalServers, AServerStoppedBeforeItIsReachedHoldsAnActivationNoLongerThanItsDeadline)
{
    ZelkTest::Child server("local-server", "multi");
    ASSERT_EQ(server.receive(), 'S');
    const auto process = static_cast<pid_t>(GetProcessId(server.process()));
    ZelkTest::TempFolder answers;
    ZelkTest::Child client("client", answers.native("a"));
    {
        const RpcTest::StoppedProcess stop(process);
        ASSERT_TRUE(stop.stopped);
        Com::Ref<IServed> object;
        const auto begun = std::chrono::steady_clock::now();
        {
            const Com::Rpc::CallDeadline deadline(std::chrono::milliseconds(300));
            EXPECT_EQ(activate(CLSID_Served, object), RPC_E_TIMEOUT);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    }
    client.send('G');
    ASSERT_EQ(client.receive(60000), 'D');
    EXPECT_EQ(answers.read("a"), std::to_string(process)) << "the server serves again once it goes on";
    client.send('E');
}

// The started program ends without serving while another server lives, which then offers the
// class: the activation is served by it, and the program was started once.
TEST_F(LocalServers, AProgramThatEndsWithoutServingWaitsForTheLiveServersEntry)
{
    const WhileAnotherLived result = activateWhileAnotherServerLives(
        [](IServed* control, ZelkTest::Child&) { EXPECT_EQ(control->Control(registerLate), S_OK); });
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.served, result.other);
    EXPECT_EQ(result.starts, "started\n") << "started again while another server lived";
}

// The same, but the live server ends (it was stopping) without offering the class: the
// activation starts the registered program again, which serves it.
TEST_F(LocalServers, AProgramThatEndsWithoutServingIsStartedAgainWhenTheLiveServerEnds)
{
    const WhileAnotherLived result = activateWhileAnotherServerLives([&](IServed* control, ZelkTest::Child& other) {
        registerLocalServer(CLSID_Late, ZelkTest::roleCommandLine("local-server", "late"));
        const HRESULT ended = control->Control(endServer);
        EXPECT_TRUE(ended == S_OK || ended == RPC_E_DISCONNECTED) << ended;
        EXPECT_EQ(other.finish(), 0u);
    });
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_NE(result.served, 0u);
    EXPECT_NE(result.served, result.other);
    EXPECT_EQ(result.starts, "started\n") << "started again while another server lived";
}

} // namespace LocalServerTest_test
