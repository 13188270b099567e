/*
 * Starts child processes with posix_spawn and shows them as waitable process handles. The
 * CreateProcess forms bring their texts to UTF-16, createProcess turns them into a SpawnRequest,
 * and spawnProcess starts the child, opens a pidfd for it and gives the object to a watching
 * thread. That thread reaps the child, stores its exit code and wakes the waiters. Exit codes and
 * the signaled state are shared under waitLock(), while the watcher's list of children has a lock
 * of its own.
 */
#include "win32/process/ProcessLaunch.h"

#include "win32/Fail.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/process/Root.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Through the system calls themselves: this C library's header lacks C linkage.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdKill(int pidfd)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// A child's environment: this process's, with ZELK_ROOT naming the root that setStateRoot gave
// this process (when it gave one), since the child would otherwise take the environment's root,
// and with the request's own entries ("NAME=value" set, "NAME" removed; the last for a name wins).
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::vector<std::string>& changes)
    {
        const std::string root = replacedStateRoot();
        // With nothing to change no block is built, and block() hands out this process's
        // environment itself.
        if (root.empty() && changes.empty()) {
            return;
        }
        std::vector<std::string> all;
        if (!root.empty()) {
            // The root goes in before the request's entries, so a ZELK_ROOT in the request comes
            // later and wins.
            all.push_back("ZELK_ROOT=" + root);
        }
        all.insert(all.end(), changes.begin(), changes.end());
        const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view name = nameOf(*entry);
            // An inherited variable is dropped when a change names it, whether that change sets or
            // removes it; the loop below then adds the new value, if there is one.
            if (std::none_of(all.begin(), all.end(),
                             [&](const std::string& change) { return nameOf(change) == name; })) {
                m_entries.emplace_back(*entry);
            }
        }
        // Of the entries naming one variable the last decides: a later set or removal replaces
        // an earlier one, and the child sees each variable at most once.
        for (auto change = all.begin(); change != all.end(); ++change) {
            const std::string_view name = nameOf(*change);
            const bool overridden = std::any_of(std::next(change), all.end(),
                                                [&](const std::string& later) { return nameOf(later) == name; });
            // An entry without '=' is a removal and is not passed on. For example, "A=1", "A",
            // "A=2" leaves A=2, while "A=1", "A" leaves no A at all.
            if (!overridden && change->find('=') != std::string::npos) {
                m_entries.push_back(*change);
            }
        }
        // The pointers are taken only when m_entries is complete, since a growing vector moves its
        // strings and would leave earlier pointers dangling. For the same reason the object must
        // live, unmoved, until the spawn call has returned.
        for (std::string& entry : m_entries) {
            m_block.push_back(entry.data());
        }
        m_block.push_back(nullptr);
    }
    // A built block holds at least its closing null, so an empty m_block can only mean that none
    // was built. A child whose variables were all removed therefore still gets an empty
    // environment, not this one.
    char** block() { return m_block.empty() ? environ : m_block.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_block;
};

class ProcessObject final : public Signal {
public:
    ProcessObject(pid_t pid, UniqueFd pidfd) : pid(pid), pidfd(std::move(pidfd)) {}

    const pid_t pid;
    const UniqueFd pidfd; // closed with the object, after the child was reaped

    DWORD exitCode ZELK_GUARDED_BY(waitLock()) = STILL_ACTIVE;
    // The code asked for by TerminateProcess, kept until the watcher sees the child end; empty
    // when nobody asked.
    std::optional<DWORD> terminateCode ZELK_GUARDED_BY(waitLock());

    // Runs on the watcher's thread once the child has ended. A normal exit keeps its own status,
    // even if a termination was requested meanwhile. A death by signal takes the requested code if
    // there is one, otherwise 128 plus the signal number: SIGSEGV, 11, gives 139.
    void finished(const siginfo_t& info)
    {
        LockGuard guard(waitLock());
        if (info.si_code == CLD_EXITED) {
            exitCode = static_cast<DWORD>(info.si_status);
        } else if (terminateCode) {
            exitCode = *terminateCode;
        } else {
            exitCode = 128 + static_cast<DWORD>(info.si_status);
        }
        // Set under the same lock as the exit code, so a thread that finds the object signaled
        // also finds the final code.
        signaled = true;
        wakeWaiters();
    }
};

// Reaps every child: one thread polls the pidfds of the running children.
class ChildWatcher {
public:
    static ChildWatcher& instance()
    {
        static ChildWatcher* watcher = new ChildWatcher; // runs to the end of the process
        return *watcher;
    }

    // Creates the eventfd and the thread on first use. On failure the eventfd is dropped again, so
    // the next call starts over, and the child is not in the list: the caller has to end and reap
    // it.
    bool watch(Ref<ProcessObject> child)
    {
        platform::LockGuard guard(lock);
        if (!wake) {
            wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake) {
                return false;
            }
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                wake.reset();
                return false;
            }
        }
        children.push_back(std::move(child));
        uint64_t one = 1;
        // Wakes the thread out of poll, which otherwise knows only the children it copied before.
        // The result can be ignored: the write would block only on a counter near its maximum, and
        // then the descriptor is readable anyway.
        [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
        return true;
    }

private:
    void run()
    {
        std::vector<pollfd> polls;
        std::vector<Ref<ProcessObject>> watched;
        for (;;) {
            {
                platform::LockGuard guard(lock);
                // Polling works on a copy, so the lock is not held while the thread sleeps and
                // watch() can add children. The copied references also keep the pidfds open during
                // the poll.
                watched = children;
            }
            // Slot 0 is the wake descriptor, so the child at index i is found at polls[i + 1].
            polls.assign(1, pollfd{wake.get(), POLLIN, 0});
            for (auto& child : watched) {
                polls.push_back(pollfd{child->pidfd.get(), POLLIN, 0});
            }
            if (::poll(polls.data(), polls.size(), -1) < 0) {
                continue; // EINTR
            }
            if (polls[0].revents) {
                uint64_t value;
                // The read sets the counter back to zero; without it poll would return at once
                // every time. Several additions may share one wake-up, because the next round
                // copies the whole list.
                [[maybe_unused]] ssize_t n = ::read(wake.get(), &value, sizeof value);
            }
            for (size_t i = 0; i < watched.size(); ++i) {
                if (!polls[i + 1].revents) {
                    continue;
                }
                siginfo_t info{};
                // A readable pidfd means that the child has ended, so this call collects its
                // status without a wait.
                if (::waitid(P_PIDFD, static_cast<id_t>(watched[i]->pidfd.get()), &info, WEXITED) != 0) {
                    info.si_code = CLD_EXITED;
                    info.si_status = 255; // reaped by someone else: the code is lost
                }
                watched[i]->finished(info);
                platform::LockGuard guard(lock);
                // Removed by identity, not by index, as watch() may have added to the list since
                // it was copied.
                std::erase_if(children, [&](const Ref<ProcessObject>& c) { return c.get() == watched[i].get(); });
            }
            // Drops the last references the watcher has to finished children here, outside the
            // lock, rather than when the copy is replaced under it.
            watched.clear();
        }
    }

    platform::Lock lock{"the watched children's lock"};
    UniqueFd wake; // set before the watching thread starts, never changed after
    std::vector<Ref<ProcessObject>> children;
};

// Maps the errno of a failed spawn or pidfd call to a Windows error; anything not listed becomes
// ERROR_GEN_FAILURE.
DWORD spawnError(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case E2BIG: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

// Both CreateProcess forms, once their texts are UTF-16.
BOOL createProcess(const std::u16string* applicationName, const std::u16string* commandLine, BOOL inheritHandles,
                   LPVOID environment, const std::u16string* currentDirectory, DWORD startFlags,
                   const HANDLE* standardHandles, LPPROCESS_INFORMATION information)
{
    // An environment block from the caller is refused rather than ignored, so a child never runs
    // with other variables than the caller meant.
    if (environment) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!applicationName && !commandLine) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    SpawnRequest request;
    std::vector<std::u16string> arguments;
    if (commandLine) {
        arguments = splitCommandLine(*commandLine);
    }
    std::u16string program;
    if (applicationName) {
        program = *applicationName;
        // With an application name alone, that name also becomes the first argument. When both are
        // given, the application name chooses the file and the command line supplies the
        // arguments, its first word included.
        if (arguments.empty()) {
            arguments.push_back(program);
        }
    } else if (!arguments.empty()) {
        program = arguments.front();
    }
    if (program.empty()) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    // A colon counts as part of a path too, so a name with a drive such as "C:tool" is converted
    // and not looked up in PATH.
    if (program.find_first_of(u"\\/:") == std::u16string::npos) {
        // A bare name: looked up in PATH.
        std::optional<std::string> bare = toUtf8Strict(program);
        if (!bare) {
            return fail(ERROR_INVALID_NAME);
        }
        request.program = *bare;
    } else {
        NativePath native = toNative(program);
        if (!native) {
            return fail(native.error);
        }
        request.program = native.path;
    }
    for (const auto& argument : arguments) {
        request.arguments.push_back(toUtf8(argument));
    }
    if (currentDirectory && !currentDirectory->empty()) {
        NativePath folder = toNative(*currentDirectory);
        if (!folder) {
            return fail(ERROR_DIRECTORY);
        }
        struct stat st {};
        // Checked before the spawn because a failed change of folder in the child would come back
        // as a plain errno: ENOENT would then read as a program that was not found.
        if (::stat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return fail(ERROR_DIRECTORY);
        }
        request.workingFolder = folder.path;
    }
    if (startFlags & STARTF_USESTDHANDLES) {
        for (int i = 0; i < 3; ++i) {
            // A stream without a usable handle is skipped and leaves its slot in the request as it
            // was; it does not fail the call.
            if (standardHandles[i] == nullptr || standardHandles[i] == INVALID_HANDLE_VALUE) {
                continue;
            }
            Ref<KernelObject> object = objectOf(standardHandles[i]);
            if (!object || object->descriptor() < 0) {
                return fail(ERROR_INVALID_HANDLE);
            }
            // The reference ends here, but the handle stays open for the caller across the spawn.
            request.standardDescriptors[i] = object->descriptor();
        }
    }
    request.inheritDescriptors = inheritHandles != FALSE;

    DWORD pid = 0;
    UniqueHandle process(spawnProcess(request, &pid));
    if (!process) {
        return FALSE;
    }
    HANDLE thread = nullptr;
    // The caller expects a thread handle that it closes separately, so it gets a second handle to
    // the process object. Waiting on it waits for the process.
    DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    UniqueHandle threadHandle(thread);
    // Ownership of both handles passes to the caller. Without an information structure they are
    // closed on return, and the child runs on under the watcher. The process id stands in for the
    // thread id, as on Linux a process's first thread has the same number.
    if (information) {
        *information = PROCESS_INFORMATION{process.release(), threadHandle.release(), pid, pid};
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

// Splits by two sets of rules: in the program's name a backslash is an ordinary character, so
// "C:\dir\" in quotes ends at its second quote, while in the later arguments backslashes before a
// quote can escape it. Blank text gives no arguments; a quote left open runs to the end of the
// line.
std::vector<std::u16string> splitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> arguments;
    size_t i = 0;
    auto blank = [&](size_t at) { return line[at] == u' ' || line[at] == u'\t'; };
    while (i < line.size() && blank(i)) {
        ++i;
    }
    if (i >= line.size()) {
        return arguments;
    }
    // The program: quotes group, nothing escapes.
    {
        std::u16string program;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            if (line[i] == u'"') {
                quoted = !quoted;
            } else if (!quoted && blank(i)) {
                break;
            } else {
                program.push_back(line[i]);
            }
        }
        arguments.push_back(std::move(program));
    }
    for (;;) {
        while (i < line.size() && blank(i)) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::u16string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            if (line[i] == u'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes count as escapes only in front of a quote. Two and a quote give one
                // backslash, and the quote, left in place, switches quoting in the next round;
                // three and a quote give one backslash and a literal quote. Elsewhere they are all
                // kept.
                if (i < line.size() && line[i] == u'"') {
                    argument.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        argument.push_back(u'"');
                        ++i;
                    }
                } else {
                    argument.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b"
                // gives a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.push_back(line[i++]);
            }
        }
        // Added even when empty, so "" on the command line arrives as an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Returns a handle that the caller owns, or null with the last error set. A child that was started
// but cannot be watched is killed and reaped before the return, so a failure leaves neither a
// running process nor a zombie.
HANDLE spawnProcess(const SpawnRequest& request, DWORD* processId)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    sigset_t signals;
    sigemptyset(&signals);
    // A signal mask survives exec, so the child starts with an empty one; otherwise it would
    // inherit the stop signals that SetConsoleCtrlHandler blocks in this process.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child. The set was empty until here and now holds this one signal.
    posix_spawnattr_setsigdefault(&attributes, &signals);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.newSession) {
        spawnFlags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attributes, spawnFlags);

    if (!request.workingFolder.empty()) {
        // These actions run in the child before the program is executed, so a relative program
        // path with a slash is resolved from the new folder.
        posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
    }
    for (int i = 0; i < 3; ++i) {
        if (request.standardDescriptors[i] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, request.standardDescriptors[i], i);
        }
    }
    int next = 3;
    for (const int passed : request.passedDescriptors) {
        posix_spawn_file_actions_adddup2(&actions, passed, next++);
    }
    if (!request.inheritDescriptors) {
        // Closes everything above the slots in use: with two passed descriptors next is 5, so 3
        // and 4 stay and the rest from 5 up are closed.
        posix_spawn_file_actions_addclosefrom_np(&actions, next);
    }

    std::vector<char*> argv;
    for (const auto& argument : request.arguments) {
        // The pointers lead into the request's own strings, which must stay unchanged until the
        // spawn returns.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    if (argv.empty()) {
        argv.push_back(const_cast<char*>(request.program.c_str()));
    }
    argv.push_back(nullptr);

    ChildEnvironment environment(request.environment);
    pid_t pid = 0;
    // Only a name without a slash is searched for in PATH; any other is taken as the path of the
    // file.
    bool search = request.program.find('/') == std::string::npos;
    int error =
        search ? ::posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environment.block())
               : ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environment.block());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        SetLastError(spawnError(error));
        return nullptr;
    }

    UniqueFd pidfd(pidfdOpen(pid));
    if (!pidfd) {
        // The error is taken from errno first, as the kill and the wait below may overwrite it.
        DWORD code = spawnError(errno);
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
        SetLastError(code);
        return nullptr;
    }
    auto object = make<ProcessObject>(pid, std::move(pidfd));
    // From here the watcher holds its own reference, so the child is reaped even if the caller
    // closes the handle at once.
    if (!ChildWatcher::instance().watch(object)) {
        pidfdKill(object->pidfd.get());
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(object->pidfd.get()), &info, WEXITED);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (processId) {
        *processId = static_cast<DWORD>(pid);
    }
    return newHandle(object);
}

} // namespace platform

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation)
{
    using platform::fromAnsi;
    // Optional texts keep a null pointer apart from an empty string: null means not given, while
    // an empty application name is an error in createProcess.
    std::optional<std::u16string> application, line, folder;
    if (applicationName) {
        application = fromAnsi(applicationName);
    }
    if (commandLine) {
        line = fromAnsi(commandLine);
    }
    if (currentDirectory) {
        folder = fromAnsi(currentDirectory);
    }
    HANDLE standard[3] = {};
    DWORD flags = 0;
    if (startupInfo) {
        // Without startup information the flags stay 0, so the null handles in the array are not
        // looked at.
        flags = startupInfo->dwFlags;
        standard[0] = startupInfo->hStdInput;
        standard[1] = startupInfo->hStdOutput;
        standard[2] = startupInfo->hStdError;
    }
    return platform::createProcess(application ? &*application : nullptr, line ? &*line : nullptr, inheritHandles,
                                   environment, folder ? &*folder : nullptr, flags, standard, processInformation);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation)
{
    std::optional<std::u16string> application, line, folder;
    if (applicationName) {
        application = applicationName;
    }
    if (commandLine) {
        // The command line is copied, so the caller's buffer is not written to.
        line = commandLine;
    }
    if (currentDirectory) {
        folder = currentDirectory;
    }
    HANDLE standard[3] = {};
    DWORD flags = 0;
    if (startupInfo) {
        flags = startupInfo->dwFlags;
        standard[0] = startupInfo->hStdInput;
        standard[1] = startupInfo->hStdOutput;
        standard[2] = startupInfo->hStdError;
    }
    return platform::createProcess(application ? &*application : nullptr, line ? &*line : nullptr, inheritHandles,
                                   environment, folder ? &*folder : nullptr, flags, standard, processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    auto object = platform::fromHandle<platform::ProcessObject>(process);
    if (!object) {
        return FALSE;
    }
    if (!exitCode) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    // Until the watcher has stored the result this yields STILL_ACTIVE. A child that exits with
    // that same number looks as if it were running; waiting on the handle tells the two apart.
    platform::LockGuard guard(platform::waitLock());
    *exitCode = object->exitCode;
    return TRUE;
}

// Only asks for the end: success means that the kill was sent or the process was already gone, and
// the handle is signaled later, when the watcher has reaped the child.
BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    auto object = platform::fromHandle<platform::ProcessObject>(process);
    if (!object) {
        return FALSE;
    }
    {
        platform::LockGuard guard(platform::waitLock());
        if (object->ready()) {
            return platform::fail(ERROR_ACCESS_DENIED);
        }
        // Stored before the kill, so that the watcher finds it however soon the child dies; stored
        // afterwards, the exit code could come out as 137, from 128 plus SIGKILL's 9.
        object->terminateCode = exitCode;
    }
    // The child is not reaped before the watcher sees it end, so the pidfd still names it.
    if (platform::pidfdKill(object->pidfd.get()) != 0 && errno != ESRCH) {
        return platform::fail(ERROR_ACCESS_DENIED);
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE process)
{
    auto object = platform::fromHandle<platform::ProcessObject>(process);
    // The id stays readable after the child has ended, when the system may already have given the
    // number to another process.
    return object ? static_cast<DWORD>(object->pid) : 0;
}
