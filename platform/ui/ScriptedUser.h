// The scripted user of tests: it acts through the input path of ui/User.h and holds the
// expectations for the modals to come.
//
// It acts on a UI thread when that thread is idle (about to wait for its queue with nothing
// left to do, in any loop; a wait that is also for the thread's own file requests, such as the
// copy engine's, is none), so handlers run exactly as they would for a person. The modals of
// the process meet the expectations in order: a message box's answer, a popup menu's choice,
// a dialog's steps (one step each time the dialog's thread goes idle). A modal without a
// matching expectation, a step that cannot be carried out, or a dialog still open after its
// steps is a failure, reported with the modal's kind and texts; the modal then ends with its
// cancel answer (IDCANCEL, IDNO or 0), so nothing waits for an answer that will not come. An
// action that cannot be carried out (a disabled or hidden control, one behind a modal) is a
// failure too. Expectations left over when the user goes are failures.
//
// One scripted user at a time; it replaces "no user" while it lives.
#pragma once

#include "ui/Dialog.h"
#include "ui/User.h"
#include "win32/sync/Lock.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::ui {

struct Modal;

class ScriptedUser {
public:
    using FailureSink = std::function<void(const std::string&)>;

    // One step of a dialog's script, given the dialog.
    struct Step {
        std::string what;
        std::function<std::string(HWND dialog)> run; // answers why it could not be done, or ""
    };
    static Step click(int id);
    static Step typeInto(int id, std::u16string text);
    static Step clickListItem(int id, int item);
    static Step chooseComboItem(int id, int item);
    // Files (Linux paths) dropped on a control.
    static Step dropFiles(int id, std::vector<std::string> nativePaths);
    static Step pressEnter();
    static Step pressEscape();
    // Moves the focus to the control and presses F1 there.
    static Step pressF1(int id);
    static Step closeBox();
    // A command of the dialog's menu bar, or of its system menu.
    static Step chooseMenu(UINT id);
    static Step chooseSystemMenu(UINT id);
    // Looks at the dialog (assertions of the test).
    static Step look(std::function<void(HWND dialog)> check);

    explicit ScriptedUser(FailureSink onFailure);
    ~ScriptedUser();
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    // Expectations, in the order the modals will come. A non-empty text must be part of the
    // message box's text or the dialog's caption.
    void expectMessageBox(int answer, std::u16string text = {});
    void expectDialog(std::vector<Step> steps, std::u16string caption = {});
    void expectMenu(UINT choice);
    size_t expectationsLeft() const;

    // Acting now.
    void click(HWND window);
    void doubleClick(HWND window);
    void rightClick(HWND window);
    void clickListItem(HWND list, int item);
    void typeText(HWND window, std::u16string_view text);
    void pressEnter(HWND window);
    void pressEscape(HWND window);
    void pressF1(HWND window);
    void closeBox(HWND window);
    void dropFiles(HWND window, const std::vector<std::string>& nativePaths);
    void chooseMenu(HWND window, UINT id);
    void chooseSystemMenu(HWND window, UINT id);
    void trayAction(HWND window, UINT id, UINT mouseMessage);
    void holdKey(int key);
    void releaseKey(int key);

    // Reading.
    std::u16string text(HWND window) const;
    bool checked(HWND button) const;
    std::u16string cell(HWND list, int item, int subItem) const;

    // The model's call when a thread with a modal goes idle: answers whether it acted.
    bool act(const std::shared_ptr<Modal>& modal);

private:
    struct Expectation {
        ModalKind kind;
        int answer = 0;
        std::u16string text;
        std::vector<Step> steps;
    };
    void fail(const std::string& why);
    void check(const std::string& why, const char* action);

    FailureSink onFailure;
    mutable platform::Lock lock{"the scripted user's lock"};
    std::deque<Expectation> expectations ZELK_GUARDED_BY(lock);
    std::map<std::shared_ptr<Modal>, Expectation> current ZELK_GUARDED_BY(lock); // the modals taken on
    std::vector<int> held ZELK_GUARDED_BY(lock);
};

} // namespace platform::ui
