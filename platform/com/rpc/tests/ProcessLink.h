// A Unix socket that links the test program to a child of it, until activation connects
// processes: the parent listens at a path under its test folder, the child connects to it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace RpcTest {

inline sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << "socket path too long: " << path;
    } else {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    }
    return address;
}

// A connected socket to the listener at `path`, or -1.
inline int connectTo(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return descriptor;
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return -1;
}

class Listener {
public:
    explicit Listener(const std::string& path) : m_descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = socketAddress(path);
        EXPECT_EQ(::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(m_descriptor, 8), 0);
    }
    ~Listener() { ::close(m_descriptor); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The next connection, within a generous limit; -1 when none came.
    int accept()
    {
        pollfd ready{m_descriptor, POLLIN, 0};
        if (::poll(&ready, 1, 30000) != 1) {
            return -1;
        }
        return ::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_descriptor;
};

} // namespace RpcTest
