// A child of the benchmark program, started again with a switch and reached over a connection of
// its own (a socket pair whose other end the child gets as its argument). The child ends when the
// connection closes; a child that does not end within 10 s is killed.
#pragma once

#include "com/rpc/Connection.h"
#include "win32/process/ProcessLaunch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

class ChildConnection {
public:
    // Starts "<program> <role> <descriptor>"; `root` is what this end offers to the child.
    ChildConnection(const char* program, const char* role, IUnknown* root = nullptr)
    {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
            return;
        }
        ::fcntl(sockets[0], F_SETFD, FD_CLOEXEC); // the child's end alone passes
        platform::SpawnRequest request;
        request.program = "/proc/self/exe";
        request.arguments = {program, role, std::to_string(sockets[1])};
        request.inheritDescriptors = true;
        m_process = platform::spawnProcess(request, nullptr);
        ::close(sockets[1]);
        if (m_process == nullptr) {
            ::close(sockets[0]);
            return;
        }
        Com::Rpc::ConnectionOptions options;
        options.root = root;
        connection = Com::Rpc::Connection::open(sockets[0], options);
    }
    ~ChildConnection()
    {
        if (connection) {
            connection->close(); // the child ends with its connection
        }
        if (m_process) {
            if (WaitForSingleObject(m_process, 10000) != WAIT_OBJECT_0) {
                TerminateProcess(m_process, 1);
            }
            CloseHandle(m_process);
        }
    }
    ChildConnection(const ChildConnection&) = delete;
    ChildConnection& operator=(const ChildConnection&) = delete;

    // Null when the child or the connection could not be made.
    std::shared_ptr<Com::Rpc::Connection> connection;

private:
    HANDLE m_process = nullptr;
};
