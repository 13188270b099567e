// A popup menu (TrackPopupMenu) is a native popup menu: its items are the model's in order, a
// choice in it is the model's answer (the id, or WM_COMMAND to the owner) and dismissing it
// answers 0.
#include "DesktopHelpers.h"

#include "ui/Dialog.h"
#include "ui/Menu.h"

#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

namespace PopupMenuTest_test {

using namespace DesktopTest;

constexpr UINT startCommand = 32773;
constexpr UINT greyedCommand = 32774;
constexpr UINT exitCommand = 57667;

// Tracks the menu with a watch: a popup still open after 30 s fails the test and is dismissed.
// The watch is the toolkit's, so it fires inside the popup's loop even when the model's queue
// is not handled there (a quit left for the loop outside).
BOOL trackWatched(HMENU menu, UINT flags, HWND owner)
{
    const guint watch = g_timeout_add_seconds(
        30,
        +[](gpointer) -> gboolean {
            ADD_FAILURE() << "the popup menu was still open after 30 s";
            if (GtkMenuShell* shell = shownPopup()) {
                gtk_menu_shell_cancel(shell);
            }
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    const BOOL answer = TrackPopupMenu(menu, flags, 200, 200, 0, owner, nullptr);
    g_source_remove(watch);
    return answer;
}

std::vector<WPARAM> commands; // the WM_COMMANDs the owner got

constexpr UINT drawnCommand = 40001;

INT_PTR ownerProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        commands.push_back(wParam);
    }
    // The owner-drawn item: measured, and drawn as its name.
    if (message == WM_MEASUREITEM) {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measure->itemWidth = 80;
        measure->itemHeight = 16;
        return TRUE;
    }
    if (message == WM_DRAWITEM) {
        auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (draw->itemID == drawnCommand) {
            TextOutW(draw->hDC, draw->rcItem.left, draw->rcItem.top, u"Tamsel", 6);
        }
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

class PopupMenus : public Desktops {
protected:
    void SetUp() override
    {
        Desktops::SetUp();
        commands.clear();
        menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, startCommand, u"&Start ZELK Server");
        AppendMenuW(menu, MF_STRING | MF_GRAYED, greyedCommand, u"Greyed");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, exitCommand, u"E&xit");
    }
    void TearDown() override
    {
        DestroyMenu(menu);
        if (owner) {
            DestroyWindow(owner);
        }
    }
    // A model dialog, shown or not (a hidden owner, as a tray's window, gets a native of its own
    // to hold the popup).
    HWND makeOwner(bool shown)
    {
        const platform::ui::DialogTemplate dialog{
            .caption = u"Popup owner", .style = WS_POPUP | WS_CAPTION | (shown ? WS_VISIBLE : 0), .cx = 120, .cy = 60};
        owner = CreateDialogIndirectParamW(nullptr, &dialog, nullptr, &ownerProcedure, 0);
        return owner;
    }
    HMENU menu = nullptr;
    HWND owner = nullptr;
};

TEST_F(PopupMenus, AChoiceIsTheAnswerAndDismissingAnswersZero)
{
    struct Case {
        const char* what;
        bool ownerShown;
        bool choose; // else dismiss
        UINT answer;
    };
    for (const Case& c : {Case{"chosen over a hidden owner", false, true, exitCommand},
                          Case{"dismissed over a hidden owner", false, false, 0},
                          Case{"chosen over a shown owner", true, true, exitCommand}}) {
        SCOPED_TRACE(c.what);
        HWND over = makeOwner(c.ownerShown);
        ASSERT_NE(over, nullptr);
        std::vector<std::string> shownItems;
        const bool choose = c.choose;
        onNextPopup([&shownItems, choose](GtkMenuShell* shell) {
            std::vector<GtkWidget*> sensitive;
            shownItems = itemsOf(shell, &sensitive);
            if (choose && sensitive.size() == 2) {
                gtk_menu_shell_activate_item(shell, sensitive.back(), TRUE);
            } else {
                gtk_menu_shell_cancel(shell);
            }
        });
        const UINT answer = static_cast<UINT>(trackWatched(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, over));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(shownItems, (std::vector<std::string>{"Start ZELK Server", "Greyed", "-", "Exit"}));
        EXPECT_EQ(shownPopup(), nullptr);
        DestroyWindow(over);
        owner = nullptr;
    }
    EXPECT_TRUE(commands.empty()) << "TPM_RETURNCMD posts no command";
}

TEST_F(PopupMenus, WithoutReturnCmdTheChoiceIsTheOwnersCommand)
{
    HWND over = makeOwner(true);
    ASSERT_NE(over, nullptr);
    onNextPopup([](GtkMenuShell* shell) {
        std::vector<GtkWidget*> sensitive;
        itemsOf(shell, &sensitive);
        ASSERT_FALSE(sensitive.empty());
        gtk_menu_shell_activate_item(shell, sensitive.front(), TRUE);
    });
    EXPECT_TRUE(trackWatched(menu, TPM_RIGHTBUTTON, over));
    EXPECT_TRUE(pumpUntil([] { return !commands.empty(); }));
    EXPECT_EQ(commands, std::vector<WPARAM>{startCommand});
}

// The text an item shows: its label's, wherever in the item the label stands (an item with a
// picture holds it beside the picture).
std::string shownText(GtkWidget* widget)
{
    if (GTK_IS_LABEL(widget)) {
        return gtk_label_get_text(GTK_LABEL(widget));
    }
    std::string text;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && text.empty(); child = child->next) {
            text = shownText(static_cast<GtkWidget*>(child->data));
        }
        g_list_free(children);
    }
    return text;
}

std::vector<std::string> shownTexts(GtkMenuShell* shell)
{
    std::vector<std::string> texts;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* child = children; child; child = child->next) {
        texts.push_back(shownText(static_cast<GtkWidget*>(child->data)));
    }
    g_list_free(children);
    return texts;
}

// A popup is built from the live menu as a menu bar's menus are: an owner-drawn item shows what
// its owner drew, in a popup of a popup too, and a greyed popup is greyed.
TEST_F(PopupMenus, OwnerDrawnItemsShowWhatTheirOwnerDrew)
{
    HWND over = makeOwner(true);
    ASSERT_NE(over, nullptr);
    HMENU tools = CreatePopupMenu();
    AppendMenuW(tools, MF_OWNERDRAW, drawnCommand, nullptr);
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), u"Tools");
    HMENU greyed = CreatePopupMenu();
    AppendMenuW(greyed, MF_STRING, 40002, u"Inside");
    AppendMenuW(menu, MF_POPUP | MF_GRAYED, reinterpret_cast<UINT_PTR>(greyed), u"Greyed tools");
    AppendMenuW(menu, MF_OWNERDRAW, drawnCommand, nullptr);
    std::vector<std::string> shownItems;
    std::vector<std::string> toolItems;
    size_t sensitiveCount = 0;
    onNextPopup([&](GtkMenuShell* shell) {
        std::vector<GtkWidget*> sensitive;
        itemsOf(shell, &sensitive);
        shownItems = shownTexts(shell);
        sensitiveCount = sensitive.size();
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        for (GList* child = children; child; child = child->next) {
            GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child->data));
            if (sub && std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data))) == "Tools") {
                toolItems = shownTexts(GTK_MENU_SHELL(sub));
            }
        }
        g_list_free(children);
        gtk_menu_shell_cancel(shell);
    });
    EXPECT_EQ(trackWatched(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, over), 0);
    EXPECT_EQ(shownItems,
              (std::vector<std::string>{"Start ZELK Server", "Greyed", "", "Exit", "Tools", "Greyed tools", "Tamsel"}));
    EXPECT_EQ(toolItems, std::vector<std::string>{"Tamsel"});
    EXPECT_EQ(sensitiveCount, 4u) << "Start, Exit, Tools and the drawn item; not Greyed nor Greyed tools";
}

// The release of the press that opened a popup, reaching the toolkit only once the popup is up
// (a button held a little, or a busy machine), is no click beside its items: the popup stays
// open for the choice.
TEST_F(PopupMenus, TheReleaseOfThePressThatOpenedItLeavesItOpen)
{
    HWND over = makeOwner(true);
    ASSERT_NE(over, nullptr);
    wxWindow* native = desktop->nativeOf(over);
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(waitUntilDrawn(native));
    ASSERT_TRUE(movePointerTo(native->GetScreenRect().GetPosition() + native->GetSize() / 2));
    GdkDisplay* display = gdk_display_get_default();
    const guint32 before = gdk_x11_display_get_user_time(display);
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.MouseDown(wxMOUSE_BTN_RIGHT));
    // The toolkit reads the press (the window manager lets it through once it has looked at it).
    ASSERT_TRUE(toolkitUntil([&] { return gdk_x11_display_get_user_time(display) != before; }))
        << "the press never came";
    bool openAfterRelease = false;
    onNextPopup([&](GtkMenuShell* shell) {
        // The release, and everything the toolkit has to read after it.
        EXPECT_TRUE(simulator.MouseUp(wxMOUSE_BTN_RIGHT));
        gdk_display_sync(display);
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
        openAfterRelease = shownPopup() == shell;
        if (!openAfterRelease) {
            return;
        }
        std::vector<GtkWidget*> sensitive;
        itemsOf(shell, &sensitive);
        ASSERT_EQ(sensitive.size(), 2u);
        gtk_menu_shell_activate_item(shell, sensitive.back(), TRUE);
    });
    EXPECT_EQ(static_cast<UINT>(trackWatched(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, over)), exitCommand);
    EXPECT_TRUE(openAfterRelease) << "the release closed the popup";
}

// A quit while the native popup is open ends the model's menu loop: the popup closes, the menu
// answers 0 and the quit is left for the loop outside.
TEST_F(PopupMenus, AQuitWhileItIsOpenClosesIt)
{
    struct Case {
        const char* what;
        bool ownerShown;
    };
    for (const Case& c : {Case{"over a hidden owner", false}, Case{"over a shown owner", true}}) {
        SCOPED_TRACE(c.what);
        HWND over = makeOwner(c.ownerShown);
        ASSERT_NE(over, nullptr);
        const DWORD thread = GetCurrentThreadId();
        bool shown = false;
        onNextPopup([&shown, thread](GtkMenuShell*) {
            shown = true;
            platform::postTask(thread, [] { PostQuitMessage(4); }); // handled by the model's queue
        });
        EXPECT_EQ(trackWatched(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, over), 0);
        EXPECT_TRUE(shown);
        EXPECT_EQ(shownPopup(), nullptr);
        MSG quit{};
        EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)); // left for the loop outside
        EXPECT_EQ(quit.wParam, 4u);
        DestroyWindow(over);
        owner = nullptr;
    }
    EXPECT_TRUE(commands.empty());
}

} // namespace PopupMenuTest_test
