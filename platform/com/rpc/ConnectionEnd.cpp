#include "com/rpc/ConnectionEnd.h"

#include "com/rpc/Connection.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Message.h"

#include <atomic>
#include <map>

namespace Com::Rpc {

namespace {

struct EndWindow {
    HWND window;
    UINT message;
};

// The window of each followed connection, by number: a close is noticed on a thread message of
// its own, and the client may have let go of the connection by then.
struct EndWindows {
    platform::Lock lock{"EndWindows::lock"};
    std::map<uint32_t, EndWindow> byConnection ZELK_GUARDED_BY(lock);
};

EndWindows& endWindows()
{
    static EndWindows windows;
    return windows;
}

std::atomic<uint32_t> lastConnectionNumber{0};

// The calls' layer's notice of a closed connection (a thread WM_TIMER dispatched here).
void connectionEnded(HWND, UINT, UINT_PTR connection, DWORD)
{
    postEnd(static_cast<uint32_t>(connection), 1);
}

} // namespace

uint32_t newConnectionNumber()
{
    uint32_t number = ++lastConnectionNumber;
    while (number == 0) {
        number = ++lastConnectionNumber;
    }
    return number;
}

void tellEndTo(uint32_t connection, HWND window, UINT message)
{
    if (!window) {
        forgetEnd(connection);
        return;
    }
    EndWindows& windows = endWindows();
    platform::LockGuard guard(windows.lock);
    windows.byConnection[connection] = EndWindow{window, message};
}

void forgetEnd(uint32_t connection)
{
    EndWindows& windows = endWindows();
    platform::LockGuard guard(windows.lock);
    windows.byConnection.erase(connection);
}

bool postEnd(uint32_t connection, WPARAM wParam)
{
    EndWindow target{};
    {
        EndWindows& windows = endWindows();
        platform::LockGuard guard(windows.lock);
        const auto found = windows.byConnection.find(connection);
        if (found == windows.byConnection.end()) {
            return false;
        }
        target = found->second;
    }
    PostMessageW(target.window, target.message, wParam, static_cast<LPARAM>(connection));
    return true;
}

HRESULT followEnd(IUnknown* proxy, uint32_t connection)
{
    return notifyWhenClosed(proxy, GetCurrentThreadId(), WM_TIMER, connection,
                            reinterpret_cast<LPARAM>(&connectionEnded));
}

} // namespace Com::Rpc
