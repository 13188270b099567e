// The completeness check, the listing, the raw plan a definition builds and the build-contents
// queries, and mutated definitions.
#include "DefinitionTest.h"
#include "PhysicalPartitionRaw.h"

#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ElemStoreCheckTest_test {

using DefinitionTest::Parsed;
using DefinitionTest::utf8;

// The message of the check, "passed" when it passed.
std::string check(const std::string& xml)
{
    // A parse failure comes back with the prefix "parse: ", so a row whose XML does not parse
    // can't be taken for a message of the check.
    Parsed parsed(xml);
    if (parsed.failure.kind != "none") {
        return "parse: " + utf8(parsed.failure.message);
    }
    CElemStoreVisitorCheck visitor;
    // Only CExVisitor becomes text. Any other exception leaves the helper and fails the calling
    // test, so a row can't hide it behind a message.
    try {
        parsed.root.Visit(visitor, 0);
    } catch (const CExVisitor& e) {
        return utf8(e.m_message);
    }
    return "passed";
}

const std::string kProgram = "start_sector='1' num_sectors='2' filename='f' offset='0'";
// The filename DISK makes this a patch of the device. The plan test below counts every use of it
// among the device patches, while a filename of 'disk' goes to the file patches.
const std::string kPatch = "byte_offset='0' filename='DISK' size_in_bytes='4' start_sector='1' value='2'";

TEST(ElemStoreCheck, MessagesInFlagOrder)
{
    // Going down an element's rows, attributes are added and the message moves on to the next
    // missing one, which pins the order of the checks. An attribute counts as set even when its
    // value is empty: with filename='' the complaint moves on to the offset. Either of two names
    // can satisfy a check: num_partition_sectors stands in for num_sectors, and file_sector_offset
    // for offset. The zero-out message names num_partition_sectors, yet num_sectors is enough to
    // pass.
    const struct {
        std::string xml, message;
    } rows[] = {
        {"<data/>", "passed"},
        {"<data><program/></data>", "program / start_sector not set"},
        {"<data><program filename='f'/></data>", "program / start_sector not set"},
        {"<data><program start_sector='1'/></data>", "program / num_sectors not set"},
        {"<data><program start_sector='1' num_partition_sectors='1'/></data>", "program / filename not set"},
        {"<data><program start_sector='1' num_sectors='1' filename=''/></data>", "program / offset not set"},
        {"<data><program start_sector='1' num_sectors='1' filename='' file_sector_offset='0'/></data>", "passed"},
        {"<data><zeroout/></data>", "zeroout / start_sector not set"},
        {"<data><zeroout start_sector='0'/></data>", "zeroout / num_partition_sectors not set"},
        {"<data><zeroout start_sector='0' num_sectors='1'/></data>", "passed"},
        // Zero-outs are checked after every program, wherever they stand.
        {"<data><zeroout/><program " + kProgram + "/><program/></data>", "program / start_sector not set"},
        {"<data><zeroout/><program " + kProgram + "/></data>", "zeroout / start_sector not set"},
        {"<patches/>", "passed"},
        {"<patches><patch/></patches>", "raw patch / byte offset not set"},
        {"<patches><patch byte_offset='0'/></patches>", "raw patch / filename not set"},
        {"<patches><patch byte_offset='0' filename=''/></patches>", "raw patch / patch size not set"},
        {"<patches><patch byte_offset='0' filename='' size_in_bytes='1'/></patches>",
         "raw patch / start sector not set"},
        {"<patches><patch byte_offset='0' filename='' size_in_bytes='1' start_sector=''/></patches>",
         "raw patch / patch value not set"},
        {"<patches><patch " + kPatch + "/></patches>", "passed"},
        {"<contents><builds_flat><build/></builds_flat></contents>", "passed"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(check(row.xml), row.message) << row.xml;
    }
}

TEST(ElemStoreCheck, TheLegacyChecksInFlagOrder)
{
    // The visitor is called directly here, with the "is set" flags passed by hand, so no XML is
    // needed. The same visitor is used again after each throw, so the expectations also rely on a
    // failed call not changing the answer of the next one.
    CElemStoreVisitorCheck visitor;
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const CExVisitor& e) {
            return utf8(e.m_message);
        }
        return std::string("passed");
    };
    EXPECT_EQ(message([&] { visitor.VisitImage(false, 1); }), "image element not initialized");
    EXPECT_EQ(message([&] { visitor.VisitPhysicalPartition(false, 0, 1); }), "physical_partition / number not set");
    // The arguments are five pairs of value and flag, then a number. The flags are checked from
    // left to right for bootable, order, size and type, which are pairs one, two, four and five.
    // Pair three is optional: its flag stays false in every call, including the one that passes.
    EXPECT_EQ(message([&] { visitor.VisitPrimary(0, false, 0, false, 0, false, 0, false, 0, false, 1); }),
              "primary / bootable not set");
    EXPECT_EQ(message([&] { visitor.VisitPrimary(0, true, 0, false, 0, false, 0, false, 0, false, 1); }),
              "primary / order not set");
    EXPECT_EQ(message([&] { visitor.VisitPrimary(0, true, 0, true, 0, false, 0, false, 0, false, 1); }),
              "primary / size not set");
    EXPECT_EQ(message([&] { visitor.VisitPrimary(0, true, 0, true, 0, false, 0, true, 0, false, 1); }),
              "primary / type not set");
    EXPECT_EQ(message([&] { visitor.VisitPrimary(0, true, 0, true, 0, false, 0, true, 0, true, 1); }), "passed");
    // Four pairs here. Setting the first flag moves the message from order to size, and setting
    // the third moves it from size to type. The second flag stays false throughout and is never
    // complained about.
    EXPECT_EQ(message([&] { visitor.VisitExtended(0, false, 0, false, 0, false, 0, false, 1); }),
              "extended / order not set");
    EXPECT_EQ(message([&] { visitor.VisitExtended(0, true, 0, false, 0, false, 0, false, 1); }),
              "extended / size not set");
    EXPECT_EQ(message([&] { visitor.VisitExtended(0, true, 0, false, 0, true, 0, false, 1); }),
              "extended / type not set");
    EXPECT_EQ(message([&] { visitor.VisitFile(u"", false, 0, false, 1); }), "file / name not set");
    // The name is still empty, but its flag is true, so the check moves on to the offset: the flag
    // decides, not the value.
    EXPECT_EQ(message([&] { visitor.VisitFile(u"", true, 0, false, 1); }), "file / offset not set");
    EXPECT_EQ(message([&] { visitor.VisitData(false, 1); }), "data element not initialized");
    // A false first flag makes VisitImage and VisitData throw, but here it passes with the two
    // flags after it set.
    EXPECT_EQ(message([&] { visitor.VisitZeroOut(false, true, true, 1); }), "passed");

    // An empty root, and the image store the root keeps for the older layout.
    CElemStoreRoot root;
    // A root that has parsed nothing refuses the visit itself, with CExcElemStore and the name of
    // the refused method as its text. The message helper above catches only CExVisitor, so this
    // case needs the general one.
    const auto thrown = ZelkTest::thrown([&] { root.Visit(visitor, 0); });
    ASSERT_NE(thrown.as<CExcElemStore>(), nullptr);
    EXPECT_EQ(thrown.as<CExcElemStore>()->m_text, u"Visit");
    EXPECT_EQ(message([&] { root.m_image.Visit(visitor, 1); }), "image element not initialized");
}

// Shared by the listing test, the query test and the mutation test, so a change here alters the
// expected lines and folders of the first two. The builds vary on purpose: names differ in case or
// have a leading space, roots are relative or absolute, paths repeat exactly or in another case,
// and a second builds_flat follows the first.
const std::string kContents = R"(<contents>
  <builds_flat>
    <build><name>boot</name>
      <flash_programmer><file_name>prog_emmc.mbn</file_name><file_path>boot/tools/</file_path></flash_programmer>
      <dload_boot_image><file_name>dload.mbn</file_name><file_path>${B:boot/tools}/</file_path></dload_boot_image>
    </build>
    <build><name>Common</name><build_id>1.2</build_id>
      <windows_root_path>./</windows_root_path><windows_root_path>E:/ignored/</windows_root_path>
      <partition_file><file_name>sub/rawprogram0.xml</file_name><file_path>common/build/</file_path></partition_file>
      <partition_patch_file><file_name>patch0.xml</file_name><file_path>common/build/</file_path></partition_patch_file>
      <download_file><file_path>common/build/</file_path><file_path>Common/Build/</file_path></download_file>
      <download_file><file_path>${ROOT:modem}/bin/</file_path></download_file>
    </build>
    <build><name> BOOT</name><windows_root_path>E:\root\</windows_root_path>
      <flash_programmer><file_name>other.mbn</file_name></flash_programmer>
      <download_file><file_path>bin/</file_path></download_file>
    </build>
    <build><name>COMMON</name>
      <partition_file><file_name>second.xml</file_name></partition_file>
      <download_file><file_path>common/build/</file_path></download_file>
    </build>
  </builds_flat>
  <builds_flat><build><name>COMMON</name><download_file><file_path>later/</file_path></download_file></build></builds_flat>
</contents>)";

TEST(ElemStoreCheck, ABuildContentsFileListsOneLinePerVisitedElement)
{
    Parsed parsed(kContents);
    ASSERT_EQ(parsed.failure.kind, "none") << utf8(parsed.failure.message);
    DefinitionTest::RecordingSink sink;
    // Given a sink, the check also writes a line for the elements it visits; without one, as in
    // the helper at the top, it only checks.
    CElemStoreVisitorCheck visitor(&sink);
    parsed.root.Visit(visitor, 0);
    // The number of plus signs is the nesting depth, from one for contents to five for file_path.
    // Slashes are listed as backslashes, and a path with a ${...} part shows its raw and its
    // expanded form. The programmer, boot image, partition file and build_id elements get no line.
    // Both builds_flat elements are listed, although the queries below stop at the first.
    const std::vector<std::u16string> lines = {
        u"+contents",
        u"++builds_flat",
        u"+++build \"boot\"",
        u"+++build \"Common\"",
        u"++++windows_root_path: \".\\\"",
        u"++++windows_root_path: \"E:\\ignored\\\"",
        u"++++download_file",
        u"+++++file_path: \"common\\build\\\"",
        u"+++++file_path: \"Common\\Build\\\"",
        u"++++download_file",
        u"+++++file_path: \"${ROOT:modem}\\bin\\\" =4=> \"modem\\bin\\\"",
        u"+++build \" BOOT\"",
        u"++++windows_root_path: \"E:\\root\\\"",
        u"++++download_file",
        u"+++++file_path: \"bin\\\"",
        u"+++build \"COMMON\"",
        u"++++download_file",
        u"+++++file_path: \"common\\build\\\"",
        u"++builds_flat",
        u"+++build \"COMMON\"",
        u"++++download_file",
        u"+++++file_path: \"later\\\"",
    };
    // The failure text shows the last line recorded; the test for empty comes first because back()
    // on an empty vector is undefined.
    EXPECT_EQ(sink.lines, lines) << DefinitionTest::utf8(sink.lines.empty() ? u"" : sink.lines.back());
}

TEST(ElemStoreCheck, TheBuildContentsQueries)
{
    Parsed parsed(kContents);
    ASSERT_EQ(parsed.failure.kind, "none");
    // Relative results start from the folder of this path: the file name is cut off, which leaves
    // D:\rel\.
    const std::u16string base = uR"(D:\rel\contents.xml)";
    const CElemStoreRoot& root = parsed.root;
    // The build is found by name whatever its case: "Common" matches, and being first it wins over
    // the later "COMMON" with second.xml. Folders inside file_name are dropped and file_path is
    // used instead, so sub/rawprogram0.xml with common/build/ gives common\build\rawprogram0.xml.
    // The root "./" adds nothing, and the second root, E:/ignored/, is not used.
    EXPECT_EQ(root.GetPartitionFile(base), uR"(D:\rel\common\build\rawprogram0.xml)");
    EXPECT_EQ(root.GetPartitionPatchFile(base), uR"(D:\rel\common\build\patch0.xml)");
    // These two return the bare file name without a folder, which is why they take no base path.
    // The first build's entry is the answer; other.mbn further down is not.
    EXPECT_EQ(root.GetFlashProgrammer(), u"prog_emmc.mbn");
    EXPECT_EQ(root.GetDloadBootImage(), u"dload.mbn");
    const std::vector<std::u16string> folders = {
        uR"(D:\rel\boot\tools\)", uR"(D:\rel\common\build\)", uR"(D:\rel\Common\Build\)",
        uR"(D:\rel\modem\bin\)",  uR"(E:\root\bin\)",
    };
    EXPECT_EQ(root.GetDownloadFiles(base), folders);

    // No matching build; a matching build without the file gives the folder alone; an empty
    // first builds_flat hides the second.
    Parsed none("<contents><builds_flat><build><name>other</name></build></builds_flat></contents>");
    EXPECT_EQ(none.root.GetPartitionFile(base), u"");
    EXPECT_EQ(none.root.GetFlashProgrammer(), u"");
    Parsed bare("<contents><builds_flat><build><name>common</name></build></builds_flat></contents>");
    // A result that isn't empty therefore doesn't prove that a file was named; it may be only the
    // folder.
    EXPECT_EQ(bare.root.GetPartitionFile(base), uR"(D:\rel\)");
    Parsed hidden("<contents><builds_flat/><builds_flat><build><name>COMMON</name><download_file>"
                  "<file_path>x/</file_path></download_file></build></builds_flat></contents>");
    EXPECT_EQ(hidden.root.GetPartitionFile(base), u"");
    EXPECT_TRUE(hidden.root.GetDownloadFiles(base).empty());
    Parsed data("<data/>");
    // On a root of another kind the query returns an empty list, whereas Build and Patch throw for
    // a kind they don't accept.
    EXPECT_TRUE(data.root.GetDownloadFiles(base).empty());
}

TEST(ElemStoreCheck, BuildAndPatchMakeTheRawPlan)
{
    Parsed data("<data><zeroout start_sector='0' num_sectors='NUM_DISK_SECTORS-1' label='z1'/>"
                "<program start_sector='8' num_sectors='4' filename='a.bin' offset='1' size_in_kb='2'/>"
                "<program start_sector='9' num_sectors='4' filename='' offset='1'/>"
                "<program start_sector='10' num_sectors='5' filename='b.bin' offset='0'/>"
                "<zeroout start_sector='5' num_sectors='6'/>"
                "<program start_sector='11' num_sectors='6' filename='c.bin' offset='0'/></data>");
    // Six patches: four name DISK and go to the device list, 'disk' in lower case is taken as a
    // file name, and the one with an empty filename is dropped.
    Parsed patches("<patches><patch byte_offset='16' filename='DISK' size_in_bytes='4' start_sector='1' value='2' "
                   "what='one'/><patch " +
                   kPatch +
                   " what='two'/><patch byte_offset='0' filename='disk' "
                   "size_in_bytes='8' start_sector='NUM_DISK_SECTORS-1' value='CRC32(1,2)' what='file'/>"
                   "<patch " +
                   kPatch + "/><patch " + kPatch +
                   "/><patch byte_offset='0' filename='' "
                   "size_in_bytes='1' start_sector='1' value='1'/></patches>");
    ASSERT_EQ(data.failure.kind, "none");
    ASSERT_EQ(patches.failure.kind, "none");

    std::vector<std::unique_ptr<CPhysicalPartition>> plan;
    data.root.Build(plan);
    ASSERT_EQ(plan.size(), 1u);
    patches.root.Build(plan); // adds nothing
    ASSERT_EQ(plan.size(), 1u);
    CPhysicalPartition& partition = *plan[0];
    EXPECT_NE(dynamic_cast<CPhysicalPartitionRaw*>(&partition), nullptr);
    patches.root.Patch(partition);

    // 2 zero-outs + 3 programs (the one without a file name dropped) + 4 device patches + 1 file patch.
    EXPECT_EQ(partition.GetOperationCount(), 10);
    EXPECT_EQ(partition.GetNumber(), 0);
    ASSERT_EQ(partition.m_zeroOuts.size(), 2u);
    // The expression is kept as text, because Build is given no disk size from which to work out
    // NUM_DISK_SECTORS. Start sectors are text for programs too, while a program's sector count is
    // already a number.
    EXPECT_EQ(partition.m_zeroOuts[0]->m_sectorCount, u"NUM_DISK_SECTORS-1");
    EXPECT_EQ(partition.m_zeroOuts[0]->m_startSector, u"0");
    EXPECT_EQ(partition.m_zeroOuts[0]->m_label, u"z1");
    ASSERT_EQ(partition.m_programs.size(), 3u);
    EXPECT_EQ(partition.m_programs[0]->m_fileName, u"a.bin");
    EXPECT_EQ(partition.m_programs[0]->m_startSector, u"8");
    EXPECT_EQ(partition.m_programs[0]->m_sectorCount, 4u);
    EXPECT_EQ(partition.m_programs[0]->m_fileSectorOffset, 1u);
    // The program without a file name leaves no gap: of the four in the definition a.bin, b.bin
    // and c.bin remain, so c.bin is at index 2.
    EXPECT_EQ(partition.m_programs[2]->m_fileName, u"c.bin");
    ASSERT_EQ(partition.m_devicePatches.size(), 4u);
    ASSERT_EQ(partition.m_filePatches.size(), 1u);
    EXPECT_EQ(partition.m_filePatches[0]->m_fileName, u"disk");

    DefinitionTest::RecordingSink sink;
    partition.Dump(sink);
    // Ten lines are two for each of the five patches, file patches before device patches.
    // Zero-outs and programs print nothing, so the match with the operation count of ten is a
    // coincidence.
    ASSERT_EQ(sink.lines.size(), 10u);
    EXPECT_EQ(sink.lines[0], u"file = disk, comment = \"file\"");
    EXPECT_EQ(sink.lines[1], u"  offset 0, size 8, start NUM_DISK_SECTORS-1, value CRC32(1,2)");
    EXPECT_EQ(sink.lines[2], u"file = DISK, comment = \"one\"");
    EXPECT_EQ(sink.lines[3], u"  offset 16, size 4, start 1, value 2");
    EXPECT_EQ(sink.lines[9], u"  offset 0, size 4, start 1, value 2");

    // The wrong kinds throw before the plan changes.
    const auto refusal = [](auto&& call) {
        const ZelkTest::Thrown thrown = ZelkTest::thrown(call);
        const CExcElemStore* e = thrown.as<CExcElemStore>();
        return e ? std::to_string(e->m_typeIndex) + " " + utf8(e->m_text) : thrown.message();
    };
    EXPECT_EQ(refusal([&] { data.root.Patch(partition); }), "0 Patch");
    // A contents root is refused by Build, unlike the patches root above, which is accepted and
    // adds nothing.
    Parsed contents("<contents/>");
    EXPECT_EQ(refusal([&] { contents.root.Build(plan); }), "0 Build");
    CElemStoreRoot empty;
    EXPECT_EQ(refusal([&] { empty.Build(plan); }), "0 Build");
    EXPECT_EQ(refusal([&] { empty.Sort(); }), "0 Sort");
    // After the refusals, the plan still holds one partition with its ten operations.
    EXPECT_EQ(plan.size(), 1u);
    EXPECT_EQ(partition.GetOperationCount(), 10);

    // An empty "data" builds one plan without operations.
    Parsed nothing("<data/>");
    // A separate list, so that the count shows what this Build alone added. Even an empty
    // definition gives one partition, which lets a caller use the first entry after building from
    // data.
    std::vector<std::unique_ptr<CPhysicalPartition>> emptyPlan;
    nothing.root.Build(emptyPlan);
    ASSERT_EQ(emptyPlan.size(), 1u);
    EXPECT_EQ(emptyPlan[0]->GetOperationCount(), 0);
}

// Valid definitions, mutated: bytes flipped, cut short, elements repeated. Every run ends in
// success or in one of the store's, the parser's or the check's failures.
TEST(ElemStoreCheck, MutatedDefinitionsEndInSuccessOrAKnownFailure)
{
    const std::string fixtures[] = {
        "<data><program " + kProgram +
            " size_in_kb='1.5' sparse='false'/><zeroout start_sector='0' "
            "num_sectors='8' label='z'/><program start_sector='NUM_DISK_SECTORS-9' num_partition_sectors='1' "
            "filename='' file_sector_offset='0'/></data>",
        "<patches><patch " + kPatch +
            " what='crc'/><patch byte_offset='0' filename='f.bin' size_in_bytes='8' "
            "start_sector='2' value='CRC32(1,2)'/></patches>",
        kContents,
    };
    // The fixed seed makes every run repeatable, so a failing mutation comes back the next time
    // the test is run.
    std::mt19937 random(20240611);
    ZelkTest::TempFolder folder;
    int passed = 0;
    for (int run = 0; run < 600; ++run) {
        // The three fixtures take turns, which gives each of them 200 of the 600 runs.
        std::string xml = fixtures[run % std::size(fixtures)];
        const int mutations = 1 + int(random() % 4);
        // Stops once the text is empty, since a cut at position 0 leaves nothing and the modulo by
        // the size would then divide by zero.
        for (int m = 0; m < mutations && !xml.empty(); ++m) {
            const size_t at = random() % xml.size();
            switch (random() % 3) {
            // Flips a single bit, so the byte can turn into a control character or invalid UTF-8
            // as well as another letter.
            case 0: xml[at] = char(xml[at] ^ (1 << (random() % 8))); break;
            case 1: xml.resize(at); break;
            default: {
                // Repeat the element that starts at or before the position.
                const size_t open = xml.rfind('<', at);
                const size_t close = xml.find('>', at);
                // An earlier cut or flip can leave no bracket on one side; the text then stays as
                // it is for this mutation.
                if (open != std::string::npos && close != std::string::npos) {
                    xml.insert(close + 1, xml.substr(open, close + 1 - open));
                }
                break;
            }
            }
        }
        folder.write("mutated.xml", xml);
        CElemStoreRoot root;
        CParsePartitionDef walker;
        // The whole chain runs in one call, so the first exception from any step ends the run and
        // is the one judged below.
        const auto thrown = ZelkTest::thrown([&] {
            root.Parse(walker, folder.windows("mutated.xml"));
            CElemStoreVisitorCheck visitor;
            root.Visit(visitor, 0);
            std::vector<std::unique_ptr<CPhysicalPartition>> plan;
            // Build throws for a contents root and Patch for a data root, so the kind is tested
            // first to keep such refusals out of the results.
            if (root.m_kind == CElemStoreRoot::KindData) {
                root.Build(plan);
            }
            CPhysicalPartitionRaw partition;
            if (root.m_kind == CElemStoreRoot::KindPatches) {
                root.Patch(partition);
            }
            // Called for every kind of root with the results ignored: they only have to return
            // without throwing.
            root.GetDownloadFiles(u"D:\\x.xml");
            root.GetPartitionFile(u"D:\\x.xml");
        });
        if (thrown.nothing()) {
            ++passed;
            continue;
        }
        const bool known = thrown.as<CExParsePartition>() || thrown.as<CExVisitor>();
        EXPECT_TRUE(known) << thrown.message() << "\n" << xml;
        // A parse failure must also carry some text to show to the user.
        if (const auto* e = thrown.as<CExParsePartition>()) {
            EXPECT_FALSE(e->GetMessage().empty()) << xml;
        }
    }
    // Guards against an empty success: if every mutation failed early, the steps after parsing
    // would never be exercised.
    EXPECT_GT(passed, 0);
}

} // namespace ElemStoreCheckTest_test
