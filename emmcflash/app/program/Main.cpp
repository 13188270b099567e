// ZelkEmmcFlash: builds eMMC disk images from its command line.
#include "SampleUSBStorageApp.h"

#include "win32/process/ProgramStart.h"

#if ZELK_GUI_BUILT
#include "AppCmdLine.h"
#include "ui/DesktopModule.h"
#endif

int main(int argc, char** argv)
{
    return platform::guardedMain("ZelkEmmcFlash", [&] {
        // -h, --help, -? and an argument that is not UTF-8 end here, before any window exists.
        if (const std::optional<int> ended = EmmcFlashArgumentsEnd(argc, argv)) {
            return *ended;
        }
        if (!platform::startInStateRoot("ZelkEmmcFlash")) {
            return 1;
        }
#if ZELK_GUI_BUILT
        // Real windows for the dialog mode only: the batch modes never show a window.
        std::unique_ptr<platform::ui::LoadedDesktop> desktop;
        CAppCmdLine line;
        line.ParseCommandLine(argc, argv);
        if (ChooseMode(line) == AppMode::dialog) {
            desktop = platform::ui::loadDesktop("ZelkEmmcFlash");
        }
#endif
        return EmmcFlashMain(argc, argv);
    });
}
