// What the tests of the window model share: a scripted user whose failures are test failures,
// a pump for the calling thread's queue, and recording procedures.
#pragma once

#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/Model.h"
#include "ui/ScriptedUser.h"

#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/text/SystemText.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// The scripted user for one test: what it cannot do fails the test.
inline std::unique_ptr<platform::ui::ScriptedUser> strictUser()
{
    return std::make_unique<platform::ui::ScriptedUser>([](const std::string& why) { ADD_FAILURE() << why; });
}

// Dispatches what the calling thread's queue holds, until nothing is left.
inline void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Dispatches the thread's messages (another process's calls to it among them) until the
// condition holds, waiting for the next message in between; false after the limit.
inline bool pumpUntil(const std::function<bool()>& holds, int limitMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        pump();
        if (holds()) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
}

// A message a window procedure got.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Seen&) const = default;
};

// A top-level window whose procedure records WM_COMMAND, WM_NOTIFY codes and the messages of
// interest.
struct RecordingWindow {
    std::vector<Seen> seen;
    HWND window = nullptr;

    explicit RecordingWindow(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, const char16_t* title = u"Recorder");
    ~RecordingWindow();
    std::vector<WORD> commands() const;                      // the ids of WM_COMMAND
    std::vector<std::pair<WORD, WORD>> commandCodes() const; // (id, code)
    std::vector<UINT> notifyCodes() const;
};

} // namespace uitest
