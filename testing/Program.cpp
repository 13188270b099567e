/*
 * Runs other programs and gathers their exit status and both output streams, if asked in a mount
 * namespace with a read-only folder and hidden files. The constructor prepares every string before
 * the fork, and the child then makes plain system calls up to execve. In the parent, readSome
 * moves what has arrived into out and err, and the waits and finish are built on it, so waiting
 * for one stream drains the other too. finish reaps the process once and keeps the status for
 * later calls; m_reaped guards every use of the pid after that.
 */
#include "testing/Program.h"

#include "win32/process/ProcessLaunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ZelkTest {
namespace {

// The exit status and first words of a child that could not make its read-only folder.
constexpr int readOnlyRefusedStatus = 97;
constexpr char readOnlyRefusedText[] = "ZelkTest: no read-only mount here\n";

// Copies the inherited variables that the start does not mention, then adds its own; a change
// without a value thus removes the variable. With A=1 and B=2 inherited, setting A to 3 and B to
// no value leaves just A=3.
std::vector<std::string> environmentOf(const ProgramStart& start)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : start.environment) {
            replaced = replaced || change.first == name;
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : start.environment) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive them unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What a child writes to make itself a user namespace in which it keeps its own user and group
// ids, made before the fork (formatting is not safe after it).
struct UserMapping {
    // The kernel's form is first id inside, first id outside, count: user 1000 gives "1000 1000
    // 1".
    std::string uid = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
    std::string gid = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
};

bool writeWhole(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A single write, because the kernel accepts an id map just once and not in pieces; a short
    // write is a failure.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// The mount namespace of the child (after the fork): its mounts private, the read-only folder
// and the hidden files in place. A test that is no superuser gets the right to mount from a user
// namespace of its own, where it keeps its ids.
bool makeMounts(const ProgramStart& start, const UserMapping& mapping, const char* emptyFile)
{
    const bool user = ::geteuid() != 0;
    // With both flags the kernel makes the user namespace first, and that grants the right to make
    // the mount namespace. CLONE_NEWUSER needs a process with one thread, which a forked child is.
    if (::unshare(CLONE_NEWNS | (user ? CLONE_NEWUSER : 0)) != 0) {
        return false;
    }
    // The order matters: without privilege, gid_map can be written only after setgroups has been
    // denied.
    if (user && (!writeWhole("/proc/self/setgroups", "deny") || !writeWhole("/proc/self/uid_map", mapping.uid) ||
                 !writeWhole("/proc/self/gid_map", mapping.gid))) {
        return false;
    }
    // Where "/" is a shared mount, the mounts below would otherwise spread back to the parent's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    if (!start.readOnlyFolder.empty()) {
        const char* folder = start.readOnlyFolder.c_str();
        if (::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return false;
        }
    }
    // After the folder, because its bind is not recursive: a file hidden earlier inside it would
    // show its real content again through the new mount.
    for (const std::string& hidden : start.hiddenFiles) {
        if (::mount(emptyFile, hidden.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

// In the forked child, before exec: only calls that are safe after a fork of a threaded process.
[[noreturn]] void becomeProgram(const ProgramStart& start, char* const* argv, char* const* envp, int out, int err,
                                const UserMapping& mapping, const char* emptyFile)
{
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // The copies dup2 makes are not close-on-exec, so they survive execve while the pipe's
    // original ends close there.
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) {
        ::dup2(input, STDIN_FILENO);
    }
    if ((!start.readOnlyFolder.empty() || !start.hiddenFiles.empty()) && !makeMounts(start, mapping, emptyFile)) {
        const ssize_t written = ::write(STDERR_FILENO, readOnlyRefusedText, sizeof readOnlyRefusedText - 1);
        (void)written;
        ::_exit(readOnlyRefusedStatus);
    }
    // Done after the mounts, since a folder entered earlier would still lead to the writable mount
    // beneath. Status 126 stands for this failure and 127 for a failed execve.
    if (!start.workingFolder.empty() && ::chdir(start.workingFolder.c_str()) != 0) {
        ::_exit(126);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

} // namespace

Program::Program(const ProgramStart& start)
{
    // A copy, as execve takes pointers to writable characters. No PATH search takes place, so the
    // first word must be a path.
    std::vector<std::string> words = start.arguments;
    std::vector<std::string> environment = environmentOf(start);
    const std::vector<char*> argv = pointersTo(words);
    const std::vector<char*> envp = pointersTo(environment);
    // What covers a hidden file: an empty file of the test's own, there while the program starts.
    std::string emptyFile;
    if (!start.hiddenFiles.empty()) {
        // mkstemp writes the final name over the X's, so the string is changed in place.
        std::string name = (std::filesystem::temp_directory_path() / "zelk-empty-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            ADD_FAILURE() << "cannot make the empty file that hides others: " << std::strerror(errno);
            return;
        }
        ::close(fd);
        emptyFile = name;
    }
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // The test for no words comes first, so an empty start makes no pipes and never reaches the
    // fork.
    if (words.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot start a program: no arguments, or no pipes";
        if (!emptyFile.empty()) {
            ::unlink(emptyFile.c_str());
        }
        return;
    }
    const UserMapping mapping;
    const pid_t pid = ::fork();
    // becomeProgram does not return, so everything below runs in the parent alone.
    if (pid == 0) {
        becomeProgram(start, argv.data(), envp.data(), outPipe[1], errPipe[1], mapping, emptyFile.c_str());
    }
    if (!emptyFile.empty()) {
        m_emptyFile = emptyFile;
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now, so end of file arrives once the program, and
    // whatever inherited its streams, has closed them.
    m_out = outPipe[0];
    m_err = errPipe[0];
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork for " << words.front();
        return;
    }
    m_pid = pid;
    // Lets finish wait with a time limit, which waitpid does not offer.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

Program::~Program()
{
    // Until it is reaped the pid cannot pass to another process, so the kill reaches this child,
    // and waitpid leaves no zombie.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const int descriptor : {m_pidfd, m_out, m_err}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    if (!m_emptyFile.empty()) {
        ::unlink(m_emptyFile.c_str());
    }
}

// Answers false only when both streams are closed. A time-out answers true as well, so a caller
// that loops needs a deadline of its own.
bool Program::readSome(int limitMs)
{
    // poll skips a negative descriptor and gives it no events, so a closed stream may stay in the
    // array.
    pollfd streams[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) {
        return false;
    }
    if (::poll(streams, 2, limitMs) <= 0) {
        return true;
    }
    int* descriptors[2] = {&m_out, &m_err};
    std::string* texts[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        if (*descriptors[i] < 0 || streams[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(*descriptors[i], buffer, sizeof buffer);
        // End of file and a read error both close the stream and mark it with -1.
        if (n > 0) {
            texts[i]->append(buffer, static_cast<size_t>(n));
        } else {
            ::close(*descriptors[i]);
            *descriptors[i] = -1;
        }
    }
    return true;
}

// `stream` must be this object's out or err, since readSome grows those while the loop looks on.
// The whole text is searched each time, so a match may span two reads and earlier output counts;
// nothing is consumed.
bool Program::waitFor(const std::string& stream, const std::string& text, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (stream.find(text) == std::string::npos) {
        // Each round gets what is left of the limit: 300 ms into a limit of 1000, the next poll
        // may take 700.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !readSome(static_cast<int>(left))) {
            break;
        }
    }
    return stream.find(text) != std::string::npos;
}

bool Program::waitForError(const std::string& text, int limitMs)
{
    return waitFor(err, text, limitMs);
}

bool Program::waitForOutput(const std::string& text, int limitMs)
{
    return waitFor(out, text, limitMs);
}

void Program::signal(int number) const
{
    // After reaping, the number may belong to a different process.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, number);
    }
}

int Program::finish(int limitMs)
{
    if (m_pid <= 0) {
        return -1;
    }
    if (m_reaped) {
        return m_status;
    }
    pollfd end{m_pidfd, POLLIN, 0};
    if (m_pidfd < 0 || ::poll(&end, 1, limitMs) != 1) {
        // The failure is recorded here and the kill lets waitpid return; the status is then
        // usually 128 + 9 = 137.
        ADD_FAILURE() << "the program did not end within " << limitMs << " ms; err: " << err;
        ::kill(m_pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
    while (readSome(1000)) { // what it wrote last (a program it started may hold a stream: 1 s)
        pollfd streams[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        // With nothing ready at this moment the loop stops, so an idle stream that another process
        // keeps open does not hold it.
        if (::poll(streams, 2, 0) == 0) {
            break;
        }
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    // Status and text must both match, because a program may use 97 as an exit status of its own.
    m_readOnlyRefused = m_status == readOnlyRefusedStatus && err.rfind(readOnlyRefusedText, 0) == 0;
    return m_status;
}

ProgramResult runToEnd(const ProgramStart& start)
{
    Program program(start);
    ProgramResult result;
    result.status = program.finish();
    result.out = program.out;
    result.err = program.err;
    // Meaningful only after finish, which works it out.
    result.readOnlyRefused = program.readOnlyRefused();
    return result;
}

void expectUsageAnswer(const ProgramResult& run, const UsageCase& expected, const std::string& usage)
{
    EXPECT_EQ(run.status, expected.status);
    // On status 0 the usage belongs on out and err must be empty; on other statuses it is the
    // reverse.
    const std::string& withUsage = expected.status == 0 ? run.out : run.err;
    // Compares the beginning only: with 10 characters said and a usage of 50, the first 60 count
    // and more may follow.
    EXPECT_EQ(withUsage.substr(0, expected.said.size() + usage.size()), expected.said + usage) << withUsage;
    EXPECT_EQ(expected.status == 0 ? run.err : run.out, "");
}

ProgramOutput runCapturing(const std::string& root, const std::string& program,
                           const std::vector<std::string>& arguments)
{
    ProgramStart start;
    start.arguments.push_back(program);
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment.emplace_back("ZELK_ROOT", root);
    const ProgramResult run = runToEnd(start);
    // A negative status, from a program that never started, becomes ~0u, the value finishProgram
    // gives for one that did not end.
    return {run.status < 0 ? ~0u : static_cast<DWORD>(run.status), run.out, run.err};
}

// Takes over the handle and closes it on both paths, so the caller must not use it again.
DWORD finishProgram(HANDLE process, const std::string& program)
{
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(process, 30000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &exitCode);
    } else {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 30000);
        // The exit code stays ~0u here: the status forced by TerminateProcess is not read back.
        ADD_FAILURE() << program << " did not end";
    }
    CloseHandle(process);
    return exitCode;
}

} // namespace ZelkTest
