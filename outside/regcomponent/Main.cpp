// ZelkRegComponent [-u] LIBRARY...: registers each component library in the state root's
// registry (-u: removes its registration). Ends with 1 at the first library that fails.
#include "packet/ComponentLibrary.h"

#include "com/Apartment.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv)
{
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
