// "msctls_progress32": a position within a range, moved by steps that start over past the end.
#include "ui/ControlKit.h"
#include "win32/sync/Lock.h"

namespace platform::ui {
namespace {

// low may be greater than high, because the range messages store what they are given; code that
// needs an order takes the min and max.
struct ProgressState {
    int low = 0;
    int high = 100;
    int position = 0;
    int step = 10;
};

WindowData<ProgressState>& bars()
{
    static auto* data = new WindowData<ProgressState>;
    return *data;
}

// Runs the change under the lock, then tells the renderer; answers the change's result.
template<class Change>
LRESULT change(HWND window, Change&& what)
{
    // make takes uiLock() itself, so it comes before the guard. The shared pointer keeps the state
    // alive even if the window's entry is erased meanwhile.
    auto state = bars().make(window);
    LRESULT result;
    {
        platform::LockGuard guard(uiLock());
        result = what(*state);
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return result;
}

int clamped(const ProgressState& s, int position)
{
    // std::clamp is undefined when its lower bound exceeds the upper one, hence the min and max
    // for a reversed range.
    return std::clamp(position, std::min(s.low, s.high), std::max(s.low, s.high));
}

} // namespace

LRESULT progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
        return change(window, [&](ProgressState& s) {
            // The old range is packed into two 16-bit halves for both messages, so larger limits
            // come back truncated.
            LRESULT previous = MAKELONG(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
            if (message == PBM_SETRANGE) {
                s.low = LOWORD(static_cast<uintptr_t>(lParam));
                s.high = HIWORD(static_cast<uintptr_t>(lParam));
            } else {
                s.low = static_cast<int>(wParam);
                s.high = static_cast<int>(lParam);
            }
            // A position outside the new range is pulled in: 80 becomes 50 when the range shrinks
            // to 0..50.
            s.position = clamped(s, s.position);
            return previous;
        });
    case PBM_GETRANGE: {
        auto state = bars().make(window);
        platform::LockGuard guard(uiLock());
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
            *range = PBRANGE{state->low, state->high};
        }
        return wParam ? state->low : state->high;
    }
    case PBM_SETPOS:
        return change(window, [&](ProgressState& s) {
            return static_cast<LRESULT>(std::exchange(s.position, clamped(s, static_cast<int>(wParam))));
        });
    case PBM_DELTAPOS:
        return change(window, [&](ProgressState& s) {
            // The cast to int lets a negative delta move the bar back. The previous position is
            // the result.
            return static_cast<LRESULT>(std::exchange(s.position, clamped(s, s.position + static_cast<int>(wParam))));
        });
    case PBM_SETSTEP:
        return change(window, [&](ProgressState& s) {
            return static_cast<LRESULT>(std::exchange(s.step, static_cast<int>(wParam)));
        });
    case PBM_STEPIT:
        return change(window, [&](ProgressState& s) {
            int next = s.position + s.step;
            // With range 0..100 and step 10, position 95 goes to 105 and wraps to 5, while 90
            // stops at exactly 100. A negative step does not wrap but is held at the lower end,
            // and an overshoot longer than the range is clamped to the upper end.
            if (next > std::max(s.low, s.high)) {
                next = std::min(s.low, s.high) + (next - std::max(s.low, s.high)); // starts over
            }
            return static_cast<LRESULT>(std::exchange(s.position, clamped(s, next)));
        });
    case PBM_GETPOS: {
        auto state = bars().make(window);
        platform::LockGuard guard(uiLock());
        return state->position;
    }
    // Breaks rather than returns, so that the default procedure still sees the message.
    case WM_NCDESTROY: bars().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
