// "msctls_statusbar32": parts given by their right edges (-1: to the window's edge), each with
// a text and a drawing type.
#include "ui/ControlKit.h"

#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"

#include <vector>

namespace platform::ui {
namespace {

struct Part {
    int right = -1;
    std::u16string text;
    // Holds only the bits of 0xFF00 from the set-text message, unshifted.
    UINT type = 0;
};

struct StatusState {
    // A new bar has one part reaching to the window's edge, so part 0 can take a text before any
    // SB_SETPARTS.
    std::vector<Part> parts{Part{}};
};

WindowData<StatusState>& bars()
{
    static auto* data = new WindowData<StatusState>;
    return *data;
}

LRESULT setParts(HWND window, WPARAM count, const int* rights)
{
    // A refused call leaves the existing parts as they were.
    if (count == 0 || count > SB_MAXPARTS || !rights) {
        return FALSE;
    }
    auto state = bars().make(window);
    {
        platform::LockGuard guard(uiLock());
        // Parts that remain keep their text and type, those past the new count are lost, and added
        // ones start empty.
        state->parts.resize(count);
        for (size_t i = 0; i < count; ++i) {
            state->parts[i].right = rights[i];
        }
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

template<class Char>
LRESULT setText(HWND window, WPARAM which, const Char* text)
{
    // wParam packs the part into its low byte and the drawing type into the next: 0x0102 is part 2
    // with type 0x0100.
    size_t index = which & 0xFF;
    auto state = bars().make(window);
    {
        platform::LockGuard guard(uiLock());
        if (index >= state->parts.size()) {
            return FALSE;
        }
        state->parts[index].text = textOf(text);
        state->parts[index].type = static_cast<UINT>(which & 0xFF00);
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

// MAKELONG(length, type) of the part; the text into buffer when given.
template<class Char>
LRESULT getText(HWND window, WPARAM index, Char* buffer)
{
    auto state = bars().make(window);
    Part part;
    {
        platform::LockGuard guard(uiLock());
        if (index >= state->parts.size()) {
            return 0;
        }
        // Copied under the lock, so the conversion and the write into the caller's buffer run
        // without it.
        part = state->parts[index];
    }
    std::basic_string<Char> text = textForm<Char>(part.text);
    if (buffer) {
        // The message carries no buffer size: the caller must provide room for the text and its
        // terminator, and can learn the length from SB_GETTEXTLENGTH first.
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
    }
    // "abc" with type 0x0100 answers 0x01000003.
    return MAKELONG(static_cast<WORD>(text.size()), static_cast<WORD>(part.type));
}

LRESULT partRect(HWND window, WPARAM index, RECT* rect)
{
    auto state = bars().make(window);
    RECT client{};
    GetClientRect(window, &client);
    platform::LockGuard guard(uiLock());
    if (!rect || index >= state->parts.size()) {
        return FALSE;
    }
    // A part begins where the one before it ends. With right edges 100, 200 and -1 in a client
    // area 300 wide, part 2 runs from 200 to 300.
    int left = index == 0 ? 0 : state->parts[index - 1].right;
    int right = state->parts[index].right;
    *rect = RECT{left, client.top, right < 0 ? client.right : right, client.bottom};
    return TRUE;
}

} // namespace

LRESULT statusBarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case SB_SETPARTS: return setParts(window, wParam, reinterpret_cast<const int*>(lParam));
    case SB_GETPARTS: {
        auto state = bars().make(window);
        platform::LockGuard guard(uiLock());
        auto* rights = reinterpret_cast<int*>(lParam);
        // Writes no more edges than the caller has room for, but the answer is the full number of
        // parts; a null array just asks for that number.
        for (size_t i = 0; rights && i < std::min(static_cast<size_t>(wParam), state->parts.size()); ++i) {
            rights[i] = state->parts[i].right;
        }
        return static_cast<LRESULT>(state->parts.size());
    }
    case SB_SETTEXTA: return setText(window, wParam, reinterpret_cast<LPCSTR>(lParam));
    case SB_SETTEXTW: return setText(window, wParam, reinterpret_cast<LPCWSTR>(lParam));
    case SB_GETTEXTA: return getText(window, wParam, reinterpret_cast<LPSTR>(lParam));
    case SB_GETTEXTW: return getText(window, wParam, reinterpret_cast<LPWSTR>(lParam));
    // The null buffer asks for the length and type alone; the character type is named because
    // nullptr cannot supply it.
    case SB_GETTEXTLENGTHA: return getText<char>(window, wParam, nullptr);
    case SB_GETTEXTLENGTHW: return getText<char16_t>(window, wParam, nullptr);
    case SB_GETRECT: return partRect(window, wParam, reinterpret_cast<RECT*>(lParam));
    case WM_NCDESTROY: bars().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
