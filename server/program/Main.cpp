#include "ServerMain.h"

#include "win32/process/ProgramStart.h"

#if ZELK_GUI_BUILT
#include "ui/DesktopModule.h"
#endif

int main(int argc, char** argv)
{
    return platform::guardedMain("ZelkServer", [&] {
        // -h, --help and a refused argument end here, before any window exists.
        if (const std::optional<int> ended = serverArgumentsEnd(argc, argv)) {
            return *ended;
        }
        if (!platform::startInStateRoot("ZelkServer")) {
            return 1;
        }
#if ZELK_GUI_BUILT
        // Real windows when there is a desktop; the server runs the same without. Attached once
        // this server holds the single-instance lock: a second one ends without the toolkit.
        std::unique_ptr<platform::ui::LoadedDesktop> desktop;
        return serverMain(argc, argv, [&] { desktop = platform::ui::loadDesktop("ZelkServer"); });
#else
        return serverMain(argc, argv);
#endif
    });
}
