#include "testing/TempFolder.h"

#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ZelkTest {
namespace {

// Gives the owner every right on the folder and on each folder inside it, so that all of it
// can be removed.
void makeRemovable(const fs::path& folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            makeRemovable(it->path());
        }
    }
}

std::atomic<int> endedAtRemoval{0};

bool under(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string wholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes other than this one whose state root ($ZELK_ROOT) or working folder lies in the
// folder: what a test started there and did not wait for (a server in the grace after its last
// client, a program a test let go).
std::vector<pid_t> processesUnder(const std::string& folder)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        std::error_code error;
        const fs::path cwd = fs::read_symlink(base + "/cwd", error);
        bool ours = !error && under(cwd.string(), folder);
        const std::string environment = wholeFile(base + "/environ");
        for (size_t at = 0; !ours && at < environment.size();) {
            size_t next = environment.find('\0', at);
            if (next == std::string::npos) {
                next = environment.size();
            }
            const std::string_view variable(environment.data() + at, next - at);
            constexpr std::string_view name = "ZELK_ROOT=";
            if (variable.substr(0, name.size()) == name) {
                const fs::path root = fs::weakly_canonical(std::string(variable.substr(name.size())), error);
                ours = !error && under(root.string(), folder);
            }
            at = next + 1;
        }
        if (ours) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

// Waits until each process ends or the time is up; whether all ended.
bool waitForEnds(const std::vector<pid_t>& processes, std::chrono::steady_clock::time_point deadline)
{
    std::vector<pollfd> ends;
    for (const pid_t pid : processes) {
        const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (descriptor >= 0) {
            ends.push_back({descriptor, POLLIN, 0});
        }
    }
    bool all = true;
    for (pollfd& end : ends) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = 0;
        do { // a signal the test program handles does not end the wait
            ready = ::poll(&end, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            all = false;
        }
        ::close(end.fd);
    }
    return all;
}

// Waits until no process lives in the folder, so that none writes there (a server's events log
// makes its state root again) after the folder was removed. One still there after a generous
// limit is named and ended: the test that started it did not wait for it.
void waitForProcessesUnder(const std::string& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<pid_t> left = processesUnder(folder);
    // A process may start another before it ends: look again until a look finds none.
    while (!left.empty() && waitForEnds(left, deadline)) {
        left = processesUnder(folder);
    }
    if (!left.empty()) {
        left = processesUnder(folder);
        endedAtRemoval += static_cast<int>(left.size());
    }
    for (const pid_t pid : left) {
        std::fprintf(stderr, "ZelkTest: process %d still runs in %s after the test; it is ended\n",
                     static_cast<int>(pid), folder.c_str());
        ::kill(pid, SIGKILL);
    }
    waitForEnds(left, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

} // namespace

int processesEndedAtRemoval()
{
    return endedAtRemoval.load();
}

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "zelk-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    root = pattern;
}

TempFolder::~TempFolder()
{
    if (kept) {
        return;
    }
    waitForProcessesUnder(fs::weakly_canonical(root).string());
    makeRemovable(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string TempFolder::native(const std::string& name) const
{
    return name.empty() ? root : root + "/" + name;
}

std::u16string TempFolder::windows(const std::string& name) const
{
    return platform::fromUtf8(native(name));
}

void TempFolder::write(const std::string& name, const std::string& content) const
{
    const fs::path path = native(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string TempFolder::read(const std::string& name) const
{
    std::ifstream in(native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TempFolder::exists(const std::string& name) const
{
    return fs::exists(native(name));
}

std::vector<std::string> TempFolder::names(const std::string& folder) const
{
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(native(folder))) {
        result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

StateRoot::StateRoot() : root(folder.native())
{
    platform::setStateRoot(root);
}

StateRoot::~StateRoot()
{
    platform::setStateRoot({});
}

} // namespace ZelkTest
