// "Edit": single and multi-line text, with a selection, a text limit, read-only and number
// styles. The text is the window's text; lines of a multi-line edit end with CR LF.
//
// "RichEdit20W" is the same control with the rich edit's own messages and fixed metrics: its
// line height is the height of its font (WM_SETFONT; 16 pixels with the system font), its
// formatting rectangle is its client area, a character is 8 pixels wide, and by default it
// wraps its lines at the rectangle's right edge, breaking a line at the last character that
// fits.
#include "ui/ControlKit.h"

#include "ui/GdiObjects.h"
#include "ui/Input.h"
#include "ui/MessageBox.h"
#include "win32/sync/Lock.h"

namespace platform::ui {
namespace {

// In UTF-16 units, for a plain edit until EM_LIMITTEXT; a rich edit replaces it with
// richDefaultLimit at WM_NCCREATE.
constexpr size_t defaultLimit = 30000;
constexpr size_t richDefaultLimit = 32767;
// What a rich edit takes when a limit of 0 is asked for; a plain edit takes largestLimit then.
constexpr size_t richZeroLimit = 65536;
constexpr size_t largestLimit = 0x7FFFFFFE;
constexpr int charWidth = 8;
constexpr int defaultLineHeight = 16;

// What the control keeps for a window beside its text. Every reader and writer in these procedures
// holds uiLock, and the offsets count UTF-16 units, so a CR LF counts as two.
struct EditState {
    size_t start = 0; // the selection, start <= end; the caret is at end
    size_t end = 0;
    // Bounds what replaceSelection inserts; WM_SETTEXT does not check it, so the text can be
    // longer than the limit.
    size_t limit = defaultLimit;
    bool modified = false;
    // Index, among the lines of layoutOf, of the line at y = 0. EM_LINESCROLL moves it, WM_SETTEXT
    // resets it and replaceSelection leaves it as it is.
    int firstVisible = 0;
    // Rich edits only.
    bool rich = false;
    bool wrap = false; // lines break at the formatting rectangle's right edge
    HFONT font = nullptr;
    // Must stay above zero, since EM_LINESCROLL divides by it; WM_SETFONT falls back to the
    // default for a font whose height is 0.
    int lineHeight = defaultLineHeight;
};

WindowData<EditState>& edits()
{
    // Allocated once and not deleted, so no destructor at program exit takes the table away from
    // windows that still get messages.
    static auto* data = new WindowData<EditState>;
    return *data;
}

// The shared pointer keeps the state alive for a caller still using it when WM_NCDESTROY erases
// the window's entry.
std::shared_ptr<EditState> stateOf(HWND window)
{
    return edits().make(window);
}

// A shown line: its text runs from start to end, without the CR LF that may follow it.
struct Line {
    // Offsets into the whole text, end exclusive: in "ab\r\ncd" the lines are 0..2 and 4..6.
    size_t start;
    size_t end;
};

// The shown lines of the text: one per CR LF, and for a wrapping rich edit one per piece of
// `columns` characters.
std::vector<Line> layout(const std::u16string& text, bool multiline, size_t columns)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (;;) {
        size_t end = multiline ? text.find(u"\r\n", start) : std::u16string::npos;
        size_t stop = end == std::u16string::npos ? text.size() : end;
        // Strictly greater, so a line that fits exactly gets no empty piece after it. With 4
        // columns, 10 characters give 0..4, 4..8 and 8..10, while 8 characters give just 0..4 and
        // 4..8.
        while (columns > 0 && stop - start > columns) {
            lines.push_back({start, start + columns});
            start += columns;
        }
        lines.push_back({start, stop});
        if (end == std::u16string::npos) {
            return lines;
        }
        // Steps over the CR LF, which belongs to no line's range.
        start = end + 2;
    }
}

// Takes uiLock itself for the wrap flag, so callers compute the layout before or after their own
// locked section, not inside it.
std::vector<Line> layoutOf(HWND window, const std::u16string& text)
{
    const bool multiline = (styleOf(window) & ES_MULTILINE) != 0;
    size_t columns = 0;
    if (multiline) {
        auto state = stateOf(window);
        bool wrap;
        {
            platform::LockGuard guard(uiLock());
            wrap = state->wrap;
        }
        if (wrap) {
            RECT area{};
            GetClientRect(window, &area);
            // A client area 100 pixels wide holds 100 / 8 = 12 columns. One narrower than a
            // character still gets 1, because 0 would tell layout not to wrap at all.
            columns = static_cast<size_t>(std::max(1, static_cast<int>(area.right - area.left) / charWidth));
        }
    }
    return layout(text, multiline, columns);
}

// Finds the last line that starts at or before index; lines must not be empty. An index on a wrap
// boundary belongs to the later piece, and one inside a CR LF to the line before it.
size_t lineOf(const std::vector<Line>& lines, size_t index)
{
    size_t line = 0;
    while (line + 1 < lines.size() && lines[line + 1].start <= index) {
        ++line;
    }
    return line;
}

// Sets the text without the notifications of typing (WM_SETTEXT's own path).
void storeText(HWND window, const std::u16string& text)
{
    // Goes straight to the default procedure: sent through editProcedure, WM_SETTEXT would reset
    // the selection, the modified flag and the first visible line, and notify the parent a second
    // time.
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
        platform::LockGuard guard(uiLock());
        // The text was read before the lock was taken, so the stored offsets are cut to its size;
        // replace would throw for a start beyond the end.
        start = std::min(state->start, text.size());
        end = std::min(state->end, text.size());
        limit = state->limit;
    }
    // The selected characters make room for new ones: with limit 10, 9 characters and 2 of them
    // selected, 7 stay and 3 fit. The inner min gives room 0, not an unsigned wraparound, when the
    // text is already over the limit.
    size_t room = limit - std::min(limit, text.size() - (end - start));
    if (insert.size() > room) {
        insert.resize(room);
        notifyParent(window, EN_MAXTEXT);
        // With a selection the work goes on even if nothing of the insert fits, since the selected
        // text is still removed.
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
        platform::LockGuard guard(uiLock());
        // The caret ends up behind the inserted text with nothing selected. This is set before
        // EN_UPDATE and EN_CHANGE, so a parent that asks for the selection in its handler gets the
        // new one.
        state->start = state->end = start + insert.size();
        state->modified = true;
    }
    notifyParent(window, EN_UPDATE);
    notifyParent(window, EN_CHANGE);
    return true;
}

// Handles one WM_CHAR. The order of the tests matters: read-only refuses everything, backspace and
// Enter are dealt with before control characters are dropped, and the digit test comes after them
// so that a number edit can still be corrected.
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
            platform::LockGuard guard(uiLock());
            start = state->start;
            end = state->end;
            if (start == end && start > 0) {
                // Without a selection, backspace selects the character before the caret and lets
                // replaceSelection remove it: a caret at 5 becomes the selection 4..5 and ends at
                // 4.
                state->start = start - 1;
            }
        }
        // start and end hold the values from before the widening; both 0 means there is nothing to
        // delete, and the parent hears nothing.
        if (start != end || start > 0) {
            replaceSelection(window, u"", true);
        }
        return;
    }
    if (c == u'\r') {
        // A single-line edit drops Enter silently, without a beep.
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
    // Converts ASCII letters alone, whose cases are 32 apart: 'a' (97) becomes 'A' (65). Other
    // letters are inserted as typed.
    if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') {
        c = static_cast<char16_t>(c - 32);
    } else if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') {
        c = static_cast<char16_t>(c + 32);
    }
    replaceSelection(window, std::u16string(1, c), true);
}

// The client position of the character at index (the end of the text included); nothing
// beyond it.
std::optional<POINT> positionOf(HWND window, size_t index)
{
    std::u16string text = windowText(window);
    if (index > text.size()) {
        return std::nullopt;
    }
    std::vector<Line> lines = layoutOf(window, text);
    size_t line = lineOf(lines, index);
    auto state = stateOf(window);
    int first;
    int height;
    {
        platform::LockGuard guard(uiLock());
        first = state->firstVisible;
        height = state->lineHeight;
    }
    return POINT{static_cast<LONG>(index - lines[line].start) * charWidth, (static_cast<LONG>(line) - first) * height};
}

} // namespace

// Also serves as the base of richEditProcedure, which passes on what it does not answer itself.
// Cases that break go on to DefWindowProcW.
LRESULT editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CHAR: typed(window, static_cast<char16_t>(wParam)); return 0;
    case WM_KEYDOWN:
        if (wParam == static_cast<WPARAM>(VK_DELETE) && !(styleOf(window) & ES_READONLY)) {
            auto state = stateOf(window);
            size_t size = windowText(window).size();
            {
                platform::LockGuard guard(uiLock());
                if (state->start == state->end && state->end < size) {
                    // Delete widens an empty selection forward: a caret at 3 becomes 3..4, and
                    // after the removal it is at 3 again.
                    ++state->end;
                }
            }
            replaceSelection(window, u"", true);
        }
        return DefWindowProcW(window, message, wParam, lParam); // F1: help
    case WM_LBUTTONDOWN: {
        // Done before the lock is taken, as a focus change sends WM_SETFOCUS, whose case notifies
        // the parent.
        SetFocus(window);
        auto state = stateOf(window);
        size_t size = windowText(window).size();
        platform::LockGuard guard(uiLock());
        // The click position is not used: the caret goes to the end of the text.
        state->start = state->end = size;
        return 0;
    }
    case WM_SETFOCUS: notifyParent(window, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: notifyParent(window, EN_KILLFOCUS); return 0;
    case WM_SETTEXT: {
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        auto state = stateOf(window);
        {
            platform::LockGuard guard(uiLock());
            state->start = state->end = 0;
            state->modified = false;
            state->firstVisible = 0; // a new text is shown from its top
        }
        notifyParent(window, EN_UPDATE);
        notifyParent(window, EN_CHANGE);
        return result;
    }
    case EM_REPLACESEL:
        // A null string deletes the selection. Read-only does not stop this message, as it comes
        // from the program and not from the keyboard.
        replaceSelection(window, lParam ? std::u16string(reinterpret_cast<const char16_t*>(lParam)) : u"", false);
        return 0;
    case EM_SETSEL: {
        auto state = stateOf(window);
        size_t size = windowText(window).size();
        // A negative position stands for the end of the text, so 0 and -1 select everything.
        auto clamp = [&](WPARAM v) { return static_cast<intptr_t>(v) < 0 ? size : std::min<size_t>(v, size); };
        platform::LockGuard guard(uiLock());
        if (static_cast<intptr_t>(wParam) == -1) {
            state->start = state->end; // no selection, the caret stays
            return 0;
        }
        size_t a = clamp(wParam);
        size_t b = clamp(static_cast<WPARAM>(lParam));
        // Sorting keeps start <= end, on which replaceSelection's end - start relies: 7 and 3 are
        // stored as 3..7.
        state->start = std::min(a, b);
        state->end = std::max(a, b);
        return 0;
    }
    case EM_GETSEL: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        if (wParam) {
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(state->start);
        }
        if (lParam) {
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(state->end);
        }
        // The packed answer has 16 bits for each position, so larger ones stop at 65535; 70000
        // would otherwise wrap to 4464. The pointers above receive the full values.
        return MAKELONG(static_cast<WORD>(std::min<size_t>(state->start, 0xFFFF)),
                        static_cast<WORD>(std::min<size_t>(state->end, 0xFFFF)));
    }
    case EM_LIMITTEXT: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        // Lowering the limit does not shorten a text that is already there; it takes effect at the
        // next insertion.
        state->limit = wParam == 0 ? largestLimit : std::min<size_t>(wParam, largestLimit);
        return 0;
    }
    case EM_GETLIMITTEXT: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        return static_cast<LRESULT>(state->limit);
    }
    case EM_SETREADONLY:
        // The window style is the one place where read-only is kept; typed and the Delete key read
        // it from there.
        SetWindowLongW(window, GWL_STYLE,
                       static_cast<LONG>(wParam ? styleOf(window) | ES_READONLY : styleOf(window) & ~ES_READONLY));
        return TRUE;
    case EM_GETMODIFY: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        return state->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        state->modified = wParam != 0;
        return 0;
    }
    case EM_GETLINECOUNT: return static_cast<LRESULT>(layoutOf(window, windowText(window)).size());
    case EM_LINEINDEX: {
        std::vector<Line> lines = layoutOf(window, windowText(window));
        size_t line;
        if (static_cast<intptr_t>(wParam) < 0) {
            auto state = stateOf(window);
            platform::LockGuard guard(uiLock());
            line = lineOf(lines, state->end);
        } else {
            line = wParam;
        }
        return line < lines.size() ? static_cast<LRESULT>(lines[line].start) : -1;
    }
    case EM_LINEFROMCHAR: {
        std::u16string text = windowText(window);
        size_t index = wParam;
        if (static_cast<intptr_t>(wParam) < 0) {
            auto state = stateOf(window);
            platform::LockGuard guard(uiLock());
            index = state->end;
        }
        return static_cast<LRESULT>(lineOf(layoutOf(window, text), std::min(index, text.size())));
    }
    case EM_LINELENGTH: {
        std::u16string text = windowText(window);
        std::vector<Line> lines = layoutOf(window, text);
        size_t index = static_cast<intptr_t>(wParam) < 0 ? 0 : std::min<size_t>(wParam, text.size());
        // wParam is a character index, not a line number; the length leaves out the CR LF and, in
        // a wrapping edit, is that of the shown piece.
        const Line& line = lines[lineOf(lines, index)];
        return static_cast<LRESULT>(line.end - line.start);
    }
    case EM_GETLINE: {
        std::u16string text = windowText(window);
        std::vector<Line> lines = layoutOf(window, text);
        auto* buffer = reinterpret_cast<char16_t*>(lParam);
        if (!buffer || wParam >= lines.size()) {
            return 0;
        }
        // The caller puts the buffer's size in its first WORD, which must be read before the copy
        // overwrites it. No terminating null is written, so the caller has to use the returned
        // count.
        size_t room = *reinterpret_cast<const WORD*>(buffer);
        size_t n = std::min(room, lines[wParam].end - lines[wParam].start);
        std::copy_n(text.begin() + static_cast<ptrdiff_t>(lines[wParam].start), n, buffer);
        return static_cast<LRESULT>(n);
    }
    case EM_GETFIRSTVISIBLELINE: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        return state->firstVisible;
    }
    case EM_LINESCROLL: {
        // An edit scrolls until its last line is at the top, a rich edit until its last line
        // is at the bottom of the formatting rectangle.
        int lines = static_cast<int>(layoutOf(window, windowText(window)).size());
        RECT area{};
        GetClientRect(window, &area);
        auto state = stateOf(window);
        bool moved = false;
        {
            platform::LockGuard guard(uiLock());
            int last = lines - 1;
            if (state->rich) {
                // 10 lines of 16 pixels in an area 64 high show 4 at a time, so the first visible
                // line goes up to 6. The inner max counts at least one shown line in a very low
                // area, the outer one gives 0 when all lines fit.
                last = std::max(0, lines - std::max(1, static_cast<int>(area.bottom - area.top) / state->lineHeight));
            }
            const int was = state->firstVisible;
            state->firstVisible = std::clamp(state->firstVisible + static_cast<int>(lParam), 0, last);
            moved = state->firstVisible != was;
        }
        if (moved) {
            notify([&](Renderer& r) { r.controlChanged(window); }); // a drawn edit shows the lines scrolled to
        }
        return TRUE;
    }
    case EM_SCROLLCARET: return TRUE;
    case EM_GETRECT:
        if (lParam) {
            GetClientRect(window, reinterpret_cast<RECT*>(lParam));
        }
        return 0;
    case EM_POSFROMCHAR: {
        std::optional<POINT> at = positionOf(window, wParam);
        // Each coordinate is cut to 16 bits, so a negative y has to be read back as a signed word,
        // as GET_Y_LPARAM does. An index beyond the text answers -1.
        return at ? MAKELONG(static_cast<WORD>(at->x), static_cast<WORD>(at->y)) : -1;
    }
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        // Both styles must be set for the edit to claim all keys, Enter among them; ES_WANTRETURN
        // on a single-line edit adds nothing.
        if ((styleOf(window) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) {
            code |= DLGC_WANTALLKEYS;
        }
        return code;
    }
    case WM_NCDESTROY: edits().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Answers the rich edit's own messages and those whose rules differ, then hands the rest to
// editProcedure by a direct call on the same EditState.
LRESULT richEditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE: {
        auto state = stateOf(window);
        DWORD style = styleOf(window);
        platform::LockGuard guard(uiLock());
        state->rich = true;
        state->limit = richDefaultLimit;
        // A multi-line edit that can scroll sideways keeps its long lines whole. The case breaks
        // rather than returns, so that the default procedure still decides whether creation goes
        // on.
        state->wrap = (style & ES_MULTILINE) && !(style & (ES_AUTOHSCROLL | WS_HSCROLL));
        break;
    }
    case WM_SETFONT: {
        int height = defaultLineHeight;
        if (Ref<FontObject> font = gdiObject<FontObject>(reinterpret_cast<HFONT>(wParam)); font && font->height) {
            // A font height may be negative in GDI, where it then measures the characters without
            // internal leading; its size is what counts here, so -13 gives 13.
            height = std::abs(font->height);
        }
        auto state = stateOf(window);
        {
            platform::LockGuard guard(uiLock());
            state->font = reinterpret_cast<HFONT>(wParam);
            state->lineHeight = height;
        }
        if (LOWORD(lParam)) {
            notify([&](Renderer& r) { r.controlChanged(window); });
        }
        return 0;
    }
    case WM_GETFONT: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        return reinterpret_cast<LRESULT>(state->font);
    }
    case EM_LIMITTEXT:
    case EM_EXLIMITTEXT: {
        // The two messages carry the limit in different parameters. A negative lParam turns into a
        // huge unsigned value and is capped at largestLimit.
        size_t asked = message == EM_EXLIMITTEXT ? static_cast<size_t>(lParam) : wParam;
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        state->limit = asked == 0 ? richZeroLimit : std::min(asked, largestLimit);
        return 0;
    }
    case EM_SETTARGETDEVICE: {
        auto state = stateOf(window);
        platform::LockGuard guard(uiLock());
        // Line width 0 wraps at the window's edge and any other value turns wrapping off; a
        // single-line edit does not wrap either way.
        state->wrap = lParam == 0 && (styleOf(window) & ES_MULTILINE);
        return TRUE;
    }
    case EM_EXSETSEL: {
        const auto* range = reinterpret_cast<const CHARRANGE*>(lParam);
        if (range) {
            // Going through EM_SETSEL applies its rules for negative, reversed and too large
            // positions to the range as well.
            editProcedure(window, EM_SETSEL, static_cast<WPARAM>(range->cpMin), range->cpMax);
        }
        // Answers the end of the resulting selection, up to 65535. The mask removes the sign bits
        // that the shift brings in when the end is 0x8000 or more.
        return static_cast<LRESULT>(editProcedure(window, EM_GETSEL, 0, 0) >> 16 & 0xFFFF);
    }
    case EM_EXGETSEL: {
        auto* range = reinterpret_cast<CHARRANGE*>(lParam);
        if (range) {
            DWORD start = 0;
            DWORD end = 0;
            // Uses the pointers rather than the packed answer, which could not give positions
            // above 65535.
            editProcedure(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            *range = CHARRANGE{static_cast<LONG>(start), static_cast<LONG>(end)};
        }
        return 0;
    }
    case EM_POSFROMCHAR:
        // The rich edit's form: wParam receives the point of the character lParam. A wParam
        // beyond the text and above the lowest 64K (where no object lives) cannot be an index
        // of the edit's form.
        if (wParam >= 0x10000 && wParam > windowText(window).size()) {
            std::optional<POINT> at = positionOf(window, static_cast<size_t>(lParam));
            // For an index beyond the text the caller's point is left unwritten, and the answer is
            // 0 all the same.
            if (at) {
                *reinterpret_cast<POINTL*>(wParam) = POINTL{at->x, at->y};
            }
            return 0;
        }
        break;
    default: break;
    }
    return editProcedure(window, message, wParam, lParam);
}

} // namespace platform::ui
