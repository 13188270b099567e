// A popup menu (TrackPopupMenu) is a native popup menu: its items are the model's in order, a
// choice in it is the model's answer (the id, or WM_COMMAND to the owner) and dismissing it
// answers 0.
#include "DesktopHelpers.h"

#include "ui/Dialog.h"
#include "ui/Menu.h"

#include "win32/Message.h"
#include "win32/Thread.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace DesktopTest;

constexpr UINT startCommand = 32773;
constexpr UINT greyedCommand = 32774;
constexpr UINT exitCommand = 57667;

// Tracks the menu with a watch: a popup still open after 30 s fails the test and is dismissed.
// The watch is the toolkit's, so it fires inside the popup's loop even when the model's queue
// is not handled there (a quit left for the loop outside).
BOOL trackWatched(HMENU menu, UINT flags, HWND owner)
{
    const guint watch = g_timeout_add_seconds(30, +[](gpointer) -> gboolean {
        ADD_FAILURE() << "the popup menu was still open after 30 s";
        if (GtkMenuShell* shell = shownPopup()) {
            gtk_menu_shell_cancel(shell);
        }
        return G_SOURCE_CONTINUE;
    }, nullptr);
    const BOOL answer = TrackPopupMenu(menu, flags, 200, 200, 0, owner, nullptr);
    g_source_remove(watch);
    return answer;
}

std::vector<WPARAM> commands; // the WM_COMMANDs the owner got

INT_PTR ownerProcedure(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND) {
        commands.push_back(wParam);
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

} // namespace
