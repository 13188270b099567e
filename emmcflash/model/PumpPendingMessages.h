// The message pump of every long wait: handles the queued messages of the calling thread so
// that painting, timers, keyboard input and notifications go on, while mouse clicks reach only
// the given window (the cancel button): a click addressed to any other window is taken from
// the queue and dropped. With a null window every click is dropped.
//
// A WM_QUIT met here is put back (PostQuitMessage) and ends the pumping, so that the
// application's own loop still sees it.
#pragma once

#include "win32/Window.h"

void PumpPendingMessages(HWND window);
