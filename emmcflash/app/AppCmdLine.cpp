/*
 * Turns the arguments into option values and chooses what the run does. ParseCommandLine cuts one
 * leading "-" and hands each argument to ParseParam, which classifies it, notes it when it counts
 * for nothing, and lets the current state name the next one. The start state passes an option
 * letter to that option's state, which consumes exactly one further argument and returns to the
 * start. The m_set flags left behind are what ChooseMode reads, so parsing must be finished before
 * it is called.
 */
#include "AppCmdLine.h"

#include "OutputConsole.h"

#include "win32/files/FileSystem.h"
#include "win32/process/ProgramStart.h"
#include "win32/text/Utf8.h"

#include <limits>

CCmdLineState::~CCmdLineState() = default;

CCmdLineState* CCmdLineStateStart::NextState(int32_t type, const Lang::String&, bool)
{
    // The types 1 to 8 index the table from 0: "-s" is type 6 and leads to m_options[5], the size
    // state. A value or an unknown flag stays here.
    if (type >= optionF && type <= optionT) {
        return m_options[type - 1];
    }
    return this;
}

CCmdLineState* CCmdLineStateText::NextState(int32_t type, const Lang::String& token, bool)
{
    // A flag in the value's place is consumed without effect, so an earlier value survives: after
    // "-i a.img -i -l" the image is still a.img and -l is lost.
    if (type == optionValue) {
        m_value = token;
        m_set = true;
    }
    return m_start;
}

CCmdLineState* CCmdLineStateS0::NextState(int32_t type, const Lang::String& token, bool)
{
    if (type == optionValue) {
        uint64_t bytes = 0;
        // Cleared before the check, so a refused size also withdraws one accepted earlier.
        m_set = false;
        if (CAppCmdLine::ParseDiskSize(token, bytes)) {
            // The shift drops the remainder below one GiB: 1536M is 1610612736 bytes, counts as 1
            // and is kept exactly, while 1023M gives 0 and is refused.
            const uint64_t gib = bytes >> 30;
            if (gib == 1 || gib == 2 || gib == 4 || gib == 8 || gib == 16 || gib == 32 || gib == 64) {
                m_value = bytes;
                m_set = true;
            }
        }
    }
    return m_start;
}

CCmdLineState* CCmdLineStateP0::NextState(int32_t type, const Lang::String& token, bool)
{
    if (type != optionValue) {
        m_set = !m_value.empty();
        return m_start;
    }
    Lang::String text = token;
    // With a closing ";" the last folder ends like the others, and an empty text becomes one empty
    // piece, which adds nothing.
    if (text.empty() || text.back() != u';') {
        text += u';';
    }
    size_t from = 0;
    for (;;) {
        const size_t end = text.find(u';', from);
        if (end == Lang::String::npos || end == from) {
            break; // the end of the text, or an empty piece
        }
        Lang::String folder;
        if (!NormalizeSearchPath(text.substr(from, end - from), folder)) {
            m_refused.push_back(text.substr(from, end - from));
            // Folders taken before the refused one stay in m_value, so readers must go by m_set; a
            // later -p that succeeds sets it again with those folders still in the list.
            m_set = false;
            return m_start;
        }
        m_value.push_back(folder);
        from = end + 1;
    }
    m_set = !m_value.empty();
    return m_start;
}

CAppCmdLine::CAppCmdLine()
    : m_letters{{u"F", optionF}, {u"X", optionX}, {u"I", optionI}, {u"W", optionW},
                {u"L", optionL}, {u"S", optionS}, {u"P", optionP}, {u"T", optionT}}
{
    // The order must follow the option numbers, because the start state indexes this table with
    // the type minus one.
    CCmdLineState* options[8] = {&m_f, &m_x, &m_i, &m_w, &m_l, &m_s, &m_p, &m_t};
    std::copy(std::begin(options), std::end(options), m_start.m_options);
}

CAppCmdLine::~CAppCmdLine() = default;

// The notes are made before the state changes, since whether an argument is ignored depends on the
// state that meets it. In "-f -x a.xml", -x stands where the value of -f belongs, and a.xml then
// meets the start state and is noted too.
void CAppCmdLine::ParseParam(const char16_t* token, bool isFlag, bool isLast)
{
    const Lang::String text = token ? token : u"";
    const int32_t type = GetOptionType(text, isFlag);
    const Lang::String given = isFlag ? u"-" + text : text;
    if (m_current == &m_start) {
        if (type == optionValue) {
            NoteIgnored(given, u"no option before it takes a value");
        } else if (type == optionOtherFlag) {
            NoteIgnored(given, u"not an option");
        } else {
            m_option = given;
        }
    } else if (type != optionValue) {
        NoteIgnored(given, u"it stands where the value of " + m_option + u" belongs; both are ignored");
    } else if (m_current == &m_w && m_w.m_set) {
        // The last disk named is written: the one named before is said to be left alone.
        NoteIgnored(u"-w " + m_w.m_value, u"a later -w (" + text + u") names the disk written");
    }
    m_current = m_current->NextState(type, text, isLast);
    // Being outside the start state after the last argument means that it was an option letter
    // still waiting for its value.
    if (isLast && m_current != &m_start) {
        NoteIgnored(m_option, u"no value follows it");
    }
}

void CAppCmdLine::NoteIgnored(const Lang::String& argument, const Lang::String& reason)
{
    const Lang::String shown = platform::fromUtf8(platform::escapedText(platform::toUtf8(argument)));
    m_ignored.push_back(u"ZelkEmmcFlash: ignored argument \"" + shown + u"\": " + reason + u"\n");
}

// The whole text after the "-" must match a letter, so "-fx" and a lone "-" are other flags. Only
// a to z are folded, which suits the upper-case keys of m_letters.
int32_t CAppCmdLine::GetOptionType(const Lang::String& token, bool isFlag) const
{
    if (!isFlag) {
        return optionValue;
    }
    Lang::String upper = token;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = char16_t(c - u'a' + u'A');
        }
    }
    const auto found = m_letters.find(upper);
    return found == m_letters.end() ? optionOtherFlag : found->second;
}

// "4G" reads the number 4, stops at index 1 and gives 4 * 2^30 = 4294967296 bytes. bytes is
// written only on success.
bool CAppCmdLine::ParseDiskSize(const Lang::String& text, uint64_t& bytes)
{
    // The C library's unsigned conversion of a 32-bit system: white space, one sign, digits; a
    // magnitude above 4294967295 reads 4294967295, "-" negates modulo 2^32; without digits the
    // conversion stops at the start of the text.
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    const size_t digits = at;
    uint64_t number = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        // Holding the number at 2^32 keeps a long run of digits from overflowing 64 bits, yet
        // still marks it as above the 32-bit maximum.
        number = std::min<uint64_t>(number * 10 + uint64_t(text[at] - u'0'), uint64_t(1) << 32);
        ++at;
    }
    uint32_t value = 0;
    size_t stop = 0;
    if (at > digits) {
        stop = at;
        if (number > std::numeric_limits<uint32_t>::max()) {
            value = std::numeric_limits<uint32_t>::max();
        } else {
            value = negative ? uint32_t(0u - uint32_t(number)) : uint32_t(number);
        }
    }
    // Exactly one character must follow the number, so "4" and "4GB" fail. An empty text fails
    // here too, before text[stop] is read. A bare "G" passes as 0 bytes, which the size state then
    // refuses.
    if (stop + 1 != text.size()) {
        return false;
    }
    uint64_t multiplier = 0;
    switch (text[stop]) {
    case u'G':
    case u'g': multiplier = uint64_t(1) << 30; break;
    case u'M':
    case u'm': multiplier = uint64_t(1) << 20; break;
    default: return false;
    }
    // A 32-bit value times at most 2^30 stays below 2^62, so the product cannot overflow.
    bytes = uint64_t(value) * multiplier;
    return true;
}

void CAppCmdLine::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const Lang::String argument = platform::fromUtf8(argv[i]);
        const bool isFlag = !argument.empty() && argument[0] == u'-';
        const Lang::String token = isFlag ? argument.substr(1) : argument;
        // The last argument is marked so that ParseParam can tell when an option is left without
        // its value.
        ParseParam(token.c_str(), isFlag, i + 1 == argc);
    }
}

Lang::String WithFolderSeparator(const Lang::String& text)
{
    if (!text.empty() && (text.back() == u'\\' || text.back() == u'/')) {
        return text;
    }
    const size_t last = text.find_last_of(u"\\/");
    // "/data/images" becomes "/data/images/", a text that uses "\" gets "\", and a plain "images"
    // gets "/".
    return text + (last == Lang::String::npos ? u'/' : text[last]);
}

bool NormalizeSearchPath(const Lang::String& text, Lang::String& result)
{
    // Without this check an empty text would become "/" and name the root folder.
    if (text.empty()) {
        return false;
    }
    result = WithFolderSeparator(text);
    return IsExistingDirectory(result);
}

bool IsExistingDirectory(const Lang::String& path)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out before that bit is tested.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The order of the tests is the precedence of the modes. With -f, a size calls for a build and
// needs -x, and -x, -p or -t without a size is a wrong combination. A refused value counts as
// absent: "-f a -x b -s 3G" leaves the size unset and ends in the usage report. With -f alone the
// later tests still apply, so -l wins over the window.
AppMode ChooseMode(const CAppCmdLine& line)
{
    if (line.m_f.m_set) {
        if (line.m_s.m_set) {
            return line.m_x.m_set ? AppMode::imageBuild : AppMode::usageReport;
        }
        if (line.m_x.m_set || line.m_p.m_set || line.m_t.m_set) {
            return AppMode::usageReport;
        }
    }
    if (line.m_l.m_set) {
        return AppMode::deviceList;
    }
    if (line.m_i.m_set && line.m_w.m_set) {
        return AppMode::deviceWrite;
    }
    return AppMode::dialog;
}

void WriteUsageReport(COutputConsole& console, const CAppCmdLine& line)
{
    // Printed without a test of m_set, because ChooseMode picks the report only when -f has a
    // value.
    console.Printf(u"-f = %s\n", line.m_f.m_value);
    if (line.m_x.m_set) {
        console.Printf(u"-x = %s\n", line.m_x.m_value);
    } else {
        console.Printf(u"-x = not set or path was invalid\n");
    }
    if (line.m_s.m_set) {
        console.Printf(u"-s = %I64u\n", line.m_s.m_value);
    } else {
        console.Printf(u"-s = not set or invalid value specified (use 1G, 2G, etc.)\n");
    }
    console.Printf(u"-f : either omit -s, -t and -x or set them all\n");
}

bool IsHelpArgument(std::string_view argument)
{
    return platform::isHelpSwitch(argument);
}

void WriteUsage(COutputConsole& console)
{
    // The raw string's line breaks and indents are part of the output. Its letters and sizes
    // repeat what m_letters and the size state accept, so they must change together.
    console.WriteText(uR"usage(usage: ZelkEmmcFlash [OPTION VALUE]...
Builds eMMC disk images, lists the disks and writes an image onto one; with no batch job it opens
its window. Every mode needs ZelkServer, and starts it when none runs.

image build:  -f FILE -x FILE -s SIZE [-t FILE] [-p FOLDERS]
    ZelkEmmcFlash -f disk.img -x rawprogram.xml -s 4G -t patch.xml -p /data/images
  -f FILE      the image file to build (a regular file)
  -x FILE      the raw-program XML that describes the disk
  -s SIZE      the disk's size: 1G, 2G, 4G, 8G, 16G, 32G or 64G (or the same in M)
  -t FILE      the patch XML (optional)
  -p FOLDERS   the folders where the image's files are found, separated by ';' (optional);
               the XML's own folder is searched last
disk list:    -l FILE
    ZelkEmmcFlash -l disks.csv
  -l FILE      the file that gets one quoted line for each disk
disk write:   -i FILE -w DEVICE
    ZelkEmmcFlash -i disk.img -w /dev/sdX
  -i FILE      the image to write
  -w DEVICE    the removable disk to write it onto, by its device path as the disk list shows
               it (unmount it first)
window:       no option, or -f FILE alone
    ZelkEmmcFlash -f out.img
  -f FILE      the window writes its images into FILE instead of onto a disk
help:         -h, --help, -?, /h or /? (in any case)  this text

Letters may be given in either case; a text option given twice keeps the second value; -l wins
over -i and -w. An argument that counts for nothing (an unknown option, a value no option takes,
an option without its value) is named on standard error and ignored.
Ctrl-C, SIGTERM or SIGHUP cancels an image build or a disk write, and so does the closing of the
stream it writes its steps on.
Exit status: 0 done; 1 failed or cancelled, or the window without a display; 2 a wrong command
line (the usage report of -f, or an argument that is not UTF-8).
The state root is $ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk.
)usage");
}
