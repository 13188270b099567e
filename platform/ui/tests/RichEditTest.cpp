// The rich edit ("RichEdit20W"): the edit's messages over its fixed metrics (line height from
// its font, formatting rectangle from its size, 8-pixel characters, lines wrapped at the
// rectangle's edge), its own messages, and read-only.
#include "UiTest.h"

#include "ui/Gdi.h"

namespace RichEditTest_test {

using namespace platform::ui;

class RichEdit : public ::testing::Test {
protected:
    uitest::RecordingWindow parent;
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();

    // 160 x 96 pixels: 20 columns, 6 lines of the system font.
    HWND make(DWORD style = ES_MULTILINE | ES_READONLY | WS_VSCROLL)
    {
        return CreateWindowExW(0, RICHEDIT_CLASSW, u"", style | WS_CHILD | WS_VISIBLE, 0, 0, 160, 96, parent.window,
                               reinterpret_cast<HMENU>(1013), nullptr, nullptr);
    }
    static void append(HWND edit, const char16_t* text)
    {
        SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    }
    static POINT posOf(HWND edit, size_t index)
    {
        LRESULT at = SendMessageW(edit, EM_POSFROMCHAR, index, 0);
        return POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    }
};

TEST_F(RichEdit, MetricsComeFromItsSizeAndFont)
{
    HWND edit = make();
    RECT format{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    EXPECT_EQ(format.bottom - format.top, 96);
    EXPECT_EQ(format.right - format.left, 160);

    append(edit, u"alpha\r\nbeta\r\ngamma");
    EXPECT_EQ(posOf(edit, 7).y - posOf(edit, 0).y, 16); // the system font's line
    EXPECT_EQ(posOf(edit, 9).x, 16);                    // two characters into "beta"

    // Both forms of EM_POSFROMCHAR: the rich edit's writes the point of the index in lParam.
    POINTL point{-1, -1};
    EXPECT_EQ(SendMessageW(edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), 13), 0);
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 32);
    EXPECT_EQ(SendMessageW(edit, EM_POSFROMCHAR, 100, 0), -1); // no character there (edit form)

    HFONT big = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(big), FALSE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), big);
    EXPECT_EQ(posOf(edit, 7).y - posOf(edit, 0).y, 20);
    DestroyWindow(edit);
    DeleteObject(big);
}

TEST_F(RichEdit, LongLinesWrapAtTheEdgeUnlessTheTargetWidthSaysNot)
{
    HWND edit = make();
    append(edit, u"0123456789012345678901234567890123456789012345\r\nshort");
    struct Case {
        const char* what;
        LPARAM width; // EM_SETTARGETDEVICE's line width
        LRESULT lines;
        LRESULT secondLineStart;
        LRESULT thirdLineLength;
    } cases[] = {
        {"wrapped at 20 columns by default", -1, 4, 20, 6},
        {"no wrap with a line width", 1, 2, 48, 0},
        {"wrapped again at the window's edge", 0, 4, 20, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.width >= 0) {
            EXPECT_TRUE(SendMessageW(edit, EM_SETTARGETDEVICE, 0, c.width));
        }
        EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), c.lines);
        EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, 1, 0), c.secondLineStart);
        if (c.lines == 4) {
            EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, 40, 0), c.thirdLineLength);
            EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, 20, 0), 1); // a wrap point starts the next line
        }
    }
    // An edit with a horizontal scroll does not wrap.
    HWND scrolling = make(ES_MULTILINE | ES_AUTOHSCROLL);
    append(scrolling, u"0123456789012345678901234567890123456789");
    EXPECT_EQ(SendMessageW(scrolling, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(RichEdit, ScrollsUntilItsLastLineIsAtTheBottom)
{
    HWND edit = make();
    for (int i = 0; i < 9; ++i) {
        append(edit, u"line\r\n"); // ten lines, the last one empty; six fit
    }
    struct Case {
        int scroll;
        int first;
    } cases[] = {{2, 2}, {10, 4}, {-1, 3}, {-10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        EXPECT_TRUE(SendMessageW(edit, EM_LINESCROLL, 0, c.scroll));
        EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), c.first);
    }
    SendMessageW(edit, EM_LINESCROLL, 0, 3);
    EXPECT_EQ(posOf(edit, 18).y, 0); // the first visible line's first character is at the top
    EXPECT_EQ(posOf(edit, 0).y, -48);
    // A new text is shown from its top.
    SetWindowTextW(edit, u"one line");
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    EXPECT_EQ(posOf(edit, 0).y, 0);
}

TEST_F(RichEdit, LimitsAndReadOnly)
{
    HWND edit = make();
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 32767);
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT limit;
    } cases[] = {
        {EM_EXLIMITTEXT, 0, 100000, 100000},
        {EM_EXLIMITTEXT, 0, 0, 65536},
        {EM_LIMITTEXT, 0, 0, 65536},
        {EM_EXLIMITTEXT, 0, 8, 8},
    };
    for (const Case& c : cases) {
        SendMessageW(edit, c.message, c.wParam, c.lParam);
        EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), c.limit);
    }
    // Read-only refuses the user's typing but takes the program's text, up to the limit.
    user->typeText(edit, u"typed");
    uitest::pump();
    EXPECT_EQ(windowText(edit), u"");
    append(edit, u"program text");
    EXPECT_EQ(windowText(edit), u"program ");
    EXPECT_NE(
        std::find(parent.commandCodes().begin(), parent.commandCodes().end(), std::pair<WORD, WORD>{1013, EN_MAXTEXT}),
        parent.commandCodes().end());

    // The selection in the rich edit's form.
    CHARRANGE range{2, 5};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARRANGE read{};
    SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&read));
    EXPECT_EQ(read.cpMin, 2);
    EXPECT_EQ(read.cpMax, 5);
}

} // namespace RichEditTest_test
