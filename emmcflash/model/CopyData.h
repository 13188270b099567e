// The copy engine: moves a byte range from a source to a destination with overlapped requests,
// every byte of the image model's writes passing through it. Up to three 1 MiB chunks are in
// flight (sixteen when the digest is computed); each is read, hashed and written in order, and
// padded to whole 512-byte sectors for its write (the digest covers the source bytes only). The requests run in the background (the
// platform's I/O threads), so the next reads go on while a chunk is written; the digest, where
// the context shows it, is computed on a thread of its own (Md5Pipeline) from the same buffers,
// never on the thread that issues the writes. The caller's thread waits for the cancel event,
// the oldest read and the oldest write together with its message queue (when the context's
// wake mask asks for it), pumping messages meanwhile.
//
// Holes of the source (ranges that hold no data, such as the gaps of a sparse image file and
// the whole of a zero source) are not read: runs of whole chunks of them, up to 64 MiB each,
// are written as one zero-out of the destination (FSCTL_SET_ZERO_DATA: the kernel's zero-out
// of a disk, a hole in a file), so the destination ends with the same bytes as after a plain
// copy. A run reports the lines and progress of its chunks as their writes would. This holds
// where the destination takes zero-outs and the transfer starts on a 4 KiB page of it (so no
// zero-out shares a page with a write in flight); elsewhere every chunk is read and written.
//
// Whenever a transfer ends with requests outstanding (a cancel, a failure, any exception),
// the requests of both handles are cancelled and every one is collected before the buffers are
// freed.
#pragma once

#include "win32/sync/Handle.h"

#include <cstdint>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;
class CMemBufferQueue;
class Md5Context;

enum class CopyResult : int32_t {
    Failed,    // reported through the context's ReportError
    Complete,  // every byte read and written
    Cancelled, // the context's cancel event ended it; reported as "Transfer cancelled"
};

// Copies length bytes from sourceOffset in the source to destinationOffset in the destination,
// feeding them to md5. A length of 0 completes at once with no request.
CopyResult CopyData(CFileHandleAccess& source, CFileHandleAccess& destination, CBuildParamsBase& context,
                    Md5Context& md5, uint64_t length, uint64_t destinationOffset, uint64_t sourceOffset);

// The steps of a transfer.

class Md5Pipeline;
class SourceExtents;

// Starts reads while the pool has buffers and the read position is below length; a run of
// holes takes a buffer without a read.
void CopyDataStartReads(CFileHandleAccess& source, uint64_t& readPosition, uint64_t length, CMemBufferQueue& pool,
                        CMemBufferQueue& reading, uint64_t sourceOffset, SourceExtents& extents);
// Completes the oldest read, hands it to the digest (when there is one) and starts its write.
bool CopyDataOnReadDone(CFileHandleAccess& source, CFileHandleAccess& destination, CMemBufferQueue& reading,
                        CMemBufferQueue& writing, CMemBufferQueue& pool, uint64_t destinationOffset,
                        CBuildParamsBase& context, Md5Pipeline* digest);
// Completes the oldest write and starts the next reads; answers whether the transfer goes on.
bool CopyDataOnWriteDone(CFileHandleAccess& destination, CMemBufferQueue& writing, CMemBufferQueue& pool,
                         uint64_t& readPosition, uint64_t length, CMemBufferQueue& reading, CFileHandleAccess& source,
                         uint64_t sourceOffset, SourceExtents& extents, Md5Pipeline* digest);
// Waits for the cancel event (0), the oldest read (1), the oldest write (2) or input (3); the
// placeholder stands in for an empty queue.
DWORD CopyDataWait(HANDLE placeholder, CMemBufferQueue& reading, CMemBufferQueue& writing, HANDLE cancelEvent,
                   DWORD wakeMask);

// Which chunks of a transfer's source are holes, asked of the source a window of ranges at a
// time as the transfer moves on (positions count from the start of the transfer).
class SourceExtents {
public:
    SourceExtents(CFileHandleAccess& source, CFileHandleAccess& destination, uint64_t sourceOffset,
                  uint64_t destinationOffset, uint64_t length);
    // True when size bytes from position hold no data and may be written as a zero-out.
    // Positions only grow from call to call.
    bool IsHole(uint64_t position, uint64_t size);

private:
    struct Range {
        uint64_t start;
        uint64_t end;
    };
    // Asks the source for the next window; false when it cannot tell.
    bool Refill();
    // Whether the destination takes zero-outs (asked once, at the first hole).
    bool DestinationZeroes();

    CFileHandleAccess& m_source;
    CFileHandleAccess& m_destination;
    uint64_t m_sourceOffset;
    uint64_t m_length;           // of the transfer, then cut to what the source holds
    bool m_sized = false;        // m_length was cut
    bool m_dense;                // every chunk is read and written
    int m_zeroes = -1;           // the destination's answer: -1 not asked yet
    std::vector<Range> m_ranges; // the data known, in order, from m_next on
    size_t m_next = 0;
    uint64_t m_known = 0; // everything below is known
};
