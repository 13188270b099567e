// Reading definition files: every refusal with its kind and message, the parser's own errors,
// the hardening against entities, and how the walk fills the tree.
#include "DefinitionTest.h"

#include "Xml/ParserPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ParsePartitionDefTest_test {

using DefinitionTest::Parsed;
using DefinitionTest::utf8;

// Gives the exact text a CExDOMTraverseDef is expected to carry. The tests compare whole messages
// with it, so a change of a single blank or quote in the real wording shows up in every row that
// uses it.
std::string refusal(const std::string& type, const std::string& text)
{
    return "Document error on element type \"" + type + "\" and name/value \"" + text + "\"";
}

// A build-contents document around the inside of one build.
std::string build(const std::string& inside)
{
    // The three outer elements hold no values, so in a document made here a refusal can come only
    // from what the caller passes in.
    return "<contents><builds_flat><build>" + inside + "</build></builds_flat></contents>";
}

// Each row gives one construct that must be refused. The quoted name/value is either the offending
// value as written ("5 ", blank included) or the offending name in the document's own spelling, as
// in "FLASH_PROGRAMMER", although names are matched without regard to case. The image rows are the
// exception: their text is fixed, so <IMAGE> also reports "<image>".
TEST(ParsePartitionDef, EveryRefusalHasItsKindAndMessage)
{
    // This value has 452 characters. Up to and including the quote that opens the value, a "raw
    // program" message takes 61, so the cut at 398 keeps 337 characters of the value and drops the
    // closing quote.
    const std::string longValue = "5 " + std::string(450, 'x');
    // The kind is the name of the exception class as text. The repeated-element rows give the
    // first element a value, because a repeat is refused only then; the second may be empty, as in
    // <partition_file/>, and is refused all the same.
    const struct {
        std::string xml, kind, message;
    } rows[] = {
        {"<image/>", "CExDOMTraverseDef", refusal("root", "<image> tag no longer supported")},
        {"<IMAGE><physical_partition/></IMAGE>", "CExDOMTraverseDef",
         refusal("root", "<image> tag no longer supported")},
        {"<Other a='1'/>", "CExDOMTraverseDef", refusal("root", "Other")},
        {"<x:data/>", "CExDOMTraverseDef", refusal("root", "x:data")},
        {"<data><program num_sectors='5 '/></data>", "CExDOMTraverseDef", refusal("raw program", "5 ")},
        {"<data><program offset='0x10'/></data>", "CExDOMTraverseDef", refusal("raw program", "0x10")},
        {"<data><program Physical_Partition_Number='1'/></data>", "CExDOMTraverseDef",
         refusal("raw program", "Physical_Partition_Number")},
        {"<data><program physical_partition_number='one'/></data>", "CExDOMTraverseDef", refusal("raw program", "one")},
        {"<data><program size_in_kb='1234567890123456'/></data>", "CExDOMTraverseDef",
         refusal("raw program", "1234567890123456")},
        {"<data><program size_in_kb='1e300'/></data>", "CExDOMTraverseDef", refusal("raw program", "1e300")},
        {"<data><program sparse='TRUE'/></data>", "CExDOMTraverseDef", refusal("raw program", "TRUE")},
        {"<data><zeroout physical_partition_number=' '/></data>", "CExDOMTraverseDef", refusal("zero out", " ")},
        {"<data><zeroout physical_partition_number='2'/></data>", "CExDOMTraverseDef",
         refusal("zero out", "physical_partition_number")},
        {"<patches><patch byte_offset='0x1'/></patches>", "CExDOMTraverseDef", refusal("raw patch", "0x1")},
        {"<patches><patch size_in_bytes='-'/></patches>", "CExDOMTraverseDef", refusal("raw patch", "-")},
        {build("<name>A</name><Name>B</Name>"), "CExDOMTraverseDef", refusal("build", "Name")},
        {build("<partition_file><file_name>a</file_name></partition_file><partition_file/>"), "CExDOMTraverseDef",
         refusal("build", "partition_file")},
        {build("<partition_patch_file><file_name>a</file_name></partition_patch_file><partition_patch_file/>"),
         "CExDOMTraverseDef", refusal("build", "partition_patch_file")},
        {build("<flash_programmer><file_name>a</file_name></flash_programmer><FLASH_PROGRAMMER/>"), "CExDOMTraverseDef",
         refusal("build", "FLASH_PROGRAMMER")},
        {build("<dload_boot_image><file_name>a</file_name></dload_boot_image><dload_boot_image/>"), "CExDOMTraverseDef",
         refusal("build", "dload_boot_image")},
        {build("<build_id>1</build_id><build_id>2</build_id>"), "CExDOMTraverseDef", refusal("build ID", "build_id")},
        {build("<partition_file><file_name>a</file_name><file_name/></partition_file>"), "CExDOMTraverseDef",
         refusal("partition file", "file_name")},
        {build("<partition_patch_file><file_path>a/</file_path><File_Path/></partition_patch_file>"),
         "CExDOMTraverseDef", refusal("partition patch file", "File_Path")},
        {build("<flash_programmer><file_name>a</file_name><file_name>b</file_name></flash_programmer>"),
         "CExDOMTraverseDef", refusal("flash programmer file", "file_name")},
        {build("<dload_boot_image><file_path>${A:b}</file_path><file_path/></dload_boot_image>"), "CExDOMTraverseDef",
         refusal("DLOAD boot file", "file_path")},
        // The message of a long value is cut to 398 characters.
        {"<data><program num_sectors='" + longValue + "'/></data>", "CExDOMTraverseDef",
         refusal("raw program", longValue).substr(0, 398)},
    };
    // The rows are independent documents, each parsed into a root of its own. EXPECT rather than
    // ASSERT lets the remaining rows run after a failure, and the streamed XML tells which row it
    // was.
    for (const auto& row : rows) {
        const Parsed parsed(row.xml);
        EXPECT_EQ(parsed.failure.kind, row.kind) << row.xml;
        EXPECT_EQ(utf8(parsed.failure.message), row.message) << row.xml;
    }
}

// The near neighbours of the refusals: an empty partition number passes where "one" does not,
// sparse='yes' passes where 'TRUE' does not, and a patch's partition number may be letters.
// windows_root_path may repeat even with a value, since a build keeps its root paths in a list.
TEST(ParsePartitionDef, WhatIsAcceptedAlongsideTheRefusals)
{
    const std::string rows[] = {
        "<data><program physical_partition_number=''/><zeroout physical_partition_number='0'/></data>",
        "<data><program sparse='false'/><program sparse='yes'/></data>",
        "<patches><patch physical_partition_number='letters'/></patches>",
        // A second element is accepted while the first holds no value.
        build("<name/><name>A</name><partition_file><file_name></file_name></partition_file>"
              "<partition_file><file_name>raw.xml</file_name></partition_file>"),
        build("<windows_root_path>a</windows_root_path><windows_root_path>b</windows_root_path>"),
    };
    // The kind "none" stands for a parse that ended without an exception.
    for (const auto& xml : rows) {
        EXPECT_EQ(Parsed(xml).failure.kind, "none") << xml;
    }
}

TEST(ParsePartitionDef, TheParsersOwnErrorsAreFatalWithTheirPlace)
{
    ZelkTest::TempFolder folder;
    folder.write("malformed.xml", "<data>\n  <program></data>");
    // Nothing opens the write end of this fifo, so a plain blocking open for reading would never
    // return and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(folder.native("fifo.xml").c_str(), 0600), 0);
    ::mkdir(folder.native("folder.xml").c_str(), 0700);

    const struct {
        std::string name;
        std::string line;
    } rows[] = {
        {"missing.xml", "line 0, col 0"},
        {"malformed.xml", "line 2, col "},
        {"fifo.xml", "line 0, col 0"}, // refused at once, never waited on
        {"folder.xml", "line 0, col 0"},
    };
    // A fresh root for each file, because a root that already took a document refuses the next one
    // and would hide the error looked for here.
    for (const auto& row : rows) {
        CElemStoreRoot root;
        const auto failure = DefinitionTest::parseFile(root, folder.windows(row.name));
        const std::string message = utf8(failure.message);
        EXPECT_EQ(failure.kind, "CExXMLParsing") << row.name;
        EXPECT_TRUE(message.starts_with("Xerces parse error: fatal error, " + row.line)) << message;
        // The line and column are of this file, which the message names.
        EXPECT_TRUE(message.ends_with("\" in file \"" + utf8(folder.windows(row.name)) + "\"")) << message;
        // A failed parse leaves the root without a kind, even for malformed.xml, whose <data>
        // start tag is well formed and comes before the error.
        EXPECT_EQ(root.m_kind, CElemStoreRoot::KindNone) << row.name;
    }
}

// The name would not survive being treated as a URL: "%20" would become a blank and everything
// from "#" on would be taken for a fragment, so another file would be looked for. The path has to
// reach the file system unchanged.
TEST(ParsePartitionDef, ANameTheFileSystemKeepsAsWrittenIsRead)
{
    ZelkTest::TempFolder folder;
    folder.write("a %20 #b c.xml", "<data/>");
    CElemStoreRoot root;
    EXPECT_EQ(DefinitionTest::parseFile(root, folder.windows("a %20 #b c.xml")).kind, "none");
    EXPECT_EQ(root.m_kind, CElemStoreRoot::KindData);
}

// The same file is read twice into one root. It is accepted the first time, so the second refusal
// can come only from the state the root kept, not from the document.
TEST(ParsePartitionDef, ASecondDocumentIntoTheSameRootIsRefused)
{
    Parsed parsed("<data/>");
    ASSERT_EQ(parsed.failure.kind, "none");
    const auto again = DefinitionTest::parseFile(parsed.root, parsed.path);
    EXPECT_EQ(again.kind, "CExDOMTraverseDef");
    EXPECT_EQ(utf8(again.message), refusal("root", "data"));
}

// The entities are chained: each of e1 to e9 refers four times to the one before. A single &e9;
// thus asks for 4^9 = 262144 copies of the ten characters of e0, about 2.6 million characters,
// through 349525 expansions, from a document type of well under a kilobyte.
TEST(ParsePartitionDef, EntityExpansionIsLimited)
{
    std::string doctype = "<!DOCTYPE data [<!ENTITY e0 'xxxxxxxxxx'>";
    for (int i = 1; i < 10; ++i) {
        doctype += "<!ENTITY e" + std::to_string(i) + " '" + std::string() + "&e" + std::to_string(i - 1) + ";&e" +
                   std::to_string(i - 1) + ";&e" + std::to_string(i - 1) + ";&e" + std::to_string(i - 1) + ";'>";
    }
    doctype += "]>";
    const Parsed bomb(doctype + "<data>&e9;</data>");
    // The kind shows who stops it: this limit surfaces as a fatal error of the parser, not as the
    // CExDefinitionBound that overlong values and deep nesting give.
    EXPECT_EQ(bomb.failure.kind, "CExXMLParsing");
    EXPECT_TRUE(utf8(bomb.failure.message).starts_with("Xerces parse error: fatal error, "))
        << utf8(bomb.failure.message);

    // A few expansions are fine.
    const Parsed few("<!DOCTYPE data [<!ENTITY e 'x'>]><data>&e;&e;&e;</data>");
    EXPECT_EQ(few.failure.kind, "none");
}

// The entity file exists and is named once by its full path and once relative to the document. If
// either were resolved, SECRET would appear in the listing below. The parse itself must succeed:
// such a reference is no error.
TEST(ParsePartitionDef, AnExternalEntityReadsAsEmptyText)
{
    ZelkTest::TempFolder folder;
    folder.write("secret.txt", "SECRET");
    folder.write("contents.xml", "<!DOCTYPE contents [<!ENTITY ext SYSTEM '" + folder.native("secret.txt") +
                                     "'><!ENTITY rel SYSTEM 'secret.txt'>]>"
                                     "<contents><builds_flat><build><name>&ext;</name>"
                                     "<download_file><file_path>&rel;</file_path><file_path>a&ext;</file_path>"
                                     "</download_file></build></builds_flat></contents>");
    CElemStoreRoot root;
    ASSERT_EQ(DefinitionTest::parseFile(root, folder.windows("contents.xml")).kind, "none");
    DefinitionTest::RecordingSink sink;
    // The check visitor writes one line for each node to the sink, with a plus sign for each
    // level, so the listing shows both the values and where they sit in the tree.
    CElemStoreVisitorCheck check(&sink);
    root.Visit(check, 0);
    // For "a&ext;" the value stays "a": the last text wins in a text element, but an empty entity
    // brings no text at all, so nothing replaces the "a".
    const std::vector<std::u16string> listing = {
        u"+contents",         u"++builds_flat",        u"+++build \"\"",
        u"++++download_file", u"+++++file_path: \"\"", u"+++++file_path: \"a\""};
    EXPECT_EQ(sink.lines, listing);
}

TEST(ParsePartitionDef, TheWalkFillsTheTreeAsTheDocumentIsWritten)
{
    {
        // Two spellings of one value: the later wins.
        const Parsed parsed("<data><program num_sectors='5' num_partition_sectors='7' file_sector_offset='1' "
                            "offset='2'/><program num_partition_sectors='7' num_sectors='5'/>"
                            "<program num_sectors='5' num_partition_sectors='7'><x/></program>"
                            "<zeroout num_sectors='a' num_partition_sectors='b'/></data>");
        // ASSERT here and for the size below, because the following lines index into the list and
        // would read past its end after a failed parse.
        ASSERT_EQ(parsed.failure.kind, "none");
        const auto& programs = parsed.root.m_raw.m_programs;
        ASSERT_EQ(programs.size(), 3u);
        // Attributes must be applied in document order. The first program names num_sectors='5'
        // and then num_partition_sectors='7' and gets 7; the second has them the other way round
        // and gets 5. Applying them sorted by name would give 5 for both.
        EXPECT_EQ(programs[0]->m_sectorCount, 7u);
        EXPECT_EQ(programs[0]->m_fileSectorOffset, 2u);
        EXPECT_EQ(programs[1]->m_sectorCount, 5u);
        EXPECT_EQ(programs[2]->m_sectorCount, 7u);
        // A zeroout keeps its sector count as text, so a value that is no number is stored as it
        // stands, while a program's count is held as a number.
        EXPECT_EQ(parsed.root.m_raw.m_zeroOuts.at(0)->m_sectorCount, u"b");
    }
    {
        // An unknown element holding known ones is skipped whole; a prefixed name matches
        // nothing; names in capitals match; the document element's attributes are ignored.
        const Parsed parsed("<DATA start_sector='9' foo='bar'><partition><program start_sector='1'/></partition>"
                            "<x:program start_sector='2'/><PROGRAM START_SECTOR='3' Label='l'>text<zeroout/>"
                            "</PROGRAM><?pi data?><!-- note --></DATA>");
        ASSERT_EQ(parsed.failure.kind, "none");
        const auto& raw = parsed.root.m_raw;
        ASSERT_EQ(raw.m_programs.size(), 1u);
        EXPECT_EQ(raw.m_programs[0]->m_startSector, u"3");
        // The zeroout inside <PROGRAM> must not be lifted to the level of the document's own
        // children.
        EXPECT_TRUE(raw.m_zeroOuts.empty());
        // The two are "partition" and "x:program". Unknown elements are kept in the ignored list
        // rather than dropped, together with what they contain.
        EXPECT_EQ(raw.m_ignored.size(), 2u);
        EXPECT_EQ(raw.m_ignored[0]->m_ignored.size(), 1u); // the program inside "partition"
    }
    {
        // Text elements: the last text node wins, untrimmed; an entity reference's text is a
        // node of its own; CDATA is no text; a child element's text is not the parent's.
        const Parsed parsed("<!DOCTYPE contents [<!ENTITY e 'mid'>]><contents><builds_flat>"
                            "<build><name>AB<!--c--> CD </name><build_id>x&e;</build_id>"
                            "<windows_root_path>a/b&e;</windows_root_path>"
                            "<partition_file><file_name>raw<![CDATA[cdata]]></file_name></partition_file>"
                            "<flash_programmer><file_name>f<i>inner</i></file_name></flash_programmer></build>"
                            "</builds_flat></contents>");
        ASSERT_EQ(parsed.failure.kind, "none");
        const auto& b = *parsed.root.m_contents.m_buildsFlat.at(0)->m_builds.at(0);
        // The comment splits the text into "AB" and " CD ". Each piece replaces the one before, so
        // only the second is left, with its blanks.
        EXPECT_EQ(b.m_name.m_text, u" CD ");
        EXPECT_EQ(b.m_buildId.m_text, u"mid");
        EXPECT_EQ(b.m_rootPaths.at(0)->m_text, u"mid");
        EXPECT_EQ(b.m_partitionFile.m_fileName.m_text, u"raw");
        EXPECT_EQ(b.m_flashProg.m_fileName.m_text, u"f");
    }
}

// Nesting up to the bound is walked (by a walk of its own stack); one level more is refused.
TEST(ParsePartitionDef, NestingIsWalkedUpToItsBound)
{
    // The document element counts as a level of its own: 255 nested elements make 256 levels and
    // pass, 256 make 257 and are refused.
    for (const int depth : {255, 256}) { // within the document element
        std::string xml = "<data>";
        for (int i = 0; i < depth; ++i) {
            xml += "<n>";
        }
        for (int i = 0; i < depth; ++i) {
            xml += "</n>";
        }
        // The program follows the closed nest as a child of <data>. Finding it in m_programs shows
        // that the walk came all the way back up to the right parent.
        xml += "<program start_sector='1'/></data>";
        const Parsed parsed(xml);
        if (depth == 255) {
            ASSERT_EQ(parsed.failure.kind, "none");
            EXPECT_EQ(parsed.root.m_raw.m_programs.size(), 1u);
        } else {
            // The kind tells this refusal from a syntax error of the parser: the document is well
            // formed, merely too deep. The exact column is left out of the comparison.
            EXPECT_EQ(parsed.failure.kind, "CExDefinitionBound");
            EXPECT_TRUE(utf8(parsed.failure.message)
                            .starts_with("Definition refused: elements nested more than 256 deep, line 1, col "))
                << utf8(parsed.failure.message);
        }
    }
}

// The bounds are applied to the bytes as the parser reads them: a statement, a file name, a
// name or a nesting far over them is refused at the first byte past the bound, whatever
// follows, in every encoding the parser reads; the values up to the bound are read whole.
TEST(ParsePartitionDef, StatementsNamesAndNestingAreBounded)
{
    // Far beyond the bound of 65536, so a reader that collected the whole value before checking
    // its length would need memory in proportion to it.
    const size_t huge = 100u << 20;
    const std::string program = "<?xml version='1.0'?>\n<!-- a comment's \" and ' are no quotes -->\n<data>\n"
                                "<program num_partition_sectors='1' ";
    const struct {
        const char* what;
        std::string head;
        std::string piece; // repeated to the size
        size_t size;
        std::string tail;
        std::string said; // empty: accepted
    } rows[] = {
        {"a 100 MB statement", program + "start_sector=\"1", "+1", huge, "\" filename='a.bin'/></data>",
         "an attribute value longer than 65536 characters, line 4, col 65586"},
        {"a 100 MB file name", program + "start_sector='1' filename='", "n", huge, "'/></data>",
         "an attribute value longer than 65536 characters, line 4, col 65599"},
        {"a 100 MB element name", "<data><", "p", huge, "/></data>",
         "an element name longer than 65536 characters, line 1, col 65544"},
        {"a 100 MB attribute name", "<data><program ", "a", huge, "='1'/></data>",
         "an attribute name longer than 65536 characters, line 1, col 65552"},
        {"a million levels", "<data>", "<n>", 3'000'000, "", "elements nested more than 256 deep, line 1, col 774"},
        {"an entity value of 100 MB", "<!DOCTYPE data [<!ENTITY e '", "e", huge, "'>]><data/>",
         "a literal of the document type longer than 65536 characters, line 1, col 65565"},
        {"a statement of 65536 characters", program + "start_sector='", " ", 65535, "1'/></data>", ""},
        {"a long comment and character data", "<data><!--", "c", 200000,
         "--><![CDATA[" + std::string(200000, 'd') + "]]><program start_sector='1'/></data>", ""},
    };
    // A folder and a root for each row. The file is written in its own block so that the stream is
    // flushed and closed before the parser opens it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZelkTest::TempFolder folder;
        {
            std::ofstream file(folder.native("definition.xml"), std::ios::binary);
            std::string chunk;
            // The chunk stops growing at about 1 MiB or at the row's size, whichever comes first.
            // A small row is therefore written in one piece of its exact size: 65535 blanks and
            // the "1" of the tail make 65536 characters, just within the bound. Large rows are
            // rounded up to whole chunks, which does no harm far past the bound.
            while (chunk.size() < (1u << 20) && chunk.size() < row.size) {
                chunk += row.piece;
            }
            file << row.head;
            for (size_t written = 0; written < row.size; written += chunk.size()) {
                file << chunk;
            }
            file << row.tail;
        }
        CElemStoreRoot root;
        const DefinitionTest::Failure failure = DefinitionTest::parseFile(root, folder.windows("definition.xml"));
        if (row.said.empty()) {
            EXPECT_EQ(failure.kind, "none") << utf8(failure.message);
            // Acceptance also means that the program after the long part was read. The comment and
            // the CDATA section hold 200000 characters each, so the bound on values does not apply
            // to them.
            EXPECT_EQ(root.m_raw.m_programs.size(), 1u);
            continue;
        }
        EXPECT_EQ(failure.kind, "CExDefinitionBound");
        // The whole message is compared, position included, so a refusal that came later than the
        // first character past the bound would fail here too.
        EXPECT_EQ(utf8(failure.message),
                  "Definition refused: " + row.said + " in file \"" + utf8(folder.windows("definition.xml")) + "\"");
    }
}

// UTF-16 and UTF-32 files are scanned by their units, with or without a mark.
TEST(ParsePartitionDef, BoundsHoldInEveryEncoding)
{
    // Writes each ASCII character as one unit of width bytes. The shift picks the byte: "<" (0x3C)
    // at width 2 becomes 00 3C in big-endian order and 3C 00 in little-endian order. The mark goes
    // through the same path and so gets the matching byte order.
    auto encode = [](const std::string& ascii, int width, bool bigEndian, bool mark) {
        std::string out;
        auto unit = [&](uint32_t c) {
            for (int i = 0; i < width; ++i) {
                const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
                out += char((c >> shift) & 0xFF);
            }
        };
        if (mark) {
            unit(0xFEFF);
        }
        for (const char c : ascii) {
            unit(uint8_t(c));
        }
        return out;
    };
    const std::string over = "<data><program start_sector='" + std::string(70000, '1') + "'/></data>";
    // The value has 60001 characters, which take 120002 bytes at width 2 and 240004 at width 4. It
    // passes only if the bound counts characters, not bytes.
    const std::string fine = "<data><program start_sector='" + std::string(60000, '0') + "1'/></data>";
    for (const int width : {2, 4}) {
        for (const bool bigEndian : {false, true}) {
            for (const bool mark : {false, true}) {
                SCOPED_TRACE(testing::Message() << width << (bigEndian ? " BE" : " LE") << (mark ? " marked" : ""));
                // With a mark the declaration names just the encoding, as the mark tells the byte
                // order; without one the name has to say LE or BE. Either way it must agree with
                // the bytes that encode writes.
                const std::string declaration = std::string("<?xml version='1.0' encoding='") +
                                                (width == 2 ? "UTF-16" : "UCS-4") +
                                                (mark        ? ""
                                                 : bigEndian ? "BE"
                                                             : "LE") +
                                                "'?>";
                const Parsed refused(encode(declaration + over, width, bigEndian, mark));
                EXPECT_EQ(refused.failure.kind, "CExDefinitionBound") << utf8(refused.failure.message);
                const Parsed read(encode(declaration + fine, width, bigEndian, mark));
                EXPECT_EQ(read.failure.kind, "none") << utf8(read.failure.message);
            }
        }
    }
}

// Pins the texts of the exceptions by constructing them directly, without a parse. Numbers outside
// the known range must still give a text: severity 3 and element type 19 both read "unknown".
TEST(ParsePartitionDef, GeneralFailuresNameTheParsersSourceAndStep)
{
    EXPECT_EQ(utf8(CExGenParsePartition(159, u"ParsePartitionDef.cpp").GetMessage()),
              "General Exception: ParsePartitionDef.cpp(159)");
    EXPECT_EQ(utf8(CExXMLParsePartition(1, 2, 3, u"m").GetMessage()),
              "Xerces XML Exception: code 1, line 2, type 3, \"m\"");
    EXPECT_EQ(utf8(CExDOMParsePartition(8, u"m").GetMessage()), "Xerces DOM Exception: code 8, \"m\"");
    const struct {
        uint32_t severity;
        std::string name;
    } severities[] = {{0, "warning"}, {1, "error"}, {2, "fatal error"}, {3, "unknown"}};
    for (const auto& row : severities) {
        EXPECT_EQ(utf8(CExXMLParsing(row.severity, 4, 5, u"m").GetMessage()),
                  "Xerces parse error: " + row.name + ", line 4, col 5, \"m\"");
    }
    EXPECT_EQ(utf8(CExXMLParsing(2, 4, 5, u"m", u"C:\\defs\\raw.xml").GetMessage()),
              "Xerces parse error: fatal error, line 4, col 5, \"m\" in file \"C:\\defs\\raw.xml\"");
    // A long message is cut before the file is added, so the file is always said.
    const std::string cut = utf8(CExXMLParsing(2, 4, 5, std::u16string(500, u'x'), u"a.xml").GetMessage());
    // The message is cut to 398 characters, losing its closing quote, and the 16 characters of the
    // file part come on top: 414 in all.
    EXPECT_EQ(cut.size(), 398u + std::string(" in file \"a.xml\"").size());
    EXPECT_TRUE(cut.ends_with("xxx in file \"a.xml\"")) << cut;
    const struct {
        uint32_t index;
        std::string name;
    } types[] = {{0, "root"},           {6, "raw data"},         {9, "build contents"}, {10, "builds flat"},
                 {12, "download file"}, {16, "DLOAD boot file"}, {18, "build ID"},      {19, "unknown"}};
    for (const auto& row : types) {
        EXPECT_EQ(utf8(CExDOMTraverseDef::GetElementTypeName(row.index)), row.name);
    }
    // A surrogate pair at the cut is dropped whole.
    std::u16string text;
    // Each of these characters takes two UTF-16 units. The text before them takes 31, so a cut at
    // 398 would fall in the middle of the 184th pair; dropping its first half leaves 397 units. A
    // lone half could not be converted to valid UTF-8.
    for (int i = 0; i < 200; ++i) {
        text += u"\U0001F600";
    }
    const std::u16string message = CExDOMParsePartition(0, text).GetMessage();
    EXPECT_LE(message.size(), 398u);
    EXPECT_FALSE(message.back() >= 0xD800 && message.back() <= 0xDBFF);
}

// A store that keeps all it is given, to show the fill as text: "<name attributes" (sorted by
// name), then its texts ("[text]") and children in order, then ">".
class RecordingStore : public CElemStoreBase {
public:
    // Children are held through unique_ptr, so the returned reference stays valid while m_items
    // grows and moves its entries. Texts and children share the one list, which keeps their order
    // relative to each other.
    CElemStoreBase& AddChild(const Lang::String& tag) override
    {
        auto child = std::make_unique<RecordingStore>();
        child->m_name = tag;
        return *std::get<std::unique_ptr<RecordingStore>>(m_items.emplace_back(std::move(child)));
    }
    void SetAttribute(const Lang::String& name, const Lang::String& value) override
    {
        m_attributes.emplace_back(name, value);
    }
    // Each call adds an entry of its own and nothing is joined, so a text delivered in two parts
    // would show as two bracketed pieces and differ from the tree's.
    void SetText(const Lang::String& text) override { m_items.emplace_back(text); }
    void Visit(CElemStoreVisitorBase&, int32_t) override {}
    void Sort() override {}

    // Shows the contents of this store, not its own name: a child's tag and attributes are written
    // by its parent. Called on the root store it therefore starts with the document element, as
    // shownTree does when given that element.
    std::u16string Shown() const
    {
        std::u16string shown;
        for (const auto& item : m_items) {
            if (const auto* text = std::get_if<Lang::String>(&item)) {
                shown += u"[" + *text + u"]";
            } else {
                const RecordingStore& child = *std::get<std::unique_ptr<RecordingStore>>(item);
                // Sorted in a copy, since this method is const. Both sides sort by name because a
                // DOM attribute map need not keep the document's order; attribute order is thus
                // not part of this comparison.
                auto attributes = child.m_attributes;
                std::sort(attributes.begin(), attributes.end());
                shown += u"<" + child.m_name;
                for (const auto& [name, value] : attributes) {
                    shown += u" " + name + u"=\"" + value + u"\"";
                }
                shown += child.Shown() + u">";
            }
        }
        return shown;
    }

private:
    Lang::String m_name;
    std::vector<std::pair<Lang::String, Lang::String>> m_attributes;
    std::vector<std::variant<Lang::String, std::unique_ptr<RecordingStore>>> m_items;
};

// The same text of a document's tree, as the parser's DOM builds it: an element as above, a text
// node as one text, an entity reference as its content, a CDATA section, comment or processing
// instruction as nothing.
std::u16string shownTree(const xercesc::DOMNode* node)
{
    // Must produce the same notation as RecordingStore::Shown, character for character. Nothing is
    // escaped on either side, which is enough for a comparison.
    std::u16string shown;
    if (node->getNodeType() == xercesc::DOMNode::TEXT_NODE) {
        return u"[" + std::u16string(node->getNodeValue()) + u"]";
    }
    // Element nodes alone have an attribute map; for other node types getAttributes gives null.
    if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
        std::vector<std::pair<std::u16string, std::u16string>> attributes;
        const xercesc::DOMNamedNodeMap* map = node->getAttributes();
        for (XMLSize_t i = 0; i < map->getLength(); ++i) {
            attributes.emplace_back(map->item(i)->getNodeName(), map->item(i)->getNodeValue());
        }
        std::sort(attributes.begin(), attributes.end());
        shown = u"<" + std::u16string(node->getNodeName());
        for (const auto& [name, value] : attributes) {
            shown += u" " + name + u"=\"" + value + u"\"";
        }
    }
    // This also covers the nodes that get no brackets: an entity reference has its content as
    // children, which appear as if written in place, while CDATA sections, comments and processing
    // instructions have no children and yield an empty string.
    for (const xercesc::DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        shown += shownTree(child);
    }
    return node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE ? shown + u">" : shown;
}

// A large generated definition of every kind of markup, filled as the reader reads it, gives
// the store just what a walk of the whole document's tree gives: texts split by markup and by
// the reader's buffers, entity references of text and of elements (used again and again),
// attributes defaulted by the document type, CDATA, comments and processing instructions.
TEST(ParsePartitionDef, TheFillGivesTheStoreWhatAWalkOfTheDocumentsTreeGives)
{
    // The entities build on each other: "nested" brings text, the text entity, a zeroout and,
    // through "el", a program. The default label must reach each zeroout without one of its own,
    // including those that come out of an entity.
    std::string xml = "<?xml version='1.0'?>\n<!DOCTYPE data [\n<!ENTITY t 'text&#x41;'>\n"
                      "<!ENTITY el '<program start_sector=\"5\" filename=\"e.bin\"/>tail'>\n"
                      "<!ENTITY nested 'a&t;b<zeroout/>&el;'>\n<!ATTLIST zeroout label CDATA \"defaulted\">\n"
                      "<!-- in the subset -->\n]>\n<!-- before --><data>\n";
    const std::string longText(70000, 'w');
    // A fixed seed gives the same document in each run, so a failure can be repeated. The kind of
    // markup is taken from the higher bits of the state, as the low bits of such a generator
    // repeat after short periods.
    uint32_t state = 12345;
    for (int i = 0; xml.size() < (4u << 20); ++i) {
        state = state * 1103515245u + 12345u;
        const std::string n = std::to_string(i);
        switch ((state >> 16) % 10) {
        case 0:
            xml += "  <program start_sector=\"" + n + "\" num_partition_sectors=\"8\" filename=\"f&amp;" + n +
                   ".bin\" file_sector_offset=\"0\" label='&lt;" + n + "&gt;'/>\n";
            break;
        case 1: xml += "  <zeroout start_sector=\"NUM_DISK_SECTORS-" + n + "\" num_partition_sectors='1'/>\n"; break;
        case 2: xml += "<x>text &t; more<program start_sector=\"" + n + "\"/><!--c-->tail " + n + "</x>"; break;
        case 3: xml += (i % 7 == 0 ? "&el;" : "<?pi " + n + "?>"); break;
        case 4:
            xml += "<program filename='a'>inner<![CDATA[cd" + n + "]]>after" + (i % 9 == 0 ? "&nested;" : "") +
                   "&#x42;</program>";
            break;
        // Up to 69999 characters in one run, so that texts often reach across a buffer of the
        // reader. The pieces must arrive at the store as one text.
        case 5: xml += "<y>" + longText.substr(0, (state >> 8) % longText.size()) + "&lt;" + n + "</y>\n"; break;
        case 6: xml += "<PROGRAM Start_Sector=\"" + n + "\" LABEL=\"l\"><n><m>" + n + "</m></n></PROGRAM>"; break;
        case 7: xml += "<zeroout label='own'/>   \t\n  "; break;
        default: xml += "<build><name>" + n + "</name><!--x--><file_path>p/" + n + "</file_path></build>\n"; break;
        }
    }
    xml += "</data>\n<!-- after -->\n";
    ZelkTest::TempFolder folder;
    folder.write("large.xml", xml);

    RecordingStore filled;
    CParsePartitionDef filler;
    // ASSERT, because after a failed read the store would hold only part of the document and the
    // comparison would say nothing.
    ASSERT_NO_THROW(filler.Read(filled, folder.windows("large.xml")));

    const Xml::ParserPlatform platform;
    // Declared outside the block because the nodes belong to the parser and go with it; the text
    // is what remains. The block also ends the parser while the platform object still exists.
    std::u16string walked;
    {
        xercesc::XercesDOMParser parser;
        parser.setDoNamespaces(false);
        parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
        parser.setLoadExternalDTD(false);
        // Keeps entity references as nodes of their own, so the text on either side stays apart:
        // "text &t; more" gives three texts. Without it the parser would join them, and the tree
        // would differ from what the store is given.
        parser.setCreateEntityReferenceNodes(true);
        parser.setIncludeIgnorableWhitespace(true);
        parser.parse(folder.native("large.xml").c_str());
        ASSERT_EQ(parser.getErrorCount(), 0u);
        walked = shownTree(parser.getDocument()->getDocumentElement());
    }
    const std::u16string shown = filled.Shown();
    // Guards the comparison itself: two empty or early-ended results would be equal as well.
    EXPECT_GT(shown.size(), 3u << 20);
    // The form of mismatch with both ends stops at the end of the shorter text, so parted is a
    // valid index into, or the end of, both strings and the substr calls below cannot throw.
    const size_t parted =
        size_t(std::mismatch(shown.begin(), shown.end(), walked.begin(), walked.end()).first - shown.begin());
    // The subtraction is unsigned, so a difference within the first 60 units starts the excerpt at
    // 0 instead of wrapping round. The 120 units shown are otherwise 60 before the difference and
    // 60 from it on.
    const size_t from = parted > 60 ? parted - 60 : 0;
    // Compared inside EXPECT_TRUE so that a failure prints the short excerpts and not two texts of
    // several megabytes.
    EXPECT_TRUE(shown == walked) << "parted at unit " << parted << ": filled \"" << utf8(shown.substr(from, 120))
                                 << "\", walked \"" << utf8(walked.substr(from, 120)) << "\"";
}

} // namespace ParsePartitionDefTest_test
