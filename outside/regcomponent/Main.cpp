// ZelkRegComponent [-u] LIBRARY...: registers each component library in the state root's
// registry (-u: removes its registration). Ends with 1 at the first library that fails, saying
// why in words, and with 2 for a wrong command line: none, an unknown option, or a path that is
// not UTF-8 (the registration keeps the library's path as UTF-16, so it would name another file).
#include "packet/ComponentLibrary.h"

#include "com/Apartment.h"
#include "win32/process/Arguments.h"
#include "win32/process/ConsoleControl.h"
#include "win32/process/ProgramStart.h"
#include "win32/text/SystemMessage.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

void writeUsage(std::FILE* out)
{
    std::fputs("usage: ZelkRegComponent [-u] LIBRARY...\n"
               "  LIBRARY      a component library (.so): its DllRegisterServer registers its class in the\n"
               "               state root's registry\n"
               "  -u           remove the libraries' registrations instead (DllUnregisterServer)\n"
               "  -h, --help   show this text and end (also -?, /h, /?, in any case)\n"
               "It prints nothing on success; on a failure, the library and why, and it ends with 1.\n",
               out);
}

// Why a library failed, in words: the loader's or the export's failure as registerLibraryFile
// said it (without the path the loader repeats), else the export's answer.
std::string failure(const std::string& path, bool install, HRESULT hr, std::string why)
{
    if (why.empty()) {
        why = std::string(install ? "DllRegisterServer" : "DllUnregisterServer") + " failed";
        if (std::optional<std::string> text = platform::systemMessage(static_cast<DWORD>(hr))) {
            why += ": " + platform::withoutLineBreak(std::move(*text));
        }
    }
    const std::string repeated = ": " + path + ": ";
    if (const size_t at = why.find(repeated); at != std::string::npos) {
        why.replace(at, repeated.size(), ": ");
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return why + " (" + code + ")";
}

} // namespace

int main(int argc, char** argv)
{
    return platform::guardedMain("ZelkRegComponent", [&] {
        platform::ignoreBrokenPipes();
        if (platform::refuseNonUtf8Arguments("ZelkRegComponent", argc, argv)) {
            return 2;
        }
        bool install = true;
        int first = 1;
        if (argc > 1 && std::string_view(argv[1]) == "-u") {
            install = false;
            first = 2;
        }
        for (int i = 1; i < argc; ++i) {
            const std::string_view argument = argv[i];
            if (platform::isHelpSwitch(argument)) {
                writeUsage(stdout);
                return 0;
            }
            if (i >= first && argument.starts_with('-')) {
                std::fprintf(stderr, "ZelkRegComponent: unknown option \"%s\" (a library named so: ./%s)\n", argv[i],
                             argv[i]);
                writeUsage(stderr);
                return 2;
            }
        }
        if (first >= argc) {
            std::fputs("ZelkRegComponent: no library given\n", stderr);
            writeUsage(stderr);
            return 2;
        }
        if (!platform::startInStateRoot("ZelkRegComponent")) {
            return 1;
        }
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        int result = 0;
        for (int i = first; i < argc && result == 0; ++i) {
            std::error_code ec;
            const std::string path = std::filesystem::absolute(argv[i], ec).string();
            std::string why;
            const HRESULT hr = Zelk::Outside::registerLibraryFile(path, install, why);
            if (FAILED(hr)) {
                std::fprintf(stderr, "ZelkRegComponent: %s: %s\n", argv[i], failure(path, install, hr, why).c_str());
                result = 1;
            }
        }
        CoUninitialize();
        return result;
    });
}
