/*
 * Composing is kept apart from writing: WritePartitionTableSector builds the 512 bytes, reports
 * what they hold and then passes them to WriteSector. The report takes status bytes and entry
 * offsets from the same helper and constants as the sector, so text and bytes agree. The lines
 * come out before the write is tried, so only the return value tells whether the sector reached
 * the device.
 */
#include "WritePartitionTableSector.h"

#include "BuildParamsBase.h"
#include "FileHandleAccess.h"

#include "Xtl/Format.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/sync/Event.h"

namespace {

constexpr uint32_t kMbrDiskSignature = 0xFFFFFFFE;
constexpr size_t kSignatureAt = 440;
constexpr size_t kEntriesAt = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kEntriesWritten = 4;
constexpr uint8_t kBootable = 0x80;
constexpr uint8_t kMagic0 = 0x55;
constexpr uint8_t kMagic1 = 0xAA;

void putLittleEndian(std::array<uint8_t, kTableSectorSize>& sector, size_t at, uint32_t value)
{
    // Shifting the value makes the byte order independent of the host: 0xFFFFFFFE is stored as FE
    // FF FF FF.
    for (size_t i = 0; i < 4; ++i) {
        sector[at + i] = uint8_t(value >> (8 * i));
    }
}

uint8_t statusOf(const CPrtnElement& entry)
{
    return entry.m_bootable ? kBootable : 0;
}

} // namespace

std::array<uint8_t, kTableSectorSize> ComposePartitionTableSector(const std::vector<CPrtnElement>& entries, bool ebr)
{
    std::array<uint8_t, kTableSectorSize> sector{};
    putLittleEndian(sector, kSignatureAt, ebr ? 0 : kMbrDiskSignature);
    // Slots without an entry stay zero. A fifth entry would start at 446 + 64 = 510, on top of the
    // signature bytes.
    for (size_t i = 0; i < entries.size() && i < kEntriesWritten; ++i) {
        // Entry 1 starts at 446 + 16 = 462, so its type is at 466, its first sector at 470 and its
        // size at 474.
        const size_t at = kEntriesAt + kEntrySize * i;
        sector[at] = statusOf(entries[i]);
        sector[at + 4] = entries[i].m_type;
        putLittleEndian(sector, at + 8, entries[i].m_firstSector);
        putLittleEndian(sector, at + 12, entries[i].m_size);
    }
    sector[kTableSectorSize - 2] = kMagic0;
    sector[kTableSectorSize - 1] = kMagic1;
    return sector;
}

bool WritePartitionTableSector(const std::vector<CPrtnElement>& entries, CBuildParamsBase& context,
                               CFileHandleAccess& access, uint64_t byteOffset, bool ebr)
{
    const std::array<uint8_t, kTableSectorSize> sector = ComposePartitionTableSector(entries, ebr);
    context.ReportText(Xtl::format(u"Begin %s at 0x%016I64x", ebr ? u"EBR" : u"MBR", byteOffset));
    for (size_t i = 0; i < entries.size() && i < kEntriesWritten; ++i) {
        const CPrtnElement& entry = entries[i];
        context.ReportText(
            Xtl::format(u"prtn %u at 0x%016I64x: bootable 0x%02x, type 0x%02x, 1st sect 0x%08x, size 0x%08x",
                        uint32_t(i), byteOffset + kEntriesAt + kEntrySize * i, uint32_t(statusOf(entry)),
                        uint32_t(entry.m_type), entry.m_firstSector, entry.m_size));
    }
    if (ebr) {
        context.ReportText(Xtl::format(u"EBR signature bytes 0x%02x 0x%02x", uint32_t(kMagic0), uint32_t(kMagic1)));
    } else {
        context.ReportText(Xtl::format(u"MBR disk signature 0x%08x, signature bytes 0x%02x 0x%02x", kMbrDiskSignature,
                                       uint32_t(kMagic0), uint32_t(kMagic1)));
    }
    return WriteSector(byteOffset, sector, access);
}

bool WriteSector(uint64_t byteOffset, const std::array<uint8_t, kTableSectorSize>& sector, CFileHandleAccess& access)
{
    const platform::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.get()) {
        return false;
    }
    OVERLAPPED overlapped{};
    // The offset travels in two 32-bit halves: 0x100000200 becomes Offset 0x200 and OffsetHigh 1.
    overlapped.Offset = DWORD(byteOffset);
    overlapped.OffsetHigh = DWORD(byteOffset >> 32);
    overlapped.hEvent = event.get();
    DWORD count = 0;
    // ERROR_IO_PENDING means the write was queued, not refused, so it goes on to the wait below.
    if (!access.Write(sector.data(), kTableSectorSize, &count, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // The record, event and buffer must outlive the request, hence the wait before returning. A
    // short count is a failure too.
    return access.GetOverlappedResult(&overlapped, &count, true) && count == kTableSectorSize;
}
