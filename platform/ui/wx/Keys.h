// The real keyboard for the model: Shift, Ctrl and Alt as the display holds them, for
// GetKeyState and GetAsyncKeyState on any thread. Used by the files of platform/ui/wx only.
#pragma once

namespace platform::ui::wx {

// Follows the display's modifier state (GTK's keymap) and answers the model's key state from
// it; on the UI thread, once the toolkit runs.
void attachKeyboard();
void detachKeyboard();

} // namespace platform::ui::wx
