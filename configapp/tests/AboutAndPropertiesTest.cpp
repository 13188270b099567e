// The About box and the server properties dialog on their own, opened from a headless dialog as
// the main dialog opens them: the About box's version and the legal notice of the program's
// record (an empty line for a program whose record has none); the properties dialog's texts,
// its bold statics and the object list's calls, with a recording control under the list's class
// id and no agent.
#include "AboutDlg.h"
#include "ConfigAppVersion.h"
#include "Resource.h"
#include "ServerProps.h"

#include "ui/Gdi.h"
#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"

#include "testing/Child.h"
#include "win32/modules/Version.h"

#include <string>
#include <vector>

namespace AboutAndPropertiesTest_test {

using platform::ui::ScriptedUser;

const platform::ui::DialogResource ownerDialog{
    9702, {.caption = u"Owner", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU, .cx = 200, .cy = 100, .items = {}}};

std::u16string itemText(HWND dialog, int id)
{
    return platform::ui::windowText(GetDlgItem(dialog, id));
}

// The weight of the font a static shows (the system font's when it has none of its own).
LONG weightOf(HWND dialog, int id)
{
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(dialog, id), WM_GETFONT, 0, 0));
    LOGFONTW shown{};
    if (!GetObjectW(font ? font : GetStockObject(SYSTEM_FONT), sizeof shown, &shown)) {
        return -1;
    }
    return shown.lfWeight;
}

// Runs the About box from an owner and answers what its three lines showed.
std::vector<std::u16string> aboutLines(const std::function<void(const std::string&)>& onFailure)
{
    CDialog owner(9702);
    if (!owner.Create(9702)) {
        onFailure("no owner");
        return {};
    }
    std::vector<std::u16string> lines;
    ScriptedUser user(onFailure);
    user.expectDialog({ScriptedUser::look([&](HWND dialog) {
                           lines = {itemText(dialog, IDC_ABOUT_TITLE), itemText(dialog, IDC_ABOUT_VERSION),
                                    itemText(dialog, IDC_ABOUT_NOTICE)};
                       }),
                       ScriptedUser::click(IDOK)},
                      u"About ZELK Configuration");
    CAboutDlg about(&owner);
    if (about.DoModal() != IDOK) {
        onFailure("the About box did not end with OK");
    }
    owner.DestroyWindow();
    return lines;
}

TEST(AboutBox, ShowsTheVersionTextAndTheProgramsLegalNotice)
{
    declareConfigAppVersion();
    const std::vector<std::u16string> lines = aboutLines([](const std::string& why) { ADD_FAILURE() << why; });
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"ZELK Configuration", u"ZELK 2.7 Build 377",
                                                  u"Copyright \u00A9 2026 The ZELK Project. All rights reserved."}));
}

// A program whose record has a product name but no legal notice: its About box's line is empty.
int aboutWithoutNoticeRole(const std::string&)
{
    const platform::resources::VersionResource record{{.dwFileVersionMS = 0x00020007, .dwFileVersionLS = 0x00000179},
                                                      {{"040904B0", {{"ProductName", u"Test Module"}}}}};
    bool failed = false;
    const std::vector<std::u16string> lines = aboutLines([&](const std::string&) { failed = true; });
    ZelkTest::toParent(failed || lines.size() != 3                             ? 'F'
                       : lines[2].empty() && lines[1] == u"ZELK 2.7 Build 377" ? 'E'
                                                                               : 'N');
    return 0;
}
const ZelkTest::ChildRole aboutWithoutNotice("configapp-about-without-notice", aboutWithoutNoticeRole);

TEST(AboutBox, ARecordWithoutALegalNoticeLeavesItsLineEmpty)
{
    ZelkTest::Child child("configapp-about-without-notice", "");
    EXPECT_EQ(child.receive(), 'E');
    EXPECT_EQ(child.finish(), 0u);
}

TEST(ServerProperties, WithoutAnAgentTheListGetsNullAndTheStatesShowInBold)
{
    uitest::TestControlClass objectList(CLSID_TovikObjectList);
    std::vector<std::string> calls;
    uitest::testControlLog().invoke = [&](DISPID id, WORD, DISPPARAMS* params, VARIANT*) {
        std::string call = std::to_string(id);
        if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_UNKNOWN) {
            call += params->rgvarg[0].punkVal ? " agent" : " null";
        }
        calls.push_back(call);
        return S_OK;
    };
    const int objects = platform::ui::gdiObjectCount();
    {
        CDialog owner(9702);
        ASSERT_TRUE(owner.Create(9702));
        auto user = uitest::strictUser();
        user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                                EXPECT_EQ(itemText(dialog, IDC_SERVER_STATE), u"Running");
                                EXPECT_EQ(itemText(dialog, IDC_SERVER_VERSION), u"2.7.0.377");
                                // The statics' own weight with the bold one's bits.
                                EXPECT_EQ(weightOf(dialog, IDOK), FW_NORMAL);
                                EXPECT_EQ(weightOf(dialog, IDC_SERVER_STATE), FW_NORMAL | FW_BOLD);
                                EXPECT_EQ(weightOf(dialog, IDC_SERVER_VERSION), FW_NORMAL | FW_BOLD);
                                EXPECT_EQ(calls, (std::vector<std::string>{"1", "3 null"}));
                            }),
                            ScriptedUser::closeBox()},
                           u"ZELK Server Properties...");
        auto* properties = new CServerProps(&owner);
        properties->SetAgent(nullptr);
        EXPECT_EQ(properties->DoModal(), IDCANCEL);
        delete properties;
        owner.DestroyWindow();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "3 null", "2"}));
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects); // the bold font went with the dialog
    uitest::testControlLog().invoke = nullptr;
}

} // namespace AboutAndPropertiesTest_test
