// "SysIPAddress32": four fields, each blank or a number 0..255. Typing fills the current field
// (three digits, or a dot, move on to the next; Backspace in an empty field goes back) and tells
// the parent EN_CHANGE.
#include "ui/ControlKit.h"
#include "ui/Input.h"
#include "win32/sync/Lock.h"

#include <array>

namespace platform::ui {
namespace {

// Keeps the typed digits of an address control per window and converts them to and from one packed
// DWORD. Key presses come in through WM_CHAR and edit the current field, while the IPM_ messages
// read or replace the four fields together. Both paths share one IpState, whose contents are used
// under uiLock(), and report changed digits to the renderer once the lock is released. Typing also
// tells the parent; setting or clearing the address by message does not.
struct IpState {
    std::array<std::u16string, 4> fields; // the digits typed, empty when blank
    size_t current = 0;
};

WindowData<IpState>& controls()
{
    static auto* data = new WindowData<IpState>;
    return *data;
}

// A blank field gives 0, just like a typed "0", so callers that must tell them apart test for
// emptiness. Fields hold nothing but digits, three at most, so there is no check or overflow here.
int valueOf(const std::u16string& field)
{
    int value = 0;
    for (char16_t c : field) {
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::u16string digits(int value)
{
    std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

void typedIntoField(HWND window, char16_t c)
{
    auto state = controls().make(window);
    bool changed = false;
    {
        platform::LockGuard guard(uiLock());
        std::u16string& field = state->fields[state->current];
        if (c >= u'0' && c <= u'9' && field.size() < 3) {
            field += c;
            // With "29" in the field, a 9 makes 299, which is stored as "255"; being three digits
            // long, it also moves typing on to the next field.
            if (valueOf(field) > 255) {
                field = u"255"; // out of range: the largest value
            }
            changed = true;
            if (field.size() == 3 && state->current < 3) {
                ++state->current;
            }
        } else if ((c == u'.' || c == u' ') && !field.empty() && state->current < 3) {
            ++state->current;
        } else if (c == u'\b') {
            // Stepping back and deleting happen in the same key press: with "10" in field 0 and
            // field 1 blank, one Backspace in field 1 leaves "1" in field 0, now current.
            if (field.empty() && state->current > 0) {
                --state->current;
            }
            std::u16string& now = state->fields[state->current];
            if (!now.empty()) {
                now.pop_back();
                changed = true;
            }
        }
    }
    if (changed) {
        notify([&](Renderer& r) { r.controlChanged(window); });
        notifyParent(window, EN_CHANGE);
    }
}

} // namespace

LRESULT ipAddressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case IPM_SETADDRESS: {
        auto state = controls().make(window);
        {
            platform::LockGuard guard(uiLock());
            auto address = static_cast<DWORD>(lParam);
            state->fields = {digits(FIRST_IPADDRESS(address)), digits(SECOND_IPADDRESS(address)),
                             digits(THIRD_IPADDRESS(address)), digits(FOURTH_IPADDRESS(address))};
        }
        notify([&](Renderer& r) { r.controlChanged(window); });
        return TRUE;
    }
    case IPM_GETADDRESS: {
        auto state = controls().make(window);
        platform::LockGuard guard(uiLock());
        DWORD address = 0;
        LRESULT filled = 0;
        for (const std::u16string& field : state->fields) {
            address = (address << 8) | static_cast<DWORD>(valueOf(field));
            filled += field.empty() ? 0 : 1;
        }
        if (auto* out = reinterpret_cast<DWORD*>(lParam)) {
            *out = address;
        }
        return filled;
    }
    case IPM_ISBLANK: {
        auto state = controls().make(window);
        platform::LockGuard guard(uiLock());
        return std::all_of(state->fields.begin(), state->fields.end(), [](auto& f) { return f.empty(); });
    }
    case IPM_CLEARADDRESS: {
        auto state = controls().make(window);
        {
            platform::LockGuard guard(uiLock());
            state->fields = {};
            state->current = 0;
        }
        notify([&](Renderer& r) { r.controlChanged(window); });
        return 0;
    }
    case IPM_SETFOCUS: {
        auto state = controls().make(window);
        {
            platform::LockGuard guard(uiLock());
            // Indexes above 3 select the last field, since current must stay a valid index into
            // fields.
            state->current = std::min(static_cast<size_t>(wParam), size_t{3});
        }
        SetFocus(window);
        return 0;
    }
    case WM_CHAR: typedIntoField(window, static_cast<char16_t>(wParam)); return 0;
    case WM_LBUTTONDOWN: SetFocus(window); return 0;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_NCDESTROY: controls().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
