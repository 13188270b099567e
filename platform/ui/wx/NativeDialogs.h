// The model's queue inside native modal loops, and the native message box. Used by the files of
// platform/ui/wx only.
#pragma once

#include "ui/User.h"

#include <functional>

namespace platform::ui::wx {

// Whether the UI thread is inside one of the model's waits, which dispatch the toolkit's events
// themselves (Desktop.cpp's poll hook).
bool insideModelWait();

// The UI thread's queue as a source of GTK's main context: while a native modal loop runs (a
// message box), messages posted or sent to the thread and its timers are handled there as the
// model's message box loop handles them, so server events and posted input go on. Inside the
// model's own waits the source stays quiet: the wait handles the queue.
void attachQueueSource();
void detachQueueSource();

// A native modal loop of the renderer's own (a popup menu) while it lives: the queue source
// handles the model's queue inside it. A quit that comes meanwhile runs `endOnQuit`, which ends
// the native loop; the quit is left for the model's loop outside.
class NativeModal {
public:
    explicit NativeModal(std::function<void()> endOnQuit = {});
    ~NativeModal();
    NativeModal(const NativeModal&) = delete;
    NativeModal& operator=(const NativeModal&) = delete;

private:
    std::function<void()> endOnQuit;
};

// The model ended a message box (its answer came, or a quit): its native box, when it is still
// shown, goes too.
void messageBoxEnded(const ModalInfo& modal);

} // namespace platform::ui::wx
