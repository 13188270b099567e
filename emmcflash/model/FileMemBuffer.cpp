/*
 * Carries out the steps one buffer goes through in a transfer: it is allocated once, hashed, then
 * written from its own memory block. The write starts an overlapped request and returns, so block
 * and OVERLAPPED must stay alive until completion. Hashing has to come before the write, because
 * the write may extend the length with padding that the digest would then include. A run of zeros
 * takes a separate path that never touches the block.
 */
#include "FileMemBuffer.h"

#include "BuildParamsBase.h"
#include "FileHandleAccess.h"
#include "Md5Context.h"

#include "Xtl/Format.h"

#include "win32/LastError.h"
#include "win32/files/DeviceControl.h"
#include "win32/sync/Event.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t sectorSize = 512;
constexpr size_t md5Piece = 32767;

} // namespace

CFileMemBuffer::CFileMemBuffer() = default;

CFileMemBuffer::~CFileMemBuffer()
{
    m_waitHandle.reset();
    m_event.reset();
    m_overlapped.hEvent = nullptr;
}

void CFileMemBuffer::BlockFree::operator()(uint8_t* block) const
{
    ::operator delete[](block, std::align_val_t(blockAlignment));
}

// The block comes from aligned operator new, so it must be released by the matching aligned delete
// in BlockFree.
void CFileMemBuffer::Allocate()
{
    m_data.reset(static_cast<uint8_t*>(::operator new[](transferSize, std::align_val_t(blockAlignment))));
    m_capacity = transferSize;
    // Dropped first, so a failed duplication leaves null instead of a handle to the earlier event.
    m_waitHandle.reset();
    m_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_overlapped.hEvent = m_event.get();
    HANDLE waitHandle = nullptr;
    // The duplicate gets SYNCHRONIZE only: it can be waited on, but cannot set or reset the event.
    if (m_event &&
        DuplicateHandle(GetCurrentProcess(), m_event.get(), GetCurrentProcess(), &waitHandle, SYNCHRONIZE, FALSE, 0)) {
        m_waitHandle.reset(waitHandle);
    }
}

void CFileMemBuffer::UpdateMd5(Md5Context& md5) const
{
    UpdateMd5(md5, m_data.get(), m_length);
}

// Splitting does not change the digest. A full block of 1,048,576 bytes goes in as 32 pieces of
// 32,767 and a last one of 32.
void CFileMemBuffer::UpdateMd5(Md5Context& md5, const uint8_t* data, uint32_t size)
{
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = uint32_t(std::min<size_t>(md5Piece, size - done));
        md5.Update(data + done, piece);
        done += piece;
    }
}

DWORD CFileMemBuffer::Write(CFileHandleAccess& destination, uint64_t destinationOffset, CBuildParamsBase& context)
{
    if (m_zeroRun) {
        return WriteZeroRun(destination, destinationOffset, context);
    }
    // A chunk holds at most transferSize bytes, a multiple of the sector size, so the padding
    // always fits the block.
    const uint32_t rounded = (m_length + sectorSize - 1) / sectorSize * sectorSize;
    // For example, 1000 valid bytes become 1024, with 24 zeros added, so stale bytes of an earlier
    // chunk never reach the target.
    if (rounded != m_length) {
        std::memset(m_data.get() + m_length, 0, rounded - m_length);
        context.ReportText(Xtl::format(u"Write size %u rounded up to %u", m_length, rounded));
        m_length = rounded;
    }
    const uint64_t offset = destinationOffset + m_position;
    context.ReportText(Xtl::format(u"WriteFile position 0x%016I64x, size %u", offset, m_length));
    m_overlapped.Internal = 0;
    m_overlapped.InternalHigh = 0;
    m_overlapped.Offset = DWORD(offset);
    m_overlapped.OffsetHigh = DWORD(offset >> 32);
    if (destination.Write(m_data.get(), m_length, nullptr, &m_overlapped)) {
        return ERROR_SUCCESS;
    }
    // ERROR_IO_PENDING arrives here too and means the request is running, not that it failed.
    return GetLastError();
}

DWORD CFileMemBuffer::WriteZeroRun(CFileHandleAccess& destination, uint64_t destinationOffset,
                                   CBuildParamsBase& context)
{
    // The lines of each chunk, as their writes would report them.
    for (uint32_t done = 0; done < m_length; done += transferSize) {
        const uint32_t chunk = std::min(transferSize, m_length - done);
        const uint32_t rounded = (chunk + sectorSize - 1) / sectorSize * sectorSize;
        if (rounded != chunk) {
            context.ReportText(Xtl::format(u"Write size %u rounded up to %u", chunk, rounded));
        }
        context.ReportText(
            Xtl::format(u"WriteFile position 0x%016I64x, size %u", destinationOffset + m_position + done, rounded));
    }
    m_length = (m_length + sectorSize - 1) / sectorSize * sectorSize;
    const uint64_t offset = destinationOffset + m_position;
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = int64_t(offset);
    // The end is exclusive: the first byte after the zeroed range.
    zero.BeyondFinalZero.QuadPart = int64_t(offset + m_length);
    m_overlapped.Internal = 0;
    m_overlapped.InternalHigh = 0;
    m_overlapped.Offset = DWORD(offset);
    m_overlapped.OffsetHigh = DWORD(offset >> 32);
    if (destination.ZeroData(zero, &m_overlapped)) {
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

void CMemBufferQueue::FillPool(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        auto buffer = std::make_unique<CFileMemBuffer>();
        buffer->Allocate();
        Append(std::move(buffer));
    }
}

std::unique_ptr<CFileMemBuffer> CMemBufferQueue::TakeFirst()
{
    if (m_buffers.empty()) {
        return nullptr;
    }
    std::unique_ptr<CFileMemBuffer> first = std::move(m_buffers.front());
    m_buffers.pop_front();
    return first;
}
