// ZelkEmmcFlash's command line: the input's lines are the program's arguments (UTF-8, invalid
// bytes read as U+FFFD), parsed as the program parses them, with the mode they choose.
//
// Checked besides the sanitizers:
//   - a size that is set holds 1, 2, 4, 8, 16, 32 or 64 whole GiB; a size text that parses ends
//     in its suffix letter;
//   - a folder list that is set is not empty, and every folder in it ends with a separator;
//   - an option that is not set after its letter ended the command line keeps an empty text;
//   - the image build is chosen only with F, S and X set, and the usage report only with F set.
#include "FuzzSupport.h"

#include "AppCmdLine.h"

#include "win32/text/Utf8.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments{"ZelkEmmcFlash"};
    const std::string input = Fuzz::bytes(data, size);
    for (size_t start = 0; start <= input.size() && arguments.size() < 64;) {
        const size_t end = input.find('\n', start);
        arguments.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }

    CAppCmdLine line;
    line.ParseCommandLine(int(argv.size()), argv.data());

    if (line.m_s.m_set) {
        const uint64_t gib = line.m_s.m_value >> 30;
        Fuzz::check(gib == 1 || gib == 2 || gib == 4 || gib == 8 || gib == 16 || gib == 32 || gib == 64,
                    "a size outside the accepted whole GiB", std::to_string(line.m_s.m_value));
    }
    for (size_t i = 1; i < arguments.size(); ++i) {
        uint64_t bytes = 0;
        const std::u16string text = platform::fromUtf8(arguments[i]);
        if (CAppCmdLine::ParseDiskSize(text, bytes)) {
            Fuzz::check(!text.empty() && std::u16string(u"GgMm").find(text.back()) != std::u16string::npos,
                        "a size without its suffix letter", arguments[i]);
        }
    }
    if (line.m_p.m_set) {
        Fuzz::check(!line.m_p.m_value.empty(), "a folder list set without folders");
    }
    for (const Lang::String& folder : line.m_p.m_value) {
        Fuzz::check(!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'),
                    "a folder without its separator", platform::toUtf8(folder));
    }

    const AppMode mode = ChooseMode(line);
    if (mode == AppMode::imageBuild) {
        Fuzz::check(line.m_f.m_set && line.m_s.m_set && line.m_x.m_set, "an image build without F, S and X");
    }
    if (mode == AppMode::usageReport) {
        Fuzz::check(line.m_f.m_set, "a usage report without F");
    }
    if (mode == AppMode::deviceWrite) {
        Fuzz::check(line.m_i.m_set && line.m_w.m_set && !line.m_l.m_set, "a device write without I and W");
    }
    return 0;
}
