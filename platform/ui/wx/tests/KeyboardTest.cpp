// The keyboard on a real X server: keys typed through XTest into a dialog of the model's reach
// the model once each, by the dialog's rules, and the modifiers are the model's key state.
#include "DesktopHelpers.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Input.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"
#include "win32/windows/Message.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace KeyboardTest_test {

using namespace DesktopTest;

constexpr UINT keyDialog = 9811;
constexpr int nameEdit = 1101;
constexpr int acceptBox = 1102;
constexpr int firstRadio = 1103;
constexpr int secondRadio = 1104;
constexpr int thirdRadio = 1105;

struct Seen {
    std::vector<std::pair<int, bool>> helps; // (control id, Ctrl held) of each WM_HELP
    std::vector<WORD> commands;              // the ids of the WM_COMMANDs from buttons
};
Seen seen;

INT_PTR keyProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_HELP:
        seen.helps.emplace_back(reinterpret_cast<HELPINFO*>(lParam)->iCtrlId, (GetKeyState(VK_CONTROL) & 0x8000) != 0);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED || lParam == 0) {
            seen.commands.push_back(LOWORD(wParam));
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL); // only Cancel ends it: Enter is counted
        }
        return TRUE;
    default: return FALSE;
    }
}

size_t countOf(WORD id)
{
    return static_cast<size_t>(std::count(seen.commands.begin(), seen.commands.end(), id));
}

TEST_F(Desktops, KeysReachTheModelOnceEachByTheDialogsRules)
{
    using platform::ui::DialogItem;
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&keyProcedure));
    const platform::ui::DialogResource resource(
        module, keyDialog,
        {.caption = u"Keys",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         .cx = 200,
         .cy = 110,
         .items = {DialogItem{.id = nameEdit,
                              .className = u"Edit",
                              .style = WS_TABSTOP | WS_BORDER,
                              .x = 10,
                              .y = 10,
                              .cx = 80,
                              .cy = 14},
                   DialogItem{.id = acceptBox,
                              .className = u"Button",
                              .text = u"&Accept",
                              .style = BS_AUTOCHECKBOX | WS_TABSTOP,
                              .x = 10,
                              .y = 30,
                              .cx = 80,
                              .cy = 12},
                   DialogItem{.id = firstRadio,
                              .className = u"Button",
                              .text = u"&One",
                              .style = BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP,
                              .x = 10,
                              .y = 46,
                              .cx = 60,
                              .cy = 12},
                   DialogItem{.id = secondRadio,
                              .className = u"Button",
                              .text = u"T&wo",
                              .style = BS_AUTORADIOBUTTON,
                              .x = 10,
                              .y = 60,
                              .cx = 60,
                              .cy = 12},
                   DialogItem{.id = thirdRadio,
                              .className = u"Button",
                              .text = u"Th&ree",
                              .style = BS_AUTORADIOBUTTON,
                              .x = 10,
                              .y = 74,
                              .cx = 60,
                              .cy = 12},
                   DialogItem{.id = IDOK,
                              .className = u"Button",
                              .text = u"OK",
                              .style = BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP,
                              .x = 80,
                              .y = 90,
                              .cx = 50,
                              .cy = 14},
                   DialogItem{.id = IDCANCEL,
                              .className = u"Button",
                              .text = u"Cancel",
                              .style = WS_TABSTOP,
                              .x = 140,
                              .y = 90,
                              .cx = 50,
                              .cy = 14}}});
    seen = {};
    duringModal([](HWND shown) {
        SendMessageW(GetDlgItem(shown, firstRadio), BM_SETCHECK, BST_CHECKED, 0);
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
        HWND name = GetDlgItem(shown, nameEdit);
        focusNatively(name);

        // Tab and Shift-Tab visit the tab stops in template order; the model's focus follows.
        typeKey(WXK_TAB);
        EXPECT_TRUE(pumpUntil([&] { return GetFocus() == GetDlgItem(shown, acceptBox); }));
        EXPECT_EQ(wxWindow::FindFocus(), desktop->nativeOf(GetDlgItem(shown, acceptBox)));
        typeKey(WXK_TAB);
        EXPECT_TRUE(pumpUntil([&] { return GetFocus() == GetDlgItem(shown, firstRadio); }));
        typeKey(WXK_TAB, wxMOD_SHIFT);
        EXPECT_TRUE(pumpUntil([&] { return GetFocus() == GetDlgItem(shown, acceptBox); }));

        // The arrows move within the radio group, and the model's check follows.
        focusNatively(GetDlgItem(shown, firstRadio));
        typeKey(WXK_DOWN);
        EXPECT_TRUE(pumpUntil([&] { return IsDlgButtonChecked(shown, secondRadio) == BST_CHECKED; }));
        EXPECT_EQ(IsDlgButtonChecked(shown, firstRadio), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_TRUE(dynamic_cast<wxRadioButton*>(desktop->nativeOf(GetDlgItem(shown, secondRadio)))->GetValue());

        // A mnemonic clicks its button once: the check box is checked, not checked and cleared.
        focusNatively(name);
        typeKey('a', wxMOD_ALT);
        EXPECT_TRUE(pumpUntil([&] { return countOf(acceptBox) == 1; }));
        EXPECT_EQ(IsDlgButtonChecked(shown, acceptBox), static_cast<UINT>(BST_CHECKED));

        // F1 is the model's WM_HELP from the focused control; with Ctrl held the program sees Ctrl.
        focusNatively(name);
        typeKey(WXK_F1);
        EXPECT_TRUE(pumpUntil([] { return seen.helps.size() == 1; }));
        typeKey(WXK_F1, wxMOD_CONTROL);
        EXPECT_TRUE(pumpUntil([] { return seen.helps.size() == 2; }));
        ASSERT_EQ(seen.helps.size(), 2u);
        EXPECT_EQ(seen.helps[0], std::make_pair(nameEdit, false));
        EXPECT_EQ(seen.helps[1], std::make_pair(nameEdit, true));

        // Enter presses the default button, once, and Escape gives IDCANCEL, which ends the
        // dialog: both by the dialog's rules, in the dialog's own loop once this returns.
        typeKey(WXK_RETURN);
        typeKey(WXK_ESCAPE);
    });
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(keyDialog), nullptr, keyProcedure, 0), IDCANCEL);
    EXPECT_EQ(countOf(IDCANCEL), 1u);
    EXPECT_EQ(countOf(IDOK), 1u);
}

// Shift, Ctrl and Alt held on the keyboard are the model's key state.
TEST_F(Desktops, ModifiersHeldOnTheKeyboardAreTheModelsKeyState)
{
    const struct {
        int native;
        int model;
    } keys[] = {{WXK_SHIFT, VK_SHIFT}, {WXK_CONTROL, VK_CONTROL}, {WXK_ALT, VK_MENU}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.model);
        wxUIActionSimulator simulator;
        EXPECT_FALSE(GetKeyState(key.model) & 0x8000);
        ASSERT_TRUE(simulator.KeyDown(key.native));
        EXPECT_TRUE(pumpUntil([&] { return (GetKeyState(key.model) & 0x8000) != 0; }));
        EXPECT_TRUE(GetAsyncKeyState(key.model) & 0x8000);
        ASSERT_TRUE(simulator.KeyUp(key.native));
        EXPECT_TRUE(pumpUntil([&] { return (GetKeyState(key.model) & 0x8000) == 0; }));
    }
}

} // namespace KeyboardTest_test
