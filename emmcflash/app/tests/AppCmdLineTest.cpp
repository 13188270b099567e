// The command line: the state machine over the arguments, sizes, folder lists and the mode
// table.
#include "AppCmdLine.h"

#include "testing/TempFolder.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace AppCmdLineTest_test {

// A command line parsed from its arguments (the program's path is added first).
struct Parsed {
    explicit Parsed(std::initializer_list<std::string> arguments)
    {
        std::vector<const char*> argv{"ZelkEmmcFlash"};
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        line.ParseCommandLine(int(argv.size()), argv.data());
    }
    CAppCmdLine line;
};

const char* modeName(AppMode mode)
{
    switch (mode) {
    case AppMode::dialog: return "dialog";
    case AppMode::imageBuild: return "image build";
    case AppMode::usageReport: return "usage report";
    case AppMode::deviceList: return "device list";
    case AppMode::deviceWrite: return "device write";
    }
    return "?";
}

TEST(AppCmdLine, OptionTypes)
{
    CAppCmdLine line;
    const std::pair<const char16_t*, int32_t> flags[] = {
        {u"f", optionF},
        {u"F", optionF},
        {u"x", optionX},
        {u"I", optionI},
        {u"w", optionW},
        {u"L", optionL},
        {u"s", optionS},
        {u"P", optionP},
        {u"t", optionT},
        {u"fx", optionOtherFlag},
        {u"file", optionOtherFlag},
        {u"", optionOtherFlag},
        {u"q", optionOtherFlag},
    };
    for (const auto& [token, type] : flags) {
        EXPECT_EQ(line.GetOptionType(token, true), type) << std::u16string(token).size();
    }
    EXPECT_EQ(line.GetOptionType(u"f", false), optionValue);
}

// A flag after an option letter is that option's missing value: it is consumed, not seen as an
// option, and the value after it is a stray token.
TEST(AppCmdLine, AFlagInPlaceOfAValueLeavesBothUnset)
{
    Parsed p{"-f", "-x", "a.xml"};
    EXPECT_FALSE(p.line.m_f.m_set);
    EXPECT_FALSE(p.line.m_x.m_set);
    EXPECT_TRUE(p.line.m_f.m_value.empty());
}

// Each argument that counts for nothing gets one warning line, in order, and the options come
// out as the rules make them: unknown flags and stray values are passed over, a flag where a
// value belongs is taken as that value, an option letter at the end has none.
TEST(AppCmdLine, ArgumentsThatCountForNothingAreNamed)
{
    const std::u16string head = u"ZelkEmmcFlash: ignored argument \"";
    const std::u16string stray = u"\": no option before it takes a value\n";
    const std::u16string unknown = u"\": not an option\n";
    struct Row {
        std::initializer_list<std::string> arguments;
        std::vector<std::u16string> warnings;
    };
    const Row rows[] = {
        {{"-f", "o.img", "-x", "a.xml", "-s", "1G", "-t", "p.xml"}, {}},
        {{"-l", "d.csv", "--bogus"}, {head + u"--bogus" + unknown}},
        {{"stray", "-l", "d.csv"}, {head + u"stray" + stray}},
        {{"-f", "-x", "a.xml"},
         {head + u"-x\": it stands where the value of -f belongs; both are ignored\n", head + u"a.xml" + stray}},
        {{"-F", "-F", "o.img"},
         {head + u"-F\": it stands where the value of -F belongs; both are ignored\n", head + u"o.img" + stray}},
        {{"-f", "o.img", "-q", "--verbose", "-", "-fx"},
         {head + u"-q" + unknown, head + u"--verbose" + unknown, head + u"-" + unknown, head + u"-fx" + unknown}},
        {{"-l"}, {head + u"-l\": no value follows it\n"}},
        {{"-f", "o.img", "-P"}, {head + u"-P\": no value follows it\n"}},
        {{"-s", "-w"}, {head + u"-w\": it stands where the value of -s belongs; both are ignored\n"}},
        {{"-i", "x.img", "tab\there"}, {head + u"tab\\x09here" + stray}},
        // The last disk named is written; the one before it is said to be left alone.
        {{"-i", "x.img", "-w", "/dev/sdb", "-W", "/dev/sdc"},
         {head + u"-w /dev/sdb\": a later -w (/dev/sdc) names the disk written\n"}},
    };
    for (const Row& row : rows) {
        Parsed parsed(row.arguments);
        std::string shown;
        for (const std::string& argument : row.arguments) {
            shown += argument + " ";
        }
        EXPECT_EQ(parsed.line.m_ignored, row.warnings) << shown;
    }
    // The options stay as the rules make them.
    Parsed withTypos{"stray", "-l", "d.csv", "--bogus", "-i", "x.img"};
    EXPECT_EQ(ChooseMode(withTypos.line), AppMode::deviceList);
    EXPECT_EQ(withTypos.line.m_l.m_value, u"d.csv");
}

TEST(AppCmdLine, HelpArguments)
{
    for (const char* help : {"-h", "--help", "-?", "-H", "--HELP", "/?", "/h", "/H", "-help"}) {
        EXPECT_TRUE(IsHelpArgument(help)) << help;
    }
    for (const char* other : {"h", "?", "--h", "-h ", "/", "/tmp/h", "-hx"}) {
        EXPECT_FALSE(IsHelpArgument(other)) << other;
    }
}

TEST(AppCmdLine, TextOptions)
{
    Parsed twice{"-f", "first.img", "-F", "second.img", "-t", "p.xml", "-l", "list.txt", "-i", "in.img", "-w", "K:\\"};
    EXPECT_TRUE(twice.line.m_f.m_set);
    EXPECT_EQ(twice.line.m_f.m_value, u"second.img");
    EXPECT_EQ(twice.line.m_t.m_value, u"p.xml");
    EXPECT_EQ(twice.line.m_l.m_value, u"list.txt");
    EXPECT_EQ(twice.line.m_i.m_value, u"in.img");
    EXPECT_EQ(twice.line.m_w.m_value, u"K:\\");

    // A leading slash is part of a value, never a flag.
    Parsed slash{"-f", "/tmp/x", "/x", "a.xml"};
    EXPECT_TRUE(slash.line.m_f.m_set);
    EXPECT_EQ(slash.line.m_f.m_value, u"/tmp/x");
    EXPECT_FALSE(slash.line.m_x.m_set);

    // Unknown flags and stray values are ignored; non-ASCII text arrives from UTF-8.
    Parsed stray{"stray", "-file", "-f", "\xc3\xa9t\xc3\xa9.img"};
    EXPECT_EQ(stray.line.m_f.m_value, u"\u00e9t\u00e9.img");

    // An option letter at the end leaves its option unset.
    for (const char* letter : {"-f", "-x", "-s", "-p", "-t"}) {
        Parsed last{letter};
        EXPECT_FALSE(last.line.m_f.m_set || last.line.m_x.m_set || last.line.m_s.m_set || last.line.m_p.m_set ||
                     last.line.m_t.m_set)
            << letter;
    }
}

TEST(AppCmdLine, DiskSizes)
{
    struct Row {
        const char* text;
        bool set;
        uint64_t bytes;
    };
    const Row rows[] = {
        {"1G", true, 1ull << 30},
        {"4G", true, 4ull << 30},
        {"4096M", true, 4ull << 30},
        {"4096m", true, 4ull << 30},
        {"4g", true, 4ull << 30},
        {"1536M", true, 1610612736ull},
        {"64G", true, 64ull << 30},
        {"65535M", false, 0}, // 63 whole GiB
        {"512M", false, 0},
        {"3G", false, 0},
        {"128G", false, 0},
        {"4", false, 0},
        {"4GB", false, 0},
        {"G", false, 0},
        {"4K", false, 0},
        {"17179869188G", false, 0}, // saturates at 4294967295 GiB instead of wrapping to 4 GiB
        {"4294967300G", false, 0},
    };
    for (const Row& row : rows) {
        Parsed p{"-s", row.text};
        EXPECT_EQ(p.line.m_s.m_set, row.set) << row.text;
        if (row.set) {
            EXPECT_EQ(p.line.m_s.m_value, row.bytes) << row.text;
        }
    }

    uint64_t bytes = 0;
    EXPECT_TRUE(CAppCmdLine::ParseDiskSize(u"17179869188G", bytes));
    EXPECT_EQ(bytes, 4294967295ull << 30);
    EXPECT_TRUE(CAppCmdLine::ParseDiskSize(u" +2G", bytes));
    EXPECT_EQ(bytes, 2ull << 30);
    EXPECT_FALSE(CAppCmdLine::ParseDiskSize(u"2G ", bytes));
    EXPECT_FALSE(CAppCmdLine::ParseDiskSize(u"", bytes));

    // A flag after -s keeps the earlier verdict.
    Parsed kept{"-s", "2G", "-s", "-f", "out.img"};
    EXPECT_TRUE(kept.line.m_s.m_set);
    EXPECT_EQ(kept.line.m_s.m_value, 2ull << 30);
}

TEST(AppCmdLine, SearchFolders)
{
    ZelkTest::TempFolder folder;
    folder.write("a/x", "");
    folder.write("b/x", "");
    folder.write("c/x", "");
    const std::string a = folder.native("a");
    const std::string b = folder.native("b");
    const std::string c = folder.native("c");
    const std::string missing = folder.native("missing");
    auto entry = [](const std::string& path) { return platform::fromUtf8(path) + u"/"; };

    // The walk ends at an empty piece.
    Parsed empty{"-p", a + ";;" + b};
    EXPECT_TRUE(empty.line.m_p.m_set);
    EXPECT_EQ(empty.line.m_p.m_value, std::vector<Lang::String>{entry(a)});
    Parsed leading{"-p", ";" + a};
    EXPECT_FALSE(leading.line.m_p.m_set);
    EXPECT_TRUE(leading.line.m_p.m_value.empty());

    // A folder that does not exist unsets P and keeps the folders before it.
    Parsed broken{"-p", a + ";" + missing + ";" + b};
    EXPECT_FALSE(broken.line.m_p.m_set);
    EXPECT_EQ(broken.line.m_p.m_value, std::vector<Lang::String>{entry(a)});

    // A file is no folder.
    Parsed file{"-p", a + "/x"};
    EXPECT_FALSE(file.line.m_p.m_set);

    // The list grows over repeated options; a folder keeps the separator it has, and one that
    // uses backslashes gets a backslash.
    Parsed grown{"-p", a + ";" + b + "/", "-p", c + ";"};
    EXPECT_TRUE(grown.line.m_p.m_set);
    EXPECT_EQ(grown.line.m_p.m_value, (std::vector<Lang::String>{entry(a), entry(b), entry(c)}));
    std::string backslashed = b;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    Parsed windows{"-p", backslashed};
    EXPECT_TRUE(windows.line.m_p.m_set);
    EXPECT_EQ(windows.line.m_p.m_value, std::vector<Lang::String>{platform::fromUtf8(backslashed) + u"\\"});

    // A flag after -p: set when the list holds a folder.
    Parsed flagAfter{"-p", a, "-p", "-f", "out.img"};
    EXPECT_TRUE(flagAfter.line.m_p.m_set);
    Parsed flagOnly{"-p", "-f", "out.img"};
    EXPECT_FALSE(flagOnly.line.m_p.m_set);

    Lang::String normalized;
    EXPECT_FALSE(NormalizeSearchPath(u"", normalized));
    EXPECT_TRUE(IsExistingDirectory(platform::fromUtf8(a)));
    EXPECT_FALSE(IsExistingDirectory(platform::fromUtf8(missing)));
}

TEST(AppCmdLine, Modes)
{
    ZelkTest::TempFolder folder;
    folder.write("p/x", "");
    const std::string p = folder.native("p");
    struct Row {
        std::initializer_list<std::string> arguments;
        AppMode mode;
    };
    const Row rows[] = {
        {{}, AppMode::dialog},
        {{"-f", "o.img"}, AppMode::dialog},
        {{"-f", "o.img", "-s", "1G", "-x", "a.xml"}, AppMode::imageBuild},
        {{"-f", "o.img", "-s", "1G", "-x", "a.xml", "-t", "t.xml", "-p", p}, AppMode::imageBuild},
        {{"-f", "o.img", "-s", "1G"}, AppMode::usageReport},
        {{"-f", "o.img", "-s", "1G", "-t", "t.xml"}, AppMode::usageReport},
        {{"-f", "o.img", "-x", "a.xml"}, AppMode::usageReport},
        {{"-f", "o.img", "-x", "a.xml", "-s", "4GB"}, AppMode::usageReport},
        {{"-f", "o.img", "-p", p}, AppMode::usageReport},
        {{"-f", "o.img", "-t", "t.xml"}, AppMode::usageReport},
        {{"-f", "o.img", "-p", p + "/missing"}, AppMode::dialog},
        {{"-s", "1G", "-x", "a.xml", "-t", "t.xml", "-p", p}, AppMode::dialog},
        {{"-l", "list.txt"}, AppMode::deviceList},
        {{"-l", "list.txt", "-i", "in.img", "-w", "K:\\"}, AppMode::deviceList},
        {{"-f", "o.img", "-l", "list.txt"}, AppMode::deviceList},
        {{"-i", "in.img", "-w", "K:\\"}, AppMode::deviceWrite},
        {{"-f", "o.img", "-i", "in.img", "-w", "K:\\"}, AppMode::deviceWrite},
        {{"-i", "in.img"}, AppMode::dialog},
        {{"-w", "K:\\"}, AppMode::dialog},
        {{"-f", "o.img", "-s", "1G", "-l", "list.txt"}, AppMode::usageReport},
    };
    for (const Row& row : rows) {
        Parsed parsed(row.arguments);
        std::string shown;
        for (const std::string& argument : row.arguments) {
            shown += argument + " ";
        }
        EXPECT_STREQ(modeName(ChooseMode(parsed.line)), modeName(row.mode)) << shown;
    }
}

} // namespace AppCmdLineTest_test
