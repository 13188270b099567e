/*
 * Runs the file section and the zero section against an 8192-byte patterned image and checks both
 * the lines they report and the bytes they leave. The fixture lays out the folder and image; its
 * two helpers build a section, write it through a recording context and hand back that context's
 * lines. A write that succeeds ends its transcript with "step", and the helpers tie the returned
 * bool to that line. The image stays as the last write left it, so a test comparing it whole must
 * track earlier writes or restore it. Tests needing another destination or a limited process drive
 * the sections directly.
 */
#include "ModelTest.h"

#include "FileHandleAccess.h"
#include "FilePartition.h"
#include "ReportSpaceAllocator.h"
#include "ZeroPartition.h"

#include "Xtl/Format.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SectionWriterTest_test {

// Unsigned 64-bit, so that products such as 5 * GiB do not wrap; the signed interfaces get an
// explicit cast at the call.
constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1024 * MiB;

// GoogleTest constructs a new fixture for each test, so the folder, the image and quietWrites
// never carry over from one test to the next.
class SectionWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("in/", "");
        // 8192 bytes are 16 sectors of 512. This copy in memory is the reference from which the
        // tests derive the expected contents.
        image = ModelTest::pattern(8192, 9);
        folder.write("image.bin", image);
    }
    bool openImage(CFileHandleAccess& file)
    {
        // OPEN_EXISTING keeps the present contents, which the byte comparisons rely on. The code
        // under test gets the Windows form of a path, while host calls such as ::open take the
        // native form.
        return file.Open(folder.windows("image.bin"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED);
    }
    // The digest line md5sum gives for count bytes of a file from offset.
    std::u16string md5Of(const std::string& name, uint64_t offset, uint64_t count)
    {
        return ModelTest::md5Line(ModelTest::md5sumOf(folder.native(name), offset, count));
    }
    // A file writer with one entry, run on the image through a recording context.
    std::vector<std::u16string> writeFile(const std::u16string& name, uint32_t destinationBlock, uint32_t fileBlock,
                                          int64_t offset, int64_t length, int64_t deviceSize = 8192, int32_t schema = 2)
    {
        // Section and context are new for each call, so only the image file carries state from one
        // call to the next.
        CFilePartition section;
        section.AddEntry(name, destinationBlock, fileBlock);
        // The order of the folders is the search order: "in/" first, then "b/", then "c/". Only
        // "in/" is set up by the fixture; the tests that need the others fill them.
        ModelTest::RecordingParams context({folder.windows("in/"), folder.windows("b/"), folder.windows("c/")},
                                           deviceSize);
        context.quietWrites = quietWrites;
        CFileHandleAccess out;
        EXPECT_TRUE(openImage(out));
        const bool written = section.Write(out, context, offset, length, schema);
        // Ties the return value to the transcript, so a test that compares the lines has checked
        // the result too. The test for an empty list comes first because back() on an empty vector
        // is undefined.
        EXPECT_EQ(written, !context.lines.empty() && context.lines.back() == u"step") << ModelTest::show(context.lines);
        return context.lines;
    }
    // Zeros need no input, hence no search folders. The quietWrites flag is not passed on here, so
    // the "WriteFile position" lines stay in these transcripts whatever a test sets.
    std::vector<std::u16string> writeZeros(int64_t offset, int64_t length, int64_t deviceSize = 8192)
    {
        CZeroPartition section;
        ModelTest::RecordingParams context({}, deviceSize);
        CFileHandleAccess out;
        EXPECT_TRUE(openImage(out));
        const bool written = section.Write(out, context, offset, length, 2);
        EXPECT_EQ(written, !context.lines.empty() && context.lines.back() == u"step") << ModelTest::show(context.lines);
        return context.lines;
    }

    ModelTest::Folder folder;
    std::string image;
    // When true, writeFile's transcript leaves out the "WriteFile position" lines, for tests in
    // which the division into transfers does not matter.
    bool quietWrites = false;
};

// The destination is the partition offset plus the block: 4096 + 2 * 512 = 5120, or 0x1400.
// Reading starts at file block 1, byte 512, which leaves 1000 - 512 = 488 bytes, and the write is
// rounded up to one sector. The digest covers the 488 bytes read, not the padding.
TEST_F(SectionWriter, FileWriteTranscriptAndBytes)
{
    const std::string input = ModelTest::pattern(1000, 3);
    folder.write("in/in.bin", input);
    // Count 0 with a file offset: the copy is what the file holds from the offset (488 bytes).
    EXPECT_EQ(writeFile(u"in.bin", 2, 1, 4096, 0),
              (std::vector<std::u16string>{u"text: Writing file \"in.bin\" to file partition at 0x0000000000001400",
                                           u"text: Write size 488 rounded up to 512",
                                           u"text: WriteFile position 0x0000000000001400, size 512",
                                           u"text: File write complete", md5Of("in/in.bin", 512, 488), u"step"}));
    std::string expected = image;
    // The 24 bytes that fill up the sector (512 - 488) must be zeros, not what the image held
    // there. Comparing the whole image also shows any byte that landed elsewhere.
    expected.replace(5120, 512, input.substr(512) + std::string(24, '\0'));
    EXPECT_EQ(folder.read("image.bin"), expected);

    // A count larger than the file copies only the file; a smaller one only the count.
    quietWrites = true;
    // The copy is the smaller of the count and what the file holds: 4096 gives 1000 and 600 gives
    // 600. Both round up to two sectors, 1024, so only the reported size and the digest tell the
    // two cases apart.
    const struct {
        int64_t length;
        uint64_t copied;
    } lengths[] = {{4096, 1000}, {600, 600}};
    for (const auto& c : lengths) {
        EXPECT_EQ(
            writeFile(u"in.bin", 0, 0, 0, c.length),
            (std::vector<std::u16string>{u"text: Writing file \"in.bin\" to file partition at 0x0000000000000000",
                                         Xtl::format(u"text: Write size %I64u rounded up to 1024", c.copied),
                                         u"text: File write complete", md5Of("in/in.bin", 0, c.copied), u"step"}));
    }
}

TEST_F(SectionWriter, ZeroWriteTranscriptAndBytes)
{
    // Serves only as input for the expected digest; the zero section itself reads no file.
    folder.write("zeros.bin", std::string(1536, '\0'));
    EXPECT_EQ(writeZeros(1024, 1536),
              (std::vector<std::u16string>{u"text: Writing zeros to device at 0x0000000000000400",
                                           u"text: WriteFile position 0x0000000000000400, size 1536",
                                           u"text: Zeros write complete", md5Of("zeros.bin", 0, 1536), u"step"}));
    std::string expected = image;
    // The region runs from 1024 up to 2560, three whole sectors, so no rounding is involved.
    expected.replace(1024, 1536, std::string(1536, '\0'));
    EXPECT_EQ(folder.read("image.bin"), expected);

    // An empty region is written at once.
    EXPECT_EQ(writeZeros(4096, 0), (std::vector<std::u16string>{u"text: Writing zeros to device at 0x0000000000001000",
                                                                u"text: Zeros write complete",
                                                                u"md5: D41D8CD98F00B204E9800998ECF8427E", u"step"}));
    // The expected bytes are those of the first call: a write of length 0 that touched the sector
    // at 4096 would show here.
    EXPECT_EQ(folder.read("image.bin"), expected);
}

TEST_F(SectionWriter, SearchFoldersAndNames)
{
    // Each file is filled with a letter of its own, so the first sector of the image tells which
    // one the search picked. None of them is in "in/", so the search has to go on past the first
    // folder.
    folder.write("b/dup.bin", std::string(512, 'b'));
    folder.write("c/dup.bin", std::string(512, 'c'));
    folder.write("c/sub/deep.bin", std::string(512, 'x'));
    folder.write("c/deep.bin", std::string(512, 'd'));
    quietWrites = true;
    // In the second row, following the folder part would find the file filled with 'x'. In the
    // third, following it would lead to the copy filled with 'c'; with the bare name the usual
    // order applies and "b/" wins.
    const struct {
        std::u16string name;
        char content;
    } cases[] = {
        {u"dup.bin", 'b'},       // in the second and third folders: the second wins
        {u"sub\\deep.bin", 'd'}, // only the name of a name with a folder part
        {u"..\\c\\dup.bin", 'b'},
    };
    for (const auto& c : cases) {
        const std::vector<std::u16string> lines = writeFile(c.name, 0, 0, 0, 0);
        // The four lines are the opening line, the completion, the digest and "step". The files
        // are exactly one sector long, so no line about rounding appears. The check must stop the
        // test, because lines[1] is read next.
        ASSERT_EQ(lines.size(), 4u) << ModelTest::show(lines);
        EXPECT_EQ(lines[1], u"text: File write complete");
        // Every case writes block 0 and replaces the whole first sector, so the image need not be
        // restored in between.
        EXPECT_EQ(folder.read("image.bin").substr(0, 512), std::string(512, c.content));
    }
    // Named, with the reason and the folders searched.
    EXPECT_EQ(writeFile(u"missing.bin", 0, 0, 0, 0),
              (std::vector<std::u16string>{
                  u"text: Writing file \"missing.bin\" to file partition at 0x0000000000000000",
                  u"error: Failed to open input file",
                  u"text: missing.bin: The system cannot find the file specified. (2); "
                  u"searched in: " +
                      folder.windows("in/") + u", " + folder.windows("b/") + u", " + folder.windows("c/")}));
}

// Definition files come from where file names ignore case: a folder without the exact name
// gives the one file whose name differs from it only in case, and says so; two such files are
// refused, by their paths; the exact name always wins.
TEST_F(SectionWriter, NamesThatDifferOnlyInCase)
{
    // The pairs that differ only in case need a file system that keeps such names apart; on one
    // that ignores case the second write would replace the first file.
    folder.write("b/boot.img", std::string(512, '1'));
    folder.write("b/Same.bin", std::string(512, '2'));
    folder.write("b/same.bin", std::string(512, '3'));
    folder.write("c/Twin.bin", std::string(512, '4'));
    folder.write("c/TWIN.BIN", std::string(512, '5'));
    quietWrites = true;
    const std::u16string b = folder.windows("b/");
    const std::u16string c = folder.windows("c/");
    const std::u16string writing = u"text: Writing file \"";
    // A content of 0 marks a case that must be refused; its lines are then the whole transcript
    // after the opening line. Otherwise lines holds only what comes before the completion. The
    // ambiguous pair is expected with TWIN.BIN first, although Twin.bin is created first.
    const struct {
        const char* what;
        std::u16string name;
        std::vector<std::u16string> lines; // after the "Writing file" line; the completion's lines when empty
        char content;                      // of the first sector written
    } cases[] = {
        {"exact", u"boot.img", {}, '1'},
        {"one in another case",
         u"BOOT.IMG",
         {u"text: Input file BOOT.IMG opened as " + b + u"boot.img, whose name differs from it only in case"},
         '1'},
        {"the exact name among others", u"same.bin", {}, '3'},
        {"two in other cases",
         u"twin.bin",
         {u"error: Input file twin.bin is ambiguous: " + c + u"TWIN.BIN, " + c +
          u"Twin.bin differ from it only in case"},
         0},
        {"none",
         u"other.bin",
         {u"error: Failed to open input file",
          u"text: other.bin: The system cannot find the file specified. (2); searched in: " + folder.windows("in/") +
              u", " + b + u", " + c},
         0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // Refused cases are compared with the whole original image, so the sector written by an
        // earlier case must be undone first.
        folder.write("image.bin", image);
        std::vector<std::u16string> lines = writeFile(t.name, 0, 0, 0, 0);
        // Stops the test on an empty transcript, since front() and erase() below need a first
        // line.
        ASSERT_FALSE(lines.empty());
        // The opening line quotes the name as it was asked for, even when a file in another case
        // is then opened. It is the same in all cases, so it is checked once and dropped.
        EXPECT_TRUE(lines.front().starts_with(writing + t.name + u"\"")) << ModelTest::show(lines);
        lines.erase(lines.begin());
        if (t.content) {
            // The three lines beyond those of the table are the completion, the digest and "step".
            // With the size settled, the indexing below stays in range.
            ASSERT_EQ(lines.size(), t.lines.size() + 3) << ModelTest::show(lines);
            EXPECT_EQ(std::vector<std::u16string>(lines.begin(), lines.begin() + ptrdiff_t(t.lines.size())), t.lines);
            EXPECT_EQ(lines[t.lines.size()], u"text: File write complete");
            EXPECT_EQ(folder.read("image.bin").substr(0, 512), std::string(512, t.content));
        } else {
            EXPECT_EQ(lines, t.lines);
            EXPECT_EQ(folder.read("image.bin"), image) << "nothing written";
        }
    }
}

// The writes run while the table is being initialised, in the order of its rows; the loop
// afterwards only compares what they reported.
TEST_F(SectionWriter, RefusedBeforeAnyByteIsWritten)
{
    // An empty file is refused even at start 0, so a start equal to the file's size counts as
    // outside the file.
    folder.write("in/empty.bin", "");
    folder.write("in/in.bin", ModelTest::pattern(1000, 3));
    const std::u16string at0 = u"text: Writing file \"in.bin\" to file partition at 0x0000000000000000";
    // Schema 1 refuses a file larger than its partition, where schema 2 would copy only the count.
    // Block 7 is byte 3584, and 3584 + 1000 exceeds 4096. With block 0xFFFFFFFF the sum passes
    // INT64_MAX; as a signed number it would be negative and seem to fit. For zeros, a length of 1
    // at 3584 is padded to a sector and ends at 4096, past a device of 3585 bytes. When the start
    // is already at the device's end, the message gives the start; otherwise it gives the padded
    // end.
    const struct {
        std::vector<std::u16string> actual;
        std::vector<std::u16string> expected;
    } cases[] = {
        {writeFile(u"empty.bin", 0, 0, 0, 0),
         {u"text: Writing file \"empty.bin\" to file partition at 0x0000000000000000",
          u"error: File empty.bin starting location 0 > file size 0"}},
        {writeFile(u"in.bin", 0, 2, 0, 0), {at0, u"error: File in.bin starting location 1024 > file size 1000"}},
        {writeFile(u"in.bin", 0, 0, 0, 512, 8192, 1), {at0, u"error: File in.bin too large for 512 byte partition"}},
        {writeFile(u"in.bin", 0, 0, 0, 0, 8192, 3), {at0, u"error: WriteToDevice unsupported XML schema"}},
        // The whole region, padded to the sector, must lie within the device.
        {writeFile(u"in.bin", 7, 0, 0, 0, 4096),
         {u"text: Writing file \"in.bin\" to file partition at 0x0000000000000e00",
          u"error: File in.bin does not fit the device: 0x0000000000000e00 + 1000 bytes > 0x0000000000001000 bytes"}},
        {writeFile(u"in.bin", 0xFFFFFFFF, 0, INT64_MAX - 1024, 0, INT64_MAX),
         {u"text: Writing file \"in.bin\" to file partition at 0x800001fffffff9ff",
          u"error: File in.bin does not fit the device: 0x800001fffffff9ff + 1000 bytes > 0x7fffffffffffffff bytes"}},
        {writeZeros(4096, 512, 4096),
         {u"text: Writing zeros: device too small (0x0000000000001000 bytes < 0x0000000000001000)"}},
        {writeZeros(3584, 1024, 4096),
         {u"text: Writing zeros: device too small (0x0000000000001000 bytes < 0x0000000000001200)"}},
        {writeZeros(3584, 1, 3585),
         {u"text: Writing zeros: device too small (0x0000000000000e01 bytes < 0x0000000000001000)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << ModelTest::show(c.actual);
    }
    // One comparison at the end covers all the rows, because none of them restores the image.
    EXPECT_EQ(folder.read("image.bin"), image);
}

TEST_F(SectionWriter, OffsetsAboveFourGiB)
{
    // A sparse input whose data lies past 4 GiB, and a sparse image written past 4 GiB.
    const std::string data = ModelTest::pattern(8192, 5);
    // Cut to 32 bits, the offsets would be 4096 in the input and 8192 in the image. The block
    // numbers, 8388616 and 8388624, fit 32 bits themselves; it is the multiplication by 512 that
    // needs 64.
    const uint64_t fileOffset = 4 * GiB + 4096;
    const uint64_t destinationOffset = 4 * GiB + 8192;
    {
        const int in = ::open(folder.native("in/big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(in, 0);
        // Extending the file this way leaves a hole that reads as zeros, so data read from a
        // wrapped offset would differ from the pattern.
        ASSERT_EQ(::ftruncate(in, int64_t(5 * GiB)), 0);
        ASSERT_EQ(::pwrite(in, data.data(), data.size(), int64_t(fileOffset)), ssize_t(data.size()));
        ::close(in);
        // Growing the image keeps its first 8192 bytes, which the comparison of the low region
        // below depends on.
        ASSERT_EQ(::truncate(folder.native("image.bin").c_str(), int64_t(5 * GiB)), 0);
    }
    quietWrites = true;
    EXPECT_EQ(
        writeFile(u"big.bin", uint32_t(destinationOffset / 512), uint32_t(fileOffset / 512), 0, 8192, int64_t(5 * GiB)),
        (std::vector<std::u16string>{u"text: Writing file \"big.bin\" to file partition at 0x0000000100002000",
                                     u"text: File write complete", md5Of("in/big.bin", fileOffset, 8192), u"step"}));
    const int out = ::open(folder.native("image.bin").c_str(), O_RDONLY);
    std::string written(8192, 'x');
    ASSERT_EQ(::pread(out, written.data(), written.size(), int64_t(destinationOffset)), 8192);
    // Covers the original pattern and the 8192 bytes after it, which is where a destination offset
    // wrapped to 32 bits would land.
    std::string low(8192 + 8192, 'x');
    ASSERT_EQ(::pread(out, low.data(), low.size(), 0), ssize_t(low.size()));
    ::close(out);
    EXPECT_EQ(written, data);
    EXPECT_EQ(low, image + std::string(8192, '\0')); // nothing landed at the wrapped offsets

    // From the end of a 5 GiB device: 5 GiB - 512 x N, with no wrap of the product.
    CZeroPartition fromEnd(true, uint32_t(GiB / 512 * 3 / 2 + 1)); // 1.5 GiB + 512
    // The count is 2097152 * 3 / 2 + 1 = 3145729 sectors, or 0x60000200 bytes. Taken from 5 GiB,
    // 0x140000000, that leaves the start 0xdffffe00 that the report must show.
    ModelTest::RecordingParams context({}, int64_t(5 * GiB));
    context.quietWrites = true;
    CFileHandleAccess zeros;
    ASSERT_TRUE(openImage(zeros));
    EXPECT_TRUE(fromEnd.Write(zeros, context, 0, 512, 0));
    EXPECT_EQ(context.lines.at(0), u"text: Writing zeros to device at 0x00000000dffffe00 (NUM_DISK_SECTORS-3145729)");
    // 20971520 sectors are 10 GiB, twice the device. In 32 bits the product would shrink to 2 GiB
    // and the start would seem to lie inside the device.
    CZeroPartition tooFar(true, uint32_t(10 * GiB / 512));
    // The context is used again, and the comparison below is with the whole transcript, so the
    // lines of the first write have to go.
    context.lines.clear();
    EXPECT_FALSE(tooFar.Write(zeros, context, 0, 512, 0));
    EXPECT_EQ(context.lines,
              std::vector<std::u16string>{
                  u"text: Writing zeros: device too small (0x0000000140000000 bytes < NUM_DISK_SECTORS-20971520)"});
}

// The older layout's check that a file fits its partition: 64-bit throughout, and counted from
// the file's place in the partition. A length of 4 GiB or more shows in full.
TEST_F(SectionWriter, TheOlderLayoutsFitCheck)
{
    folder.write("in/in.bin", ModelTest::pattern(1000, 3));
    {
        const int in = ::open(folder.native("in/big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(in, 0);
        // Only the size matters, 4 GiB + 100, since both writes of this file must be refused; a
        // hole is enough and no data is needed.
        ASSERT_EQ(::ftruncate(in, int64_t(4 * GiB + 100)), 0);
        ::close(in);
    }
    quietWrites = true;
    const std::u16string at0 = u"text: Writing file \"in.bin\" to file partition at 0x0000000000000000";
    const std::u16string bigAt0 = u"text: Writing file \"big.bin\" to file partition at 0x0000000000000000";
    const std::u16string rounded = u"text: Write size 1000 rounded up to 1024";
    const std::u16string written = md5Of("in/in.bin", 0, 1000);
    // The last argument, schema 1, selects this check. A file placed at block 1 of a 1024-byte
    // partition has 512 bytes left, too few for 1000; at block 0 it fits. The first row passes
    // although its length exceeds the 8192-byte device, because the file's own size, not the
    // length, decides how much is written.
    const struct {
        std::vector<std::u16string> actual;
        std::vector<std::u16string> expected;
    } cases[] = {
        // A length that would wrap to 512 in 32 bits takes the whole file.
        {writeFile(u"in.bin", 0, 0, 0, int64_t(4 * GiB + 512), 8192, 1),
         {at0, rounded, u"text: File write complete", written, u"step"}},
        // A file past 4 GiB that would wrap to 100 bytes does not fit 8192.
        {writeFile(u"big.bin", 0, 0, 0, 8192, int64_t(5 * GiB), 1),
         {bigAt0, u"error: File big.bin too large for 8192 byte partition"}},
        {writeFile(u"big.bin", 0, 0, 0, int64_t(4 * GiB), int64_t(5 * GiB), 1),
         {bigAt0, u"error: File big.bin too large for 4294967296 byte partition"}},
        // Placed one block into a partition of two, the file runs past its end.
        {writeFile(u"in.bin", 1, 0, 0, 1024, 8192, 1),
         {u"text: Writing file \"in.bin\" to file partition at 0x0000000000000200",
          u"error: File in.bin too large for 1024 byte partition"}},
        {writeFile(u"in.bin", 0, 0, 0, 1024, 8192, 1), {at0, rounded, u"text: File write complete", written, u"step"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << ModelTest::show(c.actual);
    }
}

// On Linux, /dev/full fails every write for lack of space, which must surface as the Windows error
// 112.
TEST_F(SectionWriter, ADestinationThatRefusesEveryWrite)
{
    folder.write("in/in.bin", ModelTest::pattern(4096, 3));
    CFilePartition section;
    section.AddEntry(u"in.bin", 0, 0);
    ModelTest::RecordingParams context({folder.windows("in/")});
    CFileHandleAccess full;
    ASSERT_TRUE(full.Open(u"/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED));
    EXPECT_FALSE(section.Write(full, context, 0, 0, 2));
    // The order runs from the failed transfer, with its offset and size, through the system's
    // message to the section's summary for the whole file. Neither a digest nor "step" may follow
    // a failure.
    EXPECT_EQ(
        context.lines,
        (std::vector<std::u16string>{
            u"text: Writing file \"in.bin\" to file partition at 0x0000000000000000",
            u"text: WriteFile position 0x0000000000000000, size 4096",
            u"error: Failure during data transfer: WriteFile/final error 112 at offset 0x0000000000000000 size 4096",
            u"text: There is not enough space on the disk. (112)",
            u"error: Failed during copy of file in.bin length 4096 to offset 0x0000000000000000"}))
        << ModelTest::show(context.lines);
}

TEST_F(SectionWriter, AWriteThatFailsAfterSomeChunks)
{
    folder.write("in/big.bin", ModelTest::pattern(3 * MiB, 4));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The size limit and the signal setting apply to a whole process, so the write runs in a child
    // and the test process keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit of 1.5 MiB: the second chunk's write fails.
        ::close(fds[0]);
        // The file goes out in pieces of 1 MiB: the first ends below the limit, while the second
        // spans 1 to 2 MiB and crosses it. Going past the limit raises SIGXFSZ, which ends the
        // process by default; with the signal ignored, the write returns an error instead.
        const rlimit limit{rlim_t(MiB + MiB / 2), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        ::truncate(folder.native("image.bin").c_str(), 0);
        CFilePartition section;
        section.AddEntry(u"big.bin", 0, 0);
        ModelTest::RecordingParams context({folder.windows("in/")});
        CFileHandleAccess out;
        openImage(out);
        section.Write(out, context, 0, 0, 2);
        // The child makes no assertions, as their results would stay in its own copy of the test
        // state. It sends the transcript to the parent and leaves by _exit, which runs no
        // destructors and no exit handlers, so the shared folder is left to the parent.
        const std::string text = ModelTest::show(context.lines);
        [[maybe_unused]] ssize_t n = ::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has to close its own copy of the write end before this point, or the read below
    // would never see the end of the pipe.
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    // The wait collects the child. The status needs no check: a child that died before sending its
    // transcript leaves the text empty, and the comparison fails.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The writes run in the background: the failure shows when the second one completes, by
    // which time the third may have been started too.
    const std::string third = "text: WriteFile position 0x0000000000200000, size 1048576\n";
    // Removing the line when it is there lets one expected text serve both timings.
    if (const size_t at = text.find(third); at != std::string::npos) {
        text.erase(at, third.size());
    }
    EXPECT_EQ(
        text,
        "text: Writing file \"big.bin\" to file partition at 0x0000000000000000\n"
        "text: WriteFile position 0x0000000000000000, size 1048576\n"
        "text: WriteFile position 0x0000000000100000, size 1048576\n"
        "error: Failure during data transfer: WriteFile/final error 112 at offset 0x0000000000100000 size 1048576\n"
        "text: There is not enough space on the disk. (112)\n"
        "error: Failed during copy of file big.bin length 3145728 to offset 0x0000000000000000\n");
}

TEST_F(SectionWriter, ACancelledTransferIsNotWritten)
{
    folder.write("in/in.bin", ModelTest::pattern(2 * MiB, 3));
    for (const bool zeros : {false, true}) {
        // Each pass gets its own fifo; the name is removed at the end of the pass so that the next
        // one can create it again.
        ModelTest::FifoDestination fifo(folder);
        ModelTest::RecordingParams context({folder.windows("in/")});
        // The user cancels once the first write has been started (and pends).
        context.onText = [&](const std::u16string& text) {
            if (text.starts_with(u"WriteFile position")) {
                SetEvent(context.cancelEvent);
            }
        };
        CZeroPartition zeroSection;
        CFilePartition fileSection;
        fileSection.AddEntry(u"in.bin", 0, 0);
        // The two operands have unrelated types, so one is cast to the common base; the result is
        // a reference to the section itself, not a copy.
        CImageSection& section = zeros ? static_cast<CImageSection&>(zeroSection) : fileSection;
        // 2 MiB would take two transfers of 1 MiB, so a cancellation that went unnoticed would
        // show as a second "WriteFile position" line.
        EXPECT_FALSE(section.Write(fifo.destination, context, 0, int64_t(2 * MiB), 2));
        const std::u16string first = zeros ? u"text: Writing zeros to device at 0x0000000000000000"
                                           : u"text: Writing file \"in.bin\" to file partition at 0x0000000000000000";
        // A cancellation is reported as plain text, with no error line, and the missing "step"
        // marks the write as not completed.
        EXPECT_EQ(context.lines,
                  (std::vector<std::u16string>{first, u"text: WriteFile position 0x0000000000000000, size 1048576",
                                               u"text: Transfer cancelled",
                                               zeros ? u"text: Zeros write cancelled" : u"text: File write cancelled"}))
            << ModelTest::show(context.lines);
        ::unlink(folder.native("fifo").c_str());
    }
}

TEST_F(SectionWriter, DumpListsEveryEntryAndTheTableOperationsDoNothing)
{
    CFilePartition section;
    // The per cent sign must come out as it stands, which it would not if the name were ever used
    // as a format string.
    section.AddEntry(u"boot 100%.img", 0, 0);
    section.AddEntry(u"\u4E2D.bin", 16, 3);
    ModelTest::RecordingSink sink;
    section.Dump(sink, 4096, 65536);
    // The first number counts sectors: the base 4096 is sector 8, and block 16 on top of it gives
    // 24, or 0x18.
    EXPECT_EQ(sink.lines, (std::vector<std::u16string>{
                              u"0x00000008 = file start+offset [65536 bytes], name boot 100%.img [starting block 0]",
                              u"0x00000018 = file start+offset [65536 bytes], name \u4E2D.bin [starting block 3]"}));
    // Two entries still make one operation: the count is for the section as a whole.
    EXPECT_EQ(section.GetOperationCount(), 1);
    EXPECT_FALSE(section.FitLastEntry(100, 1));
    EXPECT_FALSE(section.SetExtendedSize(100));
    CZeroPartition zeros;
    sink.lines.clear();
    zeros.Dump(sink, 0, 512);
    EXPECT_TRUE(sink.lines.empty());
}

} // namespace SectionWriterTest_test
