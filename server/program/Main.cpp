#include "ServerMain.h"

#if ZELK_GUI_BUILT
#include "ui/wx/Desktop.h"
#endif

int main(int argc, char** argv)
{
    // -h, --help and a refused argument end here, before any window exists.
    if (const std::optional<int> ended = serverArgumentsEnd(argc, argv)) {
        return *ended;
    }
#if ZELK_GUI_BUILT
    // Real windows when there is a desktop; the server runs the same without.
    std::unique_ptr<platform::ui::wx::Desktop> desktop = platform::ui::wx::attachDesktop("ZelkServer");
#endif
    return serverMain(argc, argv);
}
