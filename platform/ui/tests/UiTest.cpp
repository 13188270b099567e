/*
 * Records the messages a test window receives, for later assertions. The window procedure finds
 * its RecordingWindow through the window's user data, appends to seen and still calls
 * DefWindowProcW. The query methods filter seen in arrival order without changing it.
 */
#include "UiTest.h"

namespace uitest {
namespace {

LRESULT recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message != WM_NOTIFY) {
        self->seen.push_back(Seen{message, wParam, lParam});
    }
    if (self && message == WM_NOTIFY) {
        // The NMHDR may be gone after the call, so its code is kept instead of the pointer.
        self->seen.push_back(Seen{message, wParam, static_cast<LPARAM>(reinterpret_cast<const NMHDR*>(lParam)->code)});
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

RecordingWindow::RecordingWindow(DWORD style, const char16_t* title)
{
    platform::ui::ensureModel();
    // Registering the same class name twice fails, so the static does it once per process.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = recordingProcedure;
        c.lpszClassName = u"UiTestRecorder";
        return RegisterClassW(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    // Created hidden because the user data is still null: creation messages go unrecorded, but
    // those from ShowWindow below are kept.
    window = CreateWindowExW(0, u"UiTestRecorder", title, style & ~WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                             nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (style & WS_VISIBLE) {
        ShowWindow(window, SW_SHOW);
    }
}

RecordingWindow::~RecordingWindow()
{
    if (IsWindow(window)) {
        // Cleared first, so destruction messages are not recorded into the dying object.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
}

std::vector<WORD> RecordingWindow::commands() const
{
    std::vector<WORD> out;
    for (const Seen& s : seen) {
        if (s.message == WM_COMMAND) {
            out.push_back(LOWORD(s.wParam));
        }
    }
    return out;
}

std::vector<std::pair<WORD, WORD>> RecordingWindow::commandCodes() const
{
    std::vector<std::pair<WORD, WORD>> out;
    for (const Seen& s : seen) {
        if (s.message == WM_COMMAND) {
            // A wParam of 0x00010065 gives (101, 1).
            out.emplace_back(LOWORD(s.wParam), HIWORD(s.wParam));
        }
    }
    return out;
}

std::vector<UINT> RecordingWindow::notifyCodes() const
{
    std::vector<UINT> out;
    for (const Seen& s : seen) {
        if (s.message == WM_NOTIFY) {
            out.push_back(static_cast<UINT>(s.lParam));
        }
    }
    return out;
}

} // namespace uitest
