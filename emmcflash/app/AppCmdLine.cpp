#include "AppCmdLine.h"

#include "OutputConsole.h"

#include "win32/FileSystem.h"
#include "win32/Utf8.h"

#include <limits>

CCmdLineState::~CCmdLineState() = default;

CCmdLineState* CCmdLineStateStart::NextState(int32_t type, const Lang::String&, bool)
{
    if (type >= optionF && type <= optionT)
        return m_options[type - 1];
    return this;
}

CCmdLineState* CCmdLineStateText::NextState(int32_t type, const Lang::String& token, bool)
{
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
        m_set = false;
        if (CAppCmdLine::ParseDiskSize(token, bytes)) {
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
    if (text.empty() || text.back() != u';')
        text += u';';
    size_t from = 0;
    for (;;) {
        const size_t end = text.find(u';', from);
        if (end == Lang::String::npos || end == from)
            break; // the end of the text, or an empty piece
        Lang::String folder;
        if (!NormalizeSearchPath(text.substr(from, end - from), folder)) {
            m_refused.push_back(text.substr(from, end - from));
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
    CCmdLineState* options[8] = {&m_f, &m_x, &m_i, &m_w, &m_l, &m_s, &m_p, &m_t};
    std::copy(std::begin(options), std::end(options), m_start.m_options);
}

CAppCmdLine::~CAppCmdLine() = default;

void CAppCmdLine::ParseParam(const char16_t* token, bool isFlag, bool isLast)
{
    const Lang::String text = token ? token : u"";
    m_current = m_current->NextState(GetOptionType(text, isFlag), text, isLast);
}

int32_t CAppCmdLine::GetOptionType(const Lang::String& token, bool isFlag) const
{
    if (!isFlag)
        return optionValue;
    Lang::String upper = token;
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    const auto found = m_letters.find(upper);
    return found == m_letters.end() ? optionOtherFlag : found->second;
}

bool CAppCmdLine::ParseDiskSize(const Lang::String& text, uint64_t& bytes)
{
    // The C library's unsigned conversion of a 32-bit system: white space, one sign, digits; a
    // magnitude above 4294967295 reads 4294967295, "-" negates modulo 2^32; without digits the
    // conversion stops at the start of the text.
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    const size_t digits = at;
    uint64_t number = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        number = std::min<uint64_t>(number * 10 + uint64_t(text[at] - u'0'), uint64_t(1) << 32);
        ++at;
    }
    uint32_t value = 0;
    size_t stop = 0;
    if (at > digits) {
        stop = at;
        if (number > std::numeric_limits<uint32_t>::max())
            value = std::numeric_limits<uint32_t>::max();
        else
            value = negative ? uint32_t(0u - uint32_t(number)) : uint32_t(number);
    }
    if (stop + 1 != text.size())
        return false;
    uint64_t multiplier = 0;
    switch (text[stop]) {
    case u'G':
    case u'g': multiplier = uint64_t(1) << 30; break;
    case u'M':
    case u'm': multiplier = uint64_t(1) << 20; break;
    default: return false;
    }
    bytes = uint64_t(value) * multiplier;
    return true;
}

void CAppCmdLine::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const Lang::String argument = platform::fromUtf8(argv[i]);
        const bool isFlag = !argument.empty() && argument[0] == u'-';
        const Lang::String token = isFlag ? argument.substr(1) : argument;
        ParseParam(token.c_str(), isFlag, i + 1 == argc);
    }
}

Lang::String WithFolderSeparator(const Lang::String& text)
{
    if (!text.empty() && (text.back() == u'\\' || text.back() == u'/'))
        return text;
    const size_t last = text.find_last_of(u"\\/");
    return text + (last == Lang::String::npos ? u'/' : text[last]);
}

bool NormalizeSearchPath(const Lang::String& text, Lang::String& result)
{
    if (text.empty())
        return false;
    result = WithFolderSeparator(text);
    return IsExistingDirectory(result);
}

bool IsExistingDirectory(const Lang::String& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

AppMode ChooseMode(const CAppCmdLine& line)
{
    if (line.m_f.m_set) {
        if (line.m_s.m_set)
            return line.m_x.m_set ? AppMode::imageBuild : AppMode::usageReport;
        if (line.m_x.m_set || line.m_p.m_set || line.m_t.m_set)
            return AppMode::usageReport;
    }
    if (line.m_l.m_set)
        return AppMode::deviceList;
    if (line.m_i.m_set && line.m_w.m_set)
        return AppMode::deviceWrite;
    return AppMode::dialog;
}

void WriteUsageReport(COutputConsole& console, const CAppCmdLine& line)
{
    console.Printf(u"-f = %s\n", line.m_f.m_value);
    if (line.m_x.m_set)
        console.Printf(u"-x = %s\n", line.m_x.m_value);
    else
        console.Printf(u"-x = not set or path was invalid\n");
    if (line.m_s.m_set)
        console.Printf(u"-s = %I64u\n", line.m_s.m_value);
    else
        console.Printf(u"-s = not set or invalid value specified (use 1G, 2G, etc.)\n");
    console.Printf(u"-f : either omit -s, -t and -x or set them all\n");
}
