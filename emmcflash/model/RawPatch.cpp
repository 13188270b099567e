/*
 * Replaces up to eight bytes of one device sector by reading the sector, changing the copy in
 * memory and writing all 512 bytes back. Apply settles the limits first, then goes through read,
 * value statement and write in that order. Both requests pass through Completed, which waits for
 * one that is still pending, so the buffer is touched only when no request is using it. They share
 * one event and one OVERLAPPED, which have to be made ready again between them.
 */
#include "RawPatch.h"

#include "BuildParamsBase.h"
#include "FileHandleAccess.h"
#include "ReportSpaceAllocator.h"

#include "Xtl/Format.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/sync/Event.h"

#include <array>

namespace {

constexpr uint32_t kPatchSector = 512;

OVERLAPPED At(uint64_t position, HANDLE event)
{
    // The position is split into two 32-bit halves: 0x100000200 gives Offset 0x200 and OffsetHigh
    // 1.
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(position);
    overlapped.OffsetHigh = DWORD(position >> 32);
    overlapped.hEvent = event;
    return overlapped;
}

// Completes an overlapped request that started with the answer started; false after reporting
// "Error <n> attempting to <what> device" or "Error <n> waiting for device <what>".
bool Completed(bool started, CFileHandleAccess& device, OVERLAPPED& overlapped, DWORD& count, CBuildParamsBase& context,
               const char16_t* what)
{
    if (started) {
        return true;
    }
    // Fetched at once, before another call can change the thread's last error. ERROR_IO_PENDING is
    // no failure: the request is under way and needs only the wait below.
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        context.ReportError(Xtl::format(u"Error %u attempting to %ls device", error, Lang::String(what)));
        return false;
    }
    if (!device.GetOverlappedResult(&overlapped, &count, true)) {
        context.ReportError(Xtl::format(u"Error %u waiting for device %ls", GetLastError(), Lang::String(what)));
        return false;
    }
    return true;
}

} // namespace

bool CRawPatch::Apply(CBuildParamsBase& context, CFileHandleAccess& device, const CTokenizer& tokenizer,
                      const SymbolTable& symbols, const FunctionTable& functions) const
{
    context.ReportText(Xtl::format(u"Beginning patch of storage device (%ls)", m_what));
    // Added in 64 bits so that the sum cannot wrap: offset 508 with size 4 ends at 512 and passes,
    // size 5 does not.
    if (uint64_t(m_byteOffset) + m_size > kPatchSector) {
        context.ReportError(u"Trying to patch beyond end of sector");
        return false;
    }
    // The value has 64 bits, so it has no more than 8 bytes to give.
    if (m_size > 8) {
        context.ReportError(u"Patch size too large can only patch maximum 8 bytes");
        return false;
    }
    int64_t start = 0;
    if (!Evaluate(m_startSector, device, context, tokenizer, symbols, functions, start)) {
        return false;
    }
    // The sector, always 512 bytes, must lie wholly within the device.
    const int64_t deviceSize = context.GetDeviceSize();
    int64_t position = 0;
    int64_t end = 0;
    // On a device of 1048576 bytes, sector 2047 ends exactly at the device's end and passes, while
    // 2048 is refused. The overflow tests come first, so end is compared only once it is valid.
    if (start < 0 || __builtin_mul_overflow(start, int64_t(kPatchSector), &position) ||
        __builtin_add_overflow(position, int64_t(kPatchSector), &end) || end > deviceSize) {
        context.ReportError(u"Trying to patch beyond end of device");
        return false;
    }

    const platform::UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    OVERLAPPED overlapped = At(uint64_t(position), event.get());
    std::array<uint8_t, kPatchSector> sector{};
    DWORD count = 0;
    // A short read leaves the rest of the sector zero.
    if (!Completed(device.Read(sector.data(), kPatchSector, &count, &overlapped), device, overlapped, count, context,
                   u"read")) {
        return false;
    }

    int64_t value = 0;
    // Evaluated before the write, so a statement that fails leaves the sector without the patch.
    if (!Evaluate(m_value, device, context, tokenizer, symbols, functions, value)) {
        return false;
    }
    for (uint32_t i = 0; i < m_size; ++i) {
        // A value of 0x1234 with size 2 at byte offset 10 puts 0x34 in byte 10 and 0x12 in byte
        // 11.
        sector[m_byteOffset + i] = uint8_t(uint64_t(value) >> (8 * i));
    }

    // A read that finished at once was never waited for and may have left the event set, which
    // could end the wait for the write too early.
    ResetEvent(event.get());
    overlapped = At(uint64_t(position), event.get());
    count = 0;
    if (!Completed(device.Write(sector.data(), kPatchSector, &count, &overlapped), device, overlapped, count, context,
                   u"write")) {
        return false;
    }
    // The whole sector, or the patch is not in place.
    if (count != kPatchSector) {
        context.ReportError(Xtl::format(u"Error %u attempting to write device", ERROR_BAD_LENGTH));
        return false;
    }
    context.ReportText(u"write complete");
    return true;
}

void CRawPatch::Dump(CReportSpaceAllocator& sink) const
{
    sink.ReportF(u"file = %ls, comment = \"%ls\"", m_fileName, m_what);
    sink.ReportF(u"  offset %u, size %u, start %ls, value %ls", m_byteOffset, m_size, m_startSector, m_value);
}
