#include "win32/sync/Mutex.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/FileApi.h"
#include "win32/process/Root.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The contents of a named mutex's file.
struct SharedMutex {
    uint32_t magic;
    uint32_t size;
    pthread_mutex_t mutex;
};
constexpr uint32_t sharedMagic = 0x5a4d5458; // "ZMTX"
constexpr off_t sharedFileSize = 4096;
static_assert(sizeof(SharedMutex) <= sharedFileSize);

// Byte ranges of the file locked with open-file-description locks: the first guards the
// creation, the second is held (shared) by every process that has the name open.
constexpr off_t creationByte = 0;
constexpr off_t usersByte = 1;

bool initMutex(pthread_mutex_t* mutex, bool shared)
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    bool ok =
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
        pthread_mutexattr_setpshared(&attributes, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
        pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

int lockByte(int fd, off_t byte, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

DWORD win32Error(int error)
{
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(error); // the locks folder is missing
}

int reserveWithFallocate(int fd, int64_t length)
{
    for (;;) {
        const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
        if (error != EINTR) {
            return error;
        }
    }
}

std::atomic<ReserveFileSpace> fileSpaceReserver{&reserveWithFallocate};

// The file name of a mutex name: UTF-8, with every byte outside [A-Za-z0-9 _-] (and a
// leading '.') written as %XX, so that no name can leave the folder or clash with another.
std::string fileNameOf(std::u16string_view name)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : toUtf8(name)) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                     c == '_' || c == '-' || (c == '.' && !out.empty());
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// A named mutex mapped in this process. Kept to the end of the process: a thread's robust
// list may point into the mapping, and the users lock says the name is open here.
struct NamedMapping {
    int fd = -1;
    SharedMutex* shared = nullptr;
};

platform::Lock namedLock{"namedLock (Mutex.cpp)"};
std::map<std::string, NamedMapping>& namedMappings()
{
    static auto* mappings = new std::map<std::string, NamedMapping>;
    return *mappings;
}

// Opens (or creates) the named mutex of path; answers its mutex, and whether it existed.
pthread_mutex_t* openNamed(const std::string& path, bool& existed)
{
    platform::LockGuard guard(namedLock);
    auto& mappings = namedMappings();
    if (auto it = mappings.find(path); it != mappings.end()) {
        existed = true;
        return &it->second.shared->mutex;
    }
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const int fd = file.get();
    if (fd < 0) {
        SetLastError(win32Error(errno));
        return nullptr;
    }
    // A failure closes the file, which drops every lock of this open file description.
    auto fail = [&](DWORD error) -> pthread_mutex_t* {
        SetLastError(error);
        return nullptr;
    };
    if (int e = lockByte(fd, creationByte, F_WRLCK, true); e != 0) {
        return fail(win32Error(e));
    }
    existed = lockByte(fd, usersByte, F_WRLCK, false) != 0;
    // Every page of the mapping gets its blocks before it is mapped: a page without them (a
    // file sized only, on a full file system) would end the process with SIGBUS at its first
    // write. Done by every opener, so a file left sparse by anyone is filled in too.
    if (int e = fileSpaceReserver.load()(fd, sharedFileSize); e != 0) {
        return fail(win32Error(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < sharedFileSize) {
        return fail(ERROR_INVALID_DATA);
    }
    void* memory = ::mmap(nullptr, sharedFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        return fail(win32Error(errno));
    }
    auto* shared = static_cast<SharedMutex*>(memory);
    if (!existed) {
        // Nobody has the name open: whatever the file holds is from processes that are gone.
        if (!initMutex(&shared->mutex, true)) {
            ::munmap(memory, sharedFileSize);
            return fail(ERROR_GEN_FAILURE);
        }
        shared->size = sizeof(SharedMutex);
        shared->magic = sharedMagic;
    } else if (shared->magic != sharedMagic || shared->size != sizeof(SharedMutex)) {
        ::munmap(memory, sharedFileSize);
        return fail(ERROR_INVALID_DATA);
    }
    // Shared users lock (replaces the exclusive one taken by a creator), then let others in.
    if (int e = lockByte(fd, usersByte, F_RDLCK, true); e != 0) {
        ::munmap(memory, sharedFileSize);
        return fail(win32Error(e));
    }
    lockByte(fd, creationByte, F_UNLCK, false);
    mappings.emplace(path, NamedMapping{file.release(), shared});
    return &shared->mutex;
}

// The takes of the calling thread, per mutex: the owner is known without asking the mutex.
thread_local std::map<const pthread_mutex_t*, int> heldByThisThread;

class MutexObject final : public Waitable {
public:
    // A named mutex (memory kept by the mapping table) or an unnamed one (memory owned here).
    MutexObject(pthread_mutex_t* mutex, bool ownsMemory) : mutex(mutex), ownsMemory(ownsMemory) {}

    ~MutexObject() override
    {
        // Memory a thread still holds stays: its robust list points into it.
        if (ownsMemory && depth.load() == 0) {
            pthread_mutex_destroy(mutex);
            delete mutex;
        }
    }

    bool ready() const override { return false; }
    bool outside() const override { return true; }

    DWORD tryTakeOutside() override { return afterLock(pthread_mutex_trylock(mutex)); }

    DWORD waitOutside(std::optional<Clock::time_point> deadline) override
    {
        if (!deadline) {
            return afterLock(pthread_mutex_lock(mutex));
        }
        if (*deadline <= Clock::now()) {
            return afterLock(pthread_mutex_trylock(mutex)); // a wait of 0 fails at once
        }
#if defined(__SANITIZE_THREAD__)
        // The thread checker knows no clocklock: slices of timedlock against the wall clock,
        // the end still measured on the monotonic one.
        for (;;) {
            auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return afterLock(pthread_mutex_trylock(mutex));
            }
            auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
            auto wall = std::chrono::system_clock::now() + slice;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
            timespec until{static_cast<time_t>(ns / 1000000000),
                           static_cast<decltype(timespec::tv_nsec)>(ns % 1000000000)};
            int result = pthread_mutex_timedlock(mutex, &until);
            if (result != ETIMEDOUT) {
                return afterLock(result);
            }
        }
#else
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        timespec until{static_cast<time_t>(ns / 1000000000), static_cast<decltype(timespec::tv_nsec)>(ns % 1000000000)};
        return afterLock(pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until));
#endif
    }

    void untakeOutside() override { unlock(); }

    DWORD unlock()
    {
        auto held = heldByThisThread.find(mutex);
        if (held == heldByThisThread.end()) {
            return ERROR_NOT_OWNER;
        }
        if (pthread_mutex_unlock(mutex) != 0) {
            return ERROR_GEN_FAILURE;
        }
        int remaining = --held->second;
        if (remaining == 0) {
            heldByThisThread.erase(held);
        }
        depth.store(remaining);
        signalChanged(); // waiters of this process that also watch other objects
        return ERROR_SUCCESS;
    }

private:
    DWORD afterLock(int result)
    {
        switch (result) {
        case 0: depth.store(++heldByThisThread[mutex]); return WAIT_OBJECT_0;
        case EOWNERDEAD:
            pthread_mutex_consistent(mutex);
            heldByThisThread[mutex] = 1; // the holder that ended took its takes with it
            depth.store(1);
            return WAIT_ABANDONED_0;
        case EBUSY:
        case ETIMEDOUT: return WAIT_TIMEOUT;
        case EAGAIN:
            SetLastError(ERROR_NOT_ENOUGH_MEMORY); // too many recursive takes
            return WAIT_FAILED;
        default: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
        }
    }

    pthread_mutex_t* const mutex;
    const bool ownsMemory;
    std::atomic<int> depth{0}; // takes of the current holder of this process (only it changes it)
};

HANDLE createMutex(bool initialOwner, const std::u16string* name)
{
    pthread_mutex_t* mutex = nullptr;
    bool named = name && !name->empty();
    bool existed = false;
    if (named) {
        std::string file = fileNameOf(*name);
        if (file.size() > 240) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        std::string path;
        try {
            path = stateDir("locks") + "/" + file;
        } catch (const std::exception&) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        mutex = openNamed(path, existed);
        if (!mutex) {
            return nullptr;
        }
    } else {
        mutex = new pthread_mutex_t;
        if (!initMutex(mutex, false)) {
            delete mutex;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    auto object = make<MutexObject>(mutex, !named);
    if (initialOwner && !existed) {
        object->tryTakeOutside();
    }
    HANDLE handle = newHandle(object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

ReserveFileSpace setReserveFileSpace(ReserveFileSpace reserve)
{
    return fileSpaceReserver.exchange(reserve ? reserve : &reserveWithFallocate);
}

} // namespace platform

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    if (!name) {
        return platform::createMutex(initialOwner != FALSE, nullptr);
    }
    std::u16string wide = platform::fromAnsi(name);
    return platform::createMutex(initialOwner != FALSE, &wide);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    if (!name) {
        return platform::createMutex(initialOwner != FALSE, nullptr);
    }
    std::u16string wide(name);
    return platform::createMutex(initialOwner != FALSE, &wide);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto object = platform::fromHandle<platform::MutexObject>(mutex);
    if (!object) {
        return FALSE;
    }
    if (DWORD error = object->unlock(); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
