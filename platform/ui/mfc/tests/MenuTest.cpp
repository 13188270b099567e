// CMenu and the window classes' menus: the menu bar by position and by command, owner-drawn
// items reaching their CMenu with their data, and the system menu's WM_SYSCOMMAND.
#include "ui/mfc/Wnd.h"

#include "ui/tests/UiTest.h"

namespace MenuTest_test {

using platform::ui::DialogResource;
using platform::ui::MenuResource;

// The popups have no command id of their own, so the tests address them by position: 0 is File, 1
// Server, 2 Start Clients, 3 Help.
const MenuResource mainMenu{
    228,
    {{.text = u"&File", .items = {{.id = 32774, .text = u"E&xit"}}},
     {.text = u"&Server",
      .items = {{.id = 32773, .text = u"Stop ZELK Server"}, {.id = 32782, .text = u"Properties..."}}},
     {.text = u"Start &Clients", .items = {{.id = 32800, .text = u"No Clients"}}},
     {.text = u"&Help", .items = {{.id = 57667, .text = u"&Help Topics"}}}}};

// WS_SYSMENU gives the dialog the system menu that the last test extends, and .menu names the bar
// above by its number.
const DialogResource mainDialog{202,
                                {.caption = u"ZELK Configuration",
                                 .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                                 .cx = 376,
                                 .cy = 222,
                                 .menu = 228}};

// An owner-drawn menu of tools: each item carries its tool as data.
struct Tool {
    // Menu items hold the address of a Tool as their item data, so a Tool must stay in place for
    // as long as a menu item refers to it.
    CString name;
    UINT id;
};

class ToolMenu : public CMenu {
public:
    std::vector<Tool*> measured;
    std::vector<Tool*> drawn;
    // The width is 8 for each character plus 15 on both sides: "Ostrel" has 6 characters and gives
    // 48 + 30 = 78. The fixed height of 19 decides where the next item starts.
    void MeasureItem(LPMEASUREITEMSTRUCT item) override
    {
        auto* tool = reinterpret_cast<Tool*>(item->itemData);
        measured.push_back(tool);
        item->itemWidth = static_cast<UINT>(8 * tool->name.GetLength() + 2 * 15);
        item->itemHeight = 19;
    }
    // Works on a copy of the item's rectangle and moves only its left edge, so the top that the
    // test reads back is still the item's own. The name is widened because DrawTextW is called in
    // both string forms.
    void DrawItem(LPDRAWITEMSTRUCT item) override
    {
        auto* tool = reinterpret_cast<Tool*>(item->itemData);
        drawn.push_back(tool);
        RECT text = item->rcItem;
        text.left += 22;
        std::u16string shown = afx::toWide(tool->name.str());
        DrawTextW(item->hDC, shown.c_str(), -1, &text, 0);
    }
};

class MainDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    MainDialog() : CDialog(202) {}
    std::vector<UINT> commands;
    std::vector<UINT> sysCommands;
    bool cancelled = false;
    // Records the cancel without calling the base, so the dialog is not ended here and the test
    // destroys the window itself.
    void OnCancel() override { cancelled = true; }
    void OnStop() { commands.push_back(32773); }
    void OnTool(UINT id) { commands.push_back(id); }
    void OnSysCommand(UINT id, LPARAM lParam)
    {
        // The system uses the low four bits of a WM_SYSCOMMAND id internally, so they are masked
        // off before comparing. An own item therefore needs an id with those bits clear, as 16
        // (0x0010) has. Other ids must go to the base, or closing, moving and sizing would stop
        // working.
        if ((id & 0xFFF0) == 16) {
            sysCommands.push_back(id);
        } else {
            CDialog::OnSysCommand(id, lParam);
        }
    }
};

BEGIN_MESSAGE_MAP(MainDialog, CDialog)
ON_COMMAND(32773, OnStop)
ON_COMMAND_RANGE(32800, 32900, OnTool)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

CString menuString(CMenu* menu, UINT item, UINT flags)
{
    // The flags decide whether item is read as a position or as a command id, so the same number
    // can name different items.
    CString text;
    menu->GetMenuString(item, text, flags);
    return text;
}

TEST(MfcMenus, TheBarByPositionAndByCommand)
{
    MainDialog dialog;
    ASSERT_TRUE(dialog.Create(202));
    dialog.ShowWindow(SW_SHOW);
    CMenu* bar = dialog.GetMenu();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetMenuItemCount(), 4);

    // The Start/Stop swap by command, greying, and the texts in the build's form.
    EXPECT_TRUE(bar->ModifyMenu(32773, MF_BYCOMMAND | MF_STRING, 32775, _T("Start ZELK Server")));
    EXPECT_EQ(menuString(bar, 32775, MF_BYCOMMAND), CString(_T("Start ZELK Server")));
    EXPECT_EQ(bar->GetMenuState(32773, MF_BYCOMMAND), static_cast<UINT>(-1));
    // The return value is the state before the call, hence MF_ENABLED here; the next line reads
    // the new state.
    EXPECT_EQ(bar->EnableMenuItem(32782, MF_BYCOMMAND | MF_GRAYED), UINT(MF_ENABLED));
    EXPECT_EQ(bar->GetMenuState(32782, MF_BYCOMMAND) & MF_GRAYED, UINT(MF_GRAYED));
    // The literal is split because b is a hexadecimal digit: written in one piece, the escape
    // would run on into the word and no longer mean the single character \xDC.
    EXPECT_TRUE(bar->ModifyMenu(32775, MF_BYCOMMAND | MF_STRING, 32773,
                                _T("Stop ZELK \xDC")
                                _T("berwachung")));
    EXPECT_EQ(menuString(bar, 32773, MF_BYCOMMAND), CString(_T("Stop ZELK \xDC")
                                                            _T("berwachung")));
    EXPECT_EQ(menuString(bar, 1, MF_BYPOSITION), CString(_T("&Server")));
    EXPECT_EQ(bar->GetSubMenu(1)->GetMenuItemID(0), 32773u);

    // Deleting and inserting a popup by position, with its title kept.
    CString title = menuString(bar, 2, MF_BYPOSITION);
    CMenu replacement;
    ASSERT_TRUE(replacement.CreatePopupMenu());
    replacement.AppendMenu(MF_STRING, 32801, _T("Tamsel"));
    // Deleting a popup item also destroys its submenu, so command 32800 can no longer be found on
    // the bar afterwards.
    ASSERT_TRUE(bar->DeleteMenu(2, MF_BYPOSITION));
    ASSERT_TRUE(bar->InsertMenu(2, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(replacement.m_hMenu), title));
    // Without Detach the destructor of replacement would destroy a menu that the bar is still
    // using.
    HMENU inserted = replacement.Detach(); // the bar owns it now
    dialog.DrawMenuBar();
    EXPECT_EQ(::GetSubMenu(bar->m_hMenu, 2), inserted);
    EXPECT_EQ(menuString(bar, 2, MF_BYPOSITION), CString(_T("Start &Clients")));
    EXPECT_EQ(bar->GetMenuState(32800, MF_BYCOMMAND), static_cast<UINT>(-1));

    // The user's choices reach the map; a greyed item cannot be chosen.
    auto user = uitest::strictUser();
    user->chooseMenu(dialog.m_hWnd, 32773);
    user->chooseMenu(dialog.m_hWnd, 32801);
    // The scripted user reports a greyed choice as a test failure. The macro expects exactly that
    // failure, so this line fails if the choice goes through.
    EXPECT_NONFATAL_FAILURE(user->chooseMenu(dialog.m_hWnd, 32782), "not enabled");
    uitest::pump();
    // 32773 arrives through its own map entry, 32801 through the range entry that passes the id
    // on.
    EXPECT_EQ(dialog.commands, (std::vector<UINT>{32773, 32801}));
    dialog.DestroyWindow();
    // Destroying the window destroys its bar and the submenus in it, which confirms that the
    // ownership had moved.
    EXPECT_FALSE(IsMenu(inserted));
}

TEST(MfcMenus, OwnerDrawnItemsReachTheirMenuWithTheirData)
{
    MainDialog dialog;
    ASSERT_TRUE(dialog.Create(202));
    dialog.ShowWindow(SW_SHOW);
    CMenu* bar = dialog.GetMenu();
    Tool tools[] = {{_T("Ostrel"), 32800}, {_T("Tamsel"), 32801}, {_T("Almire"), 32802}};
    ToolMenu clients;
    ASSERT_TRUE(clients.CreateMenu());
    // The loop variable is a reference so that &tool is the address of the array element; a copy
    // would leave the menu pointing at a dead local. With MF_OWNERDRAW the last argument is taken
    // as item data, not as text.
    for (Tool& tool : tools) {
        ASSERT_TRUE(clients.AppendMenu(MF_OWNERDRAW, tool.id, reinterpret_cast<LPCTSTR>(&tool)));
    }
    CString title = menuString(bar, 2, MF_BYPOSITION);
    bar->DeleteMenu(2, MF_BYPOSITION);
    bar->InsertMenu(2, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(clients.m_hMenu), title);

    auto user = uitest::strictUser();
    user->chooseMenu(dialog.m_hWnd, 32802);
    uitest::pump();
    std::vector<Tool*> all{&tools[0], &tools[1], &tools[2]};
    EXPECT_EQ(clients.measured, all);
    EXPECT_EQ(clients.drawn, all);
    EXPECT_EQ(dialog.commands, std::vector<UINT>{32802});
    std::vector<std::pair<std::u16string, LONG>> texts; // text and its top
    for (const platform::ui::DrawOp& op : platform::ui::displayList(dialog.m_hWnd)) {
        texts.emplace_back(op.text, op.rect.top);
    }
    // The tops follow from the measured height: 0, 19 and 2 * 19 = 38.
    EXPECT_EQ(texts, (std::vector<std::pair<std::u16string, LONG>>{{u"Ostrel", 0}, {u"Tamsel", 19}, {u"Almire", 38}}));
    clients.Detach(); // the bar owns it
    dialog.DestroyWindow();
}

TEST(MfcMenus, ASystemMenuItemGivesWmSysCommand)
{
    MainDialog dialog;
    ASSERT_TRUE(dialog.Create(202));
    dialog.ShowWindow(SW_SHOW);
    // FALSE asks for the window's own copy of the system menu, which can be changed; TRUE would
    // reset it to the default.
    CMenu* system = dialog.GetSystemMenu(FALSE);
    ASSERT_NE(system, nullptr);
    ASSERT_TRUE(system->AppendMenu(MF_SEPARATOR));
    ASSERT_TRUE(system->AppendMenu(MF_STRING, 16, _T("About &ZELK Configuration...")));
    auto user = uitest::strictUser();
    user->chooseSystemMenu(dialog.m_hWnd, 16);
    user->chooseSystemMenu(dialog.m_hWnd, SC_CLOSE); // the default: WM_CLOSE, then IDCANCEL
    uitest::pump();
    // SC_CLOSE is absent because OnSysCommand passed it to the base instead of recording it.
    EXPECT_EQ(dialog.sysCommands, std::vector<UINT>{16});
    EXPECT_TRUE(dialog.cancelled); // the close item's default
    dialog.DestroyWindow();
}

} // namespace MenuTest_test
