// The end of a client's connection to a server, told to a window. The client numbers each
// connection it makes (newConnectionNumber), names the window and message that learn of its end
// (tellEndTo) and has its close followed (followEnd); when it lets go of the connection it
// forgets the number (forgetEnd), and a close noticed later tells nobody. A close is told as
// the window's message with wParam 1 and lParam the connection's number. Any thread may call
// these; the close itself reaches the window through the thread that called followEnd.
#pragma once

#include "com/Unknown.h"
#include "win32/Types.h"
#include "win32/windows/Window.h"

#include <cstdint>

namespace Com::Rpc {

// A number no connection of this process had before; never 0.
uint32_t newConnectionNumber();
// The end of connection `connection` is told to `window` as `message` (a null window forgets it).
void tellEndTo(uint32_t connection, HWND window, UINT message);
void forgetEnd(uint32_t connection);
// Posts the message of connection `connection` to its window now, with `wParam` and the number
// as lParam. False, nothing posted, when the number has no window.
bool postEnd(uint32_t connection, WPARAM wParam);
// Posts the end of connection `connection` (postEnd with wParam 1) once the connection behind
// `proxy` closes: the calls' layer posts a thread WM_TIMER to the calling thread, whose message
// loop must dispatch it. notifyWhenClosed's result (E_INVALIDARG for an object of this process,
// which has no connection to close).
HRESULT followEnd(IUnknown* proxy, uint32_t connection);

} // namespace Com::Rpc
