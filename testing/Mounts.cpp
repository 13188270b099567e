/*
 * Puts mounts on a test's folder in constructors and takes them off in destructors. m_mounted
 * turns true once the whole set-up has succeeded, and the destructors unmount on that condition
 * alone; otherwise m_whyNot holds the reason.
 */
#include "testing/Mounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace ZelkTest {

namespace {

// Reads errno, so it must be called before another system call can change it.
std::string refusal(const std::string& what)
{
    return what + " cannot be mounted here (" + std::strerror(errno) + "): the test needs the right to mount (root)";
}

} // namespace

SmallFileSystem::SmallFileSystem(const std::string& folder, size_t bytes) : m_folder(folder)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_mounted = ::mount("zelk-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!m_mounted) {
        m_whyNot = refusal("a tmpfs");
    }
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted) {
        ::umount2(m_folder.c_str(), MNT_DETACH);
    }
}

bool SmallFileSystem::fill() const
{
    const std::string path = m_folder + "/.fill";
    // With O_APPEND a second call goes on after what an earlier one wrote.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(errno);
        return false;
    }
    // Pages first, then single bytes: the tail of a page that a smaller write could still use.
    bool full = false;
    for (size_t chunk : {size_t{65536}, size_t{1}}) {
        const std::vector<char> zeros(chunk, 0);
        for (;;) {
            const ssize_t n = ::write(fd, zeros.data(), zeros.size());
            if (n > 0) {
                continue;
            }
            // Running out of space is the one outcome that counts as full; a different error
            // leaves this false and also skips the single-byte pass.
            full = n < 0 && errno == ENOSPC;
            break;
        }
        if (!full) {
            break;
        }
    }
    ::close(fd);
    EXPECT_TRUE(full) << "the file system at " << m_folder << " did not fill: " << std::strerror(errno);
    return full;
}

ReadOnlyView::ReadOnlyView(const std::string& folder) : m_folder(folder)
{
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_whyNot = refusal("a bound folder");
        return;
    }
    // The first mount call ignores MS_RDONLY for a bind, so a remount of the new bind has to set
    // it.
    if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        // Composed before the unmount, which could overwrite errno.
        m_whyNot = refusal("a read-only folder");
        ::umount2(folder.c_str(), MNT_DETACH);
        return;
    }
    m_mounted = true;
}

ReadOnlyView::~ReadOnlyView()
{
    if (m_mounted) {
        ::umount2(m_folder.c_str(), MNT_DETACH);
    }
}

} // namespace ZelkTest
