// Dialogs from templates (ui/Dialog.h): the controls a template makes, WM_INITDIALOG and its
// focus rule, the ways a modal dialog ends, its owner, and the modal loop's dispatching.
#include "UiTest.h"

#include "ui/MessageBox.h"

#include "testing/ScopedManualClock.h"
#include "win32/sync/Event.h"

#include <thread>

namespace DialogTest_test {

using platform::ui::ScriptedUser;
using namespace platform::ui;

// Drives dialogs built from a few templates and checks what the dialog functions and the dialog's
// procedure report. The resource objects at namespace scope are named by number only (500, 502)
// when a test opens a dialog. testProcedure writes what it receives into the global log, which
// tests read after the dialog ends or from a step while it is still open. Modal tests must queue
// their user's steps first, because DialogBoxParamW does not return until the dialog has ended.
// Tests that run several dialogs in turn clear the log between runs.
constexpr int editId = 1001;
constexpr int iconId = 1002;
constexpr int checkId = 1003;
constexpr int listId = 1004;
constexpr int hiddenId = 1005;
constexpr int endFortyTwoId = 1006;
constexpr int askId = 1007;

// The icon static in the template refers to this image through its textId of 106; the two numbers
// have to stay equal.
const ImageResource icon106{ImageKind::icon, 106, 32, 32};

// Several tests depend on details here: the edit has to stay the first tab stop, its text has to
// stay five characters long for the selection check, and OK has to stay the only default push
// button. The buttons "42" and "Ask" are no tab stops. The second resource below copies this
// template, so a change here reaches that one too.
const DialogResource testDialog{
    500,
    {.caption = u"Test Dialog",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .x = 0,
     .y = 0,
     .cx = 200,
     .cy = 100,
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items = {
         {.id = editId,
          .className = u"Edit",
          .text = u"hello",
          .style = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
          .x = 10,
          .y = 10,
          .cx = 100,
          .cy = 12},
         {.id = IDOK,
          .className = u"Button",
          .text = u"OK",
          .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
          .x = 10,
          .y = 80,
          .cx = 50,
          .cy = 14},
         {.id = IDCANCEL,
          .className = u"Button",
          .text = u"Cancel",
          .style = BS_PUSHBUTTON | WS_TABSTOP,
          .x = 70,
          .y = 80,
          .cx = 50,
          .cy = 14},
         {.id = IDC_STATIC, .className = u"Static", .text = u"Label", .style = SS_LEFT, .x = 10, .y = 30},
         {.id = iconId, .className = u"Static", .style = SS_ICON, .x = 120, .y = 10, .cx = 20, .cy = 20, .textId = 106},
         {.id = checkId,
          .className = u"Button",
          .text = u"&Check",
          .style = BS_AUTOCHECKBOX | WS_TABSTOP,
          .x = 10,
          .y = 45,
          .cx = 60,
          .cy = 10},
         {.id = listId,
          .className = u"SysListView32",
          .style = LVS_REPORT | WS_BORDER | WS_TABSTOP,
          .x = 80,
          .y = 40,
          .cx = 110,
          .cy = 30},
         {.id = hiddenId,
          .className = u"Static",
          .text = u"Hidden",
          .style = SS_LEFT,
          .hidden = true,
          .x = 10,
          .y = 60,
          .cx = 30,
          .cy = 8},
         {.id = endFortyTwoId,
          .className = u"Button",
          .text = u"42",
          .style = BS_PUSHBUTTON,
          .x = 130,
          .y = 80,
          .cx = 20,
          .cy = 14},
         {.id = askId,
          .className = u"Button",
          .text = u"Ask",
          .style = BS_PUSHBUTTON,
          .x = 160,
          .y = 80,
          .cx = 20,
          .cy = 14},
     }}};

// What the test dialog's procedure saw and did.
struct Log {
    std::vector<UINT> messages;
    // Control id and notification code of each WM_COMMAND, in order of arrival, without those of
    // the edit.
    std::vector<std::pair<WORD, WORD>> commands;
    HWND initFocusArgument = nullptr;
    LPARAM initParam = 0;
    // Stays 0 until the message box has returned; 0 is no button's id, so it cannot be mistaken
    // for an answer.
    int askAnswer = 0;
    bool leaveOpen = false; // commands do not end the dialog
    bool appMessage = false;
    bool timer = false;
};
// Global because a dialog procedure is a plain function and these tests use its creation parameter
// only as a value to check.
Log log;

// TRUE tells the dialog manager that the message was handled, FALSE leaves it to the default
// handling. For WM_INITDIALOG, TRUE has a meaning of its own: the manager may set the focus to the
// control passed in wParam.
INT_PTR testProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    log.messages.push_back(message);
    switch (message) {
    case WM_INITDIALOG:
        log.initFocusArgument = reinterpret_cast<HWND>(wParam);
        log.initParam = lParam;
        return TRUE;
    case WM_COMMAND:
        // Typing into the edit sends commands of its own. Recording them would break the tests
        // that compare the whole command list, such as the one that types "COM8" and expects just
        // the click that follows.
        if (LOWORD(wParam) == editId) {
            return FALSE; // the edit's own notifications
        }
        log.commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        // Tested after the command has been recorded, so the log shows the command even when
        // nothing is done about it.
        if (log.leaveOpen) {
            return TRUE;
        }
        switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL: EndDialog(dialog, LOWORD(wParam)); return TRUE;
        // The result 42 differs from the button's id 1006, so a test can tell the value given to
        // EndDialog from the id of the control pressed.
        case endFortyTwoId: EndDialog(dialog, 42); return TRUE;
        // Runs a nested modal loop inside this handler. The answer is stored only once the box has
        // closed, and the outer dialog stays open afterwards.
        case askId: log.askAnswer = MessageBoxW(dialog, u"Sure?", u"Question", MB_YESNO | MB_ICONQUESTION); return TRUE;
        default: return FALSE;
        }
    case WM_APP: log.appMessage = true; return TRUE;
    case WM_TIMER:
        log.timer = true;
        // A window timer repeats until it is killed; wParam carries its id.
        KillTimer(dialog, wParam);
        return TRUE;
    default: return FALSE;
    }
}

class Dialogs : public ::testing::Test {
protected:
    // Runs once per test, not once per dialog, hence the further resets inside loops.
    void SetUp() override { log = Log{}; }
};

// One row of the control table. Only the style bits named are demanded; others, such as
// WS_VISIBLE, may be set as well.
struct ExpectedControl {
    int id;
    const char16_t* className;
    const char16_t* text;
    DWORD styles; // bits that must be set
    bool visible;
    RECT rect; // in pixels: dialog units through the base units 6 x 13
};

TEST_F(Dialogs, TemplateMakesItsControlsAndInitDialogFocusesTheFirstTabStop)
{
    HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCE(500), nullptr, testProcedure, 77);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(windowText(dialog), u"Test Dialog");
    RECT frame{};
    GetWindowRect(dialog, &frame);
    // The outer rectangle is expected to be just the converted template size, with nothing added
    // for caption or border.
    EXPECT_EQ(frame.right - frame.left, 300); // 200 * 6 / 4
    EXPECT_EQ(frame.bottom - frame.top, 163); // 100 * 13 / 8 = 162.5, rounded

    // Horizontal units are multiplied by 6 / 4, vertical ones by 13 / 8, then rounded, halves
    // upwards. For the edit, y = 10 gives 16.25, so 16, and its height 12 gives 19.5, so 20, which
    // puts the bottom at 36. The hidden static's y = 60 gives 97.5, so 98. The dialog lies at 0,
    // 0, so these values can be compared with screen rectangles directly.
    const ExpectedControl table[] = {
        {editId, u"Edit", u"hello", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_CHILD, true, {15, 16, 165, 36}},
        {IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, true, {15, 130, 90, 153}},
        {IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, true, {105, 130, 180, 153}},
        {iconId, u"Static", u"", SS_ICON, true, {180, 16, 210, 49}},
        {checkId, u"Button", u"&Check", BS_AUTOCHECKBOX | WS_TABSTOP, true, {15, 73, 105, 89}},
        {listId, u"SysListView32", u"", LVS_REPORT | WS_BORDER, true, {120, 65, 285, 114}},
        {hiddenId, u"Static", u"Hidden", SS_LEFT, false, {15, 98, 60, 111}},
    };
    for (const auto& expected : table) {
        SCOPED_TRACE(expected.id);
        HWND control = GetDlgItem(dialog, expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetDlgCtrlID(control), expected.id);
        EXPECT_EQ(className(control), expected.className);
        EXPECT_EQ(windowText(control), expected.text);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)) & expected.styles, expected.styles);
        // A child counts as visible only when its parent is shown too, so the visible rows also
        // prove that creating the dialog showed it, although the template does not name
        // WS_VISIBLE.
        EXPECT_EQ(IsWindowVisible(control) != FALSE, expected.visible);
        RECT r{};
        GetWindowRect(control, &r);
        EXPECT_EQ(r.left, expected.rect.left);
        EXPECT_EQ(r.top, expected.rect.top);
        EXPECT_EQ(r.right, expected.rect.right);
        EXPECT_EQ(r.bottom, expected.rect.bottom);
    }
    // The static without an id, and the icon of the icon static.
    EXPECT_NE(SendDlgItemMessageW(dialog, iconId, STM_GETICON, 0, 0), 0);
    // Compares handles, not pictures: loading icon 106 again has to give the very handle the
    // static holds.
    EXPECT_EQ(reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, iconId, STM_GETICON, 0, 0)),
              LoadIconW(nullptr, MAKEINTRESOURCE(106)));

    // WM_INITDIALOG was the procedure's first message, with the first tab stop and the
    // parameter; answering TRUE gave that control the focus with its text selected.
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front(), WM_INITDIALOG);
    EXPECT_EQ(log.initFocusArgument, GetDlgItem(dialog, editId));
    EXPECT_EQ(log.initParam, 77);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, editId));
    // Starts at 9, which is neither expected value, so the checks pass only if EM_GETSEL wrote
    // both. The selection 0 to 5 is the whole of "hello".
    DWORD start = 9;
    DWORD end = 9;
    SendDlgItemMessageW(dialog, editId, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);
    // The low word is the default button's id, the high word the flag saying that there is one.
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(6, 13));
    // Four horizontal units make one base width of 6 and eight vertical units one base height of
    // 13, so the rectangle maps to 6, 13, 12, 26.
    RECT units{4, 8, 8, 16};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    EXPECT_EQ(units.left, 6);
    EXPECT_EQ(units.top, 13);
    EXPECT_EQ(units.right, 12);
    EXPECT_EQ(units.bottom, 26);
    DestroyWindow(dialog);
}

TEST_F(Dialogs, DialogItemHelpers)
{
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(500), nullptr, testProcedure, 0);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(SetDlgItemTextA(dialog, editId, "caf\xE9"));
    char16_t wide[16];
    EXPECT_EQ(GetDlgItemTextW(dialog, editId, wide, 16), 4u);
    EXPECT_EQ(std::u16string(wide), u"caf\u00E9"); // Windows-1252 through the A call
    char narrow[4];
    // Four bytes hold three characters and the terminator; the count returned leaves the
    // terminator out.
    EXPECT_EQ(GetDlgItemTextA(dialog, editId, narrow, 4), 3u); // cut to the buffer
    EXPECT_STREQ(narrow, "caf");

    // The rules covered: surrounding spaces are accepted, a minus sign only in signed reading, and
    // trailing letters or an empty text fail. The limits depend on the signedness: 4294967295 is
    // the largest unsigned value and one more fails, while 2147483648 is already one too many for
    // a signed one. A failure gives 0, so only the translated flag tells it from a real zero.
    struct IntCase {
        const char* text;
        BOOL isSigned;
        BOOL translated;
        UINT value;
    } cases[] = {
        {" 42 ", FALSE, TRUE, 42},       {"-17", TRUE, TRUE, static_cast<UINT>(-17)},
        {"-17", FALSE, FALSE, 0},        {"4294967295", FALSE, TRUE, 4294967295u},
        {"4294967296", FALSE, FALSE, 0}, {"2147483648", TRUE, FALSE, 0},
        {"12a", FALSE, FALSE, 0},        {"", FALSE, FALSE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetDlgItemTextA(dialog, editId, c.text);
        // Neither TRUE nor FALSE, so a call that left the flag unwritten would fail the
        // comparison.
        BOOL translated = -1;
        EXPECT_EQ(GetDlgItemInt(dialog, editId, &translated, c.isSigned), c.value);
        EXPECT_EQ(translated, c.translated);
    }
    // The last argument makes the bits read as signed; the same value taken as unsigned would be
    // 4294967291.
    ASSERT_TRUE(SetDlgItemInt(dialog, editId, static_cast<UINT>(-5), TRUE));
    EXPECT_EQ(windowText(GetDlgItem(dialog, editId)), u"-5");

    EXPECT_TRUE(CheckDlgButton(dialog, checkId, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, checkId), BST_CHECKED);
    EXPECT_EQ(GetDlgItem(dialog, 9999), nullptr);
    EXPECT_FALSE(SetDlgItemTextW(dialog, 9999, u"x"));

    // DM_SETDEFID moves the default look between push buttons.
    SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDCANCEL, DC_HASDEFID));
    // The button type is a field within the style word, so the mask strips bits such as WS_TABSTOP
    // before comparing.
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, LONG(BS_DEFPUSHBUTTON));
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDOK), GWL_STYLE) & BS_TYPEMASK, LONG(BS_PUSHBUTTON));
    DestroyWindow(dialog);
}

TEST_F(Dialogs, MissingTemplateFails)
{
    EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCE(501), nullptr, testProcedure, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The modal call reports failure as -1, a value none of the procedures here passes to
    // EndDialog.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(501), nullptr, testProcedure, 0), -1);
    // This template is found, but one of its controls names an unregistered class. A single such
    // control makes the whole creation fail, with an error different from that of a missing
    // template.
    DialogTemplate badClass{.caption = u"x", .style = WS_POPUP, .items = {{.id = 1, .className = u"NoSuchClass"}}};
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, &badClass, nullptr, testProcedure, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(Dialogs, ModalEndsWithEnterEscapeCloseBoxAndEndDialog)
{
    struct Case {
        const char* name;
        ScriptedUser::Step step;
        INT_PTR result;
        std::pair<WORD, WORD> command;
    } cases[] = {
        {"Enter", ScriptedUser::pressEnter(), IDOK, {IDOK, BN_CLICKED}},
        {"Escape", ScriptedUser::pressEscape(), IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"close box", ScriptedUser::closeBox(), IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"click 42", ScriptedUser::click(endFortyTwoId), 42, {endFortyTwoId, BN_CLICKED}},
        {"click Cancel", ScriptedUser::click(IDCANCEL), IDCANCEL, {IDCANCEL, BN_CLICKED}},
    };
    // One owner serves all the cases, so each run also starts from the enabled state the previous
    // one had to restore.
    uitest::RecordingWindow owner;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        log = Log{};
        auto user = uitest::strictUser();
        // Has to be captured while the dialog is open, because the owner is enabled again by the
        // time DialogBoxParamW returns.
        bool ownerDisabled = false;
        user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                                ownerDisabled = !IsWindowEnabled(owner.window);
                                EXPECT_EQ(GetParent(dialog), owner.window);
                                EXPECT_EQ(GetActiveWindow(), dialog);
                                EXPECT_TRUE(IsWindowVisible(dialog));
                            }),
                            c.step},
                           u"Test Dialog");
        EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), owner.window, testProcedure, 0), c.result);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(IsWindowEnabled(owner.window));
        // Exactly one command per run: the key or close box has to arrive as the matching button's
        // click, and not twice. The assertion also guards the front() below it.
        ASSERT_EQ(log.commands.size(), 1u);
        EXPECT_EQ(log.commands.front(), c.command);
        EXPECT_EQ(user->expectationsLeft(), 0u);
    }
}

// A program's main window (WS_EX_APPWINDOW) is never ended by a stray key: Escape, and Enter
// typed in an edit, press neither OK nor Cancel; Enter on a focused button still presses it, and
// its close box still closes it.
const DialogResource appDialog{502, [] {
                                   // Reads an object defined earlier in the same source file,
                                   // which is therefore already constructed; moving this resource
                                   // above testDialog would break that.
                                   DialogTemplate made = testDialog.dialog;
                                   made.caption = u"Main Window";
                                   made.exStyle |= WS_EX_APPWINDOW;
                                   return made;
                               }()};

// A key that is expected to do nothing cannot end the dialog, so those cases finish with a click
// on "42". In the case of Enter in the edit, the result 42 and a command list holding just that
// click show that Enter produced no command of its own.
TEST_F(Dialogs, KeysNeverEndAProgramsMainWindow)
{
    struct Case {
        const char* name;
        std::vector<ScriptedUser::Step> steps;
        INT_PTR result;
        std::vector<std::pair<WORD, WORD>> commands;
    } cases[] = {
        {"Escape, then a click on 42",
         {ScriptedUser::pressEscape(), ScriptedUser::click(endFortyTwoId)},
         42,
         {{endFortyTwoId, BN_CLICKED}}},
        {"the close box", {ScriptedUser::closeBox()}, IDCANCEL, {{IDCANCEL, BN_CLICKED}}},
        {"Enter in the edit, then a click on 42",
         {ScriptedUser::typeInto(editId, u"COM8"), ScriptedUser::pressEnter(), ScriptedUser::click(endFortyTwoId)},
         42,
         {{endFortyTwoId, BN_CLICKED}}},
        {"Enter on the focused Cancel",
         {ScriptedUser::look([](HWND dialog) { SetFocus(GetDlgItem(dialog, IDCANCEL)); }), ScriptedUser::pressEnter()},
         IDCANCEL,
         {{IDCANCEL, BN_CLICKED}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        log = Log{};
        auto user = uitest::strictUser();
        user->expectDialog(c.steps, u"Main Window");
        EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(502), nullptr, testProcedure, 0), c.result);
        EXPECT_EQ(log.commands, c.commands);
        EXPECT_EQ(user->expectationsLeft(), 0u);
    }
}

// The first step only queues work, and the second checks it. The checks hold only if the modal
// loop dispatched the posted message, the timer and the task between the two steps.
TEST_F(Dialogs, ModalLoopRunsPostedMessagesTimersTasksAndNestedMessageBoxes)
{
    ZelkTest::ScopedManualClock clock;
    auto user = uitest::strictUser();
    DWORD uiThread = GetCurrentThreadId();
    bool taskRan = false;
    user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                            // Posting does not wait for the receiver, so joining here cannot
                            // deadlock although the dialog's own thread is the one waiting. After
                            // the join the message is certain to be in the queue.
                            std::thread([dialog] { PostMessageW(dialog, WM_APP, 0, 0); }).join();
                            SetTimer(dialog, 5, 100, nullptr);
                            // Moves the manual clock to exactly the timer's 100 ms period, so no
                            // real time has to pass. WM_TIMER still has to be dispatched by the
                            // loop.
                            clock.advance(100);
                            // The task refers to a local of this test, which stays alive because
                            // DialogBoxParamW returns only after the later steps have run.
                            platform::postTask(uiThread, [&] { taskRan = true; });
                        }),
                        ScriptedUser::look([&](HWND) {
                            EXPECT_TRUE(log.appMessage);
                            EXPECT_TRUE(log.timer);
                            EXPECT_TRUE(taskRan);
                        }),
                        ScriptedUser::click(askId), ScriptedUser::look([&](HWND) { EXPECT_EQ(log.askAnswer, IDYES); }),
                        ScriptedUser::click(IDOK)});
    // Queued before the dialog runs, since the click on "Ask" opens the box from inside the modal
    // call. The step after that click can see the answer because the handler has returned by then.
    user->expectMessageBox(IDYES, u"Sure?");
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), nullptr, testProcedure, 0), IDOK);
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

TEST_F(Dialogs, WithoutAUserTheDefaultButtonAnswersAndAnOpenDialogIsEnded)
{
    // The default push button's command ends it.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), nullptr, testProcedure, 0), IDOK);
    ASSERT_EQ(log.commands.size(), 1u);
    EXPECT_EQ(log.commands.front(), (std::pair<WORD, WORD>{IDOK, BN_CLICKED}));
    // A handler that leaves it open: ended with the same code.
    log = Log{};
    log.leaveOpen = true;
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), nullptr, testProcedure, 0), IDOK);
    // No default push button: IDCANCEL.
    DialogTemplate plain{.caption = u"Plain",
                         .style = WS_POPUP | WS_CAPTION,
                         .items = {{.id = 7, .className = u"Button", .text = u"Go", .style = BS_PUSHBUTTON}}};
    // Also clears leaveOpen, which the previous run had set.
    log = Log{};
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &plain, nullptr, testProcedure, 0), IDCANCEL);
}

// Ends with 100 plus the inner dialog's result. The inner one is answered by its default button,
// so IDOK, which is 1, makes 101; the offset shows that the outer result was computed after the
// inner dialog returned. The inner dialog's owner is this one.
INT_PTR nestingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == 8) {
        // The default command opens a modal of its own, which ends without a user too.
        INT_PTR inner = DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), dialog, testProcedure, 0);
        EndDialog(dialog, 100 + inner);
        return TRUE;
    }
    // The comparison gives 1 for WM_INITDIALOG and 0 for the rest, which leaves them to the
    // default handling.
    return message == WM_INITDIALOG;
}

TEST_F(Dialogs, WithoutAUserADefaultCommandMayOpenAModalOfItsOwn)
{
    DialogTemplate outer{.caption = u"Outer",
                         .style = WS_POPUP | WS_CAPTION,
                         .items = {{.id = 8, .className = u"Button", .text = u"Go", .style = BS_DEFPUSHBUTTON}}};
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &outer, nullptr, nestingProcedure, 0), 100 + IDOK);
}

TEST_F(Dialogs, UnexpectedDialogFailsItsTestAndIsCancelled)
{
    INT_PTR result = 0;
    // The user is created inside the lambda so that its whole life, destruction included, falls
    // within the statement whose failure is expected.
    auto run = [&] {
        auto user = uitest::strictUser();
        result = DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), nullptr, testProcedure, 0);
    };
    EXPECT_NONFATAL_FAILURE(run(), "unexpected dialog \"Test Dialog\"");
    // The failure must not leave the modal loop waiting: the call still returns, and with IDCANCEL
    // rather than the initial 0.
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Dialogs, AStepThatCannotBeDoneFailsAndCancels)
{
    INT_PTR result = 0;
    auto run = [&] {
        auto user = uitest::strictUser();
        // The control exists but is hidden, so the click cannot be carried out. The dialog itself
        // is expected here, which sets this failure apart from that of an unexpected dialog.
        user->expectDialog({ScriptedUser::click(hiddenId)});
        result = DialogBoxParamW(nullptr, MAKEINTRESOURCE(500), nullptr, testProcedure, 0);
    };
    EXPECT_NONFATAL_FAILURE(run(), "is hidden");
    EXPECT_EQ(result, IDCANCEL);
}

} // namespace DialogTest_test
