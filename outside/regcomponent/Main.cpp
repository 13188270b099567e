// ZelkRegComponent [-u] LIBRARY...: registers each component library in the state root's
// registry (-u: removes its registration). Ends with 1 at the first library that fails, and with
// 2 for a wrong command line: none, or a path that is not UTF-8 (the registration keeps the
// library's path as UTF-16, so it would name another file).
#include "packet/ComponentLibrary.h"

#include "com/Apartment.h"
#include "win32/Arguments.h"
#include "win32/ConsoleControl.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv)
{
    platform::ignoreBrokenPipes();
    if (platform::refuseNonUtf8Arguments("ZelkRegComponent", argc, argv)) {
        return 2;
    }
    bool install = true;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-u") == 0) {
        install = false;
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: ZelkRegComponent [-u] LIBRARY...\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    for (int i = first; i < argc && result == 0; ++i) {
        std::error_code ec;
        const std::string path = std::filesystem::absolute(argv[i], ec).string();
        const HRESULT hr = Zelk::Outside::registerLibraryFile(path, install);
        if (FAILED(hr)) {
            std::fprintf(stderr, "ZelkRegComponent: %s: 0x%08X\n", argv[i], static_cast<unsigned>(hr));
            result = 1;
        }
    }
    CoUninitialize();
    return result;
}
