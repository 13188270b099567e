// The message pump of every long wait: handles the queued messages of the calling thread so
// that painting, timers, keyboard input and notifications go on, while mouse clicks reach only
// the given window (the cancel button): a click addressed to any other window is taken from
// the queue and dropped. With a null window every click is dropped.
//
// A message is handled by the thread's CWinThread::PumpMessage (so the windows' pre-translation
// runs, as in the application's own loop), or dispatched directly on a thread without one.
// After each message the application object gets its idle time (CWinApp::OnIdle with count 0),
// unless the message's cursor position lies on the given window.
//
// A WM_QUIT met here is put back (PostQuitMessage) and ends the pumping, so that the
// application's own loop still sees it.
#pragma once

#include "win32/windows/Window.h"

void PumpPendingMessages(HWND window);
