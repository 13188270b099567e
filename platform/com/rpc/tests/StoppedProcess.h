// A child process stopped (SIGSTOP) for a scope, for the tests of peers that do not answer.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace RpcTest {

// Stops a child of this process for the object's life, once it has stopped; it goes on
// (SIGCONT) when the object goes.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t process) : m_process(process)
    {
        siginfo_t state{};
        stopped = ::kill(process, SIGSTOP) == 0 &&
                  ::waitid(P_PID, static_cast<id_t>(process), &state, WSTOPPED | WNOWAIT) == 0;
    }
    ~StoppedProcess() { ::kill(m_process, SIGCONT); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool stopped;

private:
    pid_t m_process;
};

} // namespace RpcTest
