#include "win32/files/FileApi.h"

#include "win32/Fail.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/DeviceControl.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Event.h"
#include "win32/sync/Lock.h"
#include "win32/sync/Time.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <list>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------
// Errors and attributes.

DWORD errorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EPIPE: return ERROR_NO_DATA;
    case ESPIPE: return ERROR_INVALID_FUNCTION;
    case ENXIO: return ERROR_PIPE_NOT_CONNECTED;
    case ENODEV: return ERROR_DEV_NOT_EXIST;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD errorForPath(int error, const std::string& nativePath)
{
    if (error != ENOENT) {
        return errorFromErrno(error);
    }
    std::string folder = nativePath;
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool isReadOnlyMode(uint32_t mode)
{
    return (mode & S_IWUSR) == 0;
}

DWORD attributesOf(const std::string& nativePath, uint32_t mode, bool isLink)
{
    DWORD attributes = 0;
    if (S_ISDIR(mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (isReadOnlyMode(mode)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (isLink) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if (!nativePath.empty()) {
        const size_t slash = nativePath.rfind('/');
        const std::string_view name = std::string_view(nativePath).substr(slash == std::string::npos ? 0 : slash + 1);
        const bool dotName = name.size() > 1 && name[0] == '.' && name != "..";
        if (dotName || ::lgetxattr(nativePath.c_str(), hiddenAttribute, nullptr, 0) >= 0) {
            attributes |= FILE_ATTRIBUTE_HIDDEN;
        }
    }
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

namespace {

HANDLE failHandle(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// ---------------------------------------------------------------------------------------
// Sharing between the opens of this process.

class ShareTable {
public:
    // Enters a new open: false when it conflicts with an open one. id receives its entry, 0
    // for an open without data access, which neither is checked nor restricts others.
    bool acquire(dev_t device, ino_t inode, DWORD access, DWORD share, uint64_t& id)
    {
        id = 0;
        if (access == 0) {
            return true;
        }
        platform::LockGuard guard(lock);
        for (const Entry& e : entries) {
            if (e.device == device && e.inode == inode && conflicts(e.access, e.share, access, share)) {
                return false;
            }
        }
        entries.push_back({device, inode, access, share, nextId});
        id = nextId++;
        return true;
    }

    void release(uint64_t id)
    {
        if (id == 0) {
            return;
        }
        platform::LockGuard guard(lock);
        std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
    }

private:
    struct Entry {
        dev_t device;
        ino_t inode;
        DWORD access;
        DWORD share;
        uint64_t id;
    };

    static bool conflicts(DWORD oldAccess, DWORD oldShare, DWORD newAccess, DWORD newShare)
    {
        return ((newAccess & GENERIC_READ) && !(oldShare & FILE_SHARE_READ)) ||
               ((newAccess & GENERIC_WRITE) && !(oldShare & FILE_SHARE_WRITE)) ||
               ((oldAccess & GENERIC_READ) && !(newShare & FILE_SHARE_READ)) ||
               ((oldAccess & GENERIC_WRITE) && !(newShare & FILE_SHARE_WRITE));
    }

    platform::Lock lock{"the file shares' lock"};
    std::vector<Entry> entries;
    uint64_t nextId = 1;
};

ShareTable& shareTable()
{
    static ShareTable* table = new ShareTable; // lives to the very end of the process
    return *table;
}

// One open's place in the share table, and the descriptor that holds its share locks between
// processes when the open's own cannot (see lockSharing).
class ShareToken {
public:
    ShareToken() = default;
    explicit ShareToken(uint64_t id, UniqueFd lockFd = {}) : id(id), lockFd(std::move(lockFd)) {}
    ShareToken(ShareToken&& other) noexcept : id(std::exchange(other.id, 0)), lockFd(std::move(other.lockFd)) {}
    ShareToken& operator=(ShareToken&& other) noexcept
    {
        std::swap(id, other.id);
        std::swap(lockFd, other.lockFd);
        return *this;
    }
    ~ShareToken() { shareTable().release(id); } // then lockFd closes

private:
    uint64_t id = 0;
    UniqueFd lockFd;
};

// ---------------------------------------------------------------------------------------
// Sharing between processes.
//
// An open of a regular file with data access also states its access and its share mode in
// advisory locks of its open file description (F_OFD_SETLK), which every process sees and the
// kernel drops when the last descriptor of the open closes (also when the process dies). Each
// of four bytes far beyond any data means one thing, and an open holds a shared lock on each
// that is true of it: it reads, it writes, it denies reading, it denies writing. An open
// conflicts with another process's open when a byte it would hold clashes with one the other
// holds (it reads and the other denies reading, it denies writing and the other writes, ...):
// a test for an exclusive lock on that byte (F_OFD_GETLK) finds the other's shared lock. The
// locks are set before the test, so of two conflicting opens at the same moment at least one
// sees the other (both may fail; never both succeed). Locks of the same open description never
// conflict, so an open does not meet itself.

constexpr off_t shareLockBase = std::numeric_limits<off_t>::max() - 15;
enum ShareByte : off_t { readsByte = 0, writesByte = 1, deniesReadingByte = 2, deniesWritingByte = 3 };

// fcntl on one share byte: F_OFD_SETLK with a shared lock, or F_OFD_GETLK asking for an
// exclusive one; -1 with errno on failure.
int shareLock(int fd, int command, short type, ShareByte byte)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = shareLockBase + byte;
    lock.l_len = 1;
    int result = 0;
    while ((result = ::fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
    }
    if (result == 0 && command == F_OFD_GETLK && lock.l_type != F_UNLCK) {
        errno = EAGAIN;
        return -1;
    }
    return result;
}

// Takes the share locks of an open of fd (a regular file) with access and share: ERROR_SUCCESS,
// or ERROR_SHARING_VIOLATION when another process's open conflicts. A shared lock needs a
// descriptor open for reading; an open without read access takes its locks through a second,
// reading descriptor of the same file (lockFd, which the open keeps). Where the file system keeps
// no such locks, or the file cannot be read at all, sharing holds within this process only.
DWORD lockSharing(int fd, DWORD access, DWORD share, UniqueFd& lockFd)
{
    lockFd.reset();
    if (access == 0) {
        return ERROR_SUCCESS;
    }
    int locker = fd;
    UniqueFd ownLocker; // the second descriptor, when one is opened
    if (!(access & GENERIC_READ)) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ownLocker.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        locker = ownLocker.get();
        if (locker < 0) {
            return ERROR_SUCCESS;
        }
    }
    const bool reads = access & GENERIC_READ;
    const bool writes = access & GENERIC_WRITE;
    const bool deniesReading = !(share & FILE_SHARE_READ);
    const bool deniesWriting = !(share & FILE_SHARE_WRITE);
    const std::pair<bool, ShareByte> held[] = {{reads, readsByte},
                                               {writes, writesByte},
                                               {deniesReading, deniesReadingByte},
                                               {deniesWriting, deniesWritingByte}};
    for (const auto& [holds, byte] : held) {
        if (holds && shareLock(locker, F_OFD_SETLK, F_RDLCK, byte) != 0) {
            return ERROR_SUCCESS; // no locks on this file system
        }
    }
    const std::pair<bool, ShareByte> clashing[] = {{reads, deniesReadingByte},
                                                   {writes, deniesWritingByte},
                                                   {deniesReading, readsByte},
                                                   {deniesWriting, writesByte}};
    for (const auto& [asks, byte] : clashing) {
        if (asks && shareLock(locker, F_OFD_GETLK, F_WRLCK, byte) != 0 && errno == EAGAIN) {
            // The second descriptor's locks go with it, as fd's go with fd, which the refused open closes.
            return ERROR_SHARING_VIOLATION;
        }
    }
    lockFd = std::move(ownLocker);
    return ERROR_SUCCESS;
}

// Writes to a pipe or socket without SIGPIPE: the signal is blocked on this thread for the call
// and one that the call raised is taken back.
ssize_t writeWithoutSignal(int fd, const void* data, size_t count)
{
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::write(fd, data, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

// ---------------------------------------------------------------------------------------
// File objects.

struct FileKind {
    bool directory = false;
    bool stream = false;   // a pipe or socket: the end of the data is a broken pipe
    bool seekable = false; // reads and writes at offsets
};

class FileObject;

// A read, write or zero-out of a seekable file, run on one of the file's I/O threads.
struct FileRequest {
    enum class Kind { read, write, zero };
    Kind kind = Kind::read;
    char* buffer = nullptr;
    size_t count = 0;
    int64_t offset = 0;
    int64_t end = 0; // of a zero-out
    OVERLAPPED* overlapped = nullptr;
    Ref<EventObject> event;
};

void runRequest(FileObject& file, FileRequest& request, const std::atomic<uint64_t>& cancels, uint64_t started);
void finish(FileObject& file, OVERLAPPED* overlapped, EventObject* event, DWORD status, size_t count);

class FileObject final : public Signal {
public:
    // The I/O threads of one file: as many as the copy engine keeps requests in flight.
    static constexpr size_t maxIoThreads = 3;

    FileObject(UniqueFd descriptor, FileKind kind, DWORD access, bool overlapped, bool pathOnly, std::string nativePath,
               ShareToken token)
        : fd(descriptor.release()),
          kind(kind),
          access(access),
          overlapped(overlapped),
          pathOnly(pathOnly),
          nativePath(std::move(nativePath)),
          token(std::move(token))
    {
        signaled = true;
    }

    // fd and directFd are plain numbers, read by the I/O threads without a lock: closed here by
    // hand, once cancelAll has joined every thread that uses them.
    ~FileObject() override
    {
        cancelAll(true);
        ::close(fd);
        if (const int direct = directFd.load(); direct >= 0) {
            ::close(direct);
        }
    }

    int descriptor() const override { return fd; }

    bool canRead() const { return (access & GENERIC_READ) != 0; }
    bool canWrite() const { return (access & GENERIC_WRITE) != 0; }

    // Runs body(cancelFd) on a thread of its own; false once the last handle is closed.
    bool startOperation(std::function<void(int)> body)
    {
        platform::LockGuard guard(opsLock);
        if (closed) {
            return false;
        }
        if (!cancelFd) {
            cancelFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!cancelFd) {
                return false;
            }
        }
        std::erase_if(operations, [](Operation& op) {
            if (op.done->load()) {
                op.thread.join();
                return true;
            }
            return false;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        const int cancel = cancelFd.get();
        try {
            operations.push_back({std::thread([body = std::move(body), done, cancel] {
                                      body(cancel);
                                      done->store(true);
                                  }),
                                  done});
        } catch (...) {
            return false;
        }
        return true;
    }

    // Queues a request for the I/O threads, starting one when none is idle; false once the last
    // handle is closed or when no thread can be started.
    bool queueRequest(FileRequest request)
    {
        platform::LockGuard guard(ioLock);
        if (ioClosed) {
            return false;
        }
        // Every queued request needs a thread of its own that is idle now, or one is started.
        if (requests.size() >= idleThreads && ioThreads.size() < maxIoThreads) {
            try {
                ioThreads.emplace_back([this] { serveRequests(); });
            } catch (...) {
                if (ioThreads.empty()) {
                    return false;
                }
            }
        }
        requests.push_back(std::move(request));
        work.notifyOne();
        return true;
    }

    // From now on the writes of a block device that meet its direct I/O alignments go past its
    // page cache, through a second descriptor of the device opened with O_DIRECT: a write takes
    // no page of memory and leaves nothing cached, and it has reached the device (or its cache)
    // when it completes. Anything else, and a device or kernel that refuses it, keeps the
    // buffered writes.
    void writePastCache()
    {
        platform::LockGuard guard(directLock);
        struct stat st {};
        int logicalBlock = 0;
        if (directFd.load() >= 0 || pathOnly || !canWrite() || ::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) ||
            ::ioctl(fd, BLKSSZGET, &logicalBlock) != 0 || logicalBlock <= 0) {
            return;
        }
        // The kernel's alignments where it tells them; else the logical block for offsets and
        // lengths, and a page for the memory.
        size_t memoryAlign = size_t(::sysconf(_SC_PAGESIZE));
        size_t offsetAlign = size_t(logicalBlock);
        struct statx stx {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &stx) == 0 && (stx.stx_mask & STATX_DIOALIGN) &&
            stx.stx_dio_mem_align > 0 && stx.stx_dio_offset_align > 0) {
            memoryAlign = stx.stx_dio_mem_align;
            offsetAlign = stx.stx_dio_offset_align;
        }
        const int direct =
            ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
        if (direct < 0) {
            return;
        }
        directMemoryAlign = memoryAlign;
        directOffsetAlign = offsetAlign;
        directFd.store(direct, std::memory_order_release);
    }

    // The descriptor of the writes past the page cache that takes this write; -1 when none does.
    int directFor(const char* buffer, size_t count, int64_t offset) const
    {
        const int direct = directFd.load(std::memory_order_acquire);
        if (direct < 0 || offset < 0 || count == 0 || reinterpret_cast<uintptr_t>(buffer) % directMemoryAlign != 0 ||
            count % directOffsetAlign != 0 || uint64_t(offset) % directOffsetAlign != 0) {
            return -1;
        }
        return direct;
    }

    // Ends every pending operation and waits for them; closing also refuses new ones. Queued
    // requests end with ERROR_OPERATION_ABORTED before they start; a running read or write
    // ends as it does, a running zero-out stops between its pieces.
    void cancelAll(bool closing)
    {
        cancelRequests(closing);
        platform::LockGuard guard(opsLock);
        if (closing) {
            closed = true;
        }
        if (operations.empty()) {
            return;
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(cancelFd.get(), &one, sizeof one);
        for (Operation& op : operations) {
            op.thread.join();
        }
        operations.clear();
        uint64_t count = 0;
        n = ::read(cancelFd.get(), &count, sizeof count);
    }

    const int fd;
    const FileKind kind;
    const DWORD access;
    const bool overlapped;
    const bool pathOnly; // opened for queries only, without a descriptor that can move
    platform::Lock completionLock{"completionLock (FileApi.cpp)"}; // held while a request's end is published (finish)
    const std::string nativePath;
    std::atomic<int64_t> pathPosition{0}; // the file pointer of a pathOnly object
    std::atomic<bool> writeBehind{false}; // each write starts its range's write-back (startWriteBackAsWritten)
    std::atomic<int> directFd{-1};        // the writes past the page cache (writePastCache), -1 when none
    size_t directMemoryAlign = 1;         // and their alignments, set before directFd
    size_t directOffsetAlign = 1;
    mutable platform::Lock seekLock{
        "seekLock (FileApi.cpp)"}; // held while SEEK_DATA and SEEK_HOLE borrow the file pointer (nextData)

protected:
    DWORD lastHandleClosed() override
    {
        cancelAll(true);
        return ERROR_SUCCESS;
    }

private:
    struct Operation {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void serveRequests()
    {
        platform::ConditionGuard lock(ioLock);
        for (;;) {
            ++idleThreads;
            while (!ioClosed && requests.empty()) {
                lock.wait(work);
            }
            --idleThreads;
            if (requests.empty()) {
                return;
            }
            FileRequest request = std::move(requests.front());
            requests.pop_front();
            ++runningRequests;
            const uint64_t started = cancels.load();
            lock.unlock();
            runRequest(*this, request, cancels, started);
            request = FileRequest();
            lock.lock();
            if (--runningRequests == 0) {
                quiet.notifyAll();
            }
        }
    }

    void cancelRequests(bool closing)
    {
        std::deque<FileRequest> dropped;
        {
            platform::LockGuard guard(ioLock);
            ioClosed = ioClosed || closing;
            dropped.swap(requests);
            cancels.fetch_add(1);
            work.notifyAll();
        }
        // The requests that never started end first, then those that run are waited for.
        for (FileRequest& request : dropped) {
            finish(*this, request.overlapped, request.event.get(), ERROR_OPERATION_ABORTED, 0);
            if (request.event) {
                request.event->fileRequests.fetch_sub(1);
            }
        }
        std::vector<std::thread> threads;
        {
            platform::ConditionGuard lock(ioLock);
            while (runningRequests != 0) {
                lock.wait(quiet);
            }
            if (closing) {
                threads.swap(ioThreads);
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    ShareToken token;
    platform::Lock directLock{
        "directLock (FileApi.cpp)"}; // held while the descriptor of the writes past the page cache is made
    platform::Lock opsLock{"opsLock (FileApi.cpp)"};
    std::list<Operation> operations;
    UniqueFd cancelFd; // made with the first operation
    bool closed = false;

    platform::Lock ioLock{"ioLock (FileApi.cpp)"};
    platform::Condition work;  // a request was queued, or the file closes
    platform::Condition quiet; // no request runs
    std::deque<FileRequest> requests;
    std::vector<std::thread> ioThreads;
    size_t idleThreads = 0;
    size_t runningRequests = 0;
    bool ioClosed = false;
    std::atomic<uint64_t> cancels{0}; // one more with each cancel
};

Ref<FileObject> fileOf(HANDLE handle)
{
    return fromHandle<FileObject>(handle);
}

int64_t offsetOf(const OVERLAPPED& overlapped)
{
    return static_cast<int64_t>((static_cast<uint64_t>(overlapped.OffsetHigh) << 32) | overlapped.Offset);
}

// The end of an operation with a record: count and result, then the event and the file, all
// under the file's completion lock, which GetOverlappedResult passes through before it answers:
// a caller that collected a request never sees its event set afterwards.
void finish(FileObject& file, OVERLAPPED* overlapped, EventObject* event, DWORD status, size_t count)
{
    platform::LockGuard guard(file.completionLock);
    overlapped->InternalHigh = count;
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(status, std::memory_order_release);
    if (event) {
        event->set();
    }
    file.set();
}

// The event of a record: null when there is none; false when it is no event.
bool eventOf(const OVERLAPPED* overlapped, Ref<EventObject>& event)
{
    if (overlapped && overlapped->hEvent) {
        event = fromHandle<EventObject>(overlapped->hEvent);
        return static_cast<bool>(event);
    }
    return true;
}

// Reads until count or the end of the data (files), or once (streams).
ssize_t readSome(const FileObject& file, char* buffer, size_t count, int64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = offset >= 0 ? ::pread(file.fd, buffer + done, count - done, offset + int64_t(done))
                                      : ::read(file.fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? ssize_t(done) : -1;
        }
        done += size_t(n);
        if (n == 0 || !file.kind.seekable) {
            break;
        }
    }
    return ssize_t(done);
}

// A write past the page cache of the descriptor that takes it (FileObject::directFor): all of
// it, or -1 with errno. When the device refuses the alignment after all (EINVAL), the caller
// writes the whole range again through the page cache.
ssize_t writeDirect(int direct, const char* buffer, size_t count, int64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(direct, buffer + done, count - done, offset + int64_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += size_t(n);
    }
    return ssize_t(done);
}

// Writes all (or fails); a stream that would block answers what it took so far with errno
// EAGAIN.
ssize_t writeSome(const FileObject& file, const char* buffer, size_t count, int64_t offset)
{
    if (const int direct = file.directFor(buffer, count, offset); direct >= 0) {
        const ssize_t n = writeDirect(direct, buffer, count, offset);
        if (n >= 0 || errno != EINVAL) {
            return n;
        }
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n;
        if (offset >= 0) {
            n = ::pwrite(file.fd, buffer + done, count - done, offset + int64_t(done));
        } else if (file.kind.stream) {
            n = writeWithoutSignal(file.fd, buffer + done, count - done);
        } else {
            n = ::write(file.fd, buffer + done, count - done);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN && done > 0) {
                return ssize_t(done); // the rest once the stream takes more
            }
            return -1;
        }
        done += size_t(n);
    }
    if (offset >= 0 && done > 0 && file.writeBehind.load(std::memory_order_relaxed)) {
        // Only starts the disk's work on the range; a failure here shows at the flush.
        ::sync_file_range(file.fd, offset, off64_t(done), SYNC_FILE_RANGE_WRITE);
    }
    return ssize_t(done);
}

// The status of a read that answered n for count.
DWORD readStatus(const FileObject& file, ssize_t n, size_t count, bool endIsError)
{
    if (n < 0) {
        return file.kind.directory ? ERROR_INVALID_FUNCTION : errorFromErrno(errno);
    }
    if (n == 0 && count > 0) {
        if (file.kind.stream) {
            return ERROR_BROKEN_PIPE;
        }
        if (endIsError) {
            return ERROR_HANDLE_EOF;
        }
    }
    return ERROR_SUCCESS;
}

// A read or write on a stream that could not complete at once: runs on a thread until the data
// is there or the operation is cancelled.
BOOL startPending(const Ref<FileObject>& file, bool reading, char* buffer, size_t count, size_t done,
                  OVERLAPPED* overlapped, const Ref<EventObject>& event)
{
    overlapped->InternalHigh = done;
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
    if (event) {
        event->reset();
    }
    file->reset();
    FileObject* object = file.get(); // joined before it is destroyed
    Ref<EventObject> eventRef = event;
    const bool started = file->startOperation([=](int cancelFd) {
        size_t moved = done;
        for (;;) {
            pollfd fds[2] = {{object->fd, short(reading ? POLLIN : POLLOUT), 0}, {cancelFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                finish(*object, overlapped, eventRef.get(), errorFromErrno(errno), moved);
                return;
            }
            if (fds[1].revents) {
                finish(*object, overlapped, eventRef.get(), ERROR_OPERATION_ABORTED, moved);
                return;
            }
            if (reading) {
                const ssize_t n = ::read(object->fd, buffer, count);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                finish(*object, overlapped, eventRef.get(), readStatus(*object, n, count, false),
                       n > 0 ? size_t(n) : 0);
                return;
            }
            const ssize_t n = writeWithoutSignal(object->fd, buffer + moved, count - moved);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                finish(*object, overlapped, eventRef.get(), errorFromErrno(errno), moved);
                return;
            }
            moved += size_t(n);
            if (moved == count) {
                finish(*object, overlapped, eventRef.get(), ERROR_SUCCESS, moved);
                return;
            }
        }
    });
    if (!started) {
        finish(*file, overlapped, event.get(), ERROR_INVALID_HANDLE, done);
        return fail(ERROR_INVALID_HANDLE);
    }
    return fail(ERROR_IO_PENDING);
}

} // namespace

DWORD writeZeros(int fd, int64_t start, int64_t end, const std::function<bool()>& stopped)
{
    static const std::vector<char> zeros(size_t(1) << 20);
    for (int64_t position = start; position < end;) {
        if (stopped && stopped()) {
            return ERROR_OPERATION_ABORTED;
        }
        const size_t piece = size_t(std::min<int64_t>(end - position, int64_t(zeros.size())));
        const ssize_t n = ::pwrite(fd, zeros.data(), piece, position);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errorFromErrno(errno) : ERROR_WRITE_FAULT;
        }
        position += n;
    }
    return ERROR_SUCCESS;
}

namespace {

// Whether an errno of the kernel's zero-out says only that this file or range cannot have it.
bool zeroOutRefused(int error)
{
    return error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS || error == EINVAL;
}

// The first data of a regular file at or after position and before end: found, with data
// starting at data and running up to hole (which may lie beyond end). SEEK_DATA and SEEK_HOLE
// move the file pointer, which a synchronous handle reads and writes at: it is put back, under
// the object's seek lock, so that two walks on one handle don't restore each other's position.
DWORD nextData(const FileObject& file, int64_t position, int64_t end, bool& found, int64_t& data, int64_t& hole)
{
    found = false;
    platform::LockGuard lock(file.seekLock);
    const off_t pointer = ::lseek(file.fd, 0, SEEK_CUR);
    DWORD status = ERROR_SUCCESS;
    const off_t start = ::lseek(file.fd, position, SEEK_DATA);
    if (start < 0) {
        if (errno != ENXIO) { // ENXIO: no data from position on
            status = errorFromErrno(errno);
        }
    } else if (start < end) {
        const off_t stop = ::lseek(file.fd, start, SEEK_HOLE);
        if (stop < 0) {
            status = errorFromErrno(errno);
        } else {
            found = true;
            data = start;
            hole = stop;
        }
    }
    if (pointer >= 0) {
        ::lseek(file.fd, pointer, SEEK_SET);
    }
    return status;
}

// The data of a regular file from start up to end reads as zeros afterwards. Only the ranges
// that hold data are touched: a hole already reads as zeros and stays a hole. Data is zeroed in
// place (FALLOC_FL_ZERO_RANGE), its blocks staying allocated as a disk's do: freeing them (a
// punched hole) costs the file system a discard of every block on some mounts, several times the
// zeroing itself. Where the kernel refuses either, zeros are written.
DWORD zeroDataOf(const FileObject& file, int64_t start, int64_t end, const std::function<bool()>& stopped)
{
    for (int64_t position = start; position < end;) {
        if (stopped()) {
            return ERROR_OPERATION_ABORTED;
        }
        bool found = false;
        int64_t data = 0;
        int64_t hole = end;
        const DWORD walked = nextData(file, position, end, found, data, hole);
        if (walked == ERROR_INVALID_PARAMETER || walked == ERROR_NOT_SUPPORTED) {
            // A file system that can't tell its holes: the whole rest counts as data.
            found = true;
            data = position;
            hole = end;
        } else if (walked != ERROR_SUCCESS) {
            return walked;
        }
        if (!found) {
            return ERROR_SUCCESS;
        }
        const int64_t stop = std::min(hole, end);
        if (::fallocate(file.fd, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, data, stop - data) != 0) {
            if (!zeroOutRefused(errno)) {
                return errorFromErrno(errno);
            }
            if (::fallocate(file.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, data, stop - data) != 0) {
                if (!zeroOutRefused(errno)) {
                    return errorFromErrno(errno);
                }
                const DWORD written = writeZeros(file.fd, data, stop, stopped);
                if (written != ERROR_SUCCESS) {
                    return written;
                }
            }
        }
        position = stop;
    }
    return ERROR_SUCCESS;
}

// The range start up to end of a regular file or block device reads as zeros afterwards, and a
// regular file is at least end bytes long: a block device through the kernel's zero-out
// (BLKZEROOUT), a regular file by zeroing the data it holds there (zeroDataOf); where the
// kernel refuses, zeros are written.
DWORD zeroRange(const FileObject& file, int64_t start, int64_t end, const std::function<bool()>& stopped)
{
    if (start >= end) {
        return ERROR_SUCCESS;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        return errorFromErrno(errno);
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t range[2] = {uint64_t(start), uint64_t(end - start)};
        if (::ioctl(file.fd, BLKZEROOUT, range) == 0) {
            return ERROR_SUCCESS;
        }
        if (!zeroOutRefused(errno)) {
            return errorFromErrno(errno);
        }
        return writeZeros(file.fd, start, end, stopped);
    }
    if (!S_ISREG(st.st_mode)) {
        return ERROR_INVALID_FUNCTION;
    }
    const DWORD zeroed = zeroDataOf(file, start, std::min<int64_t>(end, st.st_size), stopped);
    if (zeroed != ERROR_SUCCESS) {
        return zeroed;
    }
    // Past the end the file reads as nothing: one zero written at the range's last byte makes it
    // long enough, the rest a hole (sizes only grow meanwhile, so a file that is long enough now
    // stays so).
    if (::fstat(file.fd, &st) != 0) {
        return errorFromErrno(errno);
    }
    if (st.st_size < end && writeSome(file, "", 1, end - 1) < 0) {
        return errorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

void runRequest(FileObject& file, FileRequest& request, const std::atomic<uint64_t>& cancels, uint64_t started)
{
    DWORD status = ERROR_SUCCESS;
    size_t moved = 0;
    switch (request.kind) {
    case FileRequest::Kind::read: {
        const ssize_t n = readSome(file, request.buffer, request.count, request.offset);
        status = readStatus(file, n, request.count, true);
        moved = n > 0 ? size_t(n) : 0;
        break;
    }
    case FileRequest::Kind::write: {
        const ssize_t n = writeSome(file, request.buffer, request.count, request.offset);
        status = n < 0 ? errorFromErrno(errno) : ERROR_SUCCESS;
        moved = n > 0 ? size_t(n) : 0;
        break;
    }
    case FileRequest::Kind::zero:
        status = zeroRange(file, request.offset, request.end, [&] { return cancels.load() != started; });
        break;
    }
    finish(file, request.overlapped, request.event.get(), status, moved);
    if (request.event) {
        request.event->fileRequests.fetch_sub(1);
    }
}

// Starts a request on the file's I/O threads: FALSE with ERROR_IO_PENDING, the record pending.
BOOL startRequest(const Ref<FileObject>& file, FileRequest request)
{
    OVERLAPPED* overlapped = request.overlapped;
    overlapped->InternalHigh = 0;
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
    if (request.event) {
        request.event->reset();
    }
    file->reset();
    Ref<EventObject> event = request.event;
    if (event) {
        event->fileRequests.fetch_add(1);
    }
    if (!file->queueRequest(std::move(request))) {
        finish(*file, overlapped, event.get(), ERROR_INVALID_HANDLE, 0);
        if (event) {
            event->fileRequests.fetch_sub(1);
        }
        return fail(ERROR_INVALID_HANDLE);
    }
    return fail(ERROR_IO_PENDING);
}

BOOL transfer(HANDLE handle, char* buffer, size_t count, LPDWORD transferred, LPOVERLAPPED overlapped, bool reading)
{
    if (transferred) {
        *transferred = 0;
    }
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (reading ? !file->canRead() : !file->canWrite()) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (file->kind.directory) {
        return fail(ERROR_INVALID_FUNCTION);
    }
    if (count > 0 && !buffer) {
        return fail(ERROR_NOACCESS);
    }
    Ref<EventObject> event;
    if (!eventOf(overlapped, event)) {
        return FALSE;
    }
    if (file->overlapped && !overlapped) {
        return fail(ERROR_INVALID_PARAMETER);
    }

    const int64_t offset = overlapped && file->kind.seekable ? offsetOf(*overlapped) : -1;
    if (file->overlapped && file->kind.seekable && count > 0) {
        // A read that starts at or past the end of a regular file fails at once, as it would
        // on the system this layer stands in for; every other request runs in the background.
        struct stat st {};
        if (reading && ::fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode) && offset >= st.st_size) {
            finish(*file, overlapped, event.get(), ERROR_HANDLE_EOF, 0);
            return fail(ERROR_HANDLE_EOF);
        }
        FileRequest request;
        request.kind = reading ? FileRequest::Kind::read : FileRequest::Kind::write;
        request.buffer = buffer;
        request.count = count;
        request.offset = offset;
        request.overlapped = overlapped;
        request.event = event;
        return startRequest(file, std::move(request));
    }
    ssize_t n = reading ? readSome(*file, buffer, count, offset) : writeSome(*file, buffer, count, offset);
    const int error = errno;

    if (file->overlapped && !file->kind.seekable && n < 0 && error == EAGAIN) {
        return startPending(file, reading, buffer, count, 0, overlapped, event);
    }
    if (file->overlapped && !reading && !file->kind.seekable && n >= 0 && size_t(n) < count) {
        return startPending(file, reading, buffer, count, size_t(n), overlapped, event);
    }

    errno = error;
    const DWORD status = reading ? readStatus(*file, n, count, file->overlapped && file->kind.seekable)
                                 : (n < 0 ? errorFromErrno(error) : ERROR_SUCCESS);
    const size_t moved = n > 0 ? size_t(n) : 0;
    if (offset >= 0 && !file->overlapped && status == ERROR_SUCCESS) {
        ::lseek(file->fd, offset + int64_t(moved), SEEK_SET);
    }
    if (overlapped) {
        finish(*file, overlapped, event.get(), status, moved);
    }
    if (status != ERROR_SUCCESS) {
        return fail(status);
    }
    if (transferred) {
        *transferred = DWORD(moved);
    }
    return TRUE;
}

// Moves the file pointer; answers the error, 0 on success.
DWORD movePointer(FileObject& file, int64_t distance, DWORD method, int64_t limit, int64_t& position)
{
    if (method > FILE_END) {
        return ERROR_INVALID_PARAMETER;
    }
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = file.pathOnly ? file.pathPosition.load() : ::lseek(file.fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st {};
        if (::fstat(file.fd, &st) != 0) {
            return errorFromErrno(errno);
        }
        base = S_ISREG(st.st_mode) || file.pathOnly ? st.st_size : ::lseek(file.fd, 0, SEEK_END);
    }
    if (base < 0) {
        return errorFromErrno(errno);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, distance, &target) || target < 0) {
        return ERROR_NEGATIVE_SEEK;
    }
    if (target > limit) {
        return ERROR_INVALID_PARAMETER;
    }
    if (file.pathOnly) {
        file.pathPosition = target;
    } else if (::lseek(file.fd, target, SEEK_SET) < 0) {
        return errorFromErrno(errno);
    }
    position = target;
    return ERROR_SUCCESS;
}

// The open flags that access a file for the rights asked.
int accessFlags(bool read, bool write)
{
    return read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
}

} // namespace
} // namespace platform

using platform::fail;
using platform::failHandle;
using platform::FileObject;
using platform::Ref;

bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped)
{
    return std::atomic_ref<ULONG_PTR>(const_cast<OVERLAPPED*>(overlapped)->Internal).load(std::memory_order_acquire) !=
           STATUS_PENDING;
}

namespace platform {
namespace {

// CreateFileW; with regularOnly anything but a regular file is refused.
HANDLE createFile(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes,
                  bool regularOnly)
{
    if (!path) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    const NativePath native = toNative(path);
    if (!native) {
        return failHandle(native.error);
    }
    if (native.path.empty()) {
        return failHandle(ERROR_PATH_NOT_FOUND);
    }
    if (desiredAccess & GENERIC_ALL) {
        desiredAccess |= GENERIC_READ | GENERIC_WRITE;
    }
    const bool wantRead = desiredAccess & GENERIC_READ;
    const bool wantWrite = desiredAccess & GENERIC_WRITE;
    const bool queryOnly = !wantRead && !wantWrite;
    const bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (disposition == TRUNCATE_EXISTING && !wantWrite) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }

    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int openFlags = common | accessFlags(wantRead, wantWrite || (queryOnly && truncating));
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const bool pathOnly = queryOnly && (disposition == OPEN_EXISTING);
    const char* name = native.path.c_str();
    int fd = -1;
    bool existed = false;
    switch (disposition) {
    case CREATE_NEW: fd = ::open(name, openFlags | O_CREAT | O_EXCL, mode); break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: {
        // A block device opened without sharing is opened exclusively: the kernel refuses it
        // while it is mounted or another program holds it so.
        struct stat target {};
        const bool exclusive = !pathOnly && shareMode == 0 && ::stat(name, &target) == 0 && S_ISBLK(target.st_mode);
        fd = ::open(name, pathOnly ? (O_PATH | O_CLOEXEC) : openFlags | (exclusive ? O_EXCL : 0));
        if (fd < 0 && exclusive && errno == EBUSY) {
            return failHandle(ERROR_SHARING_VIOLATION);
        }
        existed = true;
        break;
    }
    default: // CREATE_ALWAYS, OPEN_ALWAYS
        for (int attempt = 0; attempt < 16; ++attempt) {
            fd = ::open(name, openFlags | O_CREAT | O_EXCL, mode);
            if (fd >= 0 || errno != EEXIST) {
                break;
            }
            fd = ::open(name, openFlags);
            if (fd >= 0 || errno != ENOENT) {
                existed = true;
                break;
            }
        }
        break;
    }
    if (fd < 0) {
        return failHandle(errorForPath(errno, native.path));
    }
    UniqueFd opened(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return failHandle(errorFromErrno(errno));
    }
    platform::FileKind kind;
    kind.directory = S_ISDIR(st.st_mode);
    kind.stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    kind.seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ||
                    (S_ISCHR(st.st_mode) && !pathOnly && ::lseek(fd, 0, SEEK_CUR) >= 0);
    DWORD refusal = ERROR_SUCCESS;
    if ((kind.directory && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) ||
        (regularOnly && !S_ISREG(st.st_mode))) {
        refusal = ERROR_ACCESS_DENIED;
    } else if (existed && S_ISREG(st.st_mode) && isReadOnlyMode(st.st_mode) && (wantWrite || truncating)) {
        refusal = ERROR_ACCESS_DENIED;
    }
    DWORD access = kind.directory ? 0 : desiredAccess & (GENERIC_READ | GENERIC_WRITE);
    platform::ShareToken token;
    if (refusal == ERROR_SUCCESS) {
        const DWORD share = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE);
        uint64_t id = 0;
        UniqueFd lockFd;
        if (!shareTable().acquire(st.st_dev, st.st_ino, access, share, id)) {
            refusal = ERROR_SHARING_VIOLATION;
        } else if (S_ISREG(st.st_mode)) {
            // Before a truncation: a file another process holds is left as it is.
            refusal = lockSharing(fd, access, share, lockFd);
        }
        token = platform::ShareToken(id, std::move(lockFd));
    }
    if (refusal == ERROR_SUCCESS && existed && truncating && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        refusal = errorFromErrno(errno);
    }
    if (refusal != ERROR_SUCCESS) {
        return failHandle(refusal);
    }
    if (!(flagsAndAttributes & FILE_FLAG_OVERLAPPED) && !pathOnly) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    HANDLE handle =
        newHandle(make<FileObject>(std::move(opened), kind, access, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
                                   pathOnly, native.path, std::move(token)));
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE openRegularFile(LPCWSTR path, DWORD desiredAccess, DWORD shareMode)
{
    return createFile(path, desiredAccess, shareMode, OPEN_EXISTING, 0, true);
}

bool fileIdentity(std::u16string_view path, FileIdentity& identity)
{
    const NativePath native = toNative(path);
    if (!native || native.path.empty()) {
        SetLastError(native ? ERROR_PATH_NOT_FOUND : native.error);
        return false;
    }
    struct stat st {};
    if (::stat(native.path.c_str(), &st) != 0) {
        SetLastError(errorForPath(errno, native.path));
        return false;
    }
    identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

namespace {

EntryType entryTypeOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return EntryType::regular;
    case S_IFDIR: return EntryType::folder;
    case S_IFBLK: return EntryType::blockDevice;
    case S_IFCHR: return EntryType::characterDevice;
    case S_IFIFO: return EntryType::fifo;
    case S_IFSOCK: return EntryType::socket;
    default: return EntryType::other;
    }
}

} // namespace

EntryType entryType(std::u16string_view path)
{
    const NativePath native = toNative(path);
    if (!native) {
        SetLastError(native.error);
        return EntryType::none;
    }
    struct stat st {};
    if (native.path.empty() || ::stat(native.path.c_str(), &st) != 0) {
        SetLastError(native.path.empty() ? ERROR_PATH_NOT_FOUND : errorForPath(errno, native.path));
        return EntryType::none;
    }
    return entryTypeOf(st.st_mode);
}

bool openedFile(HANDLE file, EntryType& type, std::string& path)
{
    Ref<FileObject> object = fileOf(file);
    if (!object) {
        return false;
    }
    struct stat st {};
    if (::fstat(object->fd, &st) != 0) {
        SetLastError(errorFromErrno(errno));
        return false;
    }
    type = entryTypeOf(st.st_mode);
    path.clear();
    const std::string link = "/proc/self/fd/" + std::to_string(object->fd);
    std::string target(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) {
            return true; // no /proc: the path is not known
        }
        if (size_t(n) < target.size()) {
            target.resize(size_t(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    path = std::move(target);
    return true;
}

bool fileIdentity(HANDLE file, FileIdentity& identity)
{
    Ref<FileObject> object = fileOf(file);
    if (!object) {
        return false;
    }
    struct stat st {};
    if (::fstat(object->fd, &st) != 0) {
        SetLastError(errorFromErrno(errno));
        return false;
    }
    identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

namespace {

// The ranges of a regular file that hold data within offset .. offset + length.
DWORD allocatedRanges(const FileObject& file, int64_t offset, int64_t length, FILE_ALLOCATED_RANGE_BUFFER* out,
                      DWORD outSize, DWORD& returned)
{
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        return errorFromErrno(errno);
    }
    if (!S_ISREG(st.st_mode) || file.pathOnly) {
        return ERROR_INVALID_FUNCTION;
    }
    int64_t end = 0;
    if (offset < 0 || length < 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (__builtin_add_overflow(offset, length, &end) || end > st.st_size) {
        end = st.st_size;
    }
    const size_t capacity = outSize / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
    size_t count = 0;
    DWORD status = ERROR_SUCCESS;
    for (int64_t position = offset; position < end;) {
        bool found = false;
        int64_t data = 0;
        int64_t hole = 0;
        status = nextData(file, position, end, found, data, hole);
        if (status != ERROR_SUCCESS || !found) {
            break;
        }
        if (count == capacity) {
            status = ERROR_MORE_DATA;
            break;
        }
        FILE_ALLOCATED_RANGE_BUFFER range{};
        range.FileOffset.QuadPart = data;
        range.Length.QuadPart = std::min<int64_t>(hole, end) - data;
        std::memcpy(out + count, &range, sizeof range);
        ++count;
        position = std::min<int64_t>(hole, end);
    }
    returned = DWORD(count * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    return status;
}

} // namespace

bool fileSystemControl(HANDLE handle, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                       LPDWORD returned, LPOVERLAPPED overlapped, BOOL& result)
{
    if (controlCode != FSCTL_SET_ZERO_DATA && controlCode != FSCTL_QUERY_ALLOCATED_RANGES) {
        return false;
    }
    result = FALSE;
    Ref<KernelObject> object = objectOf(handle);
    if (!object) {
        return true;
    }
    Ref<FileObject> file = fromHandle<FileObject>(handle);
    Ref<EventObject> event;
    // Ends the request at once with status: the record completed, the answer and the last error set.
    auto answer = [&](DWORD status, DWORD count) {
        if (overlapped) {
            overlapped->InternalHigh = count;
            std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(status, std::memory_order_release);
            if (event) {
                event->set();
            }
        }
        if (status == ERROR_SUCCESS) {
            if (returned) {
                *returned = count;
            }
            result = TRUE;
        } else {
            if (returned && status == ERROR_MORE_DATA) {
                *returned = count;
            }
            SetLastError(status);
        }
        return true;
    };
    if (!eventOf(overlapped, event)) {
        return true;
    }
    if (!file || file->kind.directory || !file->kind.seekable) {
        return answer(ERROR_INVALID_FUNCTION, 0);
    }
    if (controlCode == FSCTL_QUERY_ALLOCATED_RANGES) {
        FILE_ALLOCATED_RANGE_BUFFER asked{};
        if (!inBuffer || inSize < sizeof asked || (outSize > 0 && !outBuffer)) {
            return answer(ERROR_INVALID_PARAMETER, 0);
        }
        std::memcpy(&asked, inBuffer, sizeof asked);
        DWORD count = 0;
        const DWORD status = allocatedRanges(*file, asked.FileOffset.QuadPart, asked.Length.QuadPart,
                                             static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(outBuffer), outSize, count);
        return answer(status, count);
    }
    FILE_ZERO_DATA_INFORMATION zero{};
    if (!inBuffer || inSize < sizeof zero) {
        return answer(ERROR_INVALID_PARAMETER, 0);
    }
    std::memcpy(&zero, inBuffer, sizeof zero);
    const int64_t start = zero.FileOffset.QuadPart;
    const int64_t end = zero.BeyondFinalZero.QuadPart;
    if (start < 0 || end < start) {
        return answer(ERROR_INVALID_PARAMETER, 0);
    }
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
        return answer(errorFromErrno(errno), 0);
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        return answer(ERROR_INVALID_FUNCTION, 0);
    }
    if (!file->canWrite()) {
        return answer(ERROR_ACCESS_DENIED, 0);
    }
    if (file->overlapped && overlapped && end > start) {
        FileRequest request;
        request.kind = FileRequest::Kind::zero;
        request.offset = start;
        request.end = end;
        request.overlapped = overlapped;
        request.event = event;
        result = startRequest(file, std::move(request));
        return true;
    }
    return answer(zeroRange(*file, start, end, [] { return false; }), 0);
}

} // namespace platform

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    return platform::createFile(path, desiredAccess, shareMode, disposition, flagsAndAttributes, false);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    return platform::transfer(file, static_cast<char*>(buffer), count, read, overlapped, true);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    // The buffer is only read: transfer writes from it when reading is false.
    return platform::transfer(file, const_cast<char*>(static_cast<const char*>(buffer)), count, written, overlapped,
                              false);
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (!overlapped) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!HasOverlappedIoCompleted(overlapped)) {
        if (!wait) {
            return fail(ERROR_IO_INCOMPLETE);
        }
        HANDLE waitOn = overlapped->hEvent ? overlapped->hEvent : handle;
        while (!HasOverlappedIoCompleted(overlapped)) {
            if (WaitForSingleObject(waitOn, INFINITE) == WAIT_FAILED) {
                return FALSE;
            }
        }
    }
    {
        // The completion has set the event and the file by the time this passes.
        platform::LockGuard passing(file->completionLock);
    }
    const auto status =
        static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire));
    if (transferred) {
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    return status == ERROR_SUCCESS ? TRUE : fail(status);
}

BOOL CancelIo(HANDLE handle)
{
    Ref<FileObject> file = platform::fileOf(handle);
    if (!file) {
        return FALSE;
    }
    file->cancelAll(false);
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t move =
        distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance))
                     : static_cast<int64_t>(distance);
    int64_t position = 0;
    const DWORD error = movePointer(*file, move, moveMethod, distanceHigh ? INT64_MAX : 0xFFFFFFFF, position);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(position >> 32);
    }
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(position & 0xFFFFFFFF);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    int64_t position = 0;
    const DWORD error = movePointer(*file, distance.QuadPart, moveMethod, INT64_MAX, position);
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    if (newPosition) {
        newPosition->QuadPart = position;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (!file->canWrite()) {
        return fail(ERROR_ACCESS_DENIED);
    }
    const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd, position) != 0) {
        return fail(errorFromErrno(errno));
    }
    return TRUE;
}

BOOL platform::startWriteBackAsWritten(HANDLE handle)
{
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    file->writePastCache();
    file->writeBehind.store(true);
    return TRUE;
}

namespace platform {
namespace {

int writeThroughWithFsync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

std::atomic<WriteThrough> fileWriteThrough{&writeThroughWithFsync};

} // namespace

WriteThrough setWriteThrough(WriteThrough writeThrough)
{
    return fileWriteThrough.exchange(writeThrough ? writeThrough : &writeThroughWithFsync);
}

} // namespace platform

BOOL FlushFileBuffers(HANDLE handle)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (!file->canWrite()) {
        return fail(ERROR_ACCESS_DENIED);
    }
    // A descriptor that cannot be flushed (a pipe, a read-only file system) needs nothing.
    if (const int error = fileWriteThrough.load()(file->fd); error != 0 && error != EINVAL && error != EROFS) {
        return fail(errorFromErrno(error));
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (!size) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
        return fail(errorFromErrno(errno));
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    }
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFF);
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (!information) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    struct statx stx {};
    if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        return fail(errorFromErrno(errno));
    }
    auto fileTime = [](const statx_timestamp& t) { return toFileTime(fileTicksFromUnix(t.tv_sec, t.tv_nsec)); };
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = attributesOf(file->nativePath, stx.stx_mode, false);
    info.ftCreationTime = fileTime((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime);
    info.ftLastAccessTime = fileTime(stx.stx_atime);
    info.ftLastWriteTime = fileTime(stx.stx_mtime);
    info.dwVolumeSerialNumber = static_cast<DWORD>((stx.stx_dev_major << 20) ^ stx.stx_dev_minor);
    info.nFileSizeHigh = static_cast<DWORD>(stx.stx_size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(stx.stx_size & 0xFFFFFFFF);
    info.nNumberOfLinks = stx.stx_nlink;
    info.nFileIndexHigh = static_cast<DWORD>(stx.stx_ino >> 32);
    info.nFileIndexLow = static_cast<DWORD>(stx.stx_ino & 0xFFFFFFFF);
    *information = info;
    return TRUE;
}

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES, DWORD)
{
    using namespace platform;
    if (!readPipe || !writePipe) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(errorFromErrno(errno));
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    FileKind kind;
    kind.stream = true;
    *readPipe =
        newHandle(make<FileObject>(std::move(readEnd), kind, GENERIC_READ, false, false, std::string(), ShareToken()));
    *writePipe = newHandle(
        make<FileObject>(std::move(writeEnd), kind, GENERIC_WRITE, false, false, std::string(), ShareToken()));
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD totalAvailable,
                   LPDWORD leftThisMessage)
{
    using namespace platform;
    Ref<FileObject> file = fileOf(pipe);
    if (!file) {
        return FALSE;
    }
    if (!file->kind.stream || !(file->access & GENERIC_READ)) {
        return fail(ERROR_INVALID_FUNCTION);
    }
    if (buffer && size > 0) {
        return fail(ERROR_NOT_SUPPORTED);
    }
    int waiting = 0;
    if (::ioctl(file->fd, FIONREAD, &waiting) != 0) {
        return fail(errorFromErrno(errno));
    }
    if (waiting == 0) {
        pollfd hangUp{file->fd, POLLIN, 0};
        if (::poll(&hangUp, 1, 0) == 1 && (hangUp.revents & POLLHUP) && !(hangUp.revents & POLLIN)) {
            return fail(ERROR_BROKEN_PIPE);
        }
    }
    if (read) {
        *read = 0;
    }
    if (totalAvailable) {
        *totalAvailable = static_cast<DWORD>(waiting);
    }
    if (leftThisMessage) {
        *leftThisMessage = 0;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Files of the C run-time library.

namespace platform {
namespace {

struct CrtFiles {
    platform::Lock lock{"the C run-time files' lock"};
    std::unordered_map<FILE*, ShareToken> tokens;
};

CrtFiles& crtFiles()
{
    static CrtFiles* files = new CrtFiles; // lives to the very end of the process
    return *files;
}

FILE* failCrt(int error)
{
    errno = error;
    return nullptr;
}

} // namespace

FILE* openSharedFile(std::u16string_view path, std::string_view mode, int shareFlag)
{
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        return failCrt(EINVAL);
    }
    bool plus = false;
    bool deleteNow = false;
    for (char c : mode.substr(1)) {
        switch (c) {
        case '+': plus = true; break;
        case 'D': deleteNow = true; break;
        case 'b':
        case 't':
        case 'T': break;
        default: return failCrt(EINVAL);
        }
    }
    DWORD share = 0;
    switch (shareFlag) {
    case SH_DENYRW: share = 0; break;
    case SH_DENYWR: share = FILE_SHARE_READ; break;
    case SH_DENYRD: share = FILE_SHARE_WRITE; break;
    case SH_DENYNO: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: return failCrt(EINVAL);
    }
    const NativePath native = toNative(path);
    if (!native || native.path.empty()) {
        return failCrt(native.error == ERROR_INVALID_NAME ? EINVAL : ENOENT);
    }

    const char kind = mode[0];
    const bool reading = kind == 'r' || plus;
    const bool writing = kind != 'r' || plus;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | accessFlags(reading, writing);
    if (kind != 'r') {
        flags |= O_CREAT;
    }
    if (kind == 'a') {
        flags |= O_APPEND;
    }
    UniqueFd opened(::open(native.path.c_str(), flags, 0666));
    const int fd = opened.get();
    if (fd < 0) {
        return nullptr;
    }
    auto refuse = [](int error) { return failCrt(error); }; // the close keeps errno
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return refuse(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return refuse(EACCES);
    }
    // A file created just now has the mode asked for; only an older read-only file refuses.
    if (writing && S_ISREG(st.st_mode) && isReadOnlyMode(st.st_mode)) {
        return refuse(EACCES);
    }
    const DWORD access = (reading ? GENERIC_READ : 0) | (writing ? GENERIC_WRITE : 0);
    uint64_t id = 0;
    if (!shareTable().acquire(st.st_dev, st.st_ino, access, share, id)) {
        return refuse(EACCES);
    }
    ShareToken token(id);
    if (kind == 'w' && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        return refuse(errno);
    }
    if (deleteNow && ::unlink(native.path.c_str()) != 0) {
        return refuse(errno);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const char* posixMode = kind == 'r' ? (plus ? "r+" : "r") : kind == 'w' ? (plus ? "w+" : "w") : (plus ? "a+" : "a");
    FILE* file = ::fdopen(fd, posixMode);
    if (!file) {
        return refuse(errno);
    }
    static_cast<void>(opened.release()); // the FILE closes it
    CrtFiles& files = crtFiles();
    platform::LockGuard guard(files.lock);
    files.tokens.emplace(file, std::move(token));
    return file;
}

int closeSharedFile(FILE* file)
{
    if (!file) {
        errno = EINVAL;
        return EOF;
    }
    ShareToken token;
    {
        CrtFiles& files = crtFiles();
        platform::LockGuard guard(files.lock);
        if (auto it = files.tokens.find(file); it != files.tokens.end()) {
            token = std::move(it->second);
            files.tokens.erase(it);
        }
    }
    return std::fclose(file);
}

int commitSharedFile(FILE* file)
{
    if (!file) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::fileno(file);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        return 0;
    }
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : -1;
}

} // namespace platform
