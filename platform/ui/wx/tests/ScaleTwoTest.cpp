// The windows at GDK_SCALE=2: the same dialogs drawn on an X server of their own (GDK reads the
// scale once, when the display opens), in a child run of this program; about twice as large,
// and no label or button cut short (each one's best size fits its rectangle).
#include "DesktopHelpers.h"

#include "AboutDlg.h"
#include "ConfigAppVersion.h"
#include "ServerResources.h"
#include "ShutdownDialog.h"

#include "testing/Child.h"

#include "ui/Dialog.h"
#include "win32/Window.h"
#include "win32/WindowHooks.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace DesktopTest;

const std::filesystem::path artifacts = std::filesystem::path(ZELK_BINARY_DIR) / "test-artifacts" / "ui";

bool scaleTwoRun()
{
    const char* run = std::getenv("ZELK_SCALE_TWO_RUN");
    return run && *run;
}

// Every label, button, check box and radio button of the dialog shows its whole text.
void expectNothingClipped(HWND dialog)
{
    for (HWND child : platform::windowChildren(dialog)) {
        wxWindow* native = desktop->nativeOf(child);
        if (!native || !native->IsShown() ||
            !(dynamic_cast<wxStaticText*>(native) || dynamic_cast<wxButton*>(native) ||
              dynamic_cast<wxCheckBox*>(native) || dynamic_cast<wxRadioButton*>(native))) {
            continue;
        }
        SCOPED_TRACE("control " + std::to_string(GetDlgCtrlID(child)) + " \"" + native->GetLabel().utf8_string() + "\"");
        const wxSize best = native->GetBestSize();
        const wxSize size = native->GetSize();
        EXPECT_LE(best.x, size.x);
        EXPECT_LE(best.y, size.y);
    }
}

// The About box drawn and measured: its size in the display's own pixels.
wxSize aboutBoxInDevicePixels(const std::string& name)
{
    declareConfigAppVersion();
    CAboutDlg about;
    wxSize size;
    duringModal([&](HWND shown) {
        drawAndCompare(shown, name);
        expectNothingClipped(shown);
        wxWindow* top = desktop->nativeOf(shown);
        size = top->GetSize() * top->GetContentScaleFactor();
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    return size;
}

class ScaledDesktops : public Desktops {
protected:
    void SetUp() override
    {
        if (!scaleTwoRun()) {
            GTEST_SKIP() << "runs in the child of Desktops.WindowsAtScaleTwoAreTwiceAsLargeAndNothingIsClipped";
        }
        Desktops::SetUp();
    }
};

TEST_F(ScaledDesktops, ServerStopDialogsAndAboutBox)
{
    ShutdownClients clients;
    CShutdownDialog shutdown("Clients are connected.", &clients);
    duringModal([](HWND shown) {
        drawAndCompare(shown, "ZelkServer-stop-204-scale2");
        expectNothingClipped(shown);
        EXPECT_EQ(desktop->nativeOf(shown)->GetContentScaleFactor(), 2.0);
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(shutdown.DoModal(nullptr), IDOK);

    declareServerResources();
    ForceShutdownConfirmDlg confirm(platform::resources::moduleOf(reinterpret_cast<const void*>(&declareServerResources)));
    duringModal([](HWND shown) {
        drawAndCompare(shown, "ZelkServer-stop-214-scale2");
        expectNothingClipped(shown);
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(confirm.DoModal(nullptr), IDOK);

    const wxSize about = aboutBoxInDevicePixels("ZelkConfigApp-about-scale2");
    std::ofstream(artifacts / "about-scale2-size.txt") << about.x << ' ' << about.y << '\n';
}

TEST_F(Desktops, WindowsAtScaleTwoAreTwiceAsLargeAndNothingIsClipped)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child itself";
    }
    const wxSize atOne = aboutBoxInDevicePixels("ZelkConfigApp-about-scale1");
    std::filesystem::remove(artifacts / "about-scale2-size.txt");
    const std::string command = "timeout 300 xvfb-run -a -s '-screen 0 2560x2048x24' env GDK_SCALE=2 ZELK_SCALE_TWO_RUN=1 '" +
                                ZelkTest::programPath() + "' --gtest_filter='ScaledDesktops.*'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream sizes(artifacts / "about-scale2-size.txt");
    wxSize atTwo;
    ASSERT_TRUE(sizes >> atTwo.x >> atTwo.y) << "the child measured nothing";
    EXPECT_NEAR(static_cast<double>(atTwo.x) / atOne.x, 2.0, 0.2);
    EXPECT_NEAR(static_cast<double>(atTwo.y) / atOne.y, 2.0, 0.2);
    for (const char* name : {"ZelkServer-stop-204-scale2", "ZelkServer-stop-214-scale2", "ZelkConfigApp-about-scale2"}) {
        EXPECT_TRUE(std::filesystem::exists(artifacts / (std::string(name) + ".png"))) << name;
    }
}

} // namespace
