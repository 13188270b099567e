// "Edit": single and multi-line text, with a selection, a text limit, read-only and number
// styles. The text is the window's text; lines of a multi-line edit end with CR LF.
#include "ui/ControlKit.h"

#include "ui/Input.h"
#include "ui/MessageBox.h"

namespace platform::ui {
namespace {

constexpr size_t defaultLimit = 30000;
constexpr size_t largestLimit = 0x7FFFFFFE;
constexpr int charWidth = 8;
constexpr int lineHeight = 16;

struct EditState {
    size_t start = 0; // the selection, start <= end; the caret is at end
    size_t end = 0;
    size_t limit = defaultLimit;
    bool modified = false;
    int firstVisible = 0;
};

WindowData<EditState>& edits()
{
    static auto* data = new WindowData<EditState>;
    return *data;
}

std::shared_ptr<EditState> stateOf(HWND window)
{
    return edits().make(window);
}

// The offsets at which lines begin.
std::vector<size_t> lineStarts(const std::u16string& text, bool multiline)
{
    std::vector<size_t> starts{0};
    if (multiline) {
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == u'\r' && text[i + 1] == u'\n') {
                starts.push_back(i + 2);
            }
        }
    }
    return starts;
}

size_t lineOf(const std::vector<size_t>& starts, size_t index)
{
    size_t line = 0;
    while (line + 1 < starts.size() && starts[line + 1] <= index) {
        ++line;
    }
    return line;
}

size_t lineLength(const std::u16string& text, const std::vector<size_t>& starts, size_t line)
{
    size_t end = line + 1 < starts.size() ? starts[line + 1] - 2 : text.size();
    return end - starts[line];
}

// Sets the text without the notifications of typing (WM_SETTEXT's own path).
void storeText(HWND window, const std::u16string& text)
{
    DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Replaces the selection with text, cut to the limit. Answers whether anything changed.
bool replaceSelection(HWND window, std::u16string insert, bool typed)
{
    auto state = stateOf(window);
    std::u16string text = windowText(window);
    size_t start;
    size_t end;
    size_t limit;
    {
        std::lock_guard guard(uiLock());
        start = std::min(state->start, text.size());
        end = std::min(state->end, text.size());
        limit = state->limit;
    }
    size_t room = limit - std::min(limit, text.size() - (end - start));
    if (insert.size() > room) {
        insert.resize(room);
        notifyParent(window, EN_MAXTEXT);
        if (insert.empty() && start == end) {
            if (typed) {
                MessageBeep(0);
            }
            return false;
        }
    }
    text.replace(start, end - start, insert);
    storeText(window, text);
    {
        std::lock_guard guard(uiLock());
        state->start = state->end = start + insert.size();
        state->modified = true;
    }
    notifyParent(window, EN_UPDATE);
    notifyParent(window, EN_CHANGE);
    return true;
}

void typed(HWND window, char16_t c)
{
    DWORD style = styleOf(window);
    if (style & ES_READONLY) {
        MessageBeep(0);
        return;
    }
    auto state = stateOf(window);
    if (c == u'\b') {
        size_t start;
        size_t end;
        {
            std::lock_guard guard(uiLock());
            start = state->start;
            end = state->end;
            if (start == end && start > 0) {
                state->start = start - 1;
            }
        }
        if (start != end || start > 0) {
            replaceSelection(window, u"", true);
        }
        return;
    }
    if (c == u'\r') {
        if (style & ES_MULTILINE) {
            replaceSelection(window, u"\r\n", true);
        }
        return;
    }
    if (c < 0x20 && c != u'\t') {
        return;
    }
    if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
        MessageBeep(0);
        return;
    }
    if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') {
        c = static_cast<char16_t>(c - 32);
    } else if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') {
        c = static_cast<char16_t>(c + 32);
    }
    replaceSelection(window, std::u16string(1, c), true);
}

} // namespace

LRESULT editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const bool multiline = (styleOf(window) & ES_MULTILINE) != 0;
    switch (message) {
    case WM_CHAR:
        typed(window, static_cast<char16_t>(wParam));
        return 0;
    case WM_KEYDOWN:
        if (wParam == static_cast<WPARAM>(VK_DELETE) && !(styleOf(window) & ES_READONLY)) {
            auto state = stateOf(window);
            size_t size = windowText(window).size();
            {
                std::lock_guard guard(uiLock());
                if (state->start == state->end && state->end < size) {
                    ++state->end;
                }
            }
            replaceSelection(window, u"", true);
        }
        return DefWindowProcW(window, message, wParam, lParam); // F1: help
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        auto state = stateOf(window);
        size_t size = windowText(window).size();
        std::lock_guard guard(uiLock());
        state->start = state->end = size;
        return 0;
    }
    case WM_SETFOCUS:
        notifyParent(window, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        notifyParent(window, EN_KILLFOCUS);
        return 0;
    case WM_SETTEXT: {
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        auto state = stateOf(window);
        {
            std::lock_guard guard(uiLock());
            state->start = state->end = 0;
            state->modified = false;
        }
        notifyParent(window, EN_UPDATE);
        notifyParent(window, EN_CHANGE);
        return result;
    }
    case EM_REPLACESEL:
        replaceSelection(window, lParam ? std::u16string(reinterpret_cast<const char16_t*>(lParam)) : u"", false);
        return 0;
    case EM_SETSEL: {
        auto state = stateOf(window);
        size_t size = windowText(window).size();
        auto clamp = [&](WPARAM v) { return static_cast<intptr_t>(v) < 0 ? size : std::min<size_t>(v, size); };
        std::lock_guard guard(uiLock());
        if (static_cast<intptr_t>(wParam) == -1) {
            state->start = state->end; // no selection, the caret stays
            return 0;
        }
        size_t a = clamp(wParam);
        size_t b = clamp(static_cast<WPARAM>(lParam));
        state->start = std::min(a, b);
        state->end = std::max(a, b);
        return 0;
    }
    case EM_GETSEL: {
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        if (wParam) {
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(state->start);
        }
        if (lParam) {
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(state->end);
        }
        return MAKELONG(static_cast<WORD>(std::min<size_t>(state->start, 0xFFFF)),
                        static_cast<WORD>(std::min<size_t>(state->end, 0xFFFF)));
    }
    case EM_LIMITTEXT: {
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        state->limit = wParam == 0 ? largestLimit : std::min<size_t>(wParam, largestLimit);
        return 0;
    }
    case EM_GETLIMITTEXT: {
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        return static_cast<LRESULT>(state->limit);
    }
    case EM_SETREADONLY:
        SetWindowLongW(window, GWL_STYLE,
                       static_cast<LONG>(wParam ? styleOf(window) | ES_READONLY : styleOf(window) & ~ES_READONLY));
        return TRUE;
    case EM_GETMODIFY: {
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        return state->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        state->modified = wParam != 0;
        return 0;
    }
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(lineStarts(windowText(window), multiline).size());
    case EM_LINEINDEX: {
        std::u16string text = windowText(window);
        std::vector<size_t> starts = lineStarts(text, multiline);
        size_t line;
        if (static_cast<intptr_t>(wParam) < 0) {
            auto state = stateOf(window);
            std::lock_guard guard(uiLock());
            line = lineOf(starts, state->end);
        } else {
            line = wParam;
        }
        return line < starts.size() ? static_cast<LRESULT>(starts[line]) : -1;
    }
    case EM_LINEFROMCHAR: {
        std::u16string text = windowText(window);
        size_t index = wParam;
        if (static_cast<intptr_t>(wParam) < 0) {
            auto state = stateOf(window);
            std::lock_guard guard(uiLock());
            index = state->end;
        }
        return static_cast<LRESULT>(lineOf(lineStarts(text, multiline), std::min(index, text.size())));
    }
    case EM_LINELENGTH: {
        std::u16string text = windowText(window);
        std::vector<size_t> starts = lineStarts(text, multiline);
        size_t index = static_cast<intptr_t>(wParam) < 0 ? 0 : std::min<size_t>(wParam, text.size());
        return static_cast<LRESULT>(lineLength(text, starts, lineOf(starts, index)));
    }
    case EM_GETLINE: {
        std::u16string text = windowText(window);
        std::vector<size_t> starts = lineStarts(text, multiline);
        auto* buffer = reinterpret_cast<char16_t*>(lParam);
        if (!buffer || wParam >= starts.size()) {
            return 0;
        }
        size_t room = *reinterpret_cast<const WORD*>(buffer);
        size_t n = std::min(room, lineLength(text, starts, wParam));
        std::copy_n(text.begin() + static_cast<ptrdiff_t>(starts[wParam]), n, buffer);
        return static_cast<LRESULT>(n);
    }
    case EM_GETFIRSTVISIBLELINE: {
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        return state->firstVisible;
    }
    case EM_LINESCROLL: {
        int lines = static_cast<int>(lineStarts(windowText(window), multiline).size());
        auto state = stateOf(window);
        std::lock_guard guard(uiLock());
        state->firstVisible = std::clamp(state->firstVisible + static_cast<int>(lParam), 0, lines - 1);
        return TRUE;
    }
    case EM_SCROLLCARET:
        return TRUE;
    case EM_GETRECT:
        if (lParam) {
            GetClientRect(window, reinterpret_cast<RECT*>(lParam));
        }
        return 0;
    case EM_POSFROMCHAR: {
        std::u16string text = windowText(window);
        if (wParam > text.size()) {
            return -1;
        }
        std::vector<size_t> starts = lineStarts(text, multiline);
        size_t line = lineOf(starts, wParam);
        auto state = stateOf(window);
        int first;
        {
            std::lock_guard guard(uiLock());
            first = state->firstVisible;
        }
        int x = static_cast<int>(wParam - starts[line]) * charWidth;
        int y = (static_cast<int>(line) - first) * lineHeight;
        return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y));
    }
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        if ((styleOf(window) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) {
            code |= DLGC_WANTALLKEYS;
        }
        return code;
    }
    case WM_NCDESTROY:
        edits().erase(window);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
