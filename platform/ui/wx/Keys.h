// The real keyboard for the model: Shift, Ctrl and Alt as the display holds them, for
// GetKeyState and GetAsyncKeyState on any thread. Used by the files of platform/ui/wx only.
#pragma once

namespace platform::ui::wx {

// Answers the model's key state for Shift, Ctrl and Alt from the display (asked on the UI
// thread; other threads get what the UI thread last read); on the UI thread, once the toolkit
// runs.
void attachKeyboard();
void detachKeyboard();

} // namespace platform::ui::wx
