// Message boxes (ui/MessageBox.h) and the tray (ui/Tray.h).
#include "UiTest.h"

#include "ui/MessageBox.h"
#include "ui/Tray.h"

#include <cstring>

namespace PromptTest_test {

using namespace platform::ui;

// Runs message boxes and tray icons with no person present. A box is answered by its default
// button, or by the next expectation queued on a strict user, and the tests then read the outcome
// from return values and from the recorded boxes, beeps and icons. Those records outlast a single
// call, so tests that count boxes clear the logs first and the beep test compares with an earlier
// count. The tray tests add, change and remove icons and pump messages to see the callbacks reach
// the owner.
TEST(MessageBoxes, WithoutAUserTheDefaultButtonAnswers)
{
    clearLogs();
    // The first button answers unless an MB_DEFBUTTON flag moves the default: the third of Yes, No
    // and Cancel gives IDCANCEL. An icon flag changes nothing.
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONEXCLAMATION, IDYES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", c.type), c.answer);
    }
    std::vector<MessageBoxRecord> log = messageBoxLog();
    // One record per call in call order, so index 3 is the MB_YESNO | MB_DEFBUTTON2 row.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[3].text, u"Text");
    EXPECT_EQ(log[3].caption, u"Caption");
    EXPECT_EQ(log[3].type, MB_YESNO | MB_DEFBUTTON2);
    EXPECT_EQ(log[3].answer, IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", 0xF), 0); // no such button set
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MessageBoxes, ScriptedAnswersAndTexts)
{
    clearLogs();
    uitest::RecordingWindow owner;
    auto user = uitest::strictUser();
    // Expectations are used up in the order they are queued. The text given need only be part of
    // what the box shows; without a text only the answer is set.
    user->expectMessageBox(IDNO, u"Shutdown");
    user->expectMessageBox(IDCANCEL);
    EXPECT_EQ(MessageBoxExW(owner.window, u"Shutdown the Server?", u"ZELK Server Shutdown...",
                            MB_YESNO | MB_ICONEXCLAMATION, 0),
              IDNO);
    EXPECT_EQ(MessageBoxA(owner.window, "caf\xE9", nullptr, MB_OKCANCEL), IDCANCEL);
    std::vector<MessageBoxRecord> log = messageBoxLog();
    ASSERT_EQ(log.size(), 2u);
    // The narrow call converts its text before it is logged, so the byte E9 arrives as U+00E9.
    EXPECT_EQ(log[1].text, u"caf\u00E9");
    EXPECT_EQ(log[1].caption, u"Error"); // the caption of a box without one
    EXPECT_EQ(log[0].owner, owner.window);
    // A box disables its owner while it is up, so the owner has to be usable again afterwards.
    EXPECT_TRUE(IsWindowEnabled(owner.window));
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

TEST(MessageBoxes, AnUnexpectedBoxFailsWithItsTextAndReturns)
{
    int answer = 0;
    // The strict user lives inside the lambda, so what it reports, even on going out of scope,
    // falls within EXPECT_NONFATAL_FAILURE. The answer is captured by reference to be checked
    // outside.
    auto run = [&] {
        auto user = uitest::strictUser();
        answer = MessageBoxW(nullptr, u"Nobody expects this", u"Surprise", MB_YESNO);
    };
    EXPECT_NONFATAL_FAILURE(run(), "unexpected message box \"Surprise\": \"Nobody expects this\"");
    // Not the default button, which would be IDYES: an unexpected box is turned down.
    EXPECT_EQ(answer, IDNO); // its cancel answer
    auto wrongAnswer = [&] {
        auto user = uitest::strictUser();
        // IDRETRY is 4, and an OK/Cancel box has no such button, so the call fails the test and
        // falls back to IDCANCEL.
        user->expectMessageBox(IDRETRY);
        answer = MessageBoxW(nullptr, u"Pick", u"Box", MB_OKCANCEL);
    };
    EXPECT_NONFATAL_FAILURE(wrongAnswer(), "has no button for the answer 4");
    EXPECT_EQ(answer, IDCANCEL);
    // No box is shown at all; the failure comes from the expectation still being queued when the
    // user goes away.
    auto neverCame = [&] {
        auto user = uitest::strictUser();
        user->expectMessageBox(IDOK, u"Later");
    };
    EXPECT_NONFATAL_FAILURE(neverCame(), "a message box was expected but never came (\"Later\")");
}

TEST(MessageBoxes, BeepsAreRecorded)
{
    size_t before = beeps().size();
    EXPECT_TRUE(MessageBeep(MB_ICONEXCLAMATION));
    ASSERT_EQ(beeps().size(), before + 1);
    EXPECT_EQ(beeps().back(), MB_ICONEXCLAMATION);
}

TEST(Tray, AddModifyDeleteAndCallbacks)
{
    uitest::RecordingWindow owner(0);
    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = owner.window;
    data.uID = 32517;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_USER + 101;
    data.hIcon = icon;
    std::memset(data.szTip, 'x', sizeof data.szTip); // no NUL: the tip stops at 63 characters
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data)); // already there
    std::vector<TrayIconView> icons = trayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, std::u16string(63, u'x'));
    EXPECT_EQ(icons[0].icon, icon);
    EXPECT_EQ(icons[0].callbackMessage, UINT(WM_USER + 101));

    std::strcpy(data.szTip, "3 ports with 1 active phones");
    // uFlags names the fields that count. The null hIcon set next must therefore be ignored, and
    // the icon checked below is still the first one.
    data.uFlags = NIF_TIP;
    data.hIcon = nullptr;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    icons = trayIcons();
    EXPECT_EQ(icons[0].tip, u"3 ports with 1 active phones");
    EXPECT_EQ(icons[0].icon, icon); // only the tip changed

    auto user = uitest::strictUser();
    user->trayAction(owner.window, 32517, WM_LBUTTONDBLCLK);
    user->trayAction(owner.window, 32517, WM_RBUTTONUP);
    // The callbacks are seen only once the messages have been pumped.
    uitest::pump();
    std::vector<uitest::Seen> callbacks;
    // The owner records other messages too, so only the callback is kept: its wParam is the icon's
    // id and its lParam the mouse message.
    for (const auto& s : owner.seen) {
        if (s.message == WM_USER + 101) {
            callbacks.push_back(s);
        }
    }
    EXPECT_EQ(callbacks, (std::vector<uitest::Seen>{{WM_USER + 101, 32517, WM_LBUTTONDBLCLK},
                                                    {WM_USER + 101, 32517, WM_RBUTTONUP}}));
    EXPECT_NONFATAL_FAILURE(user->trayAction(owner.window, 1, WM_RBUTTONUP), "there is no tray icon 1");

    // Window and id are enough to find the icon for a delete, so no field needs to be flagged as
    // valid.
    data.uFlags = 0;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_TRUE(trayIcons().empty());
    NOTIFYICONDATAW small{};
    small.cbSize = 88; // not this layer's record
    small.hWnd = owner.window;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &small));
}

TEST(Tray, IconsGoWithTheirWindow)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    {
        // The owner is destroyed at the end of this block without any NIM_DELETE, and its icon
        // must go with it. The data record lives outside the block only to be filled once.
        uitest::RecordingWindow owner(0);
        data.hWnd = owner.window;
        data.uID = 1;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
        EXPECT_EQ(trayIcons().size(), 1u);
    }
    EXPECT_TRUE(trayIcons().empty());
}

} // namespace PromptTest_test
