// Native modal dialogs over the model's modal loops: the message box is a wxMessageDialog,
// shown from the model's own loop and answered through the model's input path; the model's
// queue goes on being handled inside GTK's loop meanwhile (a GSource over the queue's watch
// descriptor).
#include "NativeDialogs.h"

#include "Renderer.h"
#include "Text.h"

#include "ui/Accelerator.h"
#include "ui/Input.h"
#include "ui/MessageBox.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include <wx/msgdlg.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui::wx {
namespace {

int nativeModals = 0;     // native modal loops of ours running on the UI thread
bool quitPending = false; // a quit came inside them: it waits for the model's loop outside

// A native message box being shown, innermost last.
struct OpenBox {
    wxMessageDialog* box;
    HWND owner;
    std::u16string caption;
    std::u16string text;
    bool ended = false; // by the model, which answers it itself
};
std::vector<OpenBox*> openBoxes;
// The ends of the renderer's other native loops (popup menus) for a quit, innermost last.
std::vector<const std::function<void()>*> quitEnds;

void endOpenBox(OpenBox& open)
{
    if (!open.ended) {
        open.ended = true;
        // wxGTK runs the box with gtk_dialog_run: it ends with a response, never EndModal.
        if (auto* dialog = static_cast<GtkWidget*>(open.box->GetHandle()); dialog && GTK_IS_DIALOG(dialog)) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        }
    }
}

struct QueueSource {
    GSource source;
    QueueWatch* watch;
    gpointer tag;
};

QueueSource* queueSource = nullptr;
QueueWatch* queueWatch = nullptr;

bool pumping()
{
    return nativeModals > 0 && !quitPending && !insideModelWait();
}

gboolean prepareQueue(GSource* source, gint* timeout)
{
    auto* self = reinterpret_cast<QueueSource*>(source);
    *timeout = -1;
    if (!pumping()) {
        self->watch->drain(); // the model's wait looks at the queue itself
        return FALSE;
    }
    const int timer = self->watch->millisecondsToNextTimer();
    *timeout = timer;
    return self->watch->pending() || timer == 0;
}

gboolean checkQueue(GSource* source)
{
    auto* self = reinterpret_cast<QueueSource*>(source);
    if (!pumping()) {
        return FALSE;
    }
    return self->watch->pending() || self->watch->millisecondsToNextTimer() == 0 ||
           (g_source_query_unix_fd(source, self->tag) & G_IO_IN);
}

// Handles what the queue holds, as the model's message box loop does; a quit ends the native
// loop and is left for the loop outside.
gboolean dispatchQueue(GSource* source, GSourceFunc, gpointer)
{
    auto* self = reinterpret_cast<QueueSource*>(source);
    self->watch->drain();
    MSG message{};
    while (pumping() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            quitPending = true;
            for (OpenBox* open : openBoxes) {
                endOpenBox(*open);
            }
            for (auto it = quitEnds.rbegin(); it != quitEnds.rend(); ++it) {
                (**it)();
            }
            break;
        }
        if (CallMsgFilterW(&message, MSGF_MESSAGEBOX)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs queueFuncs{prepareQueue, checkQueue, dispatchQueue, nullptr, nullptr, nullptr};

// The answers of a message box's buttons: the native dialog's buttons stand for them.
struct BoxButtons {
    long style;
    int yes, no, ok, cancel; // the model's answer of each native button (0: not shown)
    const char *yesLabel = nullptr, *noLabel = nullptr, *okLabel = nullptr, *cancelLabel = nullptr;
};

BoxButtons buttonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {wxOK | wxCANCEL, 0, 0, IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {wxYES_NO | wxCANCEL, IDABORT, IDRETRY, 0, IDIGNORE, "&Abort", "&Retry", nullptr, "&Ignore"};
    case MB_YESNOCANCEL: return {wxYES_NO | wxCANCEL, IDYES, IDNO, 0, IDCANCEL};
    case MB_YESNO: return {wxYES_NO, IDYES, IDNO, 0, 0};
    case MB_RETRYCANCEL: return {wxOK | wxCANCEL, 0, 0, IDRETRY, IDCANCEL, nullptr, nullptr, "&Retry", "Cancel"};
    case MB_CANCELTRYCONTINUE:
        return {wxYES_NO | wxCANCEL, IDTRYAGAIN, IDCONTINUE, 0, IDCANCEL, "&Try Again", "&Continue", nullptr, "Cancel"};
    default: return {wxOK, 0, 0, IDOK, 0};
    }
}

long messageIconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return wxICON_ERROR;
    case MB_ICONQUESTION: return wxICON_QUESTION;
    case MB_ICONEXCLAMATION: return wxICON_WARNING;
    case MB_ICONASTERISK: return wxICON_INFORMATION;
    default: return wxICON_NONE;
    }
}

// The model's answer of a native one (0: the box has no such answer, as Escape on a box
// without Cancel: it stays open).
int answerOf(const BoxButtons& buttons, int native)
{
    switch (native) {
    case wxID_YES: return buttons.yes;
    case wxID_NO: return buttons.no;
    case wxID_OK: return buttons.ok;
    case wxID_CANCEL: return buttons.cancel ? buttons.cancel : (buttons.ok && !buttons.yes ? buttons.ok : 0);
    default: return 0;
    }
}

} // namespace

void attachQueueSource()
{
    queueWatch = new QueueWatch;
    GSource* source = g_source_new(&queueFuncs, sizeof(QueueSource));
    queueSource = reinterpret_cast<QueueSource*>(source);
    queueSource->watch = queueWatch;
    queueSource->tag =
        queueWatch->descriptor() >= 0 ? g_source_add_unix_fd(source, queueWatch->descriptor(), G_IO_IN) : nullptr;
    g_source_set_can_recurse(source, TRUE); // a wait for the toolkit inside a handled message
    g_source_attach(source, g_main_context_default());
}

NativeModal::NativeModal(std::function<void()> endOnQuit) : endOnQuit(std::move(endOnQuit))
{
    ++nativeModals;
    if (this->endOnQuit) {
        quitEnds.push_back(&this->endOnQuit);
    }
}

NativeModal::~NativeModal()
{
    std::erase(quitEnds, &endOnQuit);
    nativeModals = std::max(nativeModals - 1, 0);
    quitPending = quitPending && nativeModals > 0;
}

void detachQueueSource()
{
    if (queueSource) {
        g_source_destroy(&queueSource->source);
        g_source_unref(&queueSource->source);
        queueSource = nullptr;
    }
    delete queueWatch;
    queueWatch = nullptr;
    nativeModals = 0;
    quitPending = false;
}

void Renderer::showMessageBox(const MessageBoxRecord& record)
{
    // Shown from the model's loop, once the box's modal loop runs: its native loop runs inside
    // the model's, and its answer ends the model's.
    std::weak_ptr<bool> live = alive;
    postTask(uiThread, [this, live, record] {
        if (auto still = live.lock(); !still || !*still) {
            return;
        }
        const BoxButtons buttons = buttonsOf(record.type);
        long style = buttons.style | messageIconOf(record.type) | wxCENTRE;
        if ((record.type & MB_DEFMASK) >= MB_DEFBUTTON2) {
            style |= (buttons.style & wxYES_NO) ? wxNO_DEFAULT : wxCANCEL_DEFAULT;
        }
        wxWindow* owner = record.owner ? nativeOf(GetAncestor(record.owner, GA_ROOT)) : nullptr;
        wxMessageDialog box(owner, wxString::FromUTF8(toUtf8(record.text)), wxString::FromUTF8(toUtf8(record.caption)),
                            style);
        if (buttons.yesLabel) {
            box.SetYesNoCancelLabels(buttons.yesLabel, buttons.noLabel, buttons.cancelLabel);
        } else if (buttons.okLabel) {
            box.SetOKCancelLabels(buttons.okLabel, buttons.cancelLabel);
        }
        OpenBox open{&box, record.owner, record.caption, record.text};
        openBoxes.push_back(&open);
        ++nativeModals;
        int answer = 0;
        while (!open.ended && answer == 0) {
            answer = answerOf(buttons, box.ShowModal());
        }
        nativeModals = std::max(nativeModals - 1, 0);
        quitPending = quitPending && nativeModals > 0;
        std::erase(openBoxes, &open);
        if (!open.ended) {
            if (std::string why = answerMessageBox(answer); !why.empty()) {
                OutputDebugStringA(("desktop renderer: a message box answer the model refused: " + why + "\n").c_str());
            }
        }
    });
}

void messageBoxEnded(const ModalInfo& modal)
{
    // Ended by the model (a quit, a program that answered it): the native box goes too.
    for (auto it = openBoxes.rbegin(); it != openBoxes.rend(); ++it) {
        OpenBox* open = *it;
        if (!open->ended && open->owner == modal.window && open->caption == modal.caption && open->text == modal.text) {
            endOpenBox(*open);
            return;
        }
    }
}

} // namespace platform::ui::wx
