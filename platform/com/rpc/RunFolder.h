// The rendezvous of local servers between processes: the folder run/com under the state root.
//
// A process that offers classes listens on one Unix socket there, named by its process id
// ("<pid>.s"), and publishes an entry per class it offers: a symbolic link "{clsid}.<pid>" whose
// target is that socket's name. Entries of one class from several processes live side by side,
// so no process overwrites another's. A process killed without clean-up leaves its socket and
// entries behind; a connection to such a socket is refused, by which the entries are known to
// be stale and removed. Starting a server is serialised by a lock file "<appid>.lock" (flock,
// released by the kernel when its holder dies).
//
// The folder is private to its user (mode 0700), and both ends of a connection check that the
// other end runs as this process's user (SO_PEERCRED).
#pragma once

#include "com/Guid.h"
#include "com/HResult.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <vector>

namespace Com::Rpc::RunFolder {

// The folder, created (mode 0700) when missing and made 0700 when it is not; empty when it
// cannot be made or belongs to another user, with the reason in words in `why` when given.
std::string path(std::string* why = nullptr);
// The failure of an empty path(): E_ACCESSDENIED with "The folder of local servers <why>".
HRESULT pathFailure(const std::string& why);

// The socket of a process in the folder, and an entry's name.
std::string socketName(pid_t process);
std::string entryName(REFCLSID clsid, pid_t process);

// A class's entries in the folder: the process that made each.
struct Entry {
    std::string name;
    pid_t process;
};
std::vector<Entry> entriesOf(const std::string& folder, REFCLSID clsid);
// The processes whose sockets are in the folder.
std::vector<pid_t> listeners(const std::string& folder);

// The address of a socket `name` in `folder`: its path, or, when that is longer than a socket
// address holds (108 bytes with the terminating NUL), the path through a descriptor of the
// folder ("/proc/self/fd/<n>/<name>"), held open while the address lives, so that a state root
// of any length serves. Not valid (errno set) when the folder cannot be opened or /proc is absent.
class SocketAddress {
public:
    SocketAddress(const std::string& folder, const std::string& name);
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress();
    bool valid() const { return m_valid; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t size() const { return sizeof m_address; }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};

// A socket connected to a process's socket in the folder (blocking, close-on-exec), checked to
// run as this user. Waits at most `limit` for room in the listener's queue (a stopped or hung
// process accepts nothing). -1 with errno: ECONNREFUSED or ENOENT when no one listens there (its
// socket and entries are then stale), EAGAIN when the queue stayed full, EACCES when the peer is
// another user, ENAMETOOLONG when the path is too long and /proc cannot shorten it.
int connectTo(const std::string& folder, pid_t process, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Whether the peer of a connected Unix socket runs as this process's effective user.
bool peerIsThisUser(int descriptor);

// Removes what a process that no longer listens left in the folder: its socket and its entries.
void removeStale(const std::string& folder, pid_t process);

} // namespace Com::Rpc::RunFolder

namespace Com::Rpc {

// Answers `hr` with error information whose description is `text` (UTF-8), so that a failure
// of activation says what went wrong (a path too long for a socket address, a folder that
// cannot be made private, a program that cannot start).
HRESULT failWithText(HRESULT hr, const std::string& text);

} // namespace Com::Rpc
