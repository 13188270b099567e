#include "CopyData.h"

#include "BuildParamsBase.h"
#include "ExCopy.h"
#include "FileHandleAccess.h"
#include "FileMemBuffer.h"
#include "Md5Context.h"
#include "PumpPendingMessages.h"

#include "win32/Event.h"
#include "win32/LastError.h"
#include "win32/Message.h"

#include <algorithm>

namespace {

// Ends every request still queued: cancels the requests of both handles, then collects each
// one, so that no buffer is freed while a request may still use it.
void drain(CFileHandleAccess& source, CFileHandleAccess& destination, CMemBufferQueue& reading,
           CMemBufferQueue& writing, CMemBufferQueue& pool) noexcept
{
    if (reading.GetCount() + writing.GetCount() == 0)
        return;
    if (source.GetHandle() != INVALID_HANDLE_VALUE)
        CancelIo(source.GetHandle());
    if (destination.GetHandle() != INVALID_HANDLE_VALUE)
        CancelIo(destination.GetHandle());
    DWORD count = 0;
    while (std::unique_ptr<CFileMemBuffer> buffer = reading.TakeFirst()) {
        source.GetOverlappedResult(&buffer->m_overlapped, &count, true);
        pool.Append(std::move(buffer));
    }
    while (std::unique_ptr<CFileMemBuffer> buffer = writing.TakeFirst()) {
        destination.GetOverlappedResult(&buffer->m_overlapped, &count, true);
        pool.Append(std::move(buffer));
    }
}

// Collects the request of a buffer: true when it completed with the buffer's length. Otherwise
// error is ERROR_BAD_LENGTH for another count, or the code of the failed completion (a failed
// completion fails whatever its code).
bool collect(CFileHandleAccess& handle, CFileMemBuffer& buffer, DWORD& error)
{
    DWORD count = 0;
    if (!handle.GetOverlappedResult(&buffer.m_overlapped, &count, true)) {
        error = GetLastError();
        return false;
    }
    error = count == buffer.m_length ? ERROR_SUCCESS : ERROR_BAD_LENGTH;
    return error == ERROR_SUCCESS;
}

} // namespace

void CopyDataStartReads(CFileHandleAccess& source, uint64_t& readPosition, uint64_t length, CMemBufferQueue& pool,
                        CMemBufferQueue& reading, uint64_t sourceOffset)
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
                        CBuildParamsBase& context, Md5Context& md5)
{
    std::unique_ptr<CFileMemBuffer> buffer = reading.TakeFirst();
    if (!buffer)
        throw CExAssertBasic(1);
    const uint64_t position = buffer->m_position;
    const uint32_t length = buffer->m_length;
    DWORD error = ERROR_SUCCESS;
    if (!collect(source, *buffer, error)) {
        pool.Append(std::move(buffer));
        throw CExCopy(true, false, error, position, length);
    }
    buffer->UpdateMd5(md5);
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
                         uint64_t& readPosition, uint64_t length, CMemBufferQueue& reading,
                         CFileHandleAccess& source, uint64_t sourceOffset)
{
    std::unique_ptr<CFileMemBuffer> buffer = writing.TakeFirst();
    if (!buffer)
        throw CExAssertBasic(0);
    const uint64_t position = buffer->m_position;
    const uint32_t written = buffer->m_length;
    DWORD error = ERROR_SUCCESS;
    const bool good = collect(destination, *buffer, error);
    pool.Append(std::move(buffer));
    if (!good)
        throw CExCopy(false, false, error, position, written);
    if (readPosition >= length)
        return reading.GetCount() + writing.GetCount() != 0;
    CopyDataStartReads(source, readPosition, length, pool, reading, sourceOffset);
    return true;
}

DWORD CopyDataWait(HANDLE placeholder, CMemBufferQueue& reading, CMemBufferQueue& writing, HANDLE cancelEvent,
                   DWORD wakeMask)
{
    const HANDLE read = reading.GetCount() != 0 ? reading.First()->m_waitHandle : placeholder;
    const HANDLE write = writing.GetCount() != 0 ? writing.First()->m_waitHandle : placeholder;
    if (!read)
        throw CExAssertBasic(2);
    if (!write)
        throw CExAssertBasic(3);
    if (reading.GetCount() == 0 && writing.GetCount() == 0)
        throw CExAssertBasic(4);
    const HANDLE handles[3] = {cancelEvent, read, write};
    return MsgWaitForMultipleObjects(3, handles, FALSE, INFINITE, wakeMask);
}

CopyResult CopyData(CFileHandleAccess& source, CFileHandleAccess& destination, CBuildParamsBase& context,
                    Md5Context& md5, uint64_t length, uint64_t destinationOffset, uint64_t sourceOffset)
{
    // Stands in the wait for an empty queue; never set.
    const HANDLE placeholder = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const uint64_t onePercent = length / 100;
    uint64_t lastPercent = 0;
    uint64_t readPosition = 0;
    CMemBufferQueue pool;
    CMemBufferQueue reading;
    CMemBufferQueue writing;
    CopyResult result = CopyResult::Complete;
    try {
        pool.FillPool();
        CopyDataStartReads(source, readPosition, length, pool, reading, sourceOffset);
        context.ResetItemProgress();
        context.ResetCancel();
        // A transfer of 0 bytes has started no request and is complete.
        bool running = reading.GetCount() != 0;
        while (running) {
            switch (CopyDataWait(placeholder, reading, writing, context.GetCancelEvent(), context.GetWakeMask())) {
            case WAIT_OBJECT_0:
                result = CopyResult::Cancelled;
                running = false;
                break;
            case WAIT_OBJECT_0 + 1:
                CopyDataOnReadDone(source, destination, reading, writing, pool, destinationOffset, context, md5);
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
                                              sourceOffset);
                break;
            case WAIT_OBJECT_0 + 3:
                PumpPendingMessages(context.GetWindowHandle());
                break;
            default:
                throw CExAssertBasic(5);
            }
        }
    } catch (const CExCopy& failure) {
        result = CopyResult::Failed;
        drain(source, destination, reading, writing, pool);
        context.ReportError(failure.GetMessage());
    } catch (const CExAssertBasic& failure) {
        result = CopyResult::Failed;
        drain(source, destination, reading, writing, pool);
        context.ReportError(failure.GetMessage());
    } catch (...) {
        result = CopyResult::Failed;
        drain(source, destination, reading, writing, pool);
        context.ReportError(u"Unknown exception");
    }
    if (result == CopyResult::Cancelled) {
        drain(source, destination, reading, writing, pool);
        context.ReportText(u"Transfer cancelled");
    }
    if (placeholder)
        CloseHandle(placeholder);
    return result;
}
