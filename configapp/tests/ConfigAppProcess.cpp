/*
 * Spawns the program with both output streams on pipes and gathers what it writes into two
 * strings. Data moves only when a waiting method or finish() calls readSome(), which polls the two
 * pipes together, so text on one stream is stored even while the test waits for the other. The
 * constructor reports no failure: m_pid stays -1, after which running() is false, signal() does
 * nothing and finish() returns -1. Once finish() has reaped the child, m_reaped keeps its pid from
 * being signalled or waited for again.
 */
#include "ConfigAppProcess.h"

#include "testing/Child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ConfigAppTest {

const std::string configAppProgram = ZELK_CONFIGAPP_PROGRAM;

ConfigAppProcess::ConfigAppProcess(const std::string& root, const std::vector<std::string>& arguments)
{
    int outEnds[2];
    int errEnds[2];
    // Close-on-exec keeps the raw pipe ends out of the child; the dup2 copies made below as 1 and
    // 2 lack the flag and survive.
    if (::pipe2(outEnds, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(errEnds, O_CLOEXEC) != 0) {
        ::close(outEnds[0]);
        ::close(outEnds[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errEnds[1], 2);
    std::vector<std::string> words{configAppProgram};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv and envp point into the strings of `words` and `environment`, so each vector is
    // complete before a pointer is taken.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment{"ZELK_ROOT=" + root};
    for (char** e = environ; *e; ++e) {
        // The test process's own ZELK_ROOT is left out, so the child sees just the one for `root`.
        if (std::string_view(*e).rfind("ZELK_ROOT=", 0) != 0) {
            environment.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, configAppProgram.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        m_pid = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outEnds[1]);
    ::close(errEnds[1]);
    // With the parent's write ends closed, a read can report the end once the child's side is
    // gone.
    m_out = outEnds[0];
    m_err = errEnds[0];
}

ConfigAppProcess::~ConfigAppProcess()
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const int descriptor : {m_out, m_err}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

bool ConfigAppProcess::readSome(int limitMs)
{
    if (m_out < 0 && m_err < 0) {
        return false;
    }
    pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    // A timeout or an interrupted poll counts as "still open"; waitFor() checks its own deadline.
    if (::poll(p, 2, limitMs) <= 0) {
        return true;
    }
    int* descriptors[2] = {&m_out, &m_err};
    std::string* texts[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // poll skips a negative descriptor and leaves its revents 0. A hang-up sets revents too,
        // and the read then returns 0 and closes the stream.
        if (*descriptors[i] < 0 || p[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(*descriptors[i], buffer, sizeof buffer);
        if (n <= 0) {
            ::close(*descriptors[i]);
            *descriptors[i] = -1;
        } else {
            texts[i]->append(buffer, static_cast<size_t>(n));
        }
    }
    return m_out >= 0 || m_err >= 0;
}

bool ConfigAppProcess::waitFor(const std::string& text, const std::string& stream, int limitMs, size_t from)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (stream.find(text, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
            // The last readSome() may have stored the text just before both streams ended, hence
            // one more search.
            return stream.find(text, from) != std::string::npos;
        }
    }
    return true;
}

bool ConfigAppProcess::waitForError(const std::string& text, int limitMs)
{
    return waitFor(text, err, limitMs, 0);
}

bool ConfigAppProcess::waitForOutput(const std::string& text, int limitMs, size_t from)
{
    return waitFor(text, out, limitMs, from);
}

bool ConfigAppProcess::running() const
{
    if (m_pid <= 0 || m_reaped) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves an ended child for finish() to reap; with WNOHANG, si_pid stays 0 while it
    // runs.
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void ConfigAppProcess::signal(int number) const
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, number);
    }
}

int ConfigAppProcess::finish(int limitMs)
{
    if (m_pid <= 0 || m_reaped) {
        return -1;
    }
    const int code = ZelkTest::reapChild(m_pid, limitMs);
    m_reaped = true;
    // What both streams still hold, until they end or have nothing more.
    for (;;) {
        const size_t had = out.size() + err.size();
        if (!readSome(0) || out.size() + err.size() == had) {
            break;
        }
    }
    return code;
}

} // namespace ConfigAppTest
