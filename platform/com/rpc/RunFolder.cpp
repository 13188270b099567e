/*
 * Finds, names and cleans up the sockets and class entries through which processes of one user
 * reach each other's local servers. path() yields the folder that the other functions take, or an
 * empty string that callers turn into an HRESULT with pathFailure(). File names carry all the
 * state: socketName() and entryName() build them, and listeners() and entriesOf() parse them back
 * to process ids. connectTo() turns such an id into a connected socket, and removeStale() deletes
 * the names of a process that no longer listens.
 */
#include "com/rpc/RunFolder.h"

#include "com/ErrorInfo.h"
#include "com/Ref.h"
#include "win32/Unique.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Com::Rpc::RunFolder {

namespace {

constexpr const char* socketSuffix = ".s";

// Accepts only a positive number that fills the whole text: "4711" passes, while "47x", "-5", "0",
// an empty text and a value too large for int fail. `process` is written only on success.
bool parsePid(std::string_view text, pid_t& process)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return false;
    }
    process = value;
    return true;
}

// A folder that cannot be opened counts as empty. The names include "." and "..", and each view is
// good only during its visit, since the next readdir may overwrite it; a visitor that keeps a name
// must copy it.
template<class Visit>
void eachName(const std::string& folder, Visit visit)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        visit(std::string_view(entry->d_name));
    }
}

} // namespace

std::string path(std::string* why)
{
    const auto fail = [&](std::string text) {
        if (why != nullptr) {
            *why = std::move(text);
        }
        return std::string();
    };
    std::string folder;
    try {
        folder = platform::stateDir("run");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    folder += "/com";
    // An existing name is accepted here whatever it is; the checks below decide whether it can
    // serve.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(folder + " cannot be made (" + std::strerror(errno) + ")");
    }
    struct stat status {};
    // lstat, not stat: a symbolic link is seen as itself and refused below, instead of being
    // followed to a folder elsewhere.
    if (::lstat(folder.c_str(), &status) != 0) {
        return fail(folder + " cannot be read (" + std::strerror(errno) + ")");
    }
    if (!S_ISDIR(status.st_mode)) {
        return fail(folder + " is not a folder; move it aside");
    }
    // This comes before the chmod, which would succeed for root even on another user's folder.
    if (status.st_uid != ::geteuid()) {
        return fail(folder + " belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    }
    // The mask covers the set-id and sticky bits too, so 02700 is also reset to 0700, as is a mode
    // that the umask narrowed at mkdir.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail(folder + " cannot be made private to this user (" + std::strerror(errno) + ")");
    }
    return folder;
}

HRESULT pathFailure(const std::string& why)
{
    return failWithText(E_ACCESSDENIED, "The folder of local servers cannot be used: " + why);
}

std::string socketName(pid_t process)
{
    return std::to_string(process) + socketSuffix;
}

std::string entryName(REFCLSID clsid, pid_t process)
{
    return Com::guidToString8(clsid) + "." + std::to_string(process);
}

std::vector<Entry> entriesOf(const std::string& folder, REFCLSID clsid)
{
    // The dot belongs to the prefix, so what follows is the process id alone; a name with other
    // text there, such as "lock", fails in parsePid().
    const std::string prefix = Com::guidToString8(clsid) + ".";
    std::vector<Entry> entries;
    eachName(folder, [&](std::string_view name) {
        pid_t process = 0;
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
            parsePid(name.substr(prefix.size()), process)) {
            entries.push_back(Entry{std::string(name), process});
        }
    });
    return entries;
}

std::vector<pid_t> listeners(const std::string& folder)
{
    std::vector<pid_t> processes;
    const std::string_view suffix = socketSuffix;
    eachName(folder, [&](std::string_view name) {
        pid_t process = 0;
        // "4711.s" gives 4711; a bare ".s" is too short and is skipped.
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
            parsePid(name.substr(0, name.size() - suffix.size()), process)) {
            processes.push_back(process);
        }
    });
    return processes;
}

SocketAddress::SocketAddress(const std::string& folder, const std::string& name)
{
    m_address.sun_family = AF_UNIX;
    std::string path = folder + "/" + name;
    if (path.size() >= sizeof m_address.sun_path) {
        // The detour shortens the folder to a number: with descriptor 7, any folder and "4711.s"
        // become "/proc/self/fd/7/4711.s", 22 characters. O_PATH is enough, as the descriptor only
        // serves for path lookup.
        m_folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0) {
            return;
        }
        path = "/proc/self/fd/" + std::to_string(m_folder) + "/" + name;
        struct stat status {};
        // The stat finds out whether /proc is mounted, which would otherwise show only later as a
        // misleading ENOENT from connect.
        if (path.size() >= sizeof m_address.sun_path || ::stat("/proc/self/fd", &status) != 0) {
            errno = ENAMETOOLONG;
            return;
        }
    }
    // Copies the terminating NUL too; the size checks above left room for it.
    std::memcpy(m_address.sun_path, path.c_str(), path.size() + 1);
    m_valid = true;
}

SocketAddress::~SocketAddress()
{
    if (m_folder >= 0) {
        ::close(m_folder);
    }
}

bool peerIsThisUser(int descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
           credentials.uid == ::geteuid();
}

// The address object must outlive the connect, because its path may lead through the descriptor it
// holds. The caller owns the returned socket and closes it.
int connectTo(const std::string& folder, pid_t process, std::chrono::milliseconds limit)
{
    const SocketAddress address(folder, socketName(process));
    if (!address.valid()) {
        return -1;
    }
    platform::UniqueFd descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); // closed on failure
    if (!descriptor) {
        return -1;
    }
    // A connect waits for room in the listener's queue as long as a send may wait: bounded here,
    // and without limit again once connected.
    const int64_t milliseconds = std::max<int64_t>(limit.count(), 1); // 0 would mean no limit
    // 1500 ms becomes 1 s and 500000 µs; the microseconds stay below a million, as setsockopt
    // demands.
    timeval wait{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    int result = ::setsockopt(descriptor.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (result == 0) {
        do {
            result = ::connect(descriptor.get(), address.get(), address.size());
        } while (result != 0 && errno == EINTR);
    }
    wait = timeval{};
    if (result == 0) {
        result = ::setsockopt(descriptor.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    if (result != 0) {
        return -1; // errno is the failure's: closing keeps it
    }
    // Checked before the caller gets the socket, so nothing is sent to a process of another user.
    if (!peerIsThisUser(descriptor.get())) {
        errno = EACCES;
        return -1;
    }
    return descriptor.release();
}

// The caller must already know that the process does not listen, for nothing here checks it. Names
// that are already gone are no error.
void removeStale(const std::string& folder, pid_t process)
{
    std::string suffix(1, '.'); // not "." + text, which GCC 12 at -O3 warns about wrongly
    suffix += std::to_string(process);
    eachName(folder, [&](std::string_view name) {
        // The leading dot of the suffix keeps process 23 from matching an entry of process 123,
        // and the brace limits the match to class entries, of whatever class.
        if (name.size() > suffix.size() && name.front() == '{' && name.substr(name.size() - suffix.size()) == suffix) {
            ::unlink((folder + "/" + std::string(name)).c_str());
        }
    });
    ::unlink((folder + "/" + socketName(process)).c_str());
}

} // namespace Com::Rpc::RunFolder

namespace Com::Rpc {

// The error information is best effort: if it cannot be made, `hr` is returned all the same.
// SetErrorInfo stores it for the calling thread, so the caller must read it on this thread.
HRESULT failWithText(HRESULT hr, const std::string& text)
{
    Ref<ICreateErrorInfo> made;
    if (SUCCEEDED(CreateErrorInfo(&made))) {
        const std::u16string description = platform::fromUtf8(text);
        made->SetDescription(const_cast<LPOLESTR>(description.c_str()));
        Ref<IErrorInfo> info;
        if (SUCCEEDED(made->QueryInterface(&info))) {
            SetErrorInfo(0, info.get());
        }
    }
    return hr;
}

} // namespace Com::Rpc
