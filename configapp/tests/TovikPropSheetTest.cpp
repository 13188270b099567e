// The program's property sheet, headless, in a dialog standing in for the main window, with a
// recording control served under each list control's class id: the page order, the pages made
// at their first show, the calls each page makes on its control (as a table), the agent and
// refresh reaching only the pages that exist, the notifications each page takes and those it
// leaves to its base, the help request of F1, and the controls' placement.
#include "TovikPropSheet.h"
#include "FakeAgent.h"
#include "Resource.h"
#include "SheetTemplates.h"

#include "testing/ScopedManualClock.h"
#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"

#include "ui/mfc/App.h"

#include <memory>

namespace TovikPropSheetTest_test {

using ConfigAppTest::ConnectedGlobals;
using ConfigAppTest::FakeAgent;
using ConfigAppTest::FakeServer;

// Drives property pages inside a plain host dialog and judges them by the dispatch calls that
// reach their controls. The fixture registers recording control classes, and a hook in the shared
// control log turns each call into a short text such as "3 agent", appended to one list. Tests act
// on a sheet, then empty that list and compare it, so an expectation sees just the calls since the
// last emptying. The hook recognises the fake agent and server by pointer, and their reference
// counts are checked once the windows and the sheet are gone.
const platform::ui::DialogResource hostTemplate{
    731, {.caption = u"Main", .style = WS_POPUP | WS_CAPTION | WS_VISIBLE, .cx = 400, .cy = 300, .items = {}}};

// The main window: counts its help commands.
class CHostDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CHostDlg() : CDialog(731) {}
    // Counts the ID_HELP commands that arrive here; the F1 test sets the count back to 0 before
    // each case.
    void onHelp() { ++helps; }
    int helps = 0;
};

BEGIN_MESSAGE_MAP(CHostDlg, CDialog)
ON_COMMAND(ID_HELP, onHelp)
END_MESSAGE_MAP()

class SheetTest : public ::testing::Test {
protected:
    // The control classes and the hook must be in place before a test makes a page, because a page
    // creates its control and calls it straight away.
    void SetUp() override
    {
        for (const CLSID* clsid :
             {&CLSID_TovikPhoneList, &CLSID_TovikPortConfigCtrl, &CLSID_TovikClientList, &CLSID_TovikObjectList}) {
            // Held in the fixture, so the classes outlast the sheets a test makes and destroys.
            classes.push_back(std::make_unique<uitest::TestControlClass>(*clsid));
        }
        // Builds one text per call, the DISPID followed by a word for each argument: DISPID 3 with
        // the fake agent becomes "3 agent", DISPID 1 with no arguments just "1".
        uitest::testControlLog().invoke = [this](DISPID id, WORD, DISPPARAMS* params, VARIANT*) {
            std::string call = std::to_string(id);
            for (UINT i = 0; params && i < params->cArgs; ++i) {
                // DISPPARAMS holds its arguments last first, so the index runs backwards to list
                // them in calling order: of two arguments, i = 0 reads rgvarg[1].
                const VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
                IUnknown* object = v.vt == VT_UNKNOWN ? v.punkVal : nullptr;
                // An argument that is not VT_UNKNOWN also reads as " null" here, so the word tells
                // objects apart but does not prove that a null object was passed.
                call += object == nullptr                           ? " null"
                        : object == agent.identity()                ? " agent"
                        : object == static_cast<IUnknown*>(&server) ? " server"
                                                                    : " other";
            }
            // Recorded before the result is chosen, so a call made to fail still shows up in the
            // list.
            calls.push_back(call);
            return failing == id ? DISP_E_EXCEPTION : S_OK;
        };
        ASSERT_TRUE(host.Create(731));
    }
    void TearDown() override
    {
        // The window goes while the sheet object, the fakes and the hook still exist, since the
        // pages make a last call on their controls as they are destroyed. The hook captures this
        // fixture and is cleared before the fixture goes.
        host.DestroyWindow();
        sheet.reset();
        uitest::testControlLog().invoke = nullptr;
        // Read after the sheet is deleted: a count above 1 would mean that a page or control kept
        // a reference.
        EXPECT_EQ(agent.references, 1u);
        EXPECT_EQ(server.references, 1u);
    }

    // Replaces the fixture's sheet; the returned reference is good until the next call or
    // TearDown. The new sheet is constructed before the assignment deletes the old one, so tests
    // that make several destroy the old window first.
    CTovikPropSheet& makeSheet(UINT startPage)
    {
        sheet = std::make_unique<CTovikPropSheet>(_T(""), &host, startPage);
        // Made without WS_EX_CONTROLPARENT: the sheet adds it itself.
        EXPECT_TRUE(sheet->Create(&host, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0));
        return *sheet;
    }
    // The calls made since the last look.
    std::vector<std::string> taken() { return std::exchange(calls, {}); }

    std::unique_ptr<platform::ui::ScriptedUser> user = uitest::strictUser();
    std::vector<std::unique_ptr<uitest::TestControlClass>> classes;
    FakeAgent agent;
    FakeServer server;
    // Declared after the agent and the server it points to, so it is destroyed before them.
    ConnectedGlobals globals{&agent, &server};
    std::vector<std::string> calls;
    // The DISPID whose calls answer DISP_E_EXCEPTION. The tests expect ids from 1 up, so 0 makes
    // none of those fail.
    DISPID failing = 0;
    CHostDlg host;
    std::unique_ptr<CTovikPropSheet> sheet;
};

using Calls = std::vector<std::string>;

TEST_F(SheetTest, HoldsItsFourPagesInOrderAndMakesOnlyTheStartPage)
{
    // Starting at page 2 rather than 0 shows that the start page itself is made, not simply the
    // first one.
    CTovikPropSheet& s = makeSheet(2);
    ASSERT_EQ(s.GetPageCount(), 4);
    // Compared by address: the pages are members of the sheet, not copies or separate allocations.
    const CPropertyPage* order[] = {&s.m_activePhones, &s.m_ports, &s.m_activeClients, &s.m_ipServer};
    const char* captions[] = {"Active Phones", "Ports", "Active Clients", "IP Server"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.GetPage(i), order[i]) << i;
        EXPECT_EQ(s.GetPage(i)->m_caption, captions[i]) << i;
    }
    EXPECT_EQ(s.GetActiveIndex(), 2);
    EXPECT_EQ(s.GetTabControl()->GetCurSel(), 2);
    EXPECT_TRUE(GetWindowLongW(s.m_hWnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    // The Windows message and the class's own accessor must name the same tab window.
    EXPECT_EQ(reinterpret_cast<HWND>(s.SendMessage(PSM_GETTABCONTROL)), s.GetTabControl()->m_hWnd);
    EXPECT_EQ(s.GetTabControl()->SendMessage(TCM_GETROWCOUNT), 1);

    // Only Active Clients and its control exist, with the template's initial data.
    EXPECT_NE(s.m_activeClients.m_list.m_hWnd, nullptr);
    EXPECT_EQ(s.m_activePhones.m_hWnd, nullptr);
    EXPECT_EQ(s.m_ports.m_hWnd, nullptr);
    EXPECT_EQ(s.m_ipServer.m_hWnd, nullptr);
    EXPECT_EQ(uitest::testControlLog().created, 1);
    EXPECT_EQ(uitest::testControlLog().loaded, controlInitialData(221, 142));
    // This page makes call 1 before it is handed the agent, and the order of the list is part of
    // the check.
    EXPECT_EQ(taken(), (Calls{"1", "3 agent"}));

    // Visiting Active Phones makes it then; its control gets the six column properties.
    EXPECT_TRUE(s.SetActivePage(0));
    EXPECT_NE(s.m_activePhones.m_list.m_hWnd, nullptr);
    EXPECT_EQ(uitest::testControlLog().created, 2);
    // A reference into the shared log, taken after the switch, so it shows what the newest control
    // loaded.
    const std::vector<BYTE>& loaded = uitest::testControlLog().loaded;
    // Must stop the test on failure: the next check steps back 24 bytes from the end, which is
    // valid only if the data is at least that long.
    ASSERT_EQ(loaded.size(), 2 * 12u + 24u);
    EXPECT_EQ(std::vector<BYTE>(loaded.end() - 24, loaded.end()),
              (std::vector<BYTE>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    // Unlike Active Clients, this page makes no call 1 before it passes the agent.
    EXPECT_EQ(taken(), (Calls{"3 agent"}));
    // Going from page 2 to page 0 does not make the page between them.
    EXPECT_EQ(s.m_ports.m_hWnd, nullptr);
}

// A stored start page that names no page (from a damaged or foreign value) opens page 0.
TEST_F(SheetTest, AStartPageOutsideTheFourOpensThePhones)
{
    // Valid indexes are 0 to 3, so 4 is the first one outside. The last two rows turn negative
    // when converted to int: a signed test for "less than 4" alone would let them through.
    const struct {
        UINT start;
        int opened;
    } rows[] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {7, 0}, {static_cast<UINT>(-3), 0}, {0x80000000u, 0}};
    for (const auto& row : rows) {
        CTovikPropSheet& s = makeSheet(row.start);
        ASSERT_NE(s.m_hWnd, nullptr) << row.start;
        EXPECT_EQ(s.GetActiveIndex(), row.opened) << row.start;
        EXPECT_NE(s.GetPage(row.opened)->m_hWnd, nullptr) << row.start;
        // Closed here because the next makeSheet deletes this object; the calls it caused are then
        // dropped so they do not pile up over the rows.
        s.DestroyWindow();
        taken();
    }
}

// Each page's calls on its control when it is made and when it goes.
TEST_F(SheetTest, EachPageCallsItsControlAtItsStartAndEnd)
{
    // Each row opens the sheet directly on its page, so the recorded calls come from that page
    // alone.
    const struct {
        const char* page;
        UINT index;
        Calls made;
    } rows[] = {
        {"Active Phones", 0, {"3 agent"}},
        {"Ports", 1, {"1", "3 server", "3 agent"}},
        {"Active Clients", 2, {"1", "3 agent"}},
    };
    for (const auto& row : rows) {
        CTovikPropSheet& s = makeSheet(row.index);
        EXPECT_EQ(taken(), row.made) << row.page;
        s.DestroyWindow();
        // Exactly one call 2, with no second one from the control's own destruction.
        EXPECT_EQ(taken(), Calls{"2"}) << row.page;
        EXPECT_EQ(uitest::testControlLog().alive, 0) << row.page;
    }

    // Without an agent the controls receive null.
    g_pConfigAgent = nullptr;
    // Both globals are cleared before the sheet is made, because the page hands them over during
    // creation. The first "3 null" below stands for the server, the second for the agent.
    g_pTovikServer = nullptr;
    makeSheet(1);
    EXPECT_EQ(taken(), (Calls{"1", "3 null", "3 null"}));
}

// A failed last call is reported, and the page and its control still go entirely.
TEST_F(SheetTest, APageWhoseLastCallFailsIsStillDestroyed)
{
    CTovikPropSheet& s = makeSheet(2);
    taken();
    // Set after the sheet is made, so only the closing call fails and not the calls of creation.
    failing = 2;
    // Must be armed before DestroyWindow, which shows the box and needs its answer before it can
    // go on. That expectationsLeft is 0 afterwards proves the box did appear.
    user->expectMessageBox(IDOK);
    EXPECT_TRUE(s.DestroyWindow());
    EXPECT_EQ(user->expectationsLeft(), 0u);
    // The failed call is made once and not tried again.
    EXPECT_EQ(taken(), Calls{"2"});
    EXPECT_EQ(s.m_activeClients.m_hWnd, nullptr);
    EXPECT_EQ(s.m_activeClients.m_list.m_hWnd, nullptr);
    EXPECT_EQ(uitest::testControlLog().alive, 0);
}

TEST_F(SheetTest, TheAgentAndTheRefreshReachOnlyThePagesMade)
{
    // Active Clients is the one page made so far, so attaching and refreshing give one call each.
    CTovikPropSheet& s = makeSheet(2);
    taken();
    s.AttachAgent();
    EXPECT_EQ(taken(), Calls{"3 agent"});
    s.RefreshPages();
    EXPECT_EQ(taken(), Calls{"6"});

    // Visited in the order 1, 0, 3, yet the calls checked below come in page order: phones, ports,
    // clients.
    ASSERT_TRUE(s.SetActivePage(1));
    ASSERT_TRUE(s.SetActivePage(0));
    // IP Server now exists as well but adds no call: four pages are made, and three calls follow.
    ASSERT_TRUE(s.SetActivePage(3));
    taken();
    s.AttachAgent(); // phones, ports, clients
    EXPECT_EQ(taken(), (Calls{"3 agent", "3 agent", "3 agent"}));
    s.RefreshPages();
    // Each page refreshes through a DISPID of its own: 14 for phones, 4 for ports, 6 for clients.
    EXPECT_EQ(taken(), (Calls{"14", "4", "6"}));
}

// Pages whose maps take every notification their own handling leaves to the base.
class CPhonesProbe : public CTabActivePhones {
    DECLARE_MESSAGE_MAP()
public:
    void onBase(NMHDR*, LRESULT*) { ++based; }
    int based = 0;
};
// Both codes are mapped, so a count that stays at 0 shows that the page took the notification
// itself.
BEGIN_MESSAGE_MAP(CPhonesProbe, CTabActivePhones)
ON_NOTIFY(1, IDC_PHONE_LIST, onBase)
ON_NOTIFY(3, IDC_PHONE_LIST, onBase)
END_MESSAGE_MAP()

class CPortsProbe : public CTabPorts {
    DECLARE_MESSAGE_MAP()
public:
    void onBase(NMHDR*, LRESULT*) { ++based; }
    int based = 0;
};
BEGIN_MESSAGE_MAP(CPortsProbe, CTabPorts)
ON_NOTIFY(1, IDC_PORT_CONFIG, onBase)
END_MESSAGE_MAP()

class CClientsProbe : public CTabActiveClients {
    DECLARE_MESSAGE_MAP()
public:
    void onBase(NMHDR*, LRESULT*) { ++based; }
    int based = 0;
};
BEGIN_MESSAGE_MAP(CClientsProbe, CTabActiveClients)
ON_NOTIFY(1, IDC_CLIENT_LIST, onBase)
ON_NOTIFY(3, IDC_CLIENT_LIST, onBase)
END_MESSAGE_MAP()

class CComponentsProbe : public CTabTovikComs {
    DECLARE_MESSAGE_MAP()
public:
    void onBase(NMHDR*, LRESULT*) { ++based; }
    int based = 0;
};
BEGIN_MESSAGE_MAP(CComponentsProbe, CTabTovikComs)
ON_NOTIFY(1, IDC_OBJECT_LIST, onBase)
END_MESSAGE_MAP()

TEST_F(SheetTest, EachPageTakesOnlyItsOwnControlsNotifications)
{
    // Time moves only through clock.advance, so the test decides when the settling delay has
    // passed.
    ZelkTest::ScopedManualClock clock;
    CPhonesProbe phones;
    CPortsProbe ports;
    CClientsProbe clients;
    CComponentsProbe components;
    // A plain sheet is used because CTovikPropSheet has its pages as members and could not hold
    // the probes. Declared after them, it is also destroyed before them.
    CPropertySheet probes;
    for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{&phones, &ports, &clients, &components}) {
        probes.AddPage(page);
    }
    ASSERT_TRUE(probes.Create(&host));
    // Create has already made page 0; visiting the other three makes them too, as a page has no
    // window before its first show.
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(probes.SetActivePage(i));
    }
    taken();
    struct Row {
        const char* what;
        CPropertyPage* page;
        int id;
        bool fromControl;
        UINT code;
        Calls made;
        // Expected base calls per notification, 0 or 1; the check multiplies it by the five sent.
        int based;
        const int* counter;
    };
    // A row can end in three ways. "clients 1" is taken and leads to one call 5 for five
    // notifications; "phones 3" is taken without any call; "ports 1" is left to the base, which
    // counts five.
    const Row rows[] = {
        {"phones 1", &phones, IDC_PHONE_LIST, true, 1, {"13"}, 0, &phones.based},
        {"phones 3", &phones, IDC_PHONE_LIST, true, 3, {}, 0, &phones.based},
        {"phones 1 from another window", &phones, IDC_PHONE_LIST, false, 1, {}, 1, &phones.based},
        {"ports 1", &ports, IDC_PORT_CONFIG, true, 1, {}, 1, &ports.based},
        {"clients 1", &clients, IDC_CLIENT_LIST, true, 1, {"5"}, 0, &clients.based},
        {"clients 3", &clients, IDC_CLIENT_LIST, true, 3, {}, 1, &clients.based},
        {"clients 1 from another window", &clients, IDC_CLIENT_LIST, false, 1, {}, 1, &clients.based},
        {"components 1", &components, IDC_OBJECT_LIST, true, 1, {"7"}, 0, &components.based},
    };
    for (const Row& row : rows) {
        // Rows share a probe and its counter keeps running, so the difference is checked: "clients
        // 3" takes it from 0 to 5, the next row from 5 to 10.
        const int before = *row.counter;
        // For the rows from another window, the id and code stay right and only the sender's
        // handle is wrong, so the handle alone must decide.
        NMHDR header{row.fromControl ? ::GetDlgItem(row.page->m_hWnd, row.id) : host.m_hWnd,
                     static_cast<UINT_PTR>(row.id), row.code};
        // A burst of five: the rows are read once, when it settled.
        for (int i = 0; i < 5; ++i) {
            row.page->SendMessage(WM_NOTIFY, static_cast<WPARAM>(row.id), reinterpret_cast<LPARAM>(&header));
            // Pumped after each notification, so a page that read its rows at once would be caught
            // by the check before the clock moves.
            uitest::pump();
        }
        EXPECT_EQ(taken(), Calls{}) << row.what << ": before the burst settled";
        clock.advance(CTovikListPage::settleMilliseconds);
        uitest::pump();
        EXPECT_EQ(taken(), row.made) << row.what;
        EXPECT_EQ(*row.counter - before, row.based * 5) << row.what;
        // A second full delay shows that the timer does not repeat.
        clock.advance(CTovikListPage::settleMilliseconds);
        uitest::pump();
        EXPECT_EQ(taken(), Calls{}) << row.what << ": read once";
    }
    probes.DestroyWindow();
    // Each of the four pages makes its single closing call, Active Components included.
    EXPECT_EQ(taken(), (Calls{"2", "2", "2", "2"}));
}

// The two pages the sheet never shows, built and shown directly.
TEST_F(SheetTest, TheComponentsAndLogsPagesWork)
{
    CTabTovikComs components;
    CTabActiveLogs logs;
    // The two trailing spaces belong to the caption, and the comparison is exact.
    EXPECT_EQ(components.m_caption, "Active Components  ");
    EXPECT_EQ(logs.m_caption, "Active Logs");
    CPropertySheet unused;
    unused.AddPage(&components);
    unused.AddPage(&logs);
    ASSERT_TRUE(unused.Create(&host));
    // Components was added first, so Create makes it; the logs page has no window until it is
    // activated.
    EXPECT_EQ(taken(), (Calls{"1", "3 agent"}));
    components.Refresh();
    // An explicit refresh is call 6 on this page, while a settled notification leads to call 7.
    EXPECT_EQ(taken(), Calls{"6"});

    ASSERT_TRUE(unused.SetActivePage(1));
    EXPECT_NE(logs.m_hWnd, nullptr);
    // The logs page gets its window but no view inside it, and the number of controls created
    // stays at 1.
    EXPECT_EQ(logs.m_view.m_hWnd, nullptr);
    EXPECT_EQ(uitest::testControlLog().created, 1);
    EXPECT_EQ(agent.references, 1u);
    unused.DestroyWindow();
    // One closing call for two pages: only the components page has a control to call.
    EXPECT_EQ(taken(), Calls{"2"});
}

TEST_F(SheetTest, F1AsksTheMainWindowForHelpUnlessAModifierIsHeld)
{
    CWinApp app(_T("ZelkConfigApp"));
    app.m_pMainWnd = &host;
    CTovikPropSheet& s = makeSheet(2);
    // F1 is pressed on the list control, not on the sheet, so the request has to climb through the
    // page to be handled.
    HWND list = s.m_activeClients.m_list.m_hWnd;
    const struct {
        const char* what;
        int key;
        int helps;
    } rows[] = {{"alone", 0, 1}, {"Ctrl", VK_CONTROL, 0}, {"Shift", VK_SHIFT, 0}, {"Alt", VK_MENU, 0}};
    for (const auto& row : rows) {
        host.helps = 0;
        if (row.key) {
            user->holdKey(row.key);
        }
        user->pressF1(list);
        // The queue is emptied before the count is read, so a posted help command is included.
        uitest::pump();
        EXPECT_EQ(host.helps, row.helps) << row.what;
        HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, 0, nullptr, 0, {}};
        // TRUE marks the request as handled even while a modifier is held and no help is given. It
        // is sent after the count was checked, and the next row resets the count.
        EXPECT_EQ(s.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), TRUE) << row.what;
        if (row.key) {
            user->releaseKey(row.key);
        }
    }
    // Without a main window nothing is sent, and the request still counts as handled.
    app.m_pMainWnd = nullptr;
    host.helps = 0;
    HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, 0, nullptr, 0, {}};
    EXPECT_EQ(s.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), TRUE);
    EXPECT_EQ(host.helps, 0);
}

// The control's rectangle (the model's, in its page's client coordinates).
RECT placeOf(HWND control)
{
    // Starts zeroed, so a control without a window gives an empty rectangle rather than stray
    // values.
    RECT rect{};
    GetWindowRect(control, &rect);
    return rect;
}

TEST_F(SheetTest, EachListControlFillsItsPageButForFourPixels)
{
    // IP Server is left out because it has no list control to place.
    CTovikPropSheet& s = makeSheet(0);
    ASSERT_TRUE(s.SetActivePage(1));
    ASSERT_TRUE(s.SetActivePage(2));
    CWnd* lists[] = {&s.m_activePhones.m_list, &s.m_ports.m_list, &s.m_activeClients.m_list};
    for (CWnd* list : lists) {
        CWnd* page = list->GetParent();
        // For a page of 300 by 200 the control runs from 4,4 to 300 - 4 = 296 and 200 - 4 = 196.
        page->SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
        RECT placed = placeOf(list->m_hWnd);
        EXPECT_EQ(placed.left, 4);
        EXPECT_EQ(placed.top, 4);
        EXPECT_EQ(placed.right, 296);
        EXPECT_EQ(placed.bottom, 196);
        // A minimised page leaves its control where it was.
        page->SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
        // The message carried a size of 0 by 0; a layout that used it would have put the right and
        // bottom edges at -4.
        placed = placeOf(list->m_hWnd);
        EXPECT_EQ(placed.right, 296);
        EXPECT_EQ(placed.bottom, 196);
    }
}

} // namespace TovikPropSheetTest_test
