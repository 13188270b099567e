#include "CopyData.h"

#include "BuildParamsBase.h"
#include "ExCopy.h"
#include "FileHandleAccess.h"
#include "FileMemBuffer.h"
#include "Md5Context.h"
#include "Md5Pipeline.h"
#include "PumpPendingMessages.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/DeviceControl.h"
#include "win32/sync/Event.h"
#include "win32/windows/Message.h"

#include <algorithm>
#include <optional>

namespace {

// A zero-out covers at most this many chunks, so that progress and a cancel keep their pace
// where the kernel writes the zeros itself.
constexpr uint64_t zeroRunChunks = 64;
// Zero-outs and writes in flight together never share a page of the destination.
constexpr uint64_t pageSize = 4096;
// The buffers of a transfer whose digest is computed: the digest thread, which is the slowest
// stage, always finds the next chunks read, and the engine, waiting for it, takes back half of
// them at a time, so that the digest wakes it once for eight chunks rather than for each.
constexpr uint32_t digestBuffers = 16;
constexpr uint32_t digestBatch = digestBuffers / 2 - 1; // pieces waited for beyond the first
// Ranges asked of the source at a time.
constexpr size_t rangeWindow = 64;

// The bytes a digest takes for the chunks of a hole.
const uint8_t* zeroBlock()
{
    static const std::vector<uint8_t> zeros(CFileMemBuffer::transferSize);
    return zeros.data();
}

// Ends every request still queued: cancels the requests of both handles, then collects each
// one, so that no buffer is freed while a request may still use it.
void drain(CFileHandleAccess& source, CFileHandleAccess& destination, CMemBufferQueue& reading,
           CMemBufferQueue& writing, CMemBufferQueue& pool) noexcept
{
    if (reading.GetCount() + writing.GetCount() == 0) {
        return;
    }
    if (source.GetHandle() != INVALID_HANDLE_VALUE) {
        CancelIo(source.GetHandle());
    }
    if (destination.GetHandle() != INVALID_HANDLE_VALUE) {
        CancelIo(destination.GetHandle());
    }
    DWORD count = 0;
    while (std::unique_ptr<CFileMemBuffer> buffer = reading.TakeFirst()) {
        if (!buffer->m_zeroRun) { // a run of holes has no read
            source.GetOverlappedResult(&buffer->m_overlapped, &count, true);
        }
        pool.Append(std::move(buffer));
    }
    while (std::unique_ptr<CFileMemBuffer> buffer = writing.TakeFirst()) {
        destination.GetOverlappedResult(&buffer->m_overlapped, &count, true);
        pool.Append(std::move(buffer));
    }
}

// Collects the request of a buffer: true when it completed with the buffer's length (a
// zero-out: when it succeeded). Otherwise error is ERROR_BAD_LENGTH for another count, or the
// code of the failed completion (a failed completion fails whatever its code).
bool collect(CFileHandleAccess& handle, CFileMemBuffer& buffer, DWORD& error)
{
    DWORD count = 0;
    if (!handle.GetOverlappedResult(&buffer.m_overlapped, &count, true)) {
        error = GetLastError();
        return false;
    }
    error = count == buffer.m_length || buffer.m_zeroRun ? ERROR_SUCCESS : ERROR_BAD_LENGTH;
    return error == ERROR_SUCCESS;
}

// Hands the chunk (or each chunk of a run of holes, as zeros) to the digest.
void feed(Md5Pipeline& digest, CFileMemBuffer& buffer)
{
    if (!buffer.m_zeroRun) {
        buffer.m_hashTicket = digest.Feed(buffer.m_data.get(), buffer.m_length);
        return;
    }
    for (uint32_t done = 0; done < buffer.m_length; done += CFileMemBuffer::transferSize) {
        buffer.m_hashTicket = digest.Feed(zeroBlock(), std::min(CFileMemBuffer::transferSize, buffer.m_length - done));
    }
}

} // namespace

SourceExtents::SourceExtents(CFileHandleAccess& source, CFileHandleAccess& destination, uint64_t sourceOffset,
                             uint64_t destinationOffset, uint64_t length)
    : m_source(source),
      m_destination(destination),
      m_sourceOffset(sourceOffset),
      m_length(length),
      m_dense(destinationOffset % pageSize != 0)
{}

bool SourceExtents::IsHole(uint64_t position, uint64_t size)
{
    const uint64_t end = position + size;
    if (!m_dense && !m_sized) {
        // Bytes past the source's end are no hole: reading them fails.
        uint64_t sourceSize = 0;
        m_sized = true;
        m_dense = !m_source.GetSize(sourceSize);
        m_length = sourceSize > m_sourceOffset ? std::min(m_length, sourceSize - m_sourceOffset) : 0;
    }
    if (end > m_length) {
        return false;
    }
    while (!m_dense) {
        while (m_next < m_ranges.size() && m_ranges[m_next].end <= position) {
            ++m_next;
        }
        if (m_next < m_ranges.size() && m_ranges[m_next].start < end) {
            return false; // data within
        }
        if (m_known >= end) {
            return DestinationZeroes();
        }
        if (!Refill()) {
            m_dense = true;
        }
    }
    return false;
}

bool SourceExtents::Refill()
{
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> found;
    bool more = false;
    if (!m_source.GetDataRanges(m_sourceOffset + m_known, m_length - m_known, rangeWindow, found, more)) {
        return false;
    }
    if (more && found.empty()) {
        return false;
    }
    m_ranges.erase(m_ranges.begin(), m_ranges.begin() + ptrdiff_t(m_next));
    m_next = 0;
    for (const FILE_ALLOCATED_RANGE_BUFFER& range : found) {
        const uint64_t start = uint64_t(range.FileOffset.QuadPart) - m_sourceOffset;
        m_ranges.push_back({start, start + uint64_t(range.Length.QuadPart)});
    }
    // With more to come, what lies past the last range given is not known yet.
    m_known = more ? m_ranges.back().end : m_length;
    return true;
}

bool SourceExtents::DestinationZeroes()
{
    if (m_zeroes < 0) {
        // An empty zero-out does nothing and tells whether the destination takes them.
        FILE_ZERO_DATA_INFORMATION probe{};
        DWORD returned = 0;
        m_zeroes = DeviceIoControl(m_destination.GetHandle(), FSCTL_SET_ZERO_DATA, &probe, sizeof probe, nullptr, 0,
                                   &returned, nullptr)
                       ? 1
                       : 0;
        m_dense = m_zeroes == 0;
    }
    return m_zeroes == 1;
}

void CopyDataStartReads(CFileHandleAccess& source, uint64_t& readPosition, uint64_t length, CMemBufferQueue& pool,
                        CMemBufferQueue& reading, uint64_t sourceOffset, SourceExtents& extents)
{
    while (pool.GetCount() > 0 && readPosition < length) {
        std::unique_ptr<CFileMemBuffer> buffer = pool.TakeFirst();
        const uint32_t chunk = uint32_t(std::min<uint64_t>(length - readPosition, CFileMemBuffer::transferSize));
        const uint64_t offset = sourceOffset + readPosition;
        buffer->m_position = readPosition;
        buffer->m_overlapped.Internal = 0;
        buffer->m_overlapped.InternalHigh = 0;
        buffer->m_overlapped.Offset = DWORD(offset);
        buffer->m_overlapped.OffsetHigh = DWORD(offset >> 32);
        buffer->m_hashTicket = 0;
        buffer->m_zeroRun = extents.IsHole(readPosition, chunk);
        if (buffer->m_zeroRun) {
            // Nothing to read: the run is ready at once, and grows by the holes that follow.
            uint64_t run = chunk;
            while (run < zeroRunChunks * CFileMemBuffer::transferSize && readPosition + run < length) {
                const uint64_t next = std::min<uint64_t>(length - readPosition - run, CFileMemBuffer::transferSize);
                if (!extents.IsHole(readPosition + run, next)) {
                    break;
                }
                run += next;
            }
            buffer->m_length = uint32_t(run);
            if (buffer->m_overlapped.hEvent) {
                SetEvent(buffer->m_overlapped.hEvent);
            }
            reading.Append(std::move(buffer));
            readPosition += run;
            continue;
        }
        buffer->m_length = chunk;
        if (!source.Read(buffer->m_data.get(), chunk, nullptr, &buffer->m_overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING && error != ERROR_SUCCESS) {
                pool.Append(std::move(buffer));
                throw CExCopy(true, true, error, readPosition, chunk);
            }
        }
        reading.Append(std::move(buffer));
        readPosition += chunk;
    }
}

bool CopyDataOnReadDone(CFileHandleAccess& source, CFileHandleAccess& destination, CMemBufferQueue& reading,
                        CMemBufferQueue& writing, CMemBufferQueue& pool, uint64_t destinationOffset,
                        CBuildParamsBase& context, Md5Pipeline* digest)
{
    std::unique_ptr<CFileMemBuffer> buffer = reading.TakeFirst();
    if (!buffer) {
        throw CExAssertBasic(1);
    }
    const uint64_t position = buffer->m_position;
    const uint32_t length = buffer->m_length;
    DWORD error = ERROR_SUCCESS;
    if (!buffer->m_zeroRun && !collect(source, *buffer, error)) {
        pool.Append(std::move(buffer));
        throw CExCopy(true, false, error, position, length);
    }
    // The digest reads the chunk's bytes while they are written; the padding lies past them.
    if (digest) {
        feed(*digest, *buffer);
    }
    const DWORD result = buffer->Write(destination, destinationOffset, context);
    if (result != ERROR_SUCCESS && result != ERROR_IO_PENDING) {
        const uint32_t written = buffer->m_length;
        pool.Append(std::move(buffer));
        throw CExCopy(false, true, result, position, written);
    }
    writing.Append(std::move(buffer));
    return true;
}

bool CopyDataOnWriteDone(CFileHandleAccess& destination, CMemBufferQueue& writing, CMemBufferQueue& pool,
                         uint64_t& readPosition, uint64_t length, CMemBufferQueue& reading, CFileHandleAccess& source,
                         uint64_t sourceOffset, SourceExtents& extents, Md5Pipeline* digest)
{
    std::unique_ptr<CFileMemBuffer> buffer = writing.TakeFirst();
    if (!buffer) {
        throw CExAssertBasic(0);
    }
    const uint64_t position = buffer->m_position;
    const uint32_t written = buffer->m_length;
    DWORD error = ERROR_SUCCESS;
    const bool good = collect(destination, *buffer, error);
    // The block is read again only once the digest is done with it.
    if (digest && buffer->m_hashTicket) {
        digest->WaitFor(buffer->m_hashTicket, digestBatch);
    }
    pool.Append(std::move(buffer));
    if (!good) {
        throw CExCopy(false, false, error, position, written);
    }
    if (readPosition >= length) {
        return reading.GetCount() + writing.GetCount() != 0;
    }
    CopyDataStartReads(source, readPosition, length, pool, reading, sourceOffset, extents);
    return true;
}

DWORD CopyDataWait(HANDLE placeholder, CMemBufferQueue& reading, CMemBufferQueue& writing, HANDLE cancelEvent,
                   DWORD wakeMask)
{
    const HANDLE read = reading.GetCount() != 0 ? reading.First()->m_waitHandle.get() : placeholder;
    const HANDLE write = writing.GetCount() != 0 ? writing.First()->m_waitHandle.get() : placeholder;
    if (!read) {
        throw CExAssertBasic(2);
    }
    if (!write) {
        throw CExAssertBasic(3);
    }
    if (reading.GetCount() == 0 && writing.GetCount() == 0) {
        throw CExAssertBasic(4);
    }
    const HANDLE handles[3] = {cancelEvent, read, write};
    return MsgWaitForMultipleObjects(3, handles, FALSE, INFINITE, wakeMask);
}

CopyResult CopyData(CFileHandleAccess& source, CFileHandleAccess& destination, CBuildParamsBase& context,
                    Md5Context& md5, uint64_t length, uint64_t destinationOffset, uint64_t sourceOffset)
{
    // Stands in the wait for an empty queue; never set.
    const platform::UniqueHandle placeholder(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const uint64_t onePercent = length / 100;
    uint64_t lastPercent = 0;
    uint64_t readPosition = 0;
    CMemBufferQueue pool;
    CMemBufferQueue reading;
    CMemBufferQueue writing;
    SourceExtents extents(source, destination, sourceOffset, destinationOffset, length);
    // Ends (hashing what it was given) before the buffers go.
    std::optional<Md5Pipeline> digest;
    CopyResult result = CopyResult::Complete;
    try {
        if (length > 0 && context.ShowsMd5()) {
            digest.emplace(md5);
        }
        Md5Pipeline* const hashing = digest ? &*digest : nullptr;
        // With a digest, more chunks wait for it, so that its thread always has the next one
        // at hand.
        pool.FillPool(hashing ? digestBuffers : 3);
        CopyDataStartReads(source, readPosition, length, pool, reading, sourceOffset, extents);
        context.ResetItemProgress();
        context.ResetCancel();
        // A transfer of 0 bytes has started no request and is complete.
        bool running = reading.GetCount() != 0;
        while (running) {
            switch (
                CopyDataWait(placeholder.get(), reading, writing, context.GetCancelEvent(), context.GetWakeMask())) {
            case WAIT_OBJECT_0:
                result = CopyResult::Cancelled;
                running = false;
                break;
            case WAIT_OBJECT_0 + 1:
                CopyDataOnReadDone(source, destination, reading, writing, pool, destinationOffset, context, hashing);
                break;
            case WAIT_OBJECT_0 + 2:
                if (onePercent > 0) {
                    const uint64_t percent = std::min<uint64_t>(readPosition / onePercent, 100);
                    if (percent > lastPercent) {
                        context.SetItemProgress(uint32_t(percent));
                        lastPercent = percent;
                    }
                }
                running = CopyDataOnWriteDone(destination, writing, pool, readPosition, length, reading, source,
                                              sourceOffset, extents, hashing);
                break;
            case WAIT_OBJECT_0 + 3: PumpPendingMessages(context.GetWindowHandle()); break;
            default: throw CExAssertBasic(5);
            }
        }
    } catch (...) {
        result = CopyResult::Failed;
        drain(source, destination, reading, writing, pool);
        const CopyFailureText text = CopyFailureTextOf(std::current_exception());
        context.ReportError(text.error);
        if (text.detail) {
            context.ReportText(*text.detail);
        }
    }
    if (result == CopyResult::Cancelled) {
        drain(source, destination, reading, writing, pool);
        context.ReportText(u"Transfer cancelled");
    }
    digest.reset();
    return result;
}
