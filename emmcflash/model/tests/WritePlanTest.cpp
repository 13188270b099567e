/*
 * Runs whole raw-program plans, made of zero-outs, programs and patches, on a patterned image of
 * 64 sectors and checks the bytes written and the lines reported. Plans are either filled by hand
 * through small factory functions or built from parsed XML by buildPlan, which adds the patches
 * after the plan exists. The fixture's run() writes a plan and keeps its lines, and the helpers
 * that filter lines read that last run. Most expectations are made by applying the same changes to
 * a copy of the original image and comparing the whole of it.
 */
#include "DefinitionTest.h"
#include "ModelTest.h"

#include "Crc32Function.h"
#include "FileHandleAccess.h"
#include "PhysicalPartitionRaw.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace WritePlanTest_test {

// With the default device size and 512-byte sectors, NUM_DISK_SECTORS evaluates to this value, so
// the valid sectors are 0 to 63.
constexpr int64_t kSectors = 64;
constexpr int64_t kImageSize = kSectors * 512;
constexpr uint64_t GiB = 1024 * 1024 * 1024;

// Both values are statements to be evaluated when the plan runs. The count comes before the start
// here, while program() takes the start first.
std::unique_ptr<CRawZeroOut> zeroOut(const std::u16string& count, const std::u16string& start)
{
    return std::make_unique<CRawZeroOut>(count, start, u"label");
}

// Only the start is a statement; the count is a plain number, and 0 stands for the whole file.
std::unique_ptr<CRawProgram> program(const std::u16string& start, uint32_t count, const std::u16string& file,
                                     uint32_t fileSectorOffset = 0)
{
    return std::make_unique<CRawProgram>(start, count, file, fileSectorOffset);
}

// The order of the parameters differs from that of the constructor, so that the file and the
// description can be left to their defaults.
std::unique_ptr<CRawPatch> patch(uint32_t byteOffset, uint32_t size, const std::u16string& start,
                                 const std::u16string& value, const std::u16string& file = u"DISK",
                                 const std::u16string& what = u"p")
{
    return std::make_unique<CRawPatch>(byteOffset, file, size, start, what, value);
}

// The plan of a parsed raw-program file with the patches of a parsed patch file.
void buildPlan(const DefinitionTest::Parsed& data, const DefinitionTest::Parsed& patches,
               std::vector<std::unique_ptr<CPhysicalPartition>>& built)
{
    // A fatal assertion only returns from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on to use built[0] on an empty vector.
    ASSERT_EQ(data.failure.kind, "none");
    ASSERT_EQ(patches.failure.kind, "none");
    data.root.Build(built);
    ASSERT_EQ(built.size(), 1u);
    // The patches are added to a plan that already exists, so Build must come before Patch.
    patches.root.Patch(*built[0]);
}

// A plan run on a patterned image file of 64 sectors, with the input files in "in/".
class WritePlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("in/", "");
        image = ModelTest::pattern(kImageSize, 3);
        folder.write("image.bin", image);
    }

    // The device size is only what the plan is told; the image file keeps its own size. Tests use
    // the difference to reach places that the plan accepts but the file does not have.
    bool run(CPhysicalPartitionRaw& plan, int64_t deviceSize = kImageSize, uint32_t sectorSize = 512)
    {
        ModelTest::RecordingParams context({folder.windows("in/")}, deviceSize);
        context.sectorSize = sectorSize;
        context.quietWrites = true;
        CFileHandleAccess device;
        EXPECT_TRUE(device.Open(folder.windows("image.bin"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED));
        const bool written = plan.Write(device, context);
        // Kept for errors() and linesStarting(), which therefore describe the last run only.
        // Copied before returning because the context ends with this function.
        lines = context.lines;
        return written;
    }

    // The error lines of the last run.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (line.starts_with(u"error: ")) {
                // The 7 is the length of "error: ". The text is turned into UTF-8 so that it can
                // be compared with plain strings.
                found.push_back(platform::toUtf8(line.substr(7)));
            }
        }
        return found;
    }

    // The lines of the last run that start with prefix, without it.
    std::vector<std::string> linesStarting(const std::u16string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (line.starts_with(prefix)) {
                // Because the prefix is cut off, a longer one gives shorter results: with
                // everything up to the opening bracket as prefix, only the patch's description and
                // the closing bracket remain.
                found.push_back(platform::toUtf8(line.substr(prefix.size())));
            }
        }
        return found;
    }

    // Reads the file again on each call, so the result is what is on disk at that moment.
    std::string now() const { return folder.read("image.bin"); }

    ModelTest::Folder folder;
    std::string image;
    std::vector<std::u16string> lines;
};

TEST_F(WritePlan, PatchRows)
{
    struct Row {
        uint32_t byteOffset;
        uint32_t size;
        std::u16string value;
        std::string error; // "" when applied
        std::string bytes; // what lands at the byte offset
    };
    // Values are stored with the lowest byte first and cut to the patch size: 1234605616436508552
    // is 0x1122334455667788, so two bytes give 88 77, and 511 in one byte gives ff. A patch may
    // end exactly at the sector's end, as 510 + 2 = 512 does, but 510 + 3 may not. The offset
    // 4294967295 plus 1 would wrap to 0 in 32 bits and seem to fit. A size of 0 succeeds and
    // changes nothing.
    const Row rows[] = {
        {510, 2, u"1234605616436508552", "", "\x88\x77"},
        {510, 3, u"1", "Trying to patch beyond end of sector", ""},
        {4294967295u, 1, u"1", "Trying to patch beyond end of sector", ""},
        {0, 9, u"1", "Patch size too large can only patch maximum 8 bytes", ""},
        {16, 4, u"287454020", "", "\x44\x33\x22\x11"},
        {0, 8, u"1234605616436508552", "", "\x88\x77\x66\x55\x44\x33\x22\x11"},
        {100, 1, u"511", "", "\xff"},
        {7, 0, u"5", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.byteOffset << "/" << row.size);
        folder.write("image.bin", image);
        CPhysicalPartitionRaw plan;
        // The start is the statement 2*3, so the patch falls into sector 6, and the expected
        // offset below is 6 * 512 plus the byte offset.
        plan.m_devicePatches.push_back(patch(row.byteOffset, row.size, u"2*3", row.value));
        EXPECT_EQ(run(plan), row.error.empty()) << ModelTest::show(lines);
        std::string expected = image;
        if (row.error.empty()) {
            expected.replace(6 * 512 + row.byteOffset, row.bytes.size(), row.bytes);
            EXPECT_EQ(lines.back(), u"text: write complete");
            EXPECT_TRUE(errors().empty());
        } else {
            EXPECT_EQ(errors(), std::vector<std::string>{row.error});
        }
        // Comparing the result of == keeps a mismatch from printing two strings of 32 KiB each.
        EXPECT_EQ(now() == expected, true);
    }
}

// The sector of a patch must lie within the device; a read past the file's end (the device
// being larger) is the read error of the platform, as on Windows.
TEST_F(WritePlan, PatchPlaces)
{
    struct Row {
        std::u16string start;
        int64_t deviceSize;
        std::string error;
    };
    // Sector 63 is the last one; 64 and -1 lie outside. 36028797018963968 is 2 to the power 55,
    // and times 512 that is 2 to the power 64, which would wrap to byte 0, so it must be refused
    // even on the largest device. In the last row the plan believes in 128 sectors, so sector 64
    // passes the range check, but the file ends there and reading the sector before patching it
    // fails.
    const Row rows[] = {
        {u"NUM_DISK_SECTORS-1", kImageSize, ""},
        {u"NUM_DISK_SECTORS", kImageSize, "Trying to patch beyond end of device"},
        {u"1-2", kImageSize, "Trying to patch beyond end of device"},
        {u"36028797018963968", INT64_MAX, "Trying to patch beyond end of device"},
        {u"64", 2 * kImageSize, "Error 38 attempting to read device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::toUtf8(row.start));
        folder.write("image.bin", image);
        CPhysicalPartitionRaw plan;
        plan.m_devicePatches.push_back(patch(0, 2, row.start, u"43981"));
        EXPECT_EQ(run(plan, row.deviceSize), row.error.empty()) << ModelTest::show(lines);
        std::string expected = image;
        if (row.error.empty()) {
            // Only the first row succeeds, so the place is fixed: the start of sector 63. 43981 is
            // 0xabcd, stored as cd ab.
            expected.replace(kImageSize - 512, 2, "\xcd\xab");
        } else {
            EXPECT_EQ(errors(), std::vector<std::string>{row.error});
        }
        EXPECT_EQ(now() == expected, true);
    }
}

// The last sector of a sparse disk larger than 4 GiB.
TEST_F(WritePlan, PatchesTheLastSectorPastFourGiB)
{
    const uint64_t size = 5 * GiB;
    // Growing the file adds a hole that reads as zeros, so the bytes found at the end can only
    // come from the patch.
    std::filesystem::resize_file(folder.native("image.bin"), size);
    CPhysicalPartitionRaw plan;
    // 508 + 4 = 512, so the patch covers the last four bytes of the file. 5 GiB hold 10485760
    // sectors, and the start of the last one does not fit 32 bits. 3735928559 is 0xdeadbeef.
    plan.m_devicePatches.push_back(patch(508, 4, u"NUM_DISK_SECTORS-1", u"3735928559"));
    ASSERT_TRUE(run(plan, int64_t(size))) << ModelTest::show(lines);
    // Only the last four bytes are read; now() would load all 5 GiB into memory.
    EXPECT_EQ(ModelTest::run("tail -c 4 '" + folder.native("image.bin") + "' | od -An -tx1"), " ef be ad de\n");
    // Patching the last sector must not extend the file.
    EXPECT_EQ(std::filesystem::file_size(folder.native("image.bin")), size);
}

// A file patch is counted and listed, never applied, even when its name is the device's in
// another case.
TEST_F(WritePlan, FilePatchesAreListedNotApplied)
{
    DefinitionTest::Parsed data("<data><zeroout start_sector='1' num_sectors='1'/></data>");
    DefinitionTest::Parsed patches(
        "<patches><patch byte_offset='0' filename='disk' size_in_bytes='1' start_sector='0' value='7' what='f'/>"
        "<patch byte_offset='1' filename='DISK' size_in_bytes='1' start_sector='0' value='8' what='d'/></patches>");
    std::vector<std::unique_ptr<CPhysicalPartition>> built;
    ASSERT_NO_FATAL_FAILURE(buildPlan(data, patches, built));
    // One zero-out, one file patch and one device patch: the file patch counts although it is not
    // carried out.
    EXPECT_EQ(built[0]->GetOperationCount(), 3);
    ModelTest::RecordingSink sink;
    built[0]->Dump(sink);
    // The listing names both patches in document order, and the zero-out does not appear in it.
    EXPECT_EQ(sink.lines,
              (std::vector<std::u16string>{u"file = disk, comment = \"f\"", u"  offset 0, size 1, start 0, value 7",
                                           u"file = DISK, comment = \"d\"", u"  offset 1, size 1, start 0, value 8"}));

    // Build hands out pointers to the base class, while run() needs the raw plan that these
    // elements produce.
    ASSERT_TRUE(run(static_cast<CPhysicalPartitionRaw&>(*built[0]))) << ModelTest::show(lines);
    std::string expected = image;
    // Of sector 0 only byte 1, from the patch for DISK, may change; byte 0 must keep the pattern.
    // Sector 1 is the zero-out.
    expected[1] = '\x08';
    expected.replace(512, 512, std::string(512, '\0'));
    EXPECT_EQ(now() == expected, true);
    EXPECT_EQ(linesStarting(u"text: Beginning patch of storage device ("), std::vector<std::string>{"d)"});
}

// Zero-outs first, then programs, then device patches, each in document order; a program over
// a zero-out wins, and a CRC32 in a patch sees everything written before it.
TEST_F(WritePlan, RunsZeroOutsThenProgramsThenPatches)
{
    const std::string a = ModelTest::pattern(1024, 11);
    const std::string b = ModelTest::pattern(700, 12);
    folder.write("in/a.bin", a);
    folder.write("in/b.bin", b);
    // The first program stands before the zero-out that covers its sectors 4 and 5. Run in
    // document order, the zeros would wipe out the file's data, so the result shows which order
    // was used.
    DefinitionTest::Parsed data("<data>"
                                "<program start_sector='4' num_sectors='2' filename='a.bin' offset='0'/>"
                                "<zeroout start_sector='0' num_sectors='8'/>"
                                "<program start_sector='NUM_DISK_SECTORS-2' num_sectors='0' filename='b.bin' "
                                "offset='0'/>"
                                "<zeroout start_sector='10' num_sectors='1'/>"
                                "</data>");
    // CRC32 takes a start sector and a number of bytes: the first patch covers the 1024 bytes of
    // a.bin at sector 4. The second covers the four bytes the first has just written to sector 12,
    // so it comes out right only if the patches run in order and read the device anew.
    DefinitionTest::Parsed patches(
        "<patches><patch byte_offset='0' filename='DISK' size_in_bytes='4' start_sector='12' value='CRC32(4,1024)' "
        "what='crc of a'/><patch byte_offset='4' filename='DISK' size_in_bytes='4' start_sector='12' "
        "value='CRC32(12,4)' what='crc of the first'/></patches>");
    std::vector<std::unique_ptr<CPhysicalPartition>> built;
    ASSERT_NO_FATAL_FAILURE(buildPlan(data, patches, built));

    // Twice: every run evaluates afresh.
    for (int pass = 0; pass < 2; ++pass) {
        // Without this the second pass would start from the finished result, and a step that was
        // left out would go unnoticed.
        folder.write("image.bin", image);
        ASSERT_TRUE(run(static_cast<CPhysicalPartitionRaw&>(*built[0]))) << ModelTest::show(lines);
        EXPECT_EQ(linesStarting(u"text: Beginning "),
                  (std::vector<std::string>{"zero out...", "zero out...", "file copy of a.bin", "file copy of b.bin",
                                            "patch of storage device (crc of a)",
                                            "patch of storage device (crc of the first)"}));
        EXPECT_EQ(linesStarting(u"text: start sector "), (std::vector<std::string>{"0, sectors 8", "10, sectors 1"}));

        // The changes are applied in the order in which the plan must run, since a.bin goes on top
        // of the first zero-out. b.bin has 700 bytes, so its two sectors end in 324 zeros.
        std::string expected = image;
        expected.replace(0, 8 * 512, std::string(8 * 512, '\0'));
        expected.replace(4 * 512, a.size(), a);
        expected.replace(10 * 512, 512, std::string(512, '\0'));
        expected.replace(62 * 512, 1024, b + std::string(1024 - b.size(), '\0'));
        // The checksum comes from the project's own function, so this checks which bytes are
        // covered and when, not the algorithm itself.
        const uint32_t crcA = Crc32Compute(reinterpret_cast<const uint8_t*>(a.data()), int64_t(a.size()));
        for (int i = 0; i < 4; ++i) {
            expected[12 * 512 + i] = char(crcA >> (8 * i));
        }
        // Must follow the loop above, because it reads the four bytes which that loop has put in
        // place.
        const uint32_t crcFirst = Crc32Compute(reinterpret_cast<const uint8_t*>(expected.data() + 12 * 512), 4);
        for (int i = 0; i < 4; ++i) {
            expected[12 * 512 + 4 + i] = char(crcFirst >> (8 * i));
        }
        const std::string written = now();
        EXPECT_EQ(written.size(), expected.size());
        // Finds the position of the first differing byte, which equals the size when there is
        // none; a failure thus names an offset instead of printing both images.
        EXPECT_EQ(std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
                      written.begin(),
                  int64_t(written.size()));
    }
}

// Programs that overlap are written in order, the later one's data kept where they meet, and
// each earlier program written over is said once; so is a file written again (any spelling
// of its name the search finds). Programs that only touch are not said.
TEST_F(WritePlan, OverlapsAndFilesWrittenTwiceAreSaid)
{
    // The sizes decide the extents, as a count of 0 takes the whole file: 8 sectors for a.bin and
    // 2 for b.bin.
    const std::string a = ModelTest::pattern(8 * 512, 21);
    const std::string b = ModelTest::pattern(2 * 512, 22);
    const std::string c = ModelTest::pattern(512, 23);
    folder.write("in/a.bin", a);
    folder.write("in/b.bin", b);
    folder.write("in/c.bin", c);
    CPhysicalPartitionRaw plan;
    plan.m_programs.push_back(program(u"8", 0, u"a.bin"));     // 1: sectors 8 to 15
    plan.m_programs.push_back(program(u"16", 0, u"b.bin"));    // 2: 16, 17, touching 1
    plan.m_programs.push_back(program(u"10", 1, u"c.bin"));    // 3: 10, over 1
    plan.m_programs.push_back(program(u"15", 2, u"x\\B.BIN")); // 4: 15, 16, over 1 and 2; b.bin again
    plan.m_programs.push_back(program(u"30", 1, u"c.bin"));    // 5: alone; c.bin again
    ASSERT_TRUE(run(plan)) << ModelTest::show(lines);
    // Programs are numbered from 1. Program 4 covers sectors 15 and 16, the end of program 1 and
    // the start of program 2, and so gets one warning for each. Program 2 begins at 16, right
    // after program 1 ends at 15, and gets none. Repeated files are named by the spelling of the
    // later program.
    EXPECT_EQ(linesStarting(u"text: Warning: "),
              (std::vector<std::string>{
                  "program 3 (c.bin) writes over data of program 1 (a.bin); the later program's data is kept",
                  "program 4 (x\\B.BIN) writes over data of program 1 (a.bin); the later program's data is kept",
                  "program 4 (x\\B.BIN) writes over data of program 2 (b.bin); the later program's data is kept",
                  "program 4 writes file x\\B.BIN, as program 2 did",
                  "program 5 writes file c.bin, as program 3 did",
              }));
    // The same writes in the same order. Sector 17 keeps the second half of b.bin from program 2,
    // while 15 and 16 hold the copy from program 4.
    std::string expected = image;
    expected.replace(8 * 512, a.size(), a);
    expected.replace(16 * 512, b.size(), b);
    expected.replace(10 * 512, 512, c);
    expected.replace(15 * 512, b.size(), b);
    expected.replace(30 * 512, 512, c);
    EXPECT_TRUE(now() == expected);
}

// A failing statement stops the plan: what ran before stays written, nothing after runs.
TEST_F(WritePlan, StopsAtTheFirstFailure)
{
    folder.write("in/a.bin", ModelTest::pattern(512, 5));
    CPhysicalPartitionRaw plan;
    plan.m_zeroOuts.push_back(zeroOut(u"1", u"0"));
    plan.m_programs.push_back(program(u"2", 1, u"a.bin"));
    // NOSUCH is not a known symbol, so this start cannot be evaluated and the plan ends here, with
    // one program and one patch still to come.
    plan.m_programs.push_back(program(u"NOSUCH+1", 1, u"a.bin"));
    plan.m_programs.push_back(program(u"4", 1, u"a.bin"));
    plan.m_devicePatches.push_back(patch(0, 1, u"6", u"1"));
    EXPECT_FALSE(run(plan));
    std::string expected = image;
    expected.replace(0, 512, std::string(512, '\0'));
    expected.replace(2 * 512, 512, ModelTest::pattern(512, 5));
    EXPECT_EQ(now() == expected, true);
    // The second copy is listed although it failed, because the "Beginning" line is reported
    // before the statement is evaluated.
    EXPECT_EQ(linesStarting(u"text: Beginning "),
              (std::vector<std::string>{"zero out...", "file copy of a.bin", "file copy of a.bin"}));
    ASSERT_FALSE(errors().empty());
    EXPECT_TRUE(lines.back().starts_with(u"error: parsing halted at: ")) << ModelTest::show(lines);
}

// A zero-out evaluates its count before its start, and a failed count starts nothing.
TEST_F(WritePlan, ZeroOutEvaluatesTheCountFirst)
{
    CPhysicalPartitionRaw plan;
    plan.m_zeroOuts.push_back(zeroOut(u"1+1", u"3"));
    plan.m_zeroOuts.push_back(zeroOut(u"BAD", u"5"));
    plan.m_zeroOuts.push_back(zeroOut(u"1", u"7"));
    EXPECT_FALSE(run(plan));
    // The count "1+1" comes before the start "3". After BAD neither its start "5" nor anything of
    // the third zero-out is parsed.
    EXPECT_EQ(linesStarting(u"text: parsing statement: "), (std::vector<std::string>{"1+1", "3", "BAD"}));
    std::string expected = image;
    expected.replace(3 * 512, 1024, std::string(1024, '\0'));
    EXPECT_EQ(now() == expected, true);
}

// Regions out of range, device patches on other sector sizes and a sector size of 0 are refused
// with nothing written.
TEST_F(WritePlan, RefusesBeforeWriting)
{
    folder.write("in/a.bin", ModelTest::pattern(1024, 5));
    // Each row fills an empty plan through a function, as the plan's items are owned by unique
    // pointers and could not be copied out of a constant table.
    struct Row {
        const char* name;
        std::function<void(CPhysicalPartitionRaw&)> fill;
        uint32_t sectorSize;
        std::string error;
    };
    // The large number times 512 is 2 to the power 64 and would wrap to 0, so the range has to be
    // checked before the product is used. The row with a device patch also has a valid zero-out:
    // the unchanged image shows that the sector size is checked before any part of the plan runs.
    const Row rows[] = {
        {"negative start", [](auto& p) { p.m_zeroOuts.push_back(zeroOut(u"1", u"1-2")); }, 512,
         "start sector -1, sectors 1 out of range"},
        {"negative count", [](auto& p) { p.m_zeroOuts.push_back(zeroOut(u"1-3", u"1")); }, 512,
         "start sector 1, sectors -2 out of range"},
        {"count overflows", [](auto& p) { p.m_zeroOuts.push_back(zeroOut(u"36028797018963968", u"0")); }, 512,
         "start sector 0, sectors 36028797018963968 out of range"},
        {"program start negative", [](auto& p) { p.m_programs.push_back(program(u"0-5", 2, u"a.bin")); }, 512,
         "start sector -5, sectors 2 out of range"},
        {"program start overflows", [](auto& p) { p.m_programs.push_back(program(u"36028797018963968", 2, u"a.bin")); },
         512, "start sector 36028797018963968, sectors 2 out of range"},
        {"device patches at 4096",
         [](auto& p) {
             p.m_zeroOuts.push_back(zeroOut(u"1", u"0"));
             p.m_devicePatches.push_back(patch(0, 1, u"0", u"1"));
         },
         4096, "Device patches need 512-byte sectors (sector size 4096)"},
        {"sector size 0", [](auto& p) { p.m_zeroOuts.push_back(zeroOut(u"1", u"0")); }, 0, "Invalid sector size 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.write("image.bin", image);
        CPhysicalPartitionRaw plan;
        row.fill(plan);
        EXPECT_FALSE(run(plan, kImageSize, row.sectorSize));
        // Exactly one error line is expected, so a refusal may not set off further messages.
        EXPECT_EQ(errors(), std::vector<std::string>{row.error}) << ModelTest::show(lines);
        EXPECT_EQ(now() == image, true);
    }

    // Past the device's end: the section writers refuse the region.
    for (auto fill : {std::function<void(CPhysicalPartitionRaw&)>(
                          [](auto& p) { p.m_zeroOuts.push_back(zeroOut(u"8", u"NUM_DISK_SECTORS-4")); }),
                      std::function<void(CPhysicalPartitionRaw&)>(
                          [](auto& p) { p.m_programs.push_back(program(u"NUM_DISK_SECTORS-1", 2, u"a.bin")); })}) {
        // The zero-out covers sectors 60 to 67 and the program 63 and 64, on a device that ends
        // with 63. The input file has 1024 bytes, so it really needs both sectors. Only the result
        // and the image are checked, as the zero writer reports its refusal as plain text and not
        // as an error.
        folder.write("image.bin", image);
        CPhysicalPartitionRaw plan;
        fill(plan);
        EXPECT_FALSE(run(plan)) << ModelTest::show(lines);
        EXPECT_EQ(now() == image, true) << ModelTest::show(lines);
    }
}

// Plans without device patches run at any sector size: 2 sectors of 4096 bytes at 3.
TEST_F(WritePlan, ZeroOutAtFourKiBSectors)
{
    CPhysicalPartitionRaw plan;
    plan.m_zeroOuts.push_back(zeroOut(u"2", u"3"));
    // Eight sectors of 4096 bytes are the same 32768 bytes as the image.
    ASSERT_TRUE(run(plan, 8 * 4096, 4096)) << ModelTest::show(lines);
    std::string expected = image;
    // The start is 3 * 4096 = 12288 and the length 2 * 4096 = 8192; with 512-byte sectors the
    // zeros would begin at 1536.
    expected.replace(12288, 8192, std::string(8192, '\0'));
    EXPECT_EQ(now() == expected, true);
}

// A length of 4 GiB or more does not wrap: 8,388,624 sectors would be 8 KiB in 32 bits, and
// all of a 16 KiB file is copied.
TEST_F(WritePlan, ProgramLengthDoesNotWrap)
{
    const std::string data = ModelTest::pattern(16384, 21);
    folder.write("in/big.bin", data);
    CPhysicalPartitionRaw plan;
    // 8388624 * 512 is 4 GiB + 8192. Cut to 32 bits that would be 8192, half of the file.
    plan.m_programs.push_back(program(u"0", 8388624, u"big.bin"));
    // The device is declared as 8 GiB so that the long region raises no question of fit; the image
    // itself stays small because only the file's 16 KiB are written.
    ASSERT_TRUE(run(plan, int64_t(8 * GiB))) << ModelTest::show(lines);
    EXPECT_EQ(now().substr(0, data.size()) == data, true);
    const std::u16string expectedLine =
        ModelTest::md5Line(ModelTest::md5sumOf(folder.native("in/big.bin"), 0, data.size()));
    // The digest over all 16384 bytes confirms the length a second time, as a shortened copy would
    // report another one.
    EXPECT_NE(std::find(lines.begin(), lines.end(), expectedLine), lines.end()) << ModelTest::show(lines);
}

// What a small plan reports, in order.
TEST_F(WritePlan, Transcript)
{
    folder.write("in/a.bin", ModelTest::pattern(512, 5));
    CPhysicalPartitionRaw plan;
    plan.m_zeroOuts.push_back(zeroOut(u"1", u"2"));
    plan.m_programs.push_back(program(u"3", 1, u"a.bin"));
    // The patch goes to the sector the program has just written, so all three kinds of step appear
    // in one transcript.
    plan.m_devicePatches.push_back(patch(0, 1, u"3", u"7", u"DISK", u"first byte"));
    ASSERT_TRUE(run(plan));
    // Each evaluated statement gives three lines. The zero-out has two, its count and then its
    // start; the program has one, as its count is a number; the patch has its start and then its
    // value. The two section writes end with a digest and "step", while the patch ends with "write
    // complete" alone. Sectors 2 and 3 appear as the byte offsets 0x400 and 0x600.
    const std::vector<std::u16string> expected = {
        u"text: Beginning zero out...",
        u"text: parsing statement: 1",
        u"text: statement returned 0x0000000000000001",
        u"text: statement evaluated as: 1 ",
        u"text: parsing statement: 2",
        u"text: statement returned 0x0000000000000002",
        u"text: statement evaluated as: 2 ",
        u"text: start sector 2, sectors 1",
        u"text: Writing zeros to device at 0x0000000000000400",
        u"text: Zeros write complete",
        ModelTest::md5Line(ModelTest::run("head -c 512 /dev/zero | md5sum").substr(0, 32)),
        u"step",
        u"text: Beginning file copy of a.bin",
        u"text: parsing statement: 3",
        u"text: statement returned 0x0000000000000003",
        u"text: statement evaluated as: 3 ",
        u"text: file offset 0, start sector 3, sectors 1",
        u"text: Writing file \"a.bin\" to file partition at 0x0000000000000600",
        u"text: File write complete",
        ModelTest::md5Line(ModelTest::md5sumOf(folder.native("in/a.bin"), 0, 512)),
        u"step",
        u"text: Beginning patch of storage device (first byte)",
        u"text: parsing statement: 3",
        u"text: statement returned 0x0000000000000003",
        u"text: statement evaluated as: 3 ",
        u"text: parsing statement: 7",
        u"text: statement returned 0x0000000000000007",
        u"text: statement evaluated as: 7 ",
        u"text: write complete",
    };
    EXPECT_EQ(lines, expected) << ModelTest::show(lines);
}

} // namespace WritePlanTest_test
