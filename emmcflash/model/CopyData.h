// The copy engine: moves a byte range from a source to a destination with overlapped requests,
// every byte of the image model's writes passing through it. Up to three 1 MiB chunks are in
// flight; each is read, hashed and written strictly in order, and padded to whole 512-byte
// sectors for its write (the digest covers the source bytes only). The caller's thread waits
// for the cancel event, the oldest read and the oldest write together with its message queue
// (when the context's wake mask asks for it), pumping messages meanwhile.
//
// Whenever a transfer ends with requests outstanding (a cancel, a failure, any exception),
// the requests of both handles are cancelled and every one is collected before the buffers are
// freed.
#pragma once

#include "win32/Handle.h"

#include <cstdint>

class CBuildParamsBase;
class CFileHandleAccess;
class CMemBufferQueue;
class Md5Context;

enum class CopyResult : int32_t {
    Failed,     // reported through the context's ReportError
    Complete,   // every byte read and written
    Cancelled,  // the context's cancel event ended it; reported as "Transfer cancelled"
};

// Copies length bytes from sourceOffset in the source to destinationOffset in the destination,
// feeding them to md5. A length of 0 completes at once with no request.
CopyResult CopyData(CFileHandleAccess& source, CFileHandleAccess& destination, CBuildParamsBase& context,
                    Md5Context& md5, uint64_t length, uint64_t destinationOffset, uint64_t sourceOffset);

// The steps of a transfer.

// Starts reads while the pool has buffers and the read position is below length.
void CopyDataStartReads(CFileHandleAccess& source, uint64_t& readPosition, uint64_t length, CMemBufferQueue& pool,
                        CMemBufferQueue& reading, uint64_t sourceOffset);
// Completes the oldest read, hashes it and starts its write.
bool CopyDataOnReadDone(CFileHandleAccess& source, CFileHandleAccess& destination, CMemBufferQueue& reading,
                        CMemBufferQueue& writing, CMemBufferQueue& pool, uint64_t destinationOffset,
                        CBuildParamsBase& context, Md5Context& md5);
// Completes the oldest write and starts the next reads; answers whether the transfer goes on.
bool CopyDataOnWriteDone(CFileHandleAccess& destination, CMemBufferQueue& writing, CMemBufferQueue& pool,
                         uint64_t& readPosition, uint64_t length, CMemBufferQueue& reading,
                         CFileHandleAccess& source, uint64_t sourceOffset);
// Waits for the cancel event (0), the oldest read (1), the oldest write (2) or input (3); the
// placeholder stands in for an empty queue.
DWORD CopyDataWait(HANDLE placeholder, CMemBufferQueue& reading, CMemBufferQueue& writing, HANDLE cancelEvent,
                   DWORD wakeMask);
