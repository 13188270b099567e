/*
 * Turns a test's script into input on live windows and reports whatever could not be done. The
 * static factories build steps that run later, against whichever dialog takes the expectation; the
 * methods that take a window act at once and pass their result to check(). Both rest on one
 * convention: an input function answers an empty string on success and the reason otherwise. act()
 * joins the script to the model: it moves an expectation from the queue to the modal that meets
 * it, then answers the modal or runs its next step. The queue, that map and the held keys share
 * one lock, which is let go before a step or the failure sink runs.
 */
#include "ui/ScriptedUser.h"

#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/Model.h"
#include "ui/Shell.h"

#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"

namespace platform::ui {
namespace {

std::string kindName(ModalKind kind)
{
    switch (kind) {
    case ModalKind::dialog: return "a dialog";
    case ModalKind::messageBox: return "a message box";
    case ModalKind::menu: return "a popup menu";
    }
    // Reached only by a value outside the enumeration; with no default label, a compiler can still
    // warn when a new kind lacks a case.
    return "a modal";
}

// Runs an action on a control of the dialog.
ScriptedUser::Step onControl(std::string what, int id, std::function<std::string(HWND)> action)
{
    // The control is looked up when the step runs, not when the script is written, as the dialog
    // need not exist before then. Id and action are captured by value because the step outlives
    // this call.
    return ScriptedUser::Step{what, [id, action](HWND dialog) {
                                  HWND control = GetDlgItem(dialog, id);
                                  if (!control) {
                                      return "the dialog has no control " + std::to_string(id);
                                  }
                                  return action(control);
                              }};
}

} // namespace

ScriptedUser::Step ScriptedUser::click(int id)
{
    // The ui:: prefix is needed: inside the class a plain click would find the member functions
    // and hide the namespace's function.
    return onControl("click " + std::to_string(id), id, [](HWND control) { return ui::click(control); });
}

// Takes the text as an owned string, unlike typeText(), which uses its view at once: the step may
// run long after the caller's buffer is gone.
ScriptedUser::Step ScriptedUser::typeInto(int id, std::u16string text)
{
    return onControl("type into " + std::to_string(id), id,
                     [text](HWND control) { return ui::typeText(control, text); });
}

ScriptedUser::Step ScriptedUser::clickListItem(int id, int item)
{
    return onControl("click item " + std::to_string(item) + " of " + std::to_string(id), id,
                     [item](HWND control) { return ui::clickListItem(control, item); });
}

ScriptedUser::Step ScriptedUser::chooseComboItem(int id, int item)
{
    return onControl("choose item " + std::to_string(item) + " of " + std::to_string(id), id,
                     [item](HWND control) { return ui::chooseComboItem(control, item); });
}

ScriptedUser::Step ScriptedUser::dropFiles(int id, std::vector<std::string> nativePaths)
{
    return onControl("drop files on " + std::to_string(id), id,
                     [nativePaths](HWND control) { return ui::dropFiles(control, nativePaths); });
}

ScriptedUser::Step ScriptedUser::pressEnter()
{
    return Step{"press Enter", [](HWND dialog) { return pressKey(dialog, VK_RETURN); }};
}

ScriptedUser::Step ScriptedUser::pressEscape()
{
    return Step{"press Escape", [](HWND dialog) { return pressKey(dialog, VK_ESCAPE); }};
}

ScriptedUser::Step ScriptedUser::pressF1(int id)
{
    return onControl("press F1 on " + std::to_string(id), id, [](HWND control) { return pressHelpKey(control); });
}

ScriptedUser::Step ScriptedUser::closeBox()
{
    return Step{"close box", [](HWND dialog) { return ui::closeBox(dialog); }};
}

ScriptedUser::Step ScriptedUser::chooseMenu(UINT id)
{
    return Step{"choose menu item " + std::to_string(id), [id](HWND dialog) { return chooseMenuBarItem(dialog, id); }};
}

ScriptedUser::Step ScriptedUser::chooseSystemMenu(UINT id)
{
    return Step{"choose system menu item " + std::to_string(id),
                [id](HWND dialog) { return chooseSystemMenuItem(dialog, id); }};
}

// The step itself cannot fail, since it answers an empty string whatever the check finds; the
// check has to report through the test's own means. It still uses up one step.
ScriptedUser::Step ScriptedUser::look(std::function<void(HWND)> check)
{
    return Step{"look", [check](HWND dialog) {
                    check(dialog);
                    return std::string();
                }};
}

ScriptedUser::ScriptedUser(FailureSink onFailure) : onFailure(std::move(onFailure))
{
    ensureModel();
    // A throw here leaves the user already installed in place, because the destructor, which would
    // clear it, does not run for an object whose constructor threw.
    if (scriptedUser()) {
        throw std::logic_error("a scripted user is already installed");
    }
    setScriptedUser(this);
}

ScriptedUser::~ScriptedUser()
{
    // Uninstalled first, so that the model no longer finds this object while the rest is torn
    // down.
    setScriptedUser(nullptr);
    for (int key : held) {
        ui::holdKey(key, false);
    }
    std::deque<Expectation> left;
    {
        platform::LockGuard guard(lock);
        // Swapped out so that the failures are reported without the lock; a sink that calls back,
        // for instance into expectationsLeft(), would otherwise meet a lock its own thread holds.
        left.swap(expectations);
    }
    for (const Expectation& e : left) {
        fail(kindName(e.kind) + " was expected but never came" +
             (e.text.empty() ? std::string() : " (\"" + toAnsi(e.text) + "\")"));
    }
}

void ScriptedUser::expectMessageBox(int answer, std::u16string text)
{
    platform::LockGuard guard(lock);
    expectations.push_back(Expectation{ModalKind::messageBox, answer, std::move(text), {}});
}

void ScriptedUser::expectDialog(std::vector<Step> steps, std::u16string caption)
{
    platform::LockGuard guard(lock);
    expectations.push_back(Expectation{ModalKind::dialog, 0, std::move(caption), std::move(steps)});
}

void ScriptedUser::expectMenu(UINT choice)
{
    platform::LockGuard guard(lock);
    // The choice shares the int field with message box answers and is cast back to UINT in act().
    // A choice of 0 dismisses the menu.
    expectations.push_back(Expectation{ModalKind::menu, static_cast<int>(choice), {}, {}});
}

// Counts only expectations that no modal has taken yet: a dialog in the middle of its steps is no
// longer among them.
size_t ScriptedUser::expectationsLeft() const
{
    platform::LockGuard guard(lock);
    return expectations.size();
}

void ScriptedUser::fail(const std::string& why)
{
    if (onFailure) {
        onFailure(why);
    }
}

// The action completes the sentence "the user cannot ...", so pass a bare verb phrase such as
// "press Enter". An empty reason means success and reports nothing.
void ScriptedUser::check(const std::string& why, const char* action)
{
    if (!why.empty()) {
        fail(std::string("the user cannot ") + action + ": " + why);
    }
}

// Called again and again for a dialog, one step per call, while a message box or menu is finished
// by its first call. Every path answers true, failures included, since each of them ends the
// modal.
bool ScriptedUser::act(const std::shared_ptr<Modal>& modal)
{
    Expectation expected;
    bool fresh = false;
    {
        platform::LockGuard guard(lock);
        // Drops modals that have ended, which also releases the map's shared ownership of them.
        // The UI lock is taken inside the user's lock here, so code that holds the UI lock must
        // not wait for this one.
        std::erase_if(current, [](const auto& entry) {
            platform::LockGuard modalGuard(uiLock());
            return entry.first->done;
        });
        auto it = current.find(modal);
        if (it == current.end()) {
            // With the queue empty the modal is not entered in the map; it is reported and
            // cancelled below.
            if (expectations.empty()) {
                expected.kind = modal->kind;
                fresh = true;
            } else {
                // The expectation is used up even if it turns out not to match. With a message box
                // and then a dialog expected, a dialog that comes first is cancelled and takes the
                // message box's entry, so a message box after it meets the dialog's entry and
                // fails too.
                expected = std::move(expectations.front());
                expectations.pop_front();
                // The map gets a copy and the local one serves the rest of the call, so the steps
                // stay valid without the lock, even if a step changes the map.
                it = current.emplace(modal, expected).first;
            }
        } else {
            expected = it->second;
        }
    }
    // Described before anything acts on the modal, so the failure texts below can still name it
    // after a step has changed or closed it.
    std::string what = describeModal(modal->info());
    if (fresh) {
        fail("unexpected " + what);
        finishModal(modal, cancelAnswer(*modal));
        return true;
    }
    // A part is enough: "Save" matches a box that says "Save changes?". Menu expectations carry no
    // text and so match on kind alone.
    bool textMatches = expected.text.empty() ||
                       (modal->kind == ModalKind::messageBox ? modal->text : modal->caption).find(expected.text) !=
                           std::u16string::npos;
    if (expected.kind != modal->kind || !textMatches) {
        fail("expected " + kindName(expected.kind) +
             (expected.text.empty() ? std::string() : " with \"" + toAnsi(expected.text) + "\"") + ", got " + what);
        finishModal(modal, cancelAnswer(*modal));
        return true;
    }
    switch (modal->kind) {
    case ModalKind::messageBox:
        // An answer is accepted only if the box has a button for it, so a script cannot give a
        // reply that a person could not.
        if (std::find(modal->buttons.begin(), modal->buttons.end(), expected.answer) == modal->buttons.end()) {
            fail(what + " has no button for the answer " + std::to_string(expected.answer));
            finishModal(modal, cancelAnswer(*modal));
        } else {
            finishModal(modal, expected.answer);
        }
        return true;
    case ModalKind::menu:
        // Zero skips the item check, as dismissing a menu needs no item.
        if (expected.answer != 0 && !menuHasCommand(modal->menu, static_cast<UINT>(expected.answer))) {
            fail(what + " has no enabled item " + std::to_string(expected.answer));
            finishModal(modal, 0);
        } else {
            finishModal(modal, expected.answer);
        }
        return true;
    case ModalKind::dialog: break;
    }
    size_t step;
    {
        platform::LockGuard guard(uiLock());
        // Advanced before the step runs, so that a call for the same modal made during the step
        // gets the next step and does not repeat this one.
        step = modal->step++;
    }
    // With two steps, the first two calls see 0 and 1 and run them; a third sees 2 and fails. The
    // script therefore has to close the dialog by its last step, and an empty script fails on the
    // first call.
    if (step >= expected.steps.size()) {
        fail(what + " is still open after its " + std::to_string(expected.steps.size()) + " steps");
        finishModal(modal, IDCANCEL);
        return true;
    }
    const Step& next = expected.steps[step];
    if (std::string why = next.run(modal->window); !why.empty()) {
        // Steps are counted from 1 in the message, from 0 in the code.
        fail(what + ": step " + std::to_string(step + 1) + " (" + next.what + ") cannot be done: " + why);
        finishModal(modal, IDCANCEL);
    }
    return true;
}

void ScriptedUser::click(HWND window)
{
    check(ui::click(window), "click");
}

void ScriptedUser::doubleClick(HWND window)
{
    check(ui::doubleClick(window), "double-click");
}

void ScriptedUser::rightClick(HWND window)
{
    check(ui::rightClick(window), "right-click");
}

void ScriptedUser::clickListItem(HWND list, int item)
{
    check(ui::clickListItem(list, item), "click the list item");
}

void ScriptedUser::typeText(HWND window, std::u16string_view text)
{
    check(ui::typeText(window, text), "type");
}

void ScriptedUser::pressF1(HWND window)
{
    check(pressHelpKey(window), "press F1");
}

void ScriptedUser::pressEnter(HWND window)
{
    check(pressKey(window, VK_RETURN), "press Enter");
}

void ScriptedUser::pressEscape(HWND window)
{
    check(pressKey(window, VK_ESCAPE), "press Escape");
}

void ScriptedUser::closeBox(HWND window)
{
    check(ui::closeBox(window), "use the close box");
}

void ScriptedUser::dropFiles(HWND window, const std::vector<std::string>& nativePaths)
{
    check(ui::dropFiles(window, nativePaths), "drop files");
}

void ScriptedUser::chooseMenu(HWND window, UINT id)
{
    check(chooseMenuBarItem(window, id), "choose from the menu bar");
}

void ScriptedUser::chooseSystemMenu(HWND window, UINT id)
{
    check(chooseSystemMenuItem(window, id), "choose from the system menu");
}

void ScriptedUser::trayAction(HWND window, UINT id, UINT mouseMessage)
{
    check(ui::trayAction(window, id, mouseMessage), "act on the tray icon");
}

void ScriptedUser::holdKey(int key)
{
    ui::holdKey(key, true);
    platform::LockGuard guard(lock);
    // Remembered so that the destructor can let go of keys the test left down.
    held.push_back(key);
}

void ScriptedUser::releaseKey(int key)
{
    ui::holdKey(key, false);
    platform::LockGuard guard(lock);
    // Removes every entry for the key, so one release undoes any number of holds.
    std::erase(held, key);
}

std::u16string ScriptedUser::text(HWND window) const
{
    return windowText(window);
}

bool ScriptedUser::checked(HWND button) const
{
    // A three-state button in its indeterminate state counts as not checked.
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::u16string ScriptedUser::cell(HWND list, int item, int subItem) const
{
    return listCell(list, item, subItem);
}

} // namespace platform::ui
