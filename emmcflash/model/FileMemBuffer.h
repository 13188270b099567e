// The buffers of the copy engine. Each transfer has three 1 MiB buffers (sixteen when it computes
// a digest), which cycle from the
// free pool to the reading queue, to the writing queue and back; the same block that was read
// is hashed, padded in place and written, with no copy between. A buffer may instead stand for
// a run of chunks that the source holds no data for (a hole): nothing is read for it, and its
// write is the kernel's zero-out of the run on the destination.
#pragma once

#include "win32/Unique.h"
#include "win32/files/FileApi.h"

#include <cstdint>
#include <deque>
#include <memory>

class CBuildParamsBase;
class CFileHandleAccess;
class Md5Context;

class CFileMemBuffer {
public:
    static constexpr uint32_t transferSize = 1048576;

    CFileMemBuffer();
    virtual ~CFileMemBuffer();
    CFileMemBuffer(const CFileMemBuffer&) = delete;
    CFileMemBuffer& operator=(const CFileMemBuffer&) = delete;

    // The data block, the request's manual-reset event and a second handle to it for the
    // waits. A handle that could not be made stays null (the first wait on it fails).
    void Allocate();
    // Feeds the valid bytes to the digest, in pieces of at most 32,767 bytes.
    void UpdateMd5(Md5Context& md5) const;
    static void UpdateMd5(Md5Context& md5, const uint8_t* data, uint32_t size);
    // Pads the length with zeros to whole 512-byte sectors, reports the write and starts it at
    // destinationOffset + position. Answers 0 when it completed at once, else the error
    // (ERROR_IO_PENDING while it runs). A run of zeros reports each of its chunks as a write of
    // its own and starts one zero-out (FSCTL_SET_ZERO_DATA) of the whole run.
    DWORD Write(CFileHandleAccess& destination, uint64_t destinationOffset, CBuildParamsBase& context);

    // The zero-out of a run.
    DWORD WriteZeroRun(CFileHandleAccess& destination, uint64_t destinationOffset, CBuildParamsBase& context);

    // A block starts on a page: a disk's data handle writes it past the page cache
    // (platform::startWriteBackAsWritten), which needs aligned memory.
    static constexpr size_t blockAlignment = 4096;
    struct BlockFree {
        void operator()(uint8_t* block) const;
    };

    OVERLAPPED m_overlapped{}; // hEvent is m_event's
    platform::UniqueHandle m_event;
    std::unique_ptr<uint8_t[], BlockFree> m_data;
    platform::UniqueHandle m_waitHandle;
    uint64_t m_position = 0; // of the chunk, from the start of the transfer
    uint32_t m_length = 0;   // valid bytes (after padding, the padded count)
    uint32_t m_capacity = 0;
    bool m_zeroRun = false;    // a run of zeros: m_length may span many chunks, the block is unused
    uint64_t m_hashTicket = 0; // the digest's piece of the chunk (Md5Pipeline), 0 when none
};

// Buffers in arrival order; the queue owns them.
class CMemBufferQueue {
public:
    virtual ~CMemBufferQueue() = default;

    // Allocated buffers appended: three, or as many as asked.
    void FillPool(uint32_t count = 3);

    void Append(std::unique_ptr<CFileMemBuffer> buffer) { m_buffers.push_back(std::move(buffer)); }
    // The first buffer, taken out of the queue; null when the queue is empty.
    std::unique_ptr<CFileMemBuffer> TakeFirst();
    // The first buffer, left in the queue; null when the queue is empty.
    CFileMemBuffer* First() const { return m_buffers.empty() ? nullptr : m_buffers.front().get(); }
    uint32_t GetCount() const { return uint32_t(m_buffers.size()); }

private:
    std::deque<std::unique_ptr<CFileMemBuffer>> m_buffers;
};
