// ZelkConfigApp's main dialog at GDK_SCALE=2, against a real server program: each page of its
// sheet, its client-tool menu, the IP Server page accepting after native clicks, and Server
// Properties, drawn in a child run of this program on an X server of its own (GDK reads the
// scale once, when the display opens); about twice as large as at scale 1, and no label or
// button cut short.
#include "ConfigAppMainFixture.h"
#include "DesktopHelpers.h"

#include "Resource.h"

#include "win32/process/Thread.h"

#include <wx/window.h>

#include <gtest/gtest.h>

#include <string>

namespace ConfigAppMainScaleTwoTest_test {

using namespace DesktopTest;

class ConfigAppMainScaledTwo : public ConfigAppMainWithTools {
protected:
    void SetUp() override
    {
        if (!scaleTwoRun()) {
            GTEST_SKIP() << "runs in the child of ConfigAppMain.AtScaleTwoIsTwiceAsLargeAndNothingIsClipped";
        }
        ConfigAppMainWithTools::SetUp();
    }

    // The main window's size in the display's own pixels, once it is drawn.
    wxSize deviceSize()
    {
        wxWindow* top = desktop->nativeOf(window);
        EXPECT_NE(top, nullptr);
        if (!top) {
            return {};
        }
        EXPECT_TRUE(waitUntilDrawn(top));
        return top->GetSize() * top->GetContentScaleFactor();
    }
};

TEST_F(ConfigAppMainScaledTwo, PagesIpServerAndServerPropertiesAreDrawnWithNothingClipped)
{
    EXPECT_EQ(desktop->nativeOf(window)->GetContentScaleFactor(), 2.0);
    const wxSize size = deviceSize();
    recordSize("ZelkConfigApp-main-scale2", size.x, size.y);
    ASSERT_NO_FATAL_FAILURE(showPage(0));
    expectNothingClipped(window);
    ASSERT_NO_FATAL_FAILURE(checkEveryPage("-scale2"));
    ASSERT_NO_FATAL_FAILURE(pictureClientToolMenu("ZelkConfigApp-client-tool-menu-scale2"));

    // The IP Server page accepting, after native clicks at this scale.
    CIPDiagServer& ipServer = dialog->Sheet().m_ipServer;
    clickNatively(pageItem(IDC_USE_SYSTEM_PORT));
    clickNatively(pageItem(IDC_ACCEPT_CONNECTIONS));
    ASSERT_TRUE(pumpUntil([&] { return ipServer.m_accept && ipServer.m_portInUse != 0; }));
    drawAndCompare(window, "ZelkConfigApp-ip-server-accepting-scale2");
    expectNothingClipped(ipServer.GetSafeHwnd());

    // Maximised at this scale, every page.
    ASSERT_NO_FATAL_FAILURE(maximise());
    ASSERT_NO_FATAL_FAILURE(checkEveryPage("-maximised-scale2"));

    bool drawn = false;
    duringModal([&drawn](HWND shown) {
        EXPECT_EQ(modelText(GetDlgItem(shown, IDC_SERVER_STATE)), u"Running");
        drawAndCompare(shown, "ZelkConfigApp-server-properties-scale2");
        expectNothingClipped(shown);
        EXPECT_EQ(desktop->nativeOf(shown)->GetContentScaleFactor(), 2.0);
        clickNatively(GetDlgItem(shown, IDOK)); // its only button
        drawn = true;
    });
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(ID_SERVER_PROPERTIES));
    ASSERT_TRUE(pumpUntil([&] { return drawn && !platform::ui::currentModal(GetCurrentThreadId()); }));
}

TEST_F(ConfigAppMain, AtScaleTwoIsTwiceAsLargeAndNothingIsClipped)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child itself";
    }
    wxWindow* top = desktop->nativeOf(window);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(waitUntilDrawn(top));
    const wxSize atOne = top->GetSize() * top->GetContentScaleFactor();
    EXPECT_EQ(top->GetContentScaleFactor(), 1.0);

    // The child starts a server of its own: this one ends first, so that only one runs.
    endDialogAndServers();

    expectTwiceAsLargeAtScaleTwo(
        "ConfigAppMainScaledTwo.*", {{"ZelkConfigApp-main-scale2", atOne.x, atOne.y}},
        {"ZelkConfigApp-main-active-phones-scale2", "ZelkConfigApp-main-ports-scale2",
         "ZelkConfigApp-main-active-clients-scale2", "ZelkConfigApp-main-ip-server-scale2",
         "ZelkConfigApp-ip-server-accepting-scale2", "ZelkConfigApp-server-properties-scale2",
         "ZelkConfigApp-main-active-phones-maximised-scale2", "ZelkConfigApp-main-ports-maximised-scale2",
         "ZelkConfigApp-main-active-clients-maximised-scale2", "ZelkConfigApp-main-ip-server-maximised-scale2",
         "ZelkConfigApp-client-tool-menu-scale2"});
}

} // namespace ConfigAppMainScaleTwoTest_test
