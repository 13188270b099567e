// A property sheet of four pages as a child of a dialog: lazy pages, switching with the data
// exchange of both pages, the tab row, and the notifications of a page's controls.
#include "ui/mfc/Sheet.h"

#include "ui/tests/UiTest.h"

namespace SheetTest_test {

using platform::ui::DialogResource;
using platform::ui::DialogTemplate;

// Pages are WS_CHILD since the sheet becomes their parent; the caption is the text that the page's
// tab shows.
DialogTemplate pageOf(const char16_t* caption, std::vector<platform::ui::DialogItem> items)
{
    return {.caption = caption, .style = WS_CHILD | WS_CAPTION, .cx = 200, .cy = 120, .items = std::move(items)};
}

const DialogResource phonesPage{
    160,
    pageOf(u"Active Phones", {{.id = 1022, .className = u"SysListView32", .style = LVS_REPORT, .cx = 190, .cy = 100}})};
const DialogResource portsPage{161, pageOf(u"Ports", {})};
const DialogResource clientsPage{162, pageOf(u"Active Clients", {})};
const DialogResource serverPage{
    163,
    pageOf(u"IP Server",
           {{.id = 1039, .className = u"Edit", .style = WS_TABSTOP | WS_BORDER, .x = 5, .y = 5, .cx = 60, .cy = 12}})};
// WS_VISIBLE matters: IsWindowVisible also looks at the parents, so with a hidden host the check
// that a page is shown would fail.
const DialogResource hostDialog{
    170, {.caption = u"Host", .style = WS_POPUP | WS_CAPTION | WS_VISIBLE, .cx = 260, .cy = 180}};

class TrackedPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    using CPropertyPage::CPropertyPage;
    // The order of the entries is what the tests compare, so each override records its name before
    // it calls the base.
    std::vector<std::string> calls;
    UINT port = 0;
    // Set for the page made from template 163 alone, since the others have no control 1039 to
    // exchange with.
    bool exchangesPort = false;

    // The base runs the first data exchange, so "load" follows "init" in the record.
    BOOL OnInitDialog() override
    {
        calls.push_back("init");
        return CPropertyPage::OnInitDialog();
    }
    // The base loads the variables on later activations but not on the first, when the page has
    // just been initialised. That gives "init", "load", "active" for a new page and "active",
    // "load" for one shown again.
    BOOL OnSetActive() override
    {
        calls.push_back("active");
        return CPropertyPage::OnSetActive();
    }
    void DoDataExchange(CDataExchange* dx) override
    {
        calls.push_back(dx->m_bSaveAndValidate ? "save" : "load");
        if (exchangesPort) {
            // The range check must directly follow the exchange of its own control, because a
            // failed check returns the focus to the control exchanged last.
            DDX_Text(dx, 1039, port);
            DDV_MinMaxUInt(dx, port, 0, 65535);
        }
    }
    // The page takes its list's clicks itself and leaves the rest to its base.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->code == NM_CLICK) {
            calls.push_back("click " + std::to_string(header->idFrom));
            // TRUE ends the handling, so the base and its map do not see the click.
            return TRUE;
        }
        // The base looks the notification up in the message map; without this call OnItemChanged
        // would not be reached.
        return CPropertyPage::OnNotify(wParam, lParam, result);
    }

protected:
    void OnItemChanged(NMHDR* header, LRESULT*) { calls.push_back("changed " + std::to_string(header->idFrom)); }
};

BEGIN_MESSAGE_MAP(TrackedPage, CPropertyPage)
ON_NOTIFY(LVN_ITEMCHANGED, 1022, OnItemChanged)
END_MESSAGE_MAP()

// The sheet takes the help requests (F1) of its pages' controls.
class HelpSheet : public CPropertySheet {
    DECLARE_MESSAGE_MAP()
public:
    std::vector<std::pair<int, HWND>> helps;
    // The context keeps naming the control where F1 was pressed, although the message has climbed
    // to the sheet. Returning TRUE stops it from climbing on to the host.
    BOOL OnHelpInfo(HELPINFO* info)
    {
        EXPECT_EQ(info->cbSize, sizeof(HELPINFO));
        EXPECT_EQ(info->iContextType, HELPINFO_WINDOW);
        helps.emplace_back(info->iCtrlId, reinterpret_cast<HWND>(info->hItemHandle));
        return TRUE;
    }
};

BEGIN_MESSAGE_MAP(HelpSheet, CPropertySheet)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

class SheetOfFour : public ::testing::Test {
protected:
    // The order counts: the host must have a window before the sheet can be its child, and the
    // pages, their flags and the start index must be set before Create makes the first page. The
    // order of adding gives the indices: phones 0, ports 1, clients 2, server 3.
    void SetUp() override
    {
        ASSERT_TRUE(host.Create(170));
        server.exchangesPort = true;
        for (TrackedPage* page : {&phones, &ports, &clients, &server}) {
            sheet.AddPage(page);
        }
        sheet.m_nStartPage = 1;
        ASSERT_TRUE(sheet.Create(&host));
    }
    // Takes the sheet and the pages down with the host while their C++ objects still exist.
    void TearDown() override { host.DestroyWindow(); }

    void clickTab(int index)
    {
        // The qualified name is needed, as the member of the same name hides the free function.
        // Pumping then lets posted messages arrive before the test looks.
        EXPECT_EQ(platform::ui::clickTab(sheet.GetTabControl()->m_hWnd, index), "");
        uitest::pump();
    }

    std::unique_ptr<platform::ui::ScriptedUser> user = uitest::strictUser();
    CDialog host;
    // The numbers are those of the page templates above. The pages are declared before the sheet,
    // which holds pointers to them, and so are destroyed after it.
    TrackedPage phones{160}, ports{161}, clients{162}, server{163};
    HelpSheet sheet;
};

TEST_F(SheetOfFour, OnlyTheStartPageExistsAndSwitchingMakesTheNext)
{
    EXPECT_EQ(GetParent(sheet.m_hWnd), host.m_hWnd);
    // This style lets keyboard navigation in the host go into the sheet's controls instead of
    // treating the sheet as one control.
    EXPECT_TRUE(GetWindowLongW(sheet.m_hWnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(sheet.GetActivePage(), &ports);
    EXPECT_NE(ports.m_hWnd, nullptr);
    EXPECT_EQ(GetParent(ports.m_hWnd), sheet.m_hWnd);
    for (TrackedPage* page : {&phones, &clients, &server}) {
        EXPECT_EQ(page->m_hWnd, nullptr);
    }
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"init", "load", "active"}));

    CTabCtrl* tab = sheet.GetTabControl();
    EXPECT_EQ(reinterpret_cast<HWND>(sheet.SendMessage(PSM_GETTABCONTROL)), tab->m_hWnd);
    EXPECT_EQ(tab->GetItemCount(), 4);
    EXPECT_EQ(tab->GetRowCount(), 1);
    EXPECT_EQ(tab->GetCurSel(), 1);

    // Drops the entries from creation so that the next comparison shows the switch alone.
    ports.calls.clear();
    clickTab(2);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(tab->GetCurSel(), 2);
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"save"}));                     // the old page
    EXPECT_EQ(clients.calls, (std::vector<std::string>{"init", "load", "active"})); // made now
    // The page left behind is hidden, not destroyed, which is why going back to it below records
    // no second "init".
    EXPECT_FALSE(IsWindowVisible(ports.m_hWnd));
    EXPECT_TRUE(IsWindowVisible(clients.m_hWnd));
    EXPECT_EQ(phones.m_hWnd, nullptr);

    // Back to a page made before: it loads its variables again.
    ports.calls.clear();
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"active", "load"}));
    EXPECT_EQ(tab->GetCurSel(), 1);
}

TEST_F(SheetOfFour, AFailedCheckKeepsTheOldPage)
{
    clickTab(3);
    ASSERT_EQ(sheet.GetActivePage(), &server);
    SetDlgItemTextW(server.m_hWnd, 1039, u"70000");
    // Registered before the click, because the message box opens while the click is being handled.
    user->expectMessageBox(IDOK, u"from 0 to 65535");
    clickTab(0);
    // Proves that the box really appeared; the unchanged index alone would not show why the switch
    // was refused.
    EXPECT_EQ(user->expectationsLeft(), 0u);
    EXPECT_EQ(sheet.GetActiveIndex(), 3);
    EXPECT_EQ(sheet.GetTabControl()->GetCurSel(), 3);
    EXPECT_EQ(phones.m_hWnd, nullptr);
    EXPECT_EQ(server.port, 0u);

    SetDlgItemTextW(server.m_hWnd, 1039, u"8080");
    clickTab(0);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(server.port, 8080u);
    // Changed while the page is hidden: the edit still holds 8080 until activation loads the
    // variable into it again.
    server.port = 99;
    clickTab(3);
    EXPECT_EQ(platform::ui::windowText(GetDlgItem(server.m_hWnd, 1039)), u"99");
}

TEST_F(SheetOfFour, F1OnAControlPassesUpToTheSheetsHelp)
{
    // The server page has no window until it is first shown, so its edit can be looked up only
    // after this.
    clickTab(3);
    HWND edit = GetDlgItem(server.m_hWnd, 1039);
    user->pressF1(edit); // edit, page, sheet
    uitest::pump();
    EXPECT_EQ(GetFocus(), edit);
    HWND tab = sheet.GetTabControl()->m_hWnd;
    // The tab control is a direct child of the sheet, so here the request climbs one step instead
    // of two.
    user->pressF1(tab);
    uitest::pump();
    EXPECT_EQ(sheet.helps, (std::vector<std::pair<int, HWND>>{{1039, edit}, {AFX_IDC_TAB_CONTROL, tab}}));
    // Past the sheet nothing takes it: the host dialog's default answers and nothing breaks.
    sheet.helps.clear();
    // Sent straight to the host, which lies above the sheet, so the sheet's handler must not see
    // it.
    HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, 0, nullptr, 0, {}};
    EXPECT_EQ(host.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_TRUE(sheet.helps.empty());
}

TEST_F(SheetOfFour, APageControlsNotificationsReachThePageAndWhatItLeavesItsBase)
{
    clickTab(0);
    HWND list = GetDlgItem(phones.m_hWnd, 1022);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<LPWSTR>(u"Phone");
    column.cx = 100;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.pszText = const_cast<LPWSTR>(u"Desk 1");
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // Inserting the item can send notifications too; clearing here leaves those of the click
    // alone.
    phones.calls.clear();
    user->clickListItem(list, 0);
    uitest::pump();
    // The selection changes before the click is reported. The first entry comes through the map,
    // the second from OnNotify itself.
    EXPECT_EQ(phones.calls, (std::vector<std::string>{"changed 1022", "click 1022"}));
}

// A start page that names no page (a stored index, damaged or from elsewhere) opens the first.
TEST(ChildSheet, AStartPageThatNamesNoPageOpensTheFirst)
{
    // With two pages just 0 and 1 are valid. 4 is past the end, -3 turns into 4294967293 as a
    // UINT, and 0x80000000 would be negative if read as a signed int.
    for (UINT start : {4u, static_cast<UINT>(-3), 0x80000000u}) {
        CDialog host;
        ASSERT_TRUE(host.Create(170));
        TrackedPage first{160}, second{161};
        CPropertySheet sheet(_T(""), &host, start);
        sheet.AddPage(&first);
        sheet.AddPage(&second);
        ASSERT_TRUE(sheet.Create(&host)) << start;
        EXPECT_EQ(sheet.GetActiveIndex(), 0) << start;
        EXPECT_NE(first.m_hWnd, nullptr) << start;
        EXPECT_EQ(second.m_hWnd, nullptr) << start;
        host.DestroyWindow();
    }
}

TEST(ModalSheet, OkAsksTheActivePageAndCancelEnds)
{
    using platform::ui::ScriptedUser;
    auto user = uitest::strictUser();
    TrackedPage phones{160}, server{163};
    server.exchangesPort = true;
    CPropertySheet sheet(_T("Settings"));
    sheet.AddPage(&phones);
    sheet.AddPage(&server);
    HWND seen = nullptr;
    // The steps are given in advance because DoModal does not return until the dialog ends; they
    // run in this order while it is open.
    user->expectDialog({ScriptedUser::look([&](HWND window) {
                            seen = window;
                            EXPECT_EQ(window, sheet.m_hWnd);
                            EXPECT_EQ(platform::ui::windowText(window), u"Settings");
                            EXPECT_NE(phones.m_hWnd, nullptr); // the start page only
                            EXPECT_EQ(server.m_hWnd, nullptr);
                            EXPECT_EQ(GetParent(phones.m_hWnd), window);
                            // The page lies inside the tab control's page area.
                            RECT tab{};
                            RECT page{};
                            // Both rectangles are in screen coordinates, so they can be compared
                            // although the two windows are siblings.
                            GetWindowRect(sheet.GetTabControl()->m_hWnd, &tab);
                            GetWindowRect(phones.m_hWnd, &page);
                            EXPECT_GT(page.top, tab.top);
                            EXPECT_GE(page.left, tab.left);
                            EXPECT_LE(page.bottom, tab.bottom);
                            // Makes the server page's window, which the following steps write to.
                            EXPECT_EQ(platform::ui::clickTab(sheet.GetTabControl()->m_hWnd, 1), "");
                        }),
                        ScriptedUser::look([&](HWND) {
                            // A failed ASSERT leaves just this lambda, so it guards the line below
                            // but does not stop the later steps.
                            ASSERT_NE(server.m_hWnd, nullptr);
                            SetDlgItemTextW(server.m_hWnd, 1039, u"70000");
                        }),
                        ScriptedUser::click(IDOK), // refused: the dialog stays
                        ScriptedUser::look([&](HWND) { SetDlgItemTextW(server.m_hWnd, 1039, u"8080"); }),
                        ScriptedUser::click(IDOK)},
                       u"Settings");
    // Answers the box raised by the first OK, when 70000 fails the range check; the second OK
    // finds 8080 and ends the dialog.
    user->expectMessageBox(IDOK, u"from 0 to 65535");
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(server.port, 8080u);
    EXPECT_FALSE(IsWindow(seen));
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(server.m_hWnd, nullptr);

    // Again, ended by Cancel: the variables stay.
    user->expectDialog(
        {ScriptedUser::look([&](HWND) { SetDlgItemTextW(server.m_hWnd, 1039, u"9"); }), ScriptedUser::click(IDCANCEL)});
    // The first run's windows are gone and a new run makes the start page alone, so the server
    // page must be that page for its edit to exist in the first step.
    sheet.m_nStartPage = 1;
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // Cancel ends the sheet without saving, so the 9 typed into the edit does not reach the
    // variable.
    EXPECT_EQ(server.port, 8080u);
}

} // namespace SheetTest_test
