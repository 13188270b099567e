/*
 * Stands in for a person by registering itself as the user interface's renderer and answering what
 * opens. A message box reaches it in two steps: messageBoxShown prints the text and keeps the
 * type, then modalBegan works out the default button from that type. The flag is process-wide, so
 * other code can ask inPlace without holding the object.
 */
#include "HeadlessUser.h"

#include "ui/MessageBox.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/Utf8.h"

#include <atomic>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> headlessInPlace{false};

} // namespace

bool HeadlessUser::takePlace()
{
    // The renderer is set only if no user is present; the flag follows only when that succeeded.
    if (!platform::ui::userPresent() && platform::ui::setRenderer(this)) {
        headlessInPlace.store(true);
    }
    return headlessInPlace.load();
}

void HeadlessUser::leavePlace()
{
    platform::ui::setRenderer(nullptr);
    headlessInPlace.store(false);
}

bool HeadlessUser::inPlace()
{
    return headlessInPlace.load();
}

int HeadlessUser::defaultAnswer(UINT type)
{
    std::vector<int> buttons;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {IDOK, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE: buttons = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MB_YESNOCANCEL: buttons = {IDYES, IDNO, IDCANCEL}; break;
    case MB_YESNO: buttons = {IDYES, IDNO}; break;
    case MB_RETRYCANCEL: buttons = {IDRETRY, IDCANCEL}; break;
    case MB_CANCELTRYCONTINUE: buttons = {IDCANCEL, IDTRYAGAIN, IDCONTINUE}; break;
    default: buttons = {IDOK}; break;
    }
    // MB_DEFBUTTON2 is 0x100, so the shift gives index 1: with MB_YESNO the answer is IDNO. An
    // index beyond the buttons falls back to the first.
    const size_t index = (type & MB_DEFMASK) >> 8;
    return buttons[index < buttons.size() ? index : 0];
}

void HeadlessUser::messageBoxShown(const platform::ui::MessageBoxRecord& record)
{
    // Kept for modalBegan, which takes only the kind of modal from its argument.
    m_boxType = record.type;
    // One line: a text that ends with a line break (a system error's message) shows no blank one.
    const std::string line = platform::withoutLineBreak(platform::toUtf8(record.caption + u": " + record.text)) + "\n";
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
}

void HeadlessUser::modalBegan(const platform::ui::ModalInfo& modal)
{
    switch (modal.kind) {
    case platform::ui::ModalKind::messageBox: platform::ui::answerMessageBox(defaultAnswer(m_boxType)); break;
    case platform::ui::ModalKind::menu: platform::ui::chooseMenuItem(0); break;
    case platform::ui::ModalKind::dialog: break; // it runs until the program closes it
    }
}
