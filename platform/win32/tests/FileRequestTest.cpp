// The background requests of overlapped files and disks (FileApi.h: completion, errors,
// CancelIo and closing), and the sparse-data controls FSCTL_QUERY_ALLOCATED_RANGES and
// FSCTL_SET_ZERO_DATA (DeviceControl.h).
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/DeviceControl.h"
#include "win32/files/FileApi.h"
#include "win32/sync/Event.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include "devices/tests/LoopDevice.h"
#include "testing/TempFolder.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace FileRequestTest_test {

constexpr DWORD kLimit = 60000; // generous: nothing here takes more than a moment

using Handle = platform::UniqueHandle;

// One request: its record, its event and its data.
struct Request {
    explicit Request(uint64_t offset, size_t size = 0) : data(size)
    {
        event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        record.Offset = DWORD(offset);
        record.OffsetHigh = DWORD(offset >> 32);
        record.hEvent = event.get();
    }
    // Waits for the end: the count, or the error as a negative number.
    int64_t collect(HANDLE file)
    {
        DWORD count = 0;
        if (!GetOverlappedResult(file, &record, &count, TRUE)) {
            return -int64_t(GetLastError());
        }
        return count;
    }
    Handle event;
    OVERLAPPED record{};
    std::vector<char> data;
};

std::string pattern(size_t size, uint32_t seed)
{
    std::string text(size, '\0');
    uint32_t x = seed;
    for (char& c : text) {
        x = x * 1103515245u + 12345;
        c = char(x >> 23);
    }
    return text;
}

// Pages whose first touch holds the touching thread, inside the kernel's copy of a read too,
// until release() fills them: the way to keep requests running on I/O threads. Not ready where
// the kernel lets no process catch its own faults.
class HeldPages {
public:
    explicit HeldPages(size_t count) : count(count)
    {
        size = size_t(::sysconf(_SC_PAGESIZE));
        fd = int(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
        if (fd < 0) {
            return;
        }
        uffdio_api api{};
        api.api = UFFD_API;
        void* mapped = ::mmap(nullptr, size * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (::ioctl(fd, UFFDIO_API, &api) != 0 || mapped == MAP_FAILED) {
            return;
        }
        pages = static_cast<char*>(mapped);
        uffdio_register registration{};
        registration.range.start = reinterpret_cast<uintptr_t>(pages);
        registration.range.len = size * count;
        registration.mode = UFFDIO_REGISTER_MODE_MISSING;
        armed = ::ioctl(fd, UFFDIO_REGISTER, &registration) == 0;
    }
    ~HeldPages()
    {
        if (fd >= 0) {
            ::close(fd); // wakes whatever still waits
        }
        if (pages) {
            ::munmap(pages, size * count);
        }
    }
    bool ready() const { return armed; }
    char* page(size_t i) const { return pages + i * size; }
    // Waits until every page has been touched (its toucher is held then).
    bool waitForTouches()
    {
        std::vector<bool> touched(count);
        for (size_t seen = 0; seen < count;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(kLimit)) != 1) {
                return false;
            }
            uffd_msg message{};
            if (::read(fd, &message, sizeof message) != ssize_t(sizeof message) ||
                message.event != UFFD_EVENT_PAGEFAULT) {
                continue;
            }
            const size_t i = size_t(message.arg.pagefault.address - reinterpret_cast<uintptr_t>(pages)) / size;
            if (i < count && !touched[i]) {
                touched[i] = true;
                ++seen;
            }
        }
        return true;
    }
    void release()
    {
        uffdio_zeropage zero{};
        zero.range.start = reinterpret_cast<uintptr_t>(pages);
        zero.range.len = size * count;
        ::ioctl(fd, UFFDIO_ZEROPAGE, &zero);
    }

private:
    size_t count;
    char* pages = nullptr;
    size_t size = 0;
    int fd = -1;
    bool armed = false;
};

class FileRequests : public ::testing::Test {
protected:
    HANDLE open(const std::string& name, DWORD access, DWORD flags = FILE_FLAG_OVERLAPPED)
    {
        return CreateFileW(folder.windows(name).c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    ZelkTest::TempFolder folder;
};

TEST_F(FileRequests, ManyRequestsInFlightCompleteEachWithItsOwnData)
{
    // More requests than the handle has threads, in both directions, in no particular order.
    constexpr size_t piece = 65536;
    constexpr int pieces = 16;
    const std::string old = pattern(piece * pieces, 1);
    const std::string fresh = pattern(piece * pieces, 2);
    folder.write("f", old);
    Handle file(open("f", GENERIC_READ | GENERIC_WRITE));
    ASSERT_TRUE(static_cast<bool>(file));
    std::vector<std::unique_ptr<Request>> reads, writes;
    for (int i = pieces - 1; i >= 0; --i) {
        auto read = std::make_unique<Request>(uint64_t(i) * piece, piece);
        DWORD n = 7;
        ASSERT_FALSE(ReadFile(file.get(), read->data.data(), piece, &n, &read->record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        EXPECT_EQ(n, 0u);
        reads.push_back(std::move(read));
    }
    // The writes go beyond the old end: the file grows by them.
    for (int i = 0; i < pieces; ++i) {
        auto write = std::make_unique<Request>(uint64_t(pieces + i) * piece);
        ASSERT_FALSE(WriteFile(file.get(), fresh.data() + i * piece, piece, nullptr, &write->record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        writes.push_back(std::move(write));
    }
    for (int i = 0; i < pieces; ++i) {
        const int at = pieces - 1 - i;
        EXPECT_EQ(reads[i]->collect(file.get()), int64_t(piece));
        EXPECT_EQ(WaitForSingleObject(reads[i]->event.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(std::string(reads[i]->data.data(), piece), old.substr(at * piece, piece)) << at;
        EXPECT_EQ(writes[i]->collect(file.get()), int64_t(piece));
    }
    file.reset();
    EXPECT_EQ(folder.read("f"), old + fresh);
}

// The write-back starts asked of the kernel (sync_file_range with SYNC_FILE_RANGE_WRITE) while
// `countingWriteBack` is set, as (descriptor, offset, length). Whether the kernel then writes
// the pages at once depends on what else it is writing, so the tests look at what was asked.
std::mutex writeBackLock;
std::vector<std::tuple<int, int64_t, int64_t>> writeBackStarts;
std::atomic<bool> countingWriteBack{false};

// Every call of sync_file_range in this program comes here first.
extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    using Call = int (*)(int, off64_t, off64_t, unsigned int);
    static const Call next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "sync_file_range"));
    if (countingWriteBack.load() && (flags & SYNC_FILE_RANGE_WRITE)) {
        std::lock_guard guard(writeBackLock);
        writeBackStarts.emplace_back(fd, offset, count);
    }
    return next ? next(fd, offset, count, flags) : (errno = ENOSYS, -1);
}

TEST_F(FileRequests, WritesStartTheirWriteBackWhereAsked)
{
    constexpr size_t piece = 1 << 20;
    constexpr int pieces = 4;
    const std::string data = pattern(piece * pieces, 3);
    // Writes the pieces through a new handle, asking for the write-back first or not; answers
    // the ranges whose write-back was started, in offset order.
    auto writeAll = [&](const std::string& name, bool writeBehind) {
        folder.write(name, std::string(data.size(), '\0'));
        Handle file(open(name, GENERIC_READ | GENERIC_WRITE));
        EXPECT_TRUE(static_cast<bool>(file));
        if (writeBehind) {
            EXPECT_TRUE(platform::startWriteBackAsWritten(file.get()));
        }
        {
            std::lock_guard guard(writeBackLock);
            writeBackStarts.clear();
        }
        countingWriteBack = true;
        std::vector<std::unique_ptr<Request>> writes;
        for (int i = 0; i < pieces; ++i) {
            auto write = std::make_unique<Request>(uint64_t(i) * piece);
            EXPECT_FALSE(WriteFile(file.get(), data.data() + i * piece, piece, nullptr, &write->record));
            EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
            writes.push_back(std::move(write));
        }
        for (auto& write : writes) {
            EXPECT_EQ(write->collect(file.get()), int64_t(piece));
        }
        countingWriteBack = false;
        EXPECT_TRUE(FlushFileBuffers(file.get()));
        file.reset();
        EXPECT_EQ(folder.read(name), data);
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::lock_guard guard(writeBackLock);
        for (const auto& [fd, offset, count] : writeBackStarts) {
            ranges.emplace_back(offset, count);
        }
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    };

    const std::vector<std::pair<int64_t, int64_t>> each = {
        {0, piece}, {piece, piece}, {2 * piece, piece}, {3 * piece, piece}};
    EXPECT_EQ(writeAll("asked", true), each);
    EXPECT_TRUE(writeAll("not asked", false).empty());

    // Not a file.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(platform::startWriteBackAsWritten(event.get()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// A disk's data handle (a block device that asked for startWriteBackAsWritten) writes past the
// page cache: once its writes are collected, no page of what they wrote is cached, and the bytes
// are on the device. A handle that did not ask leaves its writes cached; a write the device
// cannot take past its cache (memory not aligned, or shorter than a logical block of 4096)
// still lands, through the cache. The device is held open meanwhile, so that closing a handle
// never drops the device's cache by itself.
TEST_F(FileRequests, ABlockDeviceWritesPastItsPageCacheWhereAsked)
{
    constexpr size_t piece = 1 << 20;
    constexpr size_t size = 8 * piece;
    for (const uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        const std::string image = folder.native("disk" + std::to_string(sector) + ".img");
        ASSERT_EQ(std::system(("truncate -s " + std::to_string(size) + " " + image).c_str()), 0);
        DevicesTest::LoopDevice loop(image, sector);
        if (loop.device.empty()) {
            GTEST_SKIP() << loop.reason;
        }
        const int held = ::open(loop.device.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, held, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        // The pages of [offset, offset + count) in the device's cache.
        auto cached = [&](size_t offset, size_t count) {
            std::vector<unsigned char> resident(count / page);
            EXPECT_EQ(::mincore(static_cast<char*>(mapped) + offset, count, resident.data()), 0);
            return size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
        };
        const std::string data = pattern(size, sector);
        char* aligned = static_cast<char*>(std::aligned_alloc(page, size + page));
        ASSERT_NE(aligned, nullptr);
        std::memcpy(aligned, data.data(), size);
        // Writes pieces [first, first + count) from `from` (aligned, or one byte off) through a
        // new handle of the device, with the write-back asked for or not.
        auto writePieces = [&](size_t first, size_t count, size_t length, bool asked, bool offAlignment) {
            Handle disk(CreateFileW(platform::fromUtf8(loop.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
            ASSERT_TRUE(static_cast<bool>(disk));
            if (asked) {
                EXPECT_TRUE(platform::startWriteBackAsWritten(disk.get()));
            }
            char* from = aligned;
            if (offAlignment) {
                from = aligned + 1;
                std::memmove(from, aligned, size);
            }
            std::vector<std::unique_ptr<Request>> writes;
            for (size_t i = first; i < first + count; ++i) {
                auto write = std::make_unique<Request>(uint64_t(i) * piece);
                EXPECT_FALSE(WriteFile(disk.get(), from + i * piece, DWORD(length), nullptr, &write->record));
                EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
                writes.push_back(std::move(write));
            }
            for (auto& write : writes) {
                EXPECT_EQ(write->collect(disk.get()), int64_t(length));
            }
            if (offAlignment) {
                std::memmove(aligned, from, size);
            }
            EXPECT_TRUE(FlushFileBuffers(disk.get()));
        };
        writePieces(0, 2, piece, false, false);
        EXPECT_EQ(cached(0, 2 * piece), 2 * piece / page); // not asked: cached
        // What the cache held of a range before is gone after a write past it: a read of the
        // device afterwards has the new bytes.
        std::vector<char> before(piece);
        ASSERT_EQ(::pread(held, before.data(), piece, 2 * piece), ssize_t(piece));
        EXPECT_EQ(cached(2 * piece, piece), piece / page);
        writePieces(2, 4, piece, true, false);
        EXPECT_EQ(cached(2 * piece, 4 * piece), 0u); // asked: past the cache
        std::vector<char> after(piece);
        ASSERT_EQ(::pread(held, after.data(), piece, 2 * piece), ssize_t(piece));
        EXPECT_TRUE(std::equal(after.begin(), after.end(), data.begin() + 2 * piece));
        writePieces(6, 1, piece, true, true);
        EXPECT_EQ(cached(6 * piece, piece), piece / page); // memory off alignment: through the cache
        writePieces(7, 1, 512, true, false);
        EXPECT_EQ(cached(7 * piece, page), sector == 512 ? 0u : 1u); // a 512-byte write of a 4096 device
        // Every byte is on the device, read past the cache.
        ::munmap(mapped, size);
        ::close(held);
        std::string expected = data.substr(0, 7 * piece + 512);
        expected.resize(size, '\0');
        std::string written(size, 'x');
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, written.data(), size, 0), ssize_t(size));
        ::close(fd);
        EXPECT_TRUE(written == expected);
        std::free(aligned);
    }
}

TEST_F(FileRequests, AReadAcrossTheEndCompletesShortAndOnePastItFailsAtOnce)
{
    folder.write("f", "0123456789");
    Handle file(open("f", GENERIC_READ));
    Request across(6, 10);
    ASSERT_FALSE(ReadFile(file.get(), across.data.data(), 10, nullptr, &across.record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(across.collect(file.get()), 4);
    EXPECT_EQ(std::string(across.data.data(), 4), "6789");

    Request past(11, 10);
    EXPECT_FALSE(ReadFile(file.get(), past.data.data(), 10, nullptr, &past.record));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_EQ(past.collect(file.get()), -int64_t(ERROR_HANDLE_EOF));
}

TEST_F(FileRequests, AFailedWriteReportsItsErrorOnCompletion)
{
    // Files may not grow past 1 MiB for the moment: a write there fails only when it runs.
    folder.write("f", "");
    Handle file(open("f", GENERIC_READ | GENERIC_WRITE));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Request beyond(1 << 20);
    const BOOL started = WriteFile(file.get(), "data", 4, nullptr, &beyond.record);
    const DWORD error = GetLastError();
    const int64_t result = beyond.collect(file.get());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, ERROR_IO_PENDING);
    EXPECT_EQ(result, -int64_t(ERROR_DISK_FULL));
}

TEST_F(FileRequests, CancelIoEndsRequestsNotStartedAndWaitsForThoseRunning)
{
    HeldPages held(3);
    if (!held.ready()) {
        GTEST_SKIP() << "no userfaultfd here";
    }
    folder.write("f", pattern(8192, 3));
    Handle file(open("f", GENERIC_READ));
    // Three reads into the held page take the handle's three threads and stay running.
    std::vector<std::unique_ptr<Request>> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(std::make_unique<Request>(0));
        ASSERT_FALSE(ReadFile(file.get(), held.page(i), 16, nullptr, &running.back()->record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(held.waitForTouches());
    // Two more wait in the queue.
    std::vector<std::unique_ptr<Request>> queued;
    for (int i = 0; i < 2; ++i) {
        queued.push_back(std::make_unique<Request>(4096, 16));
        ASSERT_FALSE(ReadFile(file.get(), queued.back()->data.data(), 16, nullptr, &queued.back()->record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(file.get(), &queued[0]->record, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        CancelIo(file.get());
        cancelled = true;
    });
    for (auto& request : queued) {
        ASSERT_EQ(WaitForSingleObject(request->event.get(), kLimit), WAIT_OBJECT_0);
        EXPECT_EQ(request->collect(file.get()), -int64_t(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(request->record.InternalHigh, 0u);
    }
    // CancelIo still waits for the reads that run.
    EXPECT_FALSE(cancelled.load());
    EXPECT_FALSE(HasOverlappedIoCompleted(&running[0]->record));
    held.release();
    canceller.join();
    for (auto& request : running) {
        EXPECT_TRUE(HasOverlappedIoCompleted(&request->record));
        EXPECT_EQ(request->collect(file.get()), 16);
    }
    EXPECT_EQ(std::string(held.page(2), 16), pattern(8192, 3).substr(0, 16));
}

TEST_F(FileRequests, ClosingTheHandleEndsItsQueueAndWaitsForWhatRuns)
{
    HeldPages held(3);
    if (!held.ready()) {
        GTEST_SKIP() << "no userfaultfd here";
    }
    folder.write("f", pattern(8192, 4));
    Handle file(open("f", GENERIC_READ | GENERIC_WRITE));
    std::vector<std::unique_ptr<Request>> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(std::make_unique<Request>(0));
        ASSERT_FALSE(ReadFile(file.get(), held.page(i), 16, nullptr, &running.back()->record));
    }
    ASSERT_TRUE(held.waitForTouches());
    Request queuedWrite(100);
    ASSERT_FALSE(WriteFile(file.get(), "never", 5, nullptr, &queuedWrite.record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::atomic<bool> closed{false};
    const HANDLE h = file.release();
    std::thread closer([&] {
        CloseHandle(h);
        closed = true;
    });
    ASSERT_EQ(WaitForSingleObject(queuedWrite.event.get(), kLimit), WAIT_OBJECT_0);
    EXPECT_EQ(queuedWrite.record.Internal, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(closed.load());
    held.release();
    closer.join();
    for (auto& request : running) {
        EXPECT_EQ(request->record.Internal, ERROR_SUCCESS);
        EXPECT_EQ(request->record.InternalHigh, 16u);
    }
    EXPECT_EQ(folder.read("f"), pattern(8192, 4)); // the queued write never ran
}

// What the hooks of the next test see: the idle calls, and what the first blocking poll does.
int idleCalls = 0;
std::function<void()> onBlockingPoll;

bool countIdle()
{
    ++idleCalls;
    return false;
}

int pollAndAct(pollfd* descriptors, nfds_t count, int timeoutMilliseconds)
{
    if (timeoutMilliseconds != 0 && onBlockingPoll) {
        std::exchange(onBlockingPoll, nullptr)();
        return 0; // look at the objects again
    }
    return ::poll(descriptors, count, timeoutMilliseconds);
}

// A thread that waits for a file request of its own is busy, not idle: the request ends by
// itself, so nothing that waits for the user (a scripted user's next step) runs meanwhile.
TEST_F(FileRequests, AWaitForAFileRequestIsNoIdleTime)
{
    HeldPages held(1);
    if (!held.ready()) {
        GTEST_SKIP() << "no userfaultfd here";
    }
    folder.write("f", pattern(4096, 7));
    Handle file(open("f", GENERIC_READ));
    platform::setIdleHook(countIdle);
    platform::setPollHook(pollAndAct);
    idleCalls = 0;

    // The read is held until the wait blocks.
    Request read(0);
    ASSERT_FALSE(ReadFile(file.get(), held.page(0), 16, nullptr, &read.record));
    ASSERT_TRUE(held.waitForTouches());
    onBlockingPoll = [&] { held.release(); };
    HANDLE handles[] = {read.event.get()};
    const DWORD waited = MsgWaitForMultipleObjects(1, handles, FALSE, kLimit, QS_ALLINPUT);
    const int idleWhileReading = idleCalls;

    // A plain event that someone else will set: the thread is idle before it waits.
    Handle other(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    onBlockingPoll = [&] { SetEvent(other.get()); };
    handles[0] = other.get();
    const DWORD waitedForOther = MsgWaitForMultipleObjects(1, handles, FALSE, kLimit, QS_ALLINPUT);
    platform::setPollHook(nullptr);
    platform::setIdleHook(nullptr);

    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(read.collect(file.get()), 16);
    EXPECT_EQ(idleWhileReading, 0);
    EXPECT_EQ(waitedForOther, WAIT_OBJECT_0);
    EXPECT_EQ(idleCalls, 1);
}

// A request can end while the wait looks at it: its event is set before the request leaves the
// count, so the wait that missed the event in its first look must not take the thread for idle.
// Many short reads, each waited for as soon as it starts, meet that moment often.
TEST_F(FileRequests, ARequestEndingDuringTheFirstLookIsNoIdleTimeEither)
{
    folder.write("f", pattern(4096, 3));
    Handle file(open("f", GENERIC_READ));
    platform::setIdleHook(countIdle);
    idleCalls = 0;
    int failed = 0;
    for (int round = 0; round < 20000; ++round) {
        Request read(uint64_t(round % 256) * 16);
        char bytes[16];
        if (ReadFile(file.get(), bytes, sizeof bytes, nullptr, &read.record) || GetLastError() != ERROR_IO_PENDING) {
            ++failed;
            continue;
        }
        HANDLE handles[] = {read.event.get()};
        if (MsgWaitForMultipleObjects(1, handles, FALSE, kLimit, QS_ALLINPUT) != WAIT_OBJECT_0 ||
            read.collect(file.get()) != 16) {
            ++failed;
        }
    }
    platform::setIdleHook(nullptr);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(idleCalls, 0);
}

struct Range {
    int64_t offset;
    int64_t length;
    bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Range& r)
{
    return out << "[" << r.offset << ", +" << r.length << ")";
}

// FSCTL_QUERY_ALLOCATED_RANGES with room for capacity ranges: the ranges, and the error (0).
std::vector<Range> allocated(HANDLE file, int64_t offset, int64_t length, DWORD& error, size_t capacity = 16)
{
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = offset;
    asked.Length.QuadPart = length;
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> out(capacity);
    DWORD returned = 0;
    error = DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, out.data(),
                            DWORD(capacity * sizeof out[0]), &returned, nullptr)
                ? ERROR_SUCCESS
                : GetLastError();
    std::vector<Range> ranges;
    for (size_t i = 0; i < returned / sizeof out[0]; ++i) {
        ranges.push_back({out[i].FileOffset.QuadPart, out[i].Length.QuadPart});
    }
    return ranges;
}

BOOL zeroData(HANDLE file, int64_t start, int64_t end, OVERLAPPED* record = nullptr)
{
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = start;
    zero.BeyondFinalZero.QuadPart = end;
    DWORD returned = 0;
    return DeviceIoControl(file, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned, record);
}

constexpr int64_t MiB = 1 << 20;

TEST_F(FileRequests, AllocatedRangesAreTheDataOfASparseFile)
{
    // Data at 0 (4 KiB) and at 1 MiB (8 KiB); holes elsewhere, up to 4 MiB.
    const int fd = ::open(folder.native("sparse").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const std::string data = pattern(8192, 5);
    ASSERT_EQ(::pwrite(fd, data.data(), 4096, 0), 4096);
    ASSERT_EQ(::pwrite(fd, data.data(), 8192, MiB), 8192);
    ASSERT_EQ(::ftruncate(fd, 4 * MiB), 0);
    ::close(fd);
    Handle file(open("sparse", GENERIC_READ, 0)); // a synchronous handle: its pointer stays
    ASSERT_TRUE(static_cast<bool>(file));
    LARGE_INTEGER moved{};
    moved.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(file.get(), moved, nullptr, FILE_BEGIN));
    DWORD error = 0;
    const std::vector<Range> whole = allocated(file.get(), 0, 4 * MiB, error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    // File systems keep data in blocks: a range holds the data written, maybe a little more.
    ASSERT_EQ(whole.size(), 2u) << ::testing::PrintToString(whole);
    EXPECT_EQ(whole[0].offset, 0);
    EXPECT_GE(whole[0].length, 4096);
    EXPECT_LE(whole[1].offset, MiB);
    EXPECT_GE(whole[1].offset + whole[1].length, MiB + 8192);
    EXPECT_LT(whole[1].offset + whole[1].length, 2 * MiB);

    const struct {
        int64_t offset, length;
        size_t capacity;
        std::vector<Range> ranges;
        DWORD error;
    } cases[] = {
        {MiB + 4096, 4096, 16, {{MiB + 4096, 4096}}, ERROR_SUCCESS}, // cut to the range asked
        {2 * MiB, 2 * MiB, 16, {}, ERROR_SUCCESS},                   // all hole
        {0, INT64_MAX, 1, {whole[0]}, ERROR_MORE_DATA},              // room for one: the first
        {4 * MiB, MiB, 16, {}, ERROR_SUCCESS},                       // past the end
        {-1, 10, 16, {}, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " +" << c.length);
        EXPECT_EQ(allocated(file.get(), c.offset, c.length, error, c.capacity), c.ranges);
        EXPECT_EQ(error, c.error);
    }
    char byte = 0;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(file.get(), &byte, 1, &n, nullptr));
    EXPECT_EQ(byte, data[100]);
}

TEST_F(FileRequests, ZeroDataLeavesZerosAndGrowsAShortFile)
{
    const std::string data = pattern(3 * MiB, 6);
    folder.write("f", data);
    Handle file(open("f", GENERIC_READ | GENERIC_WRITE));
    // In the background: the middle MiB, then a range past the end (the file grows to it).
    Request middle(0);
    ASSERT_FALSE(zeroData(file.get(), MiB, 2 * MiB, &middle.record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(middle.collect(file.get()), 0);
    Request past(0);
    ASSERT_FALSE(zeroData(file.get(), 4 * MiB, 5 * MiB + 512, &past.record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(past.collect(file.get()), 0);
    // An empty range does nothing and succeeds at once, even with a record.
    Request empty(0);
    EXPECT_TRUE(zeroData(file.get(), 5, 5, &empty.record));
    EXPECT_TRUE(HasOverlappedIoCompleted(&empty.record));
    file.reset();
    const std::string expected =
        data.substr(0, MiB) + std::string(MiB, '\0') + data.substr(2 * MiB) + std::string(2 * MiB + 512, '\0');
    EXPECT_TRUE(folder.read("f") == expected);

    // A synchronous handle zeroes at once.
    Handle sync(open("f", GENERIC_READ | GENERIC_WRITE, 0));
    EXPECT_TRUE(zeroData(sync.get(), 0, 512));
    sync.reset();
    EXPECT_EQ(folder.read("f").substr(0, 513), std::string(512, '\0') + data[512]);
}

// Zeroing a range touches only the data in it: the data is zeroed where it lies, its blocks
// staying allocated as a disk's would (where the file system can zero in place; freeing them
// costs some mounts a discard of every block), and a hole stays a hole, so an image keeps its
// sparseness.
TEST_F(FileRequests, ZeroDataZeroesTheDataInPlaceAndLeavesTheHolesAlone)
{
    // Data in the first and the fourth MiB, a hole between.
    const std::string data = pattern(4 * MiB, 7);
    const std::string path = folder.native("f");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), MiB, 0), MiB);
    ASSERT_EQ(::pwrite(fd, data.data() + 3 * MiB, MiB, 3 * MiB), MiB);
    ASSERT_EQ(::fsync(fd), 0);
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    // Whether this file system zeroes in place; where it can't, the data's blocks are freed.
    const std::string probePath = folder.native("probe");
    const int probe = ::open(probePath.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(::pwrite(probe, data.data(), 8192, 0), 8192);
    const bool inPlace = ::fallocate(probe, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, 0, 8192) == 0;
    ::close(probe);

    Handle file(open("f", GENERIC_READ | GENERIC_WRITE));
    Request zero(0);
    ASSERT_FALSE(zeroData(file.get(), MiB / 2, 3 * MiB + MiB / 2, &zero.record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(zero.collect(file.get()), 0);
    file.reset();
    // A synchronous handle zeroes at once and keeps its pointer.
    Handle sync(open("f", GENERIC_READ | GENERIC_WRITE, 0));
    LARGE_INTEGER moved{};
    moved.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(sync.get(), moved, nullptr, FILE_BEGIN));
    EXPECT_TRUE(zeroData(sync.get(), 4 * MiB - 512, 4 * MiB));
    char byte = 0;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(sync.get(), &byte, 1, &n, nullptr));
    EXPECT_EQ(byte, data[100]);
    sync.reset();

    struct stat after {};
    ASSERT_EQ(::fstat(fd, &after), 0);
    ::close(fd);
    EXPECT_EQ(after.st_size, 4 * MiB);
    if (inPlace) {
        EXPECT_EQ(after.st_blocks, before.st_blocks); // nothing freed, nothing allocated in the hole
    } else {
        EXPECT_LT(after.st_blocks, before.st_blocks);
    }
    const std::string expected = data.substr(0, MiB / 2) + std::string(3 * MiB, '\0') +
                                 data.substr(3 * MiB + MiB / 2, MiB / 2 - 512) + std::string(512, '\0');
    EXPECT_TRUE(folder.read("f") == expected);
}

TEST_F(FileRequests, ZeroDataRefusals)
{
    folder.write("f", "abc");
    Handle reader(open("f", GENERIC_READ));
    Handle pipeRead, pipeWrite;
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    pipeRead.reset(r);
    pipeWrite.reset(w);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const struct {
        HANDLE handle;
        int64_t start, end;
        DWORD error;
    } cases[] = {
        {reader.get(), 0, 1, ERROR_ACCESS_DENIED},       // needs write access
        {pipeWrite.get(), 0, 0, ERROR_INVALID_FUNCTION}, // a pipe has no ranges, not even an empty one
        {event.get(), 0, 0, ERROR_INVALID_FUNCTION},
        {INVALID_HANDLE_VALUE, 0, 0, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(zeroData(c.handle, c.start, c.end));
        EXPECT_EQ(GetLastError(), c.error);
    }
    reader.reset();
    Handle writer(open("f", GENERIC_READ | GENERIC_WRITE));
    EXPECT_FALSE(zeroData(writer.get(), 2, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    allocated(pipeRead.get(), 0, 1, error);
    EXPECT_EQ(error, ERROR_INVALID_FUNCTION);
    writer.reset();
    EXPECT_EQ(folder.read("f"), "abc");
}

} // namespace FileRequestTest_test
