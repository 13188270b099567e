// Each program's windows are its own application on the desktop: their class (WM_CLASS) is the
// program's name, as its .desktop entry says (StartupWMClass), and the icon the program gives
// its window (WM_SETICON) reaches the X server (_NET_WM_ICON). The toolkit takes the program's
// name once a process, so each program runs in a child process of its own.
#include "DesktopHelpers.h"
#include "WindowProperties.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"
#include "win32/windows/Message.h"

#include "testing/Child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ProgramIdentityTest_test {

constexpr UINT identityDialog = 7310;
constexpr UINT identityIcon = 7311;

INT_PTR quietProcedure(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

void sendLine(const std::string& line)
{
    for (char c : line) {
        ZelkTest::toParent(c);
    }
    ZelkTest::toParent('\n');
}

std::string receiveLine(ZelkTest::Child& child)
{
    std::string line;
    for (char c = child.receive(); c != '\n' && c != '\0'; c = child.receive()) {
        line += c;
    }
    return line;
}

// Attaches the desktop as the program named by the argument, shows a dialog whose icon is a
// 32-pixel picture, and tells the parent the class and icon its native shows: "<instance>",
// "<class>", "<values of _NET_WM_ICON>", "<widest icon>", one a line.
int identityRole(const std::string& program)
{
    ::unsetenv("ZELK_HEADLESS");
    std::unique_ptr<platform::ui::wx::Desktop> desktop = platform::ui::wx::attachDesktop(program.c_str());
    if (!desktop) {
        sendLine("no desktop");
        return 1;
    }
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&quietProcedure));
    const platform::ui::ImageResource icon(module, platform::ui::ImageKind::icon, identityIcon, 32, 32,
                                           std::vector<uint32_t>(32 * 32, 0xFF178F8Fu));
    const platform::ui::DialogResource resource(
        module, identityDialog,
        {.caption = u"Identity",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         .cx = 120,
         .cy = 40,
         .items = {platform::ui::DialogItem{.id = IDOK,
                                            .className = u"Button",
                                            .text = u"OK",
                                            .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
                                            .x = 35,
                                            .y = 12,
                                            .cx = 50,
                                            .cy = 14}}});
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(identityDialog), nullptr, quietProcedure, 0);
    const HICON picture = LoadIconW(module, MAKEINTRESOURCEW(identityIcon));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(picture));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(picture));
    ShowWindow(dialog, SW_SHOW);
    wxWindow* native = desktop->nativeOf(dialog);
    if (!native || !DesktopTest::waitUntilDrawn(native)) {
        sendLine("not drawn");
        return 1;
    }
    const DesktopTest::WindowIdentity identity = DesktopTest::identityOf(native);
    sendLine(identity.instance);
    sendLine(identity.className);
    sendLine(std::to_string(identity.iconValues));
    sendLine(std::to_string(identity.largestIconSide));
    DestroyWindow(dialog);
    return 0;
}
const ZelkTest::ChildRole identity("desktop-identity", identityRole);

TEST(ProgramIdentity, EachProgramsWindowsHaveItsNameAsTheirClassAndShowItsIcon)
{
    for (const char* program : {"ZelkConfigApp", "ZelkEmmcFlash", "ZelkServer"}) {
        SCOPED_TRACE(program);
        ZelkTest::Child child("desktop-identity", program);
        EXPECT_EQ(receiveLine(child), program) << "WM_CLASS's instance";
        EXPECT_EQ(receiveLine(child), program) << "WM_CLASS's class";
        const std::string values = receiveLine(child);
        // The 32-pixel icon at least: its width, its height and its pixels.
        EXPECT_GE(std::atoi(values.c_str()), 2 + 32 * 32) << "_NET_WM_ICON's values: " << values;
        EXPECT_EQ(receiveLine(child), "32") << "the widest icon";
        EXPECT_EQ(child.finish(), 0u);
    }
}

} // namespace ProgramIdentityTest_test
