// A renderer (ui/User.h) sees what the model does, and its input takes the same path as the
// scripted user's.
#include "UiTest.h"

#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/Tray.h"

namespace RendererTest_test {

using namespace platform::ui;

// Records what the window model reports to a renderer as lines of text, so that a whole session
// can be compared with an expected list in order. Boxes and menus are answered from here by posted
// tasks, which lets the calls that opened them return. The second test uses run() to give one
// input twice, through the entry functions with a renderer set and through the scripted user, and
// compares the messages the top window received. A renderer is a local object here, so it is unset
// before it goes out of scope.
class RecordingRenderer final : public Renderer {
public:
    std::vector<std::string> events;
    std::vector<HWND> watched;

    bool mine(HWND window) const { return std::find(watched.begin(), watched.end(), window) != watched.end(); }
    // Not filtered by watched, because a window's handle cannot be on that list before its
    // creation has returned.
    void windowCreated(HWND w) override { events.push_back("created " + platform::toAnsi(className(w))); }
    void windowShown(HWND w) override { add(w, "shown"); }
    void windowHidden(HWND w) override { add(w, "hidden"); }
    void windowRetitled(HWND w) override { add(w, "retitled " + platform::toAnsi(windowText(w))); }
    void windowEnabled(HWND w, bool on) override { add(w, on ? "enabled" : "disabled"); }
    void windowDestroyed(HWND w) override { add(w, "destroyed"); }
    void controlChanged(HWND w) override { add(w, "changed"); }
    void menuShown(const MenuView& menu) override
    {
        events.push_back("menu of " + std::to_string(menu.items.size()));
        // Posted rather than called directly: the menu's modal loop begins only after this
        // returns, as "menu of 1" comes before "began popup menu" in the expected list. An empty
        // string from chooseMenuItem means the choice was accepted.
        platform::postTask(GetCurrentThreadId(), [] { EXPECT_EQ(chooseMenuItem(100), ""); });
    }
    void messageBoxShown(const MessageBoxRecord& box) override
    {
        events.push_back("message box " + platform::toAnsi(box.text));
        // Posted for the same reason as the menu choice: the box is announced before its modal
        // state begins.
        platform::postTask(GetCurrentThreadId(), [] { EXPECT_EQ(answerMessageBox(IDNO), ""); });
    }
    void trayChanged(const TrayIconView& icon, DWORD action) override
    {
        events.push_back("tray " + std::to_string(action) + " " + platform::toAnsi(icon.tip));
    }
    void modalBegan(const ModalInfo& modal) override { events.push_back("began " + describeModal(modal)); }
    void modalEnded(const ModalInfo&, INT_PTR result) override { events.push_back("ended " + std::to_string(result)); }

private:
    void add(HWND w, std::string what)
    {
        // Buttons pass even when not watched. The check box is shown inside CreateWindowExW,
        // before the test has its handle, and its first "shown" would otherwise be lost.
        if (mine(w) || isClass(w, WC_BUTTONW)) {
            events.push_back(what);
        }
    }
};

TEST(Renderer, SeesTheModelInOrder)
{
    RecordingRenderer renderer;
    ASSERT_TRUE(setRenderer(&renderer));
    uitest::RecordingWindow window(WS_OVERLAPPEDWINDOW);
    renderer.watched.push_back(window.window);
    ShowWindow(window.window, SW_SHOW);
    SetWindowTextW(window.window, u"Titled");
    HWND check = CreateWindowExW(0, WC_BUTTONW, u"Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 10, 10,
                                 window.window, nullptr, nullptr, nullptr);
    renderer.watched.push_back(check);
    SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
    EnableWindow(check, FALSE);
    EXPECT_EQ(MessageBoxW(window.window, u"Really?", u"Ask", MB_YESNO), IDNO);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 100, u"One");
    // TPM_RETURNCMD makes the call return the chosen id, here the 100 picked by the renderer's
    // posted task.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, window.window, nullptr), 100);
    DestroyMenu(menu);
    NOTIFYICONDATAW tray{};
    tray.cbSize = sizeof tray;
    tray.hWnd = window.window;
    tray.uID = 7;
    tray.uFlags = NIF_TIP;
    std::u16string tip = u"tip";
    std::copy(tip.begin(), tip.end(), tray.szTip);
    Shell_NotifyIconW(NIM_ADD, &tray);
    // Takes the child check box along, which gives the two "destroyed" lines at the end of the
    // list.
    DestroyWindow(window.window);
    setRenderer(nullptr);

    // The first "disabled" is the check box; the second, with the "enabled" after it, is the owner
    // while the message box is up. "ended 7" is IDNO, and the 0 in the tray line is NIM_ADD.
    std::vector<std::string> expected{
        "shown",
        "retitled Titled",
        "created Button",
        "shown",
        "changed",
        "disabled",
        "message box Really?",
        "disabled",
        "began message box \"Ask\": \"Really?\"",
        "ended 7",
        "enabled",
        "menu of 1",
        "began popup menu \"\"",
        "ended 100",
        "tray 0 tip",
        "destroyed",
        "destroyed",
    };
    std::vector<std::string> seen;
    for (const std::string& e : renderer.events) {
        // The renderer was set before the recording window was made, so that window's own creation
        // can appear among the events; it is not part of what is compared.
        if (e != "created UiTestRecorder") {
            seen.push_back(e);
        }
    }
    EXPECT_EQ(seen, expected);
}

// One input, given through the entry points (a renderer) or by the scripted user.
struct Input {
    const char* name;
    // Returns an error text, empty when the input was accepted.
    std::function<std::string(HWND button, HWND edit, HWND top)> entry;
    std::function<void(ScriptedUser&, HWND button, HWND edit, HWND top)> scripted;
};

// Builds a fresh top window with a button, an edit and a tray icon, gives the input one way or the
// other, and returns the messages the top window saw. Both ways use the same ids, so the two lists
// can be compared.
std::vector<uitest::Seen> run(const Input& input, bool scripted)
{
    uitest::RecordingWindow top;
    HWND button = CreateWindowExW(0, WC_BUTTONW, u"B", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 40, 20, top.window,
                                  reinterpret_cast<HMENU>(5), nullptr, nullptr);
    HWND edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 0, 30, 40, 20, top.window,
                                reinterpret_cast<HMENU>(6), nullptr, nullptr);
    NOTIFYICONDATAW tray{};
    tray.cbSize = sizeof tray;
    tray.hWnd = top.window;
    tray.uID = 9;
    tray.uFlags = NIF_MESSAGE;
    tray.uCallbackMessage = WM_APP + 9;
    Shell_NotifyIconW(NIM_ADD, &tray);
    uitest::pump();
    // Drops the messages of the set-up, which were pumped just before, so that only those caused
    // by the input remain.
    top.seen.clear();
    if (scripted) {
        auto user = uitest::strictUser();
        input.scripted(*user, button, edit, top.window);
        // Pumped while the user still exists, so that what the input queued is handled before the
        // block ends.
        uitest::pump();
    } else {
        RecordingRenderer renderer;
        setRenderer(&renderer);
        EXPECT_EQ(input.entry(button, edit, top.window), "");
        uitest::pump();
        // The renderer dies with this block, so the model must let go of its address first.
        setRenderer(nullptr);
    }
    return top.seen;
}

TEST(Renderer, InputGivesTheSameMessagesAsTheScriptedUser)
{
    // Each row gives the same input as a free function and as the scripted user's method of the
    // same name.
    const Input inputs[] = {
        {"click", [](HWND b, HWND, HWND) { return click(b); }, [](ScriptedUser& u, HWND b, HWND, HWND) { u.click(b); }},
        {"type", [](HWND, HWND e, HWND) { return typeText(e, u"hi"); },
         [](ScriptedUser& u, HWND, HWND e, HWND) { u.typeText(e, u"hi"); }},
        {"close box", [](HWND, HWND, HWND t) { return closeBox(t); },
         [](ScriptedUser& u, HWND, HWND, HWND t) { u.closeBox(t); }},
        {"tray", [](HWND, HWND, HWND t) { return trayAction(t, 9, WM_RBUTTONUP); },
         [](ScriptedUser& u, HWND, HWND, HWND t) { u.trayAction(t, 9, WM_RBUTTONUP); }},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        std::vector<uitest::Seen> byRenderer = run(input, false);
        std::vector<uitest::Seen> byScript = run(input, true);
        // Two empty lists would match and prove nothing, so at least one message is required.
        EXPECT_FALSE(byRenderer.empty());
        // Asserted, not just expected, because the loop indexes both lists by the length of the
        // first.
        ASSERT_EQ(byRenderer.size(), byScript.size());
        for (size_t i = 0; i < byRenderer.size(); ++i) {
            EXPECT_EQ(byRenderer[i].message, byScript[i].message) << i;
            // Each run makes its own windows, and WM_COMMAND carries the control's handle in
            // lParam, so that value can differ between the runs and is not compared.
            if (byRenderer[i].message != WM_COMMAND && byRenderer[i].message != WM_KILLFOCUS &&
                byRenderer[i].message != WM_SETFOCUS) {
                EXPECT_EQ(byRenderer[i].wParam, byScript[i].wParam) << i;
                EXPECT_EQ(byRenderer[i].lParam, byScript[i].lParam) << i;
            } else {
                EXPECT_EQ(byRenderer[i].wParam, byScript[i].wParam) << i; // the id and code
            }
        }
    }
}

} // namespace RendererTest_test
