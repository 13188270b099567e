/*
 * Checks the two arguments, then reads whole sectors from the device one request at a time into a
 * single reused buffer and folds them into a running zlib CRC. The checks come first and settle
 * the byte offset and the rounded read size that the loop relies on. Each pass clears the buffer,
 * reads, waits if the request is pending, and checksums only the bytes that belong to the count. A
 * second entry point runs the same checksum over bytes already in memory.
 */
#include "Crc32Function.h"

#include "BuildParamsBase.h"
#include "FileHandleAccess.h"
#include "ParseEx.h"

#include "Xtl/Format.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/sync/Event.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

[[noreturn]] void ReadFailed()
{
    throw ParseEx(u"device read failed");
}

} // namespace

COperand Crc32Function(const std::vector<int64_t>& arguments, CFileHandleAccess& device, CBuildParamsBase& context)
{
    context.ReportText(u"CRC32 function...");
    if (arguments.size() != 2) {
        throw ParseEx(u"function CRC32 requires 2 arguments");
    }
    const int64_t start = arguments[0];
    const int64_t count = arguments[1];
    const uint64_t sectorSize = context.GetSectorSize();
    context.ReportText(Xtl::format(u"CRC32 start sector %I64d, bytes for CRC %I64d", start, count));

    // Everything is checked before a byte is allocated or read.
    if (count < 0 || count > std::numeric_limits<int32_t>::max()) {
        throw ParseEx(u"function CRC32 byte count out of range");
    }
    if (sectorSize == 0) {
        ReadFailed();
    }
    // Rounds up to whole sectors: with 512-byte sectors a count of 513 gives (513 + 511) / 512 *
    // 512 = 1024. A count of 0 gives 0, so the loop below does not run and the CRC is 0.
    const uint64_t readSize = (uint64_t(count) + sectorSize - 1) / sectorSize * sectorSize;
    const int64_t deviceSize = context.GetDeviceSize();
    uint64_t offset = 0;
    uint64_t end = 0;
    // The negative test must stand before the cast, which would turn -1 into a huge sector number.
    // The builtins return true on overflow, so a wrapped end never reaches the comparison with the
    // device size.
    if (start < 0 || __builtin_mul_overflow(uint64_t(start), sectorSize, &offset) ||
        __builtin_add_overflow(offset, readSize, &end) || deviceSize < 0 || end > uint64_t(deviceSize)) {
        throw ParseEx(u"function CRC32 start sector out of range");
    }

    context.ReportText(Xtl::format(u"CRC32 read %u bytes from 0x%016I64x", uint32_t(readSize), offset));

    // Whole sectors, at most a piece at a time: what the function holds does not grow with the
    // count.
    const uint64_t pieceSize = std::max<uint64_t>(sectorSize, crc32PieceBytes / sectorSize * sectorSize);
    // pieceSize is at least one sector: for a sector larger than crc32PieceBytes the quotient is
    // 0, and without the max the loop would never advance.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(readSize, pieceSize)));
    const platform::UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event.get()) {
        ReadFailed();
    }
    uLong crc = crc32_z(0, Z_NULL, 0);
    for (uint64_t done = 0; done < readSize;) {
        const uint64_t length = std::min<uint64_t>(pieceSize, readSize - done);
        const uint64_t at = offset + done;
        // Bytes that a short read leaves out count as zeros.
        std::fill(buffer.begin(), buffer.begin() + ptrdiff_t(length), uint8_t(0));
        OVERLAPPED overlapped{};
        // The request carries its own position, split into halves: 0x100000200 becomes Offset
        // 0x200 and OffsetHigh 1.
        overlapped.Offset = DWORD(at);
        overlapped.OffsetHigh = DWORD(at >> 32);
        overlapped.hEvent = event.get();
        DWORD delivered = 0;
        if (!device.Read(buffer.data(), DWORD(length), &delivered, &overlapped)) {
            const DWORD error = GetLastError();
            // A file that ends within the range: the rest counts as zeros, as after a short read.
            const bool pastTheEnd = error == ERROR_HANDLE_EOF && done > 0;
            if (!pastTheEnd && error != ERROR_IO_PENDING) {
                context.ReportText(Xtl::format(u"CRC32 ReadFile failed with error %u", error));
                context.ReportText(ErrorWords(error));
                ReadFailed();
            }
            // Waits for completion, because the buffer and the OVERLAPPED are reused or gone in
            // the next pass.
            if (!pastTheEnd && !device.GetOverlappedResult(&overlapped, &delivered, true)) {
                const DWORD failed = GetLastError();
                context.ReportText(Xtl::format(u"CRC32 GetOverlappedResult failed with error %u", failed));
                context.ReportText(ErrorWords(failed));
                ReadFailed();
            }
        }
        // Leaves the sector padding out of the CRC: for a count of 513 the piece is 1024 bytes
        // long and 513 are counted. The inner min keeps the subtraction from wrapping.
        const uint64_t counted =
            std::min<uint64_t>(length, uint64_t(count) - std::min<uint64_t>(done, uint64_t(count)));
        if (counted > 0) {
            crc = crc32_z(crc, buffer.data(), z_size_t(counted));
        }
        // Advances by the length asked for, not by what was delivered, so the zeros of a short
        // read keep their place.
        done += length;
    }
    context.ReportText(Xtl::format(u"CRC32 read successful, CRC = 0x%08x", uint32_t(crc)));
    // Going through uint32_t keeps the value non-negative: 0xCBF43926 becomes 3421780262.
    return {int64_t(uint32_t(crc)), false};
}

uint32_t Crc32Compute(const uint8_t* bytes, int64_t length)
{
    // A negative length must stop here, since the cast to z_size_t would make it enormous.
    if (length <= 0) {
        return 0;
    }
    return uint32_t(crc32_z(crc32_z(0, Z_NULL, 0), bytes, z_size_t(length)));
}
