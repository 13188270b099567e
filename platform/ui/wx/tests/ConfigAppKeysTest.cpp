// The keyboard on ZelkConfigApp's main dialog against a real server, typed through XTest: Tab and
// the arrows on the IP Server page, Alt+F for the File menu, F5 acting once although both the
// menu label and the accelerator table bind it, and F1 inside the sheet asking the shell for the
// user guide unless Ctrl is held.
#include "ConfigAppMainFixture.h"

#include "RecordingOpener.h"
#include "TovikConfig.h"

#include "ui/Input.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace ConfigAppKeysTest_test {

using namespace DesktopTest;

bool isRadio(HWND control)
{
    return (GetWindowLongW(control, GWL_STYLE) & 0x0F) == BS_AUTORADIOBUTTON &&
           dynamic_cast<wxRadioButton*>(desktop->nativeOf(control)) != nullptr;
}

TEST_F(ConfigAppMain, TabWalksTheIpServerPageInTemplateOrderAndTheArrowsStayInItsRadioGroups)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    HWND page = dialog->Sheet().m_ipServer.GetSafeHwnd();

    // The tab stops in template order; of a radio group only its checked button, which is where
    // Tab enters the group.
    std::vector<HWND> stops;
    for (HWND child : platform::windowChildren(page)) {
        if (!(GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) || !IsWindowVisible(child) || !IsWindowEnabled(child)) {
            continue;
        }
        if (isRadio(child) && IsDlgButtonChecked(page, GetDlgCtrlID(child)) != BST_CHECKED) {
            continue;
        }
        stops.push_back(child);
    }
    ASSERT_GE(stops.size(), 5u);
    ASSERT_EQ(GetDlgCtrlID(stops.front()), IDC_ACCEPT_CONNECTIONS);
    ASSERT_NO_FATAL_FAILURE(focusNatively(stops.front()));
    for (size_t i = 1; i < stops.size(); ++i) {
        SCOPED_TRACE("tab stop " + std::to_string(i) + ", control " + std::to_string(GetDlgCtrlID(stops[i])));
        typeKey(WXK_TAB);
        EXPECT_TRUE(pumpUntil([&] { return GetFocus() == stops[i]; })) << "focus on " << GetDlgCtrlID(GetFocus());
    }
    typeKey(WXK_TAB, wxMOD_SHIFT);
    EXPECT_TRUE(pumpUntil([&] { return GetFocus() == stops[stops.size() - 2]; }))
        << "Shift-Tab went to " << GetDlgCtrlID(GetFocus());

    // The arrows move the check within a group, never out of it; the model follows.
    const struct Group {
        int first;
        int second;
    } groups[] = {{IDC_USE_PC_ADDRESS, IDC_USE_GIVEN_ADDRESS},
                  {IDC_USE_SYSTEM_PORT, IDC_USE_GIVEN_PORT},
                  {IDC_NAME_BY_ADDRESS, IDC_NAME_BY_ADDRESS_AND_PORT}};
    for (const Group& group : groups) {
        SCOPED_TRACE("group of " + std::to_string(group.first));
        const bool firstChecked = IsDlgButtonChecked(page, group.first) == BST_CHECKED;
        const int from = firstChecked ? group.first : group.second;
        const int to = firstChecked ? group.second : group.first;
        ASSERT_EQ(IsDlgButtonChecked(page, from), static_cast<UINT>(BST_CHECKED));
        ASSERT_NO_FATAL_FAILURE(focusNatively(pageItem(from)));
        typeKey(firstChecked ? WXK_DOWN : WXK_UP);
        EXPECT_TRUE(pumpUntil([&] { return IsDlgButtonChecked(page, to) == BST_CHECKED; }));
        EXPECT_EQ(IsDlgButtonChecked(page, from), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_TRUE(dynamic_cast<wxRadioButton*>(desktop->nativeOf(pageItem(to)))->GetValue());
        // At the group's end the arrow stays in the group: the check goes back, or stays.
        typeKey(firstChecked ? WXK_DOWN : WXK_UP);
        typeKey(firstChecked ? WXK_UP : WXK_DOWN);
        ASSERT_NO_FATAL_FAILURE(settleKeys());
        EXPECT_TRUE(IsDlgButtonChecked(page, group.first) == BST_CHECKED ||
                    IsDlgButtonChecked(page, group.second) == BST_CHECKED);
        EXPECT_TRUE(IsChild(page, GetFocus())) << "the focus left the page for " << GetDlgCtrlID(GetFocus());
        const int focused = GetDlgCtrlID(GetFocus());
        EXPECT_TRUE(focused == group.first || focused == group.second) << "the focus left the group for " << focused;
    }
}

// The keyboard changes the sheet's pages, every time: the arrows on the focused tabs and
// Ctrl+PgDn/PgUp, from the tabs and from a control of the page. Each time the model's page,
// the notebook's tab and the page shown natively are the same, and stay so.
TEST_F(ConfigAppMain, TheKeyboardChangesPagesAndThePageShownIsTheTabs)
{
    ASSERT_NO_FATAL_FAILURE(showPage(0));
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    wxNotebook* book = notebook();
    HWND tab = reinterpret_cast<HWND>(dialog->Sheet().SendMessage(PSM_GETTABCONTROL));
    const auto showing = [&](int page) {
        CPropertyPage* active = dialog->Sheet().GetActivePage();
        wxWindow* native = active ? desktop->nativeOf(active->GetSafeHwnd()) : nullptr;
        return dialog->Sheet().GetActiveIndex() == page && book->GetSelection() == page && native &&
               native->GetParent() == book->GetPage(static_cast<size_t>(page)) && native->IsShownOnScreen();
    };
    const auto describe = [&] {
        return "model page " + std::to_string(dialog->Sheet().GetActiveIndex()) + ", native tab " +
               std::to_string(book->GetSelection());
    };
    struct Step {
        int key;
        int modifiers;
        int page; // shown after the key
    };
    const Step onTabs[] = {
        {WXK_RIGHT, 0, 1},
        {WXK_RIGHT, 0, 2},
        {WXK_RIGHT, 0, 3},
        {WXK_LEFT, 0, 2},
        {WXK_LEFT, 0, 1},
        {WXK_LEFT, 0, 0},
        {WXK_PAGEDOWN, wxMOD_CONTROL, 1},
        {WXK_PAGEDOWN, wxMOD_CONTROL, 2},
        {WXK_PAGEUP, wxMOD_CONTROL, 1},
        {WXK_RIGHT, 0, 2},
        {WXK_PAGEDOWN, wxMOD_CONTROL, 3},
        {WXK_LEFT, 0, 2},
        {WXK_PAGEUP, wxMOD_CONTROL, 1},
        {WXK_PAGEUP, wxMOD_CONTROL, 0},
    };
    ASSERT_NO_FATAL_FAILURE(focusNatively(tab));
    int step = 0;
    for (const Step& s : onTabs) {
        SCOPED_TRACE("key " + std::to_string(++step) + " on the tabs, for page " + std::to_string(s.page));
        typeKey(s.key, s.modifiers);
        ASSERT_TRUE(pumpUntil([&] { return showing(s.page); })) << describe();
        ASSERT_NO_FATAL_FAILURE(settleKeys());
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
        EXPECT_TRUE(showing(s.page)) << describe();
    }
    // From inside a page: a check box of the IP Server page, the Active Clients page's list.
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    ASSERT_NO_FATAL_FAILURE(focusNatively(pageItem(IDC_ACCEPT_CONNECTIONS)));
    typeKey(WXK_PAGEUP, wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return showing(2); })) << "Ctrl+PgUp in a page: " << describe();
    HWND clients = GetDlgItem(dialog->Sheet().GetPage(2)->GetSafeHwnd(), IDC_CLIENT_LIST);
    ASSERT_NO_FATAL_FAILURE(focusNatively(GetDlgItem(clients, ListControls::innerControlId)));
    typeKey(WXK_PAGEDOWN, wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return showing(3); })) << "Ctrl+PgDn in a page: " << describe();
    ASSERT_NO_FATAL_FAILURE(settleKeys());
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    EXPECT_TRUE(showing(3)) << describe();
    drawAndCompare(window, "ZelkConfigApp-main-page-by-keyboard");
}

// The menu bar's menus and their commands have mnemonics, none shared within a menu.
TEST_F(ConfigAppMain, TheMenuCommandsHaveMnemonicsOfTheirOwn)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    expectMnemonics(window, {"File", "Exit", "Server", "Stop ZELK Server", "Properties...", "Start Clients", "Window",
                             "Help", "Help Topics", "Open Log File Directory", "About ZELK Configuration..."});
}

TEST_F(ConfigAppMain, AltFOpensTheFileMenu)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    auto* frame = dynamic_cast<wxFrame*>(desktop->nativeOf(window));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(waitUntilDrawn(frame));
    wxMenu* file = frame->GetMenuBar()->GetMenu(0);
    ASSERT_EQ(frame->GetMenuBar()->GetMenuLabelText(0), "File");
    std::vector<wxMenu*> opened;
    std::vector<wxMenu*> closed;
    frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        opened.push_back(event.GetMenu());
        event.Skip();
    });
    frame->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& event) {
        closed.push_back(event.GetMenu());
        event.Skip();
    });
    ASSERT_NO_FATAL_FAILURE(focusNatively(pageItem(IDC_ACCEPT_CONNECTIONS)));
    typeKey('f', wxMOD_ALT);
    ASSERT_TRUE(toolkitUntil([&] { return !opened.empty(); })) << "no menu opened";
    EXPECT_EQ(opened.front(), file);
    typeKey(WXK_ESCAPE);
    EXPECT_TRUE(toolkitUntil([&] { return !closed.empty(); })) << "the menu did not close";
    EXPECT_TRUE(IsWindow(window)) << "Escape in the menu reached the dialog";
}

// Each menu of the menu bar opened by a click, Escape typed with the pointer away from the
// popup: the menu closes, and the key never reaches the window below it.
TEST_F(ConfigAppMain, EscapeClosesAMenuOpenedByTheMouseAndOnlyTheMenu)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    expectEscapeClosesEachMenuOnly(window, [&] { return dialog->cancels == 0; });
    EXPECT_EQ(dialog->cancels, 0);
}

TEST_F(ConfigAppMain, F5RefreshesOnce)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    ASSERT_NO_FATAL_FAILURE(focusNatively(pageItem(IDC_ACCEPT_CONNECTIONS)));
    ASSERT_EQ(dialog->refreshes, 0);
    typeKey(WXK_F5);
    ASSERT_TRUE(pumpUntil([&] { return dialog->refreshes > 0; })) << "F5 did not refresh";
    ASSERT_NO_FATAL_FAILURE(settleKeys());
    EXPECT_EQ(dialog->refreshes, 1);
}

// The application with the program's path in a folder of the test's, so that the user guide
// is where it looks; each time it asks for that path (once for each guide it opens) it notes
// whether the model's Ctrl is held.
class GuideApp : public CTovikConfig {
public:
    explicit GuideApp(std::string path) : programPath(std::move(path)) {}
    CString ProgramFilePath() const override
    {
        ctrlHeld.push_back((GetKeyState(VK_CONTROL) & 0x8000) != 0);
        return CString(programPath.c_str());
    }
    std::string programPath;
    mutable std::vector<bool> ctrlHeld;
};

TEST_F(ConfigAppMain, F1InsideTheSheetOpensTheUserGuideButNotWithCtrl)
{
    ZelkTest::TempFolder install;
    std::filesystem::create_directories(install.native("Documents"));
    std::ofstream(install.native("Documents/ZelkUserGuide.pdf")) << "%PDF-1.4\n";
    ZelkTest::RecordingOpener opener;
    GuideApp app(install.native("bin/ZelkConfigApp"));
    app.m_pMainWnd = dialog.get();
    platform::ui::clearLogs();

    ASSERT_NO_FATAL_FAILURE(showPage(3));
    ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
    ASSERT_NO_FATAL_FAILURE(focusNatively(pageItem(IDC_ACCEPT_CONNECTIONS)));
    typeKey(WXK_F1, wxMOD_CONTROL);
    ASSERT_NO_FATAL_FAILURE(settleKeys());
    EXPECT_TRUE(app.ctrlHeld.empty()) << "Ctrl+F1 asked for the guide";
    app.ctrlHeld.clear();
    typeKey(WXK_F1);
    ASSERT_TRUE(pumpUntil([&] { return !app.ctrlHeld.empty(); })) << "F1 asked for no guide";
    ASSERT_NO_FATAL_FAILURE(settleKeys());
    EXPECT_EQ(app.ctrlHeld, std::vector<bool>{false}) << "one F1, one guide";
    EXPECT_EQ(opener.next(), install.native("Documents/ZelkUserGuide.pdf"));

    // Typed back to back, Ctrl let go before the model handles the press: still Ctrl+F1.
    app.ctrlHeld.clear();
    typeKey(WXK_F1, wxMOD_CONTROL);
    typeKey(WXK_F1);
    ASSERT_TRUE(pumpUntil([&] { return !app.ctrlHeld.empty(); })) << "F1 asked for no guide";
    ASSERT_NO_FATAL_FAILURE(settleKeys());
    EXPECT_EQ(app.ctrlHeld, std::vector<bool>{false}) << "Ctrl+F1 asked for the guide";
    EXPECT_EQ(opener.next(), install.native("Documents/ZelkUserGuide.pdf"));
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
    app.m_pMainWnd = nullptr;
}

} // namespace ConfigAppKeysTest_test
