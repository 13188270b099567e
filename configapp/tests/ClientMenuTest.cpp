// The client-tool menu (ClientMenu.h): built against a root whose settings hold three of the
// five tools' paths, put in place of the main menu's "Start &Clients" popup, drawn by its owner,
// and the start of the chosen tool in its own folder, or the message that it cannot start.
#include "ClientMenu.h"
#include "ClientTools.h"

#include "Resource.h"

#include "ui/mfc/Wnd.h"
#include "ui/tests/UiTest.h"

#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ClientMenuTest_test {

using platform::ui::DialogResource;
using platform::ui::MenuResource;

// The main window's menu as its template has it, and a dialog holding it.
const MenuResource mainMenu{9128,
                            {{.text = u"&File", .items = {{.id = ID_FILE_EXIT, .text = u"E&xit"}}},
                             {.text = u"&Server", .items = {{.id = ID_STOP_SERVER, .text = u"Stop ZELK Server"}}},
                             {.text = u"Start &Clients", .items = {{.id = ID_CLIENT_FIRST, .text = u"No Clients"}}},
                             {.text = u"&Help", .items = {{.id = ID_HELP_FINDER, .text = u"&Help Topics"}}}}};

// The menu number 9128 ties this template to mainMenu, so a dialog created from 9102 comes up with
// that bar and GetMenu has a menu to answer.
const DialogResource mainDialog{9102,
                                {.caption = u"ZELK Configuration",
                                 .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                                 .cx = 376,
                                 .cy = 222,
                                 .menu = 9128}};

// The main dialog's part of the menu: the client menu built at its start and the commands of
// the tools' range.
class MainDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    MainDialog() : CDialog(9102) {}
    CClientMenu clients;
    // The dialog passes itself as the owner of any message box that LaunchClient shows.
    void OnLaunchClient(UINT id) { LaunchClient(clients, id, this); }
};

// One handler serves the whole range, and the id it receives tells which tool was chosen.
BEGIN_MESSAGE_MAP(MainDialog, CDialog)
ON_COMMAND_RANGE(ID_CLIENT_FIRST, ID_CLIENT_LAST, OnLaunchClient)
END_MESSAGE_MAP()

// A plain top-level window: an owner, and a place to draw.
struct PlainWindow {
    // The window is visible from the start, so a test can draw through its device context at once.
    HWND window =
        CreateWindowExW(0, WC_STATICW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    PlainWindow() = default;
    // The destructor destroys the window, so a copy would destroy the same handle twice.
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;
    ~PlainWindow() { DestroyWindow(window); }
};

// A colour as the display list shows it.
std::string hex(COLORREF color)
{
    // A COLORREF keeps red in its lowest byte, so the digits read blue, green, red: RGB(255, 0, 0)
    // gives "0000FF".
    char text[16];
    std::snprintf(text, sizeof text, "%06X", color);
    return text;
}

// Waits until a file of that name is moved into the folder (inotify, at most 20 s).
bool waitForFile(int inotify, const std::string& name)
{
    // One read can bring several events, and files of other names may arrive first, so the loop
    // goes on until the name matches or a wait fails.
    for (;;) {
        pollfd ready{inotify, POLLIN, 0};
        // The result is 0 when the time runs out and -1 on an error; both end the wait with false.
        if (poll(&ready, 1, 20000) != 1) {
            return false;
        }
        // The bytes are read in place as inotify_event records, so the buffer needs that type's
        // alignment.
        alignas(inotify_event) char events[4096];
        const ssize_t length = read(inotify, events, sizeof events);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // An event without a name has len 0, and its name must not be read. A name is padded
            // with NULs, so it is compared as a C string.
            if (event->len && name == event->name) {
                return true;
            }
            // Records differ in size, and len includes the padding: a 16-byte header with len 16
            // moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A root whose settings hold the client tools of ClientTools.h. No icon theme serves.
class ClientMenuTest : public ::testing::Test {
protected:
    // Members are built in this order, and folder has to exist before the two variables below take
    // their value from it. They are undone in reverse, so the environment is restored before the
    // folder goes.
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    ZelkTest::ScopedEnv dataHome{"XDG_DATA_HOME", folder.native("share")};
    ZelkTest::ScopedEnv dataDirs{"XDG_DATA_DIRS", folder.native("share")};

    // A fatal failure inside the helper would otherwise just return from it; the macro makes it
    // fatal here too, and the test body is then not run.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ConfigAppTest::writeClientTools(folder)); }

    // The path as the menu names it.
    static std::string shown(const std::u16string& windowsPath) { return System::Path(windowsPath).toString(); }
};

// Follows the menu from insertion to launch: first the bar and the popup's place in it, then each
// entry's id, path and icon, and last a scripted choice that has the entries drawn and Ostrel
// started.
TEST_F(ClientMenuTest, FiveEntriesInTheirOrderReplaceTheTemplatesPopup)
{
    MainDialog dialog;
    ASSERT_TRUE(dialog.Create(9102));
    CMenu* bar = dialog.GetMenu();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(InsertClientMenu(*bar, dialog.clients, &dialog));

    // The count stays at 4 and the title at position 2, which shows that the popup was replaced
    // and not added beside the old one.
    ASSERT_EQ(bar->GetMenuItemCount(), 4);
    CString title;
    bar->GetMenuString(2, title, MF_BYPOSITION);
    EXPECT_EQ(title, CString("Start &Clients"));
    // The bar holds the menu of dialog.clients itself, so looking up an item there describes what
    // the user sees.
    EXPECT_EQ(::GetSubMenu(bar->m_hMenu, 2), dialog.clients.m_hMenu);
    // The placeholder is searched for by text because its id, ID_CLIENT_FIRST, is also the first
    // tool's id and would be found either way.
    for (const platform::ui::MenuItemView& popup : platform::ui::menuView(bar->m_hMenu)) {
        for (const platform::ui::MenuItemView& item : popup.items) {
            EXPECT_NE(item.text, u"No Clients");
        }
    }

    // In menu order. An empty path marks a tool the settings do not name; it still gets an entry.
    // Ostrel alone is expected to have an icon.
    struct Entry {
        const char* name;
        std::string path;
        bool icon;
    } entries[] = {
        {"Ostrel", shown(folder.windows("Ostrel Tools/Ostrel")), true},
        {"Tamsel", "", false},
        {"Almire", shown(folder.windows("almire/Almire")), false},
        {"Kessory", shown(folder.windows("kessory/Kessory")), false},
        {"Yorrit", "", false},
    };
    // The first count is the menu's, the second that of the item objects behind it. Both are
    // asserted, since the loop below indexes by position.
    ASSERT_EQ(dialog.clients.GetMenuItemCount(), 5);
    ASSERT_EQ(dialog.clients.GetItemCount(), 5);
    for (int position = 0; position < 5; ++position) {
        const Entry& entry = entries[position];
        SCOPED_TRACE(entry.name);
        // Ids follow the positions without gaps, so Kessory at position 3 has ID_CLIENT_FIRST + 3.
        const UINT id = ID_CLIENT_FIRST + static_cast<UINT>(position);
        EXPECT_EQ(dialog.clients.GetMenuItemID(position), id);
        EXPECT_NE(dialog.clients.GetMenuState(id, MF_BYCOMMAND) & MF_OWNERDRAW, 0u);
        const CClientMenuItem* item = dialog.clients.FindItem(static_cast<int>(id));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name, entry.name);
        EXPECT_EQ(item->path.toString(), entry.path);
        EXPECT_EQ(item->id, static_cast<int>(id));
        EXPECT_EQ(item->icon != nullptr, entry.icon);
    }
    // The first id after the five tools lies past the last item and must find nothing.
    EXPECT_EQ(dialog.clients.FindItem(ID_CLIENT_FIRST + 5), nullptr);

    // The user opens the popup: every entry is measured and drawn by the menu, stacked by its
    // height; only Ostrel's shows an icon, 16 by 16 at left + 2, centred; names at left + 22.
    int inotify = inotify_init1(IN_CLOEXEC);
    // The watch is in place before the tool is chosen; set later, it could miss a tool that
    // finishes quickly. IN_MOVED_TO reports a file as it takes its final name in the folder.
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, folder.native("out").c_str(), IN_MOVED_TO), 0);
    dialog.ShowWindow(SW_SHOW);
    auto user = uitest::strictUser();
    // This scripts the choice of the first entry; the pump after it lets the messages run, so the
    // drawing can be read from the display list next.
    user->chooseMenu(dialog.m_hWnd, ID_CLIENT_FIRST);
    uitest::pump();
    std::vector<std::string> drawn; // icons and texts with their places
    for (const platform::ui::DrawOp& op : platform::ui::displayList(dialog.m_hWnd)) {
        const std::string at = std::to_string(op.rect.left) + "," + std::to_string(op.rect.top);
        if (op.kind == platform::ui::DrawOp::Kind::drawIcon) {
            drawn.push_back("icon " + at + " " + std::to_string(op.rect.right - op.rect.left) + "x" +
                            std::to_string(op.rect.bottom - op.rect.top));
        } else if (op.kind == platform::ui::DrawOp::Kind::drawText) {
            drawn.push_back(platform::toAnsi(op.text) + " " + at);
        }
    }
    // Rows are 20 high, so names stand at 0, 20, 40, 60 and 80, and the 16-pixel icon at (20 - 16)
    // / 2 = 2. Names without an icon keep the same left edge.
    EXPECT_EQ(drawn, (std::vector<std::string>{"icon 2,2 16x16", "Ostrel 22,0", "Tamsel 22,20", "Almire 22,40",
                                               "Kessory 22,60", "Yorrit 22,80"}));

    // Ostrel started in its own folder.
    ASSERT_TRUE(waitForFile(inotify, "cwd")) << "Ostrel did not run";
    close(inotify);
    // The folder is compared in canonical form, since a process reads its working directory with
    // symbolic links resolved.
    EXPECT_EQ(folder.read("out/cwd"), std::filesystem::canonical(folder.native("Ostrel Tools")).string() + "\n");
    // The log may already hold boxes, so this asks just that the latest one is not a launch error.
    EXPECT_TRUE(platform::ui::messageBoxLog().empty() || platform::ui::messageBoxLog().back().caption != u"Error!");
    dialog.DestroyWindow();
}

// A bar without a "Start &Clients" popup makes InsertClientMenu answer false and stays as it was,
// with its one popup.
TEST_F(ClientMenuTest, ATemplateWithoutTheClientsPopupKeepsItsMenu)
{
    CMenu bar;
    ASSERT_TRUE(bar.CreateMenu());
    CMenu file;
    ASSERT_TRUE(file.CreatePopupMenu());
    file.AppendMenu(MF_STRING, ID_FILE_EXIT, "E&xit");
    // Detach gives the popup's handle over to the bar, which destroys it with itself; otherwise
    // the destructor of file would destroy it as well.
    bar.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(file.Detach()), "&File");
    CClientMenu clients;
    EXPECT_FALSE(InsertClientMenu(bar, clients, nullptr));
    EXPECT_EQ(bar.GetMenuItemCount(), 1);
    EXPECT_EQ(clients.GetItemCount(), 5); // built all the same, and destroyed with its object
}

// Each way a launch can fail is given an item of its own, beside the five built from the settings.
// The message names the path when the item has one and the tool's name when it has none.
TEST_F(ClientMenuTest, AToolThatCannotStartIsReportedWithItsPathOrName)
{
    folder.write("plain/notes", "text"); // not executable
    MainDialog ownerDialog;
    ASSERT_TRUE(ownerDialog.Create(9102));
    CWnd* ownerWnd = &ownerDialog;
    CClientMenu clients;
    clients.BuildClientList(ownerWnd);
    // The ids from + 10 on lie clear of the five tools, so these items hide none of them.
    clients.AddItem(
        new CClientMenuItem("Elsewhere", System::Path(folder.windows("gone/Elsewhere")), ID_CLIENT_FIRST + 10));
    clients.AddItem(new CClientMenuItem("Plain", System::Path(folder.windows("plain/notes")), ID_CLIENT_FIRST + 11));
    clients.AddItem(new CClientMenuItem("Later", System::Path(folder.windows("plain/later")), ID_CLIENT_FIRST + 11));
    // Two items share this id and the newer wins, so the case for + 11 below expects the path
    // plain/later and not plain/notes.
    EXPECT_EQ(clients.FindItem(ID_CLIENT_FIRST + 11)->name, "Later"); // the last one added

    // Error 2 stands for a program missing from a folder that exists, 267 for a missing folder,
    // and 3 for a tool with no path at all. The folder plain exists because notes was written into
    // it.
    struct Case {
        UINT id;
        std::string message;
    } cases[] = {
        {ID_CLIENT_FIRST + 3, "Could not launch " + shown(folder.windows("kessory/Kessory")) +
                                  " .Error is 2. The system cannot find the file specified."},
        {ID_CLIENT_FIRST + 1, "Could not launch Tamsel .Error is 3. No program is set for this tool."},
        {ID_CLIENT_FIRST + 4, "Could not launch Yorrit .Error is 3. No program is set for this tool."},
        {ID_CLIENT_FIRST + 10, "Could not launch " + shown(folder.windows("gone/Elsewhere")) +
                                   " .Error is 267. The directory name is invalid."},
        {ID_CLIENT_FIRST + 11, "Could not launch " + shown(folder.windows("plain/later")) +
                                   " .Error is 2. The system cannot find the file specified."},
    };
    auto user = uitest::strictUser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The answer is scripted before the launch, because the message box is modal and
        // LaunchClient does not return until it is closed.
        user->expectMessageBox(IDOK, platform::fromAnsi(c.message));
        LaunchClient(clients, c.id, ownerWnd);
        ASSERT_FALSE(platform::ui::messageBoxLog().empty());
        // A copy of the newest record, taken after the log is known not to be empty.
        const platform::ui::MessageBoxRecord box = platform::ui::messageBoxLog().back();
        EXPECT_EQ(box.text, platform::fromAnsi(c.message));
        EXPECT_EQ(box.caption, u"Error!");
        // The type also carries the button bits, so the icon is compared under its mask.
        EXPECT_EQ(box.type & MB_ICONMASK, UINT(MB_ICONERROR));
        EXPECT_EQ(box.owner, ownerDialog.m_hWnd);
    }
    // A launch that showed no box would leave its scripted answer behind.
    EXPECT_EQ(user->expectationsLeft(), 0u);

    // Not executable: access denied; an id without an item: nothing.
    user->expectMessageBox(IDOK, u"Error is 5. Access is denied.");
    // The same file is added again under a fresh id, since + 11 now finds "Later".
    clients.AddItem(new CClientMenuItem("Plain", System::Path(folder.windows("plain/notes")), ID_CLIENT_FIRST + 12));
    LaunchClient(clients, ID_CLIENT_FIRST + 12, ownerWnd);
    // The count is taken after the last expected box, so any box from the id without an item would
    // change it.
    const size_t boxes = platform::ui::messageBoxLog().size();
    LaunchClient(clients, ID_CLIENT_LAST - 1, ownerWnd);
    EXPECT_EQ(platform::ui::messageBoxLog().size(), boxes);
    ownerDialog.DestroyWindow();
}

// MeasureItem and DrawItem are called directly with hand-made structures, without a menu on the
// screen, so each action and state can be checked on its own.
TEST_F(ClientMenuTest, EntriesMeasureAndDrawInTheStatesColours)
{
    CClientMenu clients;
    // No owner window is needed to build the items, as nothing is launched here.
    clients.BuildClientList(nullptr);
    const CClientMenuItem* ostrel = clients.FindItem(ID_CLIENT_FIRST);
    const CClientMenuItem* kessory = clients.FindItem(ID_CLIENT_FIRST + 3);

    // The name in the menu font (8 pixels a character) and two check marks; the menu height.
    MEASUREITEMSTRUCT measure{ODT_MENU, 0, ID_CLIENT_FIRST + 3, 0, 0, reinterpret_cast<ULONG_PTR>(kessory)};
    clients.MeasureItem(&measure);
    // "Kessory" has 7 characters, so its text takes 56 pixels before the two check marks are
    // added.
    EXPECT_EQ(measure.itemWidth, 7u * 8 + 2 * UINT(GetSystemMetrics(SM_CXMENUCHECK)));
    EXPECT_EQ(measure.itemHeight, UINT(GetSystemMetrics(SM_CYMENU)));
    // Item data 0 stands for an entry with no item behind it; the sizes 5 and 6 that go in must
    // come out unchanged.
    MEASUREITEMSTRUCT separator{ODT_MENU, 0, 0, 5, 6, 0};
    clients.MeasureItem(&separator);
    EXPECT_EQ(separator.itemWidth, 5u);
    EXPECT_EQ(separator.itemHeight, 6u);

    // Selection decides the background and greying the text colour, so an entry that is both has
    // the highlight behind grey text. A focus action draws the focus rectangle and nothing else.
    // The name gets what the icon column leaves: 120 - 22 = 98 pixels.
    struct Case {
        const CClientMenuItem* item;
        UINT action;
        UINT state;
        std::vector<std::string> drawn;
    } cases[] = {
        {ostrel,
         ODA_DRAWENTIRE,
         0,
         {"fillRect 0,40 120x20 brush=" + hex(GetSysColor(COLOR_MENU)), "drawIcon 2,42 16x16 icon 0",
          "drawText 22,40 98x20 format=2084 'Ostrel' color=" + hex(GetSysColor(COLOR_WINDOWTEXT)) +
              " transparent font=System/0"}},
        {kessory,
         ODA_SELECT,
         ODS_SELECTED,
         {"fillRect 0,40 120x20 brush=" + hex(GetSysColor(COLOR_HIGHLIGHT)),
          "drawText 22,40 98x20 format=2084 'Kessory' color=" + hex(GetSysColor(COLOR_HIGHLIGHTTEXT)) +
              " transparent font=System/0"}},
        {kessory,
         ODA_SELECT,
         ODS_SELECTED | ODS_GRAYED,
         {"fillRect 0,40 120x20 brush=" + hex(GetSysColor(COLOR_HIGHLIGHT)),
          "drawText 22,40 98x20 format=2084 'Kessory' color=" + hex(GetSysColor(COLOR_GRAYTEXT)) +
              " transparent font=System/0"}},
        {kessory, ODA_FOCUS, ODS_FOCUS, {"focusRect 0,40 120x20"}},
    };
    // Counted before the first case and compared after the last, so a brush or other object left
    // behind by any drawing shows up.
    const int objects = platform::ui::gdiObjectCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn.front());
        // A new window for each case starts with an empty display list, so the operations read
        // below belong to this case alone.
        PlainWindow window;
        HDC dc = GetDC(window.window);
        // For a menu, the window field holds the menu handle and the item data the item pointer.
        // The rectangle starts at 40 and not 0, so drawing that ignored its top would show: the
        // icon is expected at 40 + 2 = 42.
        DRAWITEMSTRUCT draw{ODT_MENU,
                            0,
                            static_cast<UINT>(c.item->id),
                            c.action,
                            c.state,
                            reinterpret_cast<HWND>(clients.m_hMenu),
                            dc,
                            RECT{0, 40, 120, 60},
                            reinterpret_cast<ULONG_PTR>(c.item)};
        clients.DrawItem(&draw);
        // Black text and an opaque background are a new context's defaults. Drawing a name changes
        // both, so finding them again proves they were restored.
        EXPECT_EQ(GetTextColor(dc), 0u); // the context's state is given back
        EXPECT_EQ(GetBkMode(dc), OPAQUE);
        ReleaseDC(window.window, dc);
        std::vector<std::string> drawn;
        for (const platform::ui::DrawOp& op : platform::ui::displayList(window.window)) {
            drawn.push_back(describe(op));
        }
        // The whole list is compared, so an extra operation, a missing one or a changed order
        // fails the case.
        EXPECT_EQ(drawn, c.drawn);
    }
    EXPECT_EQ(platform::ui::gdiObjectCount(), objects);
}

} // namespace ClientMenuTest_test
