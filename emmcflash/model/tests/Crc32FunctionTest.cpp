/*
 * Checks the CRC-32 of a byte buffer and the statement function that takes a start sector and a
 * byte count and gives the CRC of those bytes on a device. Expected values come mostly from a slow
 * bitwise CRC that shares no code with zlib. Statement tests go through an evaluator opened on a
 * temporary file and compare the result text, the error text or the log lines. The remaining tests
 * call the function directly on fake devices, which control how a read completes and record what
 * was asked of them.
 */
#include "StatementTest.h"

#include "testing/TempFolder.h"
#include "win32/LastError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include <zlib.h>

namespace Crc32FunctionTest_test {

using StatementTest::Evaluator;

// The CRC bit by bit: reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF.
uint32_t SlowCrc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (char c : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed,
        // which would flip the upper 24 bits too.
        crc ^= uint8_t(c);
        for (int32_t bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
        }
    }
    // With no bytes the loop is skipped and ~0xFFFFFFFF gives 0, the value expected for empty
    // input.
    return ~crc;
}

std::string Decimal(uint32_t crc)
{
    // Statement results are printed as signed 64-bit numbers, so a CRC with its top bit set stays
    // positive: 0xCBF43926 is 3421780262.
    return std::to_string(int64_t(crc));
}

// An evaluator whose device is a file of the folder.
class FileDevice : public Evaluator {
public:
    // deviceSize is what the evaluator believes, in sectors and in bytes; it need not match the
    // length of the file. A test may pass more to get past the range check and meet the end of the
    // file in the read itself.
    FileDevice(const ZelkTest::TempFolder& folder, const std::string& name, int64_t deviceSize)
        : Evaluator(deviceSize / 512, deviceSize)
    {
        EXPECT_TRUE(
            device.Open(folder.windows(name), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    }

    // Tells from the log whether the last statement got as far as a device read: the line with
    // this prefix is logged even when the read then fails.
    bool read() const
    {
        for (const std::u16string& line : context.lines) {
            if (line.starts_with(u"text: CRC32 read ")) {
                return true;
            }
        }
        return false;
    }
};

TEST(Crc32Function, ComputeIsTheZlibCrc)
{
    // The standard CRC-32 check string, whose CRC is 0xCBF43926. Zero and negative counts must
    // give 0, the CRC of nothing, and a null buffer is fine with a count of 0.
    const std::string check = "123456789";
    EXPECT_EQ(Crc32Compute(reinterpret_cast<const uint8_t*>(check.data()), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Compute(reinterpret_cast<const uint8_t*>(check.data()), 0), 0u);
    EXPECT_EQ(Crc32Compute(reinterpret_cast<const uint8_t*>(check.data()), -1), 0u);
    EXPECT_EQ(Crc32Compute(nullptr, 0), 0u);
    for (size_t size : {1u, 3u, 512u, 4099u}) {
        const std::string bytes = ModelTest::pattern(size, uint32_t(size));
        EXPECT_EQ(Crc32Compute(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(size)), SlowCrc(bytes)) << size;
    }
}

TEST(Crc32Function, ReadsTheSectorsBackFromTheDevice)
{
    ZelkTest::TempFolder folder;
    const std::string sector0 = ModelTest::pattern(512, 1);
    // The check string opens sector 1, so CRC32(1,9) has a known answer that does not rest on
    // SlowCrc; 9 + 503 bytes fill the sector.
    const std::string sector1 = "123456789" + ModelTest::pattern(503, 2);
    const std::string sector2 = ModelTest::pattern(512, 3);
    folder.write("image.bin", sector0 + sector1 + sector2);
    FileDevice disk(folder, "image.bin", 1536);

    // The first argument counts sectors and the second bytes. A count of 513 crosses into sector 1
    // for a single byte, and NUM_DISK_SECTORS is 1536 / 512 = 3 here, so the last sector is 2.
    const struct {
        std::u16string statement;
        std::string expected;
    } cases[] = {
        {u"CRC32(1,9)", "3421780262"},   // 0xCBF43926
        {u"CRC32((1),9)", "3421780262"}, // a group is one argument
        {u"CRC32(2-1,(3)*3)", "3421780262"},
        {u"CRC32(0,0)", "0"},
        {u"CRC32(2,0)", "0"},
        {u"CRC32(0,512)", Decimal(SlowCrc(sector0))},
        {u"CRC32(0,513)", Decimal(SlowCrc(sector0 + sector1.substr(0, 1)))},
        {u"CRC32(0,1536)", Decimal(SlowCrc(sector0 + sector1 + sector2))},
        {u"CRC32(NUM_DISK_SECTORS-1,512)", Decimal(SlowCrc(sector2))},
        {u"CRC32(1,9)+1", "3421780263"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disk.run(c.statement), c.expected) << platform::toUtf8(c.statement);
    }

    disk.run(u"CRC32(1,9)");
    // Nine bytes still cost a read of a whole 512-byte sector, at 1 * 512 = 0x200. The exact match
    // also relies on each run starting with an empty log, since the cases above ran on the same
    // evaluator.
    EXPECT_EQ(disk.context.lines, (std::vector<std::u16string>{
                                      u"text: parsing statement: CRC32(1,9)",
                                      u"text: CRC32 function...",
                                      u"text: CRC32 start sector 1, bytes for CRC 9",
                                      u"text: CRC32 read 512 bytes from 0x0000000000000200",
                                      u"text: CRC32 read successful, CRC = 0xcbf43926",
                                      u"text: statement returned 0x00000000cbf43926",
                                      u"text: statement evaluated as: 1 9 CRC32(2 args ret 3421780262) ",
                                  }))
        << ModelTest::show(disk.context.lines);
}

TEST(Crc32Function, LastSectorOfA64MiBImage)
{
    ZelkTest::TempFolder folder;
    const int64_t size = 64 << 20;
    const std::string last = ModelTest::pattern(512, 9);
    {
        // Only the last 512 bytes are written; the gap before them reads as zeros. The block
        // closes the stream, so the data is on file before the size is checked and the device
        // opened.
        std::ofstream out(folder.native("image.bin"), std::ios::binary);
        out.seekp(size - 512);
        out << last;
    }
    ASSERT_EQ(int64_t(std::filesystem::file_size(folder.native("image.bin"))), size);
    FileDevice disk(folder, "image.bin", size);
    EXPECT_EQ(disk.run(u"CRC32(NUM_DISK_SECTORS-1,512)"), Decimal(SlowCrc(last)));
    // Index 3 is the read line, after the parsing, function and start sector lines. The offset is
    // 0x4000000 - 0x200.
    EXPECT_EQ(disk.context.lines[3], u"text: CRC32 read 512 bytes from 0x0000000003fffe00");
    EXPECT_EQ(disk.run(u"CRC32(NUM_DISK_SECTORS-2,1024)"), Decimal(SlowCrc(std::string(512, '\0') + last)));
    EXPECT_EQ(disk.run(u"CRC32(NUM_DISK_SECTORS,1)"), "function CRC32 start sector out of range");
    // The start sector itself is valid, but 513 bytes run one past the device; the message is the
    // same as for a bad start.
    EXPECT_EQ(disk.run(u"CRC32(NUM_DISK_SECTORS-1,513)"), "function CRC32 start sector out of range");
}

TEST(Crc32Function, BytesPastTheEndOfAShortFileCountAsZeros)
{
    ZelkTest::TempFolder folder;
    const std::string content = ModelTest::pattern(700, 4);
    folder.write("short.bin", content);
    FileDevice disk(folder, "short.bin", 1 << 20);
    // Sector 1 holds the last 700 - 512 = 188 bytes of the file, and 324 zeros make up the 512.
    EXPECT_EQ(disk.run(u"CRC32(1,512)"), Decimal(SlowCrc(content.substr(512) + std::string(324, '\0'))));
    EXPECT_EQ(disk.run(u"CRC32(0,1000)"), Decimal(SlowCrc(content + std::string(300, '\0'))));

    // A read that starts past the end of the file fails as the read does.
    EXPECT_EQ(disk.run(u"CRC32(2,1)"), "device read failed");
    // Sector 2 starts at byte 1024, past the 700 in the file, so the read fails with error 38 (end
    // of file) instead of counting as zeros. The system's text for the code follows it in the log.
    EXPECT_EQ(disk.context.lines, (std::vector<std::u16string>{
                                      u"text: parsing statement: CRC32(2,1)",
                                      u"text: CRC32 function...",
                                      u"text: CRC32 start sector 2, bytes for CRC 1",
                                      u"text: CRC32 read 512 bytes from 0x0000000000000400",
                                      u"text: CRC32 ReadFile failed with error 38",
                                      u"text: Reached the end of the file. (38)",
                                      u"error: statement parsing error: device read failed",
                                      u"error: parsing halted at: 2 1 ",
                                  }))
        << ModelTest::show(disk.context.lines);
}

TEST(Crc32Function, CountsAndStartsOutOfRangeAreRefusedBeforeAnyRead)
{
    ZelkTest::TempFolder folder;
    folder.write("image.bin", ModelTest::pattern(4096, 5));
    FileDevice disk(folder, "image.bin", 4096);
    // The device has 8 sectors, 0 to 7. The largest count accepted is 2^31 - 1, which then fails
    // on the device's size. Start 8 is allowed only with a count of 0. For 2^55 sectors the byte
    // offset would wrap to 0 in 64 bits, so a check made on the product would let it through.
    const struct {
        std::u16string statement;
        std::string expected;
    } cases[] = {
        {u"CRC32(0,-1)", "function CRC32 byte count out of range"},
        {u"CRC32(0,2147483648)", "function CRC32 byte count out of range"},
        {u"CRC32(0,9223372036854775807)", "function CRC32 byte count out of range"},
        {u"CRC32(0,-9223372036854775808)", "function CRC32 byte count out of range"},
        {u"CRC32(0,2147483647)", "function CRC32 start sector out of range"}, // passes the device
        {u"CRC32(-1,1)", "function CRC32 start sector out of range"},
        {u"CRC32(8,1)", "function CRC32 start sector out of range"},
        {u"CRC32(8,0)", "0"}, // nothing read, at the very end
        {u"CRC32(9,0)", "function CRC32 start sector out of range"},
        {u"CRC32(36028797018963968,1)", "function CRC32 start sector out of range"}, // 2^55 sectors: 2^64 bytes
        {u"CRC32(9223372036854775807,0)", "function CRC32 start sector out of range"},
        {u"CRC32(7,1)", Decimal(SlowCrc(ModelTest::pattern(4096, 5).substr(3584, 1)))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disk.run(c.statement), c.expected) << platform::toUtf8(c.statement);
        // Only refused statements must leave the device alone; the last case does read.
        if (c.expected.find("out of range") != std::string::npos) {
            EXPECT_FALSE(disk.read()) << platform::toUtf8(c.statement);
        }
    }
}

// A device whose reads always go pending: it delivers a byte pattern when asked for the
// result, or fails there with the error it is given.
class PendingDevice : public CFileHandleAccess {
public:
    // A failure of 0 makes the read complete; another value is the error reported when the result
    // is collected.
    explicit PendingDevice(DWORD failure) : failure(failure) {}

    bool Read(void* buffer, DWORD length, DWORD*, OVERLAPPED* overlapped) override
    {
        event = overlapped->hEvent;
        // An overlapped read carries its 64-bit position as two 32-bit halves.
        offset = (uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset;
        std::memset(buffer, 'x', length / 2); // a short read
        delivered = length / 2;
        // False with this error means that the read is under way, not that it failed; the caller
        // must then ask for the result.
        SetLastError(ERROR_IO_PENDING);
        return false;
    }

    bool GetOverlappedResult(OVERLAPPED*, DWORD* count, bool wait) override
    {
        waited = wait;
        if (failure) {
            SetLastError(failure);
            return false;
        }
        *count = delivered;
        return true;
    }

    DWORD failure;
    HANDLE event = nullptr;
    uint64_t offset = 0;
    DWORD delivered = 0;
    bool waited = false;
};

TEST(Crc32Function, PendingReadsAreCollected)
{
    ModelTest::RecordingParams context({}, 1 << 20);
    PendingDevice completes(0);
    const COperand crc = Crc32Function({3, 1000}, completes, context);
    EXPECT_FALSE(crc.isVoid);
    // 1000 bytes are read as two sectors, 1024 bytes, of which the device delivers half: 512 bytes
    // of 'x', then 488 zeros up to the count.
    EXPECT_EQ(crc.value, int64_t(SlowCrc(std::string(512, 'x') + std::string(488, '\0'))));
    EXPECT_NE(completes.event, nullptr);
    EXPECT_EQ(completes.offset, 1536u);
    EXPECT_TRUE(completes.waited);

    // Leaves only the failing call's lines, so the checks on the end of the log cannot match older
    // ones.
    context.lines.clear();
    PendingDevice fails(ERROR_OPERATION_ABORTED);
    try {
        Crc32Function({0, 1}, fails, context);
        ADD_FAILURE() << "the read failed";
    } catch (const ParseEx& e) {
        EXPECT_EQ(e.GetMessage(), u"device read failed");
    }
    // Stops the test here on a shorter log, where size() - 2 would wrap around.
    ASSERT_GE(context.lines.size(), 2u);
    EXPECT_EQ(context.lines[context.lines.size() - 2], u"text: CRC32 GetOverlappedResult failed with error " +
                                                           platform::fromUtf8(std::to_string(ERROR_OPERATION_ABORTED)));
    EXPECT_EQ(context.lines.back(),
              u"text: The I/O operation has been aborted because of either a thread exit or an application request. (" +
                  platform::fromUtf8(std::to_string(ERROR_OPERATION_ABORTED)) + u")");
}

// A sparse device: every read completes at once with zeros; the largest request is kept.
class CountingDevice : public CFileHandleAccess {
public:
    bool Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped) override
    {
        const uint64_t at = (uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset;
        // Each read must start where the previous one ended, so a gap or an overlap between pieces
        // fails here.
        EXPECT_EQ(at, next) << "the pieces follow each other";
        next = at + length;
        std::memset(buffer, 0, length);
        *count = length;
        largest = std::max<DWORD>(largest, length);
        ++reads;
        return true;
    }

    // The offset expected of the next read; a test sets it to its first byte before the call.
    uint64_t next = 0;
    DWORD largest = 0;
    uint32_t reads = 0;
};

// A hostile patch may ask for the CRC of almost 2 GiB: the function reads it in pieces of at most
// 1 MiB, so what it holds does not grow with the count.
TEST(Crc32Function, ALargeRangeIsReadInPiecesOfAtMostOneMiB)
{
    const int64_t count = int64_t(256) << 20;
    // Sector 8 starts at byte 4096, so the range ends 100 bytes before the end of the device.
    ModelTest::RecordingParams context({}, count + 4096);
    CountingDevice device;
    device.next = 4096;
    const COperand crc = Crc32Function({8, count - 100}, device, context);
    // The CRC of that many zeros, by pieces of another size.
    const std::vector<uint8_t> zeros(3 << 20, 0);
    uLong expected = crc32_z(0, Z_NULL, 0);
    for (int64_t left = count - 100; left > 0; left -= int64_t(zeros.size())) {
        // Each call continues from the running CRC, so the piece size does not affect the result.
        // The last piece is shorter, and left then drops below zero and ends the loop.
        expected = crc32_z(expected, zeros.data(), z_size_t(std::min<int64_t>(left, int64_t(zeros.size()))));
    }
    EXPECT_EQ(crc.value, int64_t(uint32_t(expected)));
    EXPECT_EQ(device.largest, 1024u * 1024u);
    // The count is 100 bytes short of 256 MiB, but the last piece is rounded up to whole sectors,
    // so it too is a full 1 MiB and the reads end exactly at the device's end.
    EXPECT_EQ(device.reads, 256u);
    EXPECT_EQ(device.next, uint64_t(count) + 4096);
}

} // namespace Crc32FunctionTest_test
