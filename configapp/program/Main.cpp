// ZelkConfigApp: shows and changes what the server of this computer holds.
#include "ConfigAppVersion.h"
#include "TovikConfig.h"

#include "listcontrols/ListControls.h"
#include "win32/process/ProgramStart.h"

#if ZELK_GUI_BUILT
#include "ui/DesktopModule.h"
#endif

int main(int argc, char** argv)
{
    return platform::guardedMain("ZelkConfigApp", [&] {
        // -h, --help and a refused argument end here, before any window or class exists.
        if (const std::optional<int> ended = ConfigAppArguments(argc, argv)) {
            return *ended;
        }
        if (!platform::startInStateRoot("ZelkConfigApp")) {
            return 1;
        }
#if ZELK_GUI_BUILT
        // Real windows when there is a desktop; the program runs the same without.
        std::unique_ptr<platform::ui::LoadedDesktop> desktop = platform::ui::loadDesktop("ZelkConfigApp");
#endif
        declareConfigAppVersion();
        // The sheet's pages and the properties dialog hold the program's list controls, served
        // from this process while the program runs.
        ListControls::ClassRegistration controls;
        return ConfigAppMain(argc, argv);
    });
}
