/*
 * Starts a program with both output streams on pipes and collects what it writes until it ends.
 * The constructor sets up pipes, environment and arguments and spawns the program; from then on,
 * output is taken in by readSome, which waitFor and finish call in loops against a deadline.
 * Descriptors and process id are -1 once closed or reaped, and the other methods test for that
 * before using them. Nothing is read between calls, so a program that fills a pipe waits until the
 * test reads again.
 */
#include "ProgramRun.h"

#include "win32/process/System.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace EmmcFlashTest {

namespace {

// Fills a pipe through its write end until a write would wait; answers the bytes written.
size_t fill(int writeEnd)
{
    // O_NONBLOCK belongs to the open pipe end, which the program will share through dup2, so the
    // old flags are kept to be put back.
    const int flags = ::fcntl(writeEnd, F_GETFL);
    ::fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    size_t written = 0;
    for (;;) {
        const ssize_t n = ::write(writeEnd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        written += size_t(n);
    }
    ::fcntl(writeEnd, F_SETFL, flags); // the program writes and waits as on any pipe
    return written;
}

} // namespace

std::string machineName()
{
    // The constant does not count the terminating null, hence one more.
    WCHAR machine[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(machine, &size);
    return platform::toUtf8(machine);
}

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, const std::string& root, const std::string& folder,
                       bool heldStreams, bool narrowOut)
    : ProgramRun(ZELK_EMMCFLASH_PROGRAM, arguments, root, folder, heldStreams, narrowOut)
{}

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& root,
                       const std::string& folder, bool heldStreams, bool narrowOut)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec leaves the program only its dup2 copies, 1 and 2. If it inherited the read
    // ends too, closeOutput could not make its writes fail.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return;
    }
    // Narrowing comes before the filling, which has to measure the pipe at its final size.
    if (narrowOut) {
        ::fcntl(outPipe[0], F_SETPIPE_SZ, 4096);
    }
    if (heldStreams) {
        m_filled[0] = fill(outPipe[1]);
        m_filled[1] = fill(errPipe[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // An inherited ZELK_ROOT is dropped so that the one added below is the only entry.
        if (!std::string(*entry).starts_with("ZELK_ROOT=")) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("ZELK_ROOT=" + root);
    // Pointers are taken only when the strings are complete, since a growing vector could move
    // them.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : args) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The program starts with the signals unblocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // On failure m_pid stays -1, the streams end once any filler is read, and finish answers -1.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) {
        m_pid = m_startedPid = pid;
    }
    posix_spawnattr_destroy(&attributes);
    // The write ends are closed here too, because a read reports the end only when no process
    // holds one.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    m_out = outPipe[0];
    m_err = errPipe[0];
}

ProgramRun::~ProgramRun()
{
    // After finish has reaped the program m_pid is -1, so a reused process id is not killed.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) {
        ::close(m_out);
    }
    if (m_err >= 0) {
        ::close(m_err);
    }
}

bool ProgramRun::readSome(int limitMs)
{
    // poll skips a negative descriptor and leaves its revents 0, so a closed stream needs no
    // special case.
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) {
        return false;
    }
    const int n = ::poll(fds, 2, limitMs);
    if (n <= 0) {
        // A passed limit or an interrupted poll is no end of the streams; the callers check their
        // own deadline.
        return n == 0 || errno == EINTR;
    }
    for (int i = 0; i < 2; ++i) {
        // A hang-up without data also sets revents; the read then returns 0 and the stream is
        // closed.
        if (fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            // Filler comes out first: with 100 bytes of it left and 150 read, the last 50 are
            // appended.
            const size_t skipped = std::min(m_filled[i], size_t(got));
            m_filled[i] -= skipped;
            (i == 0 ? out : err).append(buffer + skipped, size_t(got) - skipped);
        } else if (got == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (i == 0 ? m_out : m_err) = -1;
        }
    }
    return true;
}

bool ProgramRun::waitFor(const std::string& stream, const std::string& text, int limitMs)
{
    // The deadline is fixed once, so many small reads cannot stretch the limit. Both streams are
    // read meanwhile, so the program does not get stuck on the one not waited for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (stream.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(int(left.count()))) {
            return stream.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ProgramRun::waitForOutput(const std::string& text, int limitMs)
{
    return waitFor(out, text, limitMs);
}

bool ProgramRun::waitForError(const std::string& text, int limitMs)
{
    return waitFor(err, text, limitMs);
}

void ProgramRun::narrowOutput()
{
    // Linux refuses to shrink a pipe below what it already holds; narrowOut sets the size before
    // the program starts.
    if (m_out >= 0) {
        ::fcntl(m_out, F_SETPIPE_SZ, 4096);
    }
}

void ProgramRun::narrowError()
{
    if (m_err >= 0) {
        ::fcntl(m_err, F_SETPIPE_SZ, 4096);
    }
}

void ProgramRun::closeOutput()
{
    if (m_out >= 0) {
        ::close(std::exchange(m_out, -1));
    }
}

void ProgramRun::closeError()
{
    if (m_err >= 0) {
        ::close(std::exchange(m_err, -1));
    }
}

void ProgramRun::signal(int number)
{
    // kill with -1 would signal every process the user may reach.
    if (m_pid > 0) {
        ::kill(m_pid, number);
    }
}

int ProgramRun::finish(int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (m_out >= 0 || m_err >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // m_pid stays set here, which leaves the killing and reaping to the destructor.
        if (left.count() <= 0) {
            return -1;
        }
        readSome(int(left.count()));
    }
    if (m_pid <= 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // SIGKILL, signal 9, gives 137, as a shell reports it.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace EmmcFlashTest
