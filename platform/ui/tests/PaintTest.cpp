// Painting (ui/Gdi.h): a window's paint gives exactly its display list, and the GDI objects
// are handles that show leaks and misuse.
#include "UiTest.h"

#include "ui/Gdi.h"

namespace PaintTest_test {

using namespace platform::ui;

// Draws through the GDI calls and checks what is left behind: the operations recorded for a
// window, compared as text, and the number of live objects, compared with a count taken earlier in
// the same test. paintingProcedure draws one fixed picture on WM_PAINT, and the first test turns
// the window's display list into strings in drawing order. The other tests call the API directly
// and check return values, measures and font records. The bitmap declared here is the one
// LoadBitmapW finds under id 110, so its id and width reappear in the expectations.
const ImageResource splash{ImageKind::bitmap, 110, 400, 275};

// A window that paints as a splash screen does: a bitmap, texts, a line and boxes.
LRESULT paintingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCE(110));
    HDC memory = CreateCompatibleDC(dc);
    // BitBlt copies from a context, so the bitmap is first selected into a memory context. The old
    // object goes back before the deletes, because a selected object cannot be deleted and would
    // stay in the object count.
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, 0, 0, 400, 275, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);

    HFONT font = CreateFontW(21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xA0, 0xFF, 0xA0));
    // With TA_RIGHT the x of 387 is the right edge of the text, not its start.
    SetTextAlign(dc, TA_RIGHT | TA_TOP);
    TextOutW(dc, 387, 229, u"Starting server", 15);
    // Alignment stays in the context until it is changed. Without this reset the later "Opaque"
    // text would be recorded as right|top.
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    SelectObject(dc, oldFont);
    DeleteObject(font);

    // A COLORREF holds red in its lowest byte, so RGB(0xFF, 0, 0) is 0x0000FF and is described as
    // pen=0000FF.
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0xFF, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, 1, 2, nullptr);
    LineTo(dc, 30, 40);
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    HBRUSH brush = CreateSolidBrush(RGB(0xC0, 0xC0, 0xC0));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    // PatBlt takes no brush argument and fills with the one selected in the context, while
    // FillRect below is handed its brush. That is why the brush is deselected between the two but
    // deleted only after both.
    PatBlt(dc, 5, 6, 7, 8, PATCOPY);
    SelectObject(dc, oldBrush);
    // A RECT holds edges, not a size: 10,10 to 20,30 is described as 10x20.
    RECT box{10, 10, 20, 30};
    FillRect(dc, &box, brush);
    DeleteObject(brush);

    HFONT opaque = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    oldFont = SelectObject(dc, opaque);
    SetMapMode(dc, MM_TEXT);
    // The context is still in the TRANSPARENT mode set for the first text. Only in OPAQUE mode
    // does the background colour show in the description, here as 800000 for RGB(0, 0, 0x80).
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 0, 0x80));
    SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    ExtTextOutA(dc, 50, 60, 0, nullptr, "Opaque", 6, nullptr);
    SelectObject(dc, oldFont);
    DeleteObject(opaque);
    DrawIcon(dc, 300, 10, LoadIconW(nullptr, IDI_APPLICATION));
    EndPaint(window, &paint);
    return 0;
}

TEST(Painting, APaintGivesExactlyItsDisplayListAndLeavesNoObject)
{
    // The static initialiser registers the class once per process, so running the test again in
    // the same process does not fail on a name already taken.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = paintingProcedure;
        c.lpszClassName = u"PaintTestWindow";
        return RegisterClassW(&c) != 0;
    }();
    ASSERT_TRUE(registered);
    // Taken before the window exists, so the same number serves both after the paint and after the
    // window is destroyed.
    int before = gdiObjectCount();
    HWND window = CreateWindowExW(0, u"PaintTestWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 275, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    uitest::pump(); // the paint of a newly shown window
    std::vector<std::string> drawn;
    for (const DrawOp& op : displayList(window)) {
        drawn.push_back(describe(op));
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "bitBlt 0,0 400x275 from bitmap 110 at 0,0 rop=00CC0020",
                         "text 387,229 right|top 'Starting server' color=A0FFA0 transparent font=Arial/21",
                         "line 1,2-30,40 pen=0000FF",
                         "patBlt 5,6 7x8 rop=00F00021 brush=C0C0C0",
                         "fillRect 10,10 10x20 brush=C0C0C0",
                         "text 50,60 left|top 'Opaque' color=FFFFFF opaque=800000 font=MS Sans Serif/-12",
                         "drawIcon 300,10 32x32 icon 32512",
                     }));
    EXPECT_EQ(gdiObjectCount(), before);
    // The next paint starts the list again.
    InvalidateRect(window, nullptr, FALSE);
    // UpdateWindow sends WM_PAINT at once, with no pump. Seven operations again, not fourteen,
    // show that the second paint replaced the first list.
    UpdateWindow(window);
    EXPECT_EQ(displayList(window).size(), drawn.size());
    DestroyWindow(window);
    EXPECT_TRUE(displayList(window).empty());
    EXPECT_EQ(gdiObjectCount(), before);
}

TEST(Painting, ObjectsAreHandlesThatShowMisuse)
{
    int before = gdiObjectCount();
    HDC dc = GetDC(nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    // The context counts as an object just as the brush does, hence two more.
    EXPECT_EQ(gdiObjectCount(), before + 2);
    HGDIOBJ old = SelectObject(dc, brush);
    // SelectObject returns the object it replaces, and a new context starts with the white stock
    // brush.
    EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
    EXPECT_FALSE(DeleteObject(brush)); // selected: it stays
    EXPECT_EQ(gdiObjectCount(), before + 2);
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush));                    // gone
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))); // stock objects stay
    EXPECT_NE(SelectObject(dc, GetStockObject(BLACK_PEN)), nullptr);
    // A number that was never given out as a handle is refused with null, and the selection is
    // left alone.
    EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(0x1234)), nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 10, 10);
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr); // a window context takes no bitmap
    DeleteObject(bitmap);
    // The setters return the previous value: 0 is the black a new context starts with, and the
    // getter then gives the 5 just set.
    EXPECT_EQ(SetTextColor(dc, 5), 0u);
    EXPECT_EQ(GetTextColor(dc), 5u);
    // 99 is no background mode, so the call returns 0 for failure.
    EXPECT_EQ(SetBkMode(dc, 99), 0);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    EXPECT_EQ(SetTextColor(dc, 5), CLR_INVALID); // a released context
    // Brush, bitmap and context are gone, and the delete of a stock pen did not lower the count.
    EXPECT_EQ(gdiObjectCount(), before);
    // A leaked object shows.
    HPEN leaked = CreatePen(PS_SOLID, 1, 0);
    EXPECT_EQ(gdiObjectCount(), before + 1);
    DeleteObject(leaked);
    // Loaded bitmaps are the caller's; icons are shared.
    HBITMAP loaded = LoadBitmapW(nullptr, MAKEINTRESOURCE(110));
    Image info;
    ASSERT_TRUE(imageInfo(reinterpret_cast<HANDLE>(loaded), info));
    EXPECT_EQ(info.id, 110u);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(gdiObjectCount(), before + 1);
    DeleteObject(loaded);
    HICON icon = LoadIconW(nullptr, IDI_EXCLAMATION);
    // DestroyIcon reports success, yet loading the icon again gives the same handle, so a shared
    // icon outlives the call and adds nothing to the count.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(LoadIconW(nullptr, IDI_EXCLAMATION), icon);
    EXPECT_EQ(gdiObjectCount(), before);
}

TEST(Painting, TheTextExtentIsTheMeasureOfTheContextsFontAsDrawTextGivesIt)
{
    HDC dc = GetDC(nullptr);
    struct Case {
        int fontHeight; // 0: the system font
        const char16_t* text;
        SIZE extent;
    };
    // In these rows a character is half the font's height wide, rounded down: 16 gives 8, 12 gives
    // 6, 21 gives 10. An empty text has no width but still the height of one line.
    const Case cases[] = {
        {0, u"friendly name", {13 * 8, 16}},
        {0, u"", {0, 16}},
        {-12, u"dev path", {8 * 6, 12}},
        {21, u"size", {4 * 10, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontHeight);
        HFONT font = c.fontHeight ? CreateFontW(c.fontHeight, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial") : nullptr;
        // With no font of its own a case measures with the context's default, the system font.
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        const int length = static_cast<int>(std::char_traits<char16_t>::length(c.text));
        // Starts at -1 so that the zero width expected for the empty text has to be written by the
        // call.
        SIZE extent{-1, -1};
        ASSERT_TRUE(GetTextExtentPoint32W(dc, c.text, length, &extent));
        EXPECT_EQ(extent.cx, c.extent.cx);
        EXPECT_EQ(extent.cy, c.extent.cy);
        // An empty box away from the origin: DT_CALCRECT only resizes it and draws nothing, so the
        // size is taken as a difference of edges.
        RECT box{3, 4, 3, 4};
        DrawTextW(dc, c.text, length, &box, DT_CALCRECT);
        EXPECT_EQ(box.right - box.left, extent.cx);
        EXPECT_EQ(box.bottom - box.top, extent.cy);
        if (font) {
            // Putting the old font back lets this one be deleted and keeps it out of the next
            // case.
            SelectObject(dc, old);
            DeleteObject(font);
        }
    }
    SIZE extent{};
    EXPECT_FALSE(GetTextExtentPoint32W(dc, u"x", -1, &extent));
    EXPECT_FALSE(GetTextExtentPoint32W(dc, u"x", 1, nullptr));
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    EXPECT_FALSE(GetTextExtentPoint32W(dc, u"x", 1, &extent)); // a released context
}

TEST(Painting, FontsTellWhatTheyWereMadeWithAndStaticsKeepTheirs)
{
    HFONT bold = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
    LOGFONTA narrow{};
    // GetObject returns the number of bytes written, so a full record gives its own size and a
    // refusal gives 0.
    ASSERT_EQ(GetObjectA(bold, sizeof narrow, &narrow), int(sizeof narrow));
    EXPECT_EQ(narrow.lfHeight, -11);
    EXPECT_EQ(narrow.lfWeight, FW_BOLD);
    EXPECT_STREQ(narrow.lfFaceName, "MS Shell Dlg");
    LOGFONTW wide{};
    ASSERT_EQ(GetObjectW(GetStockObject(SYSTEM_FONT), sizeof wide, &wide), int(sizeof wide));
    EXPECT_EQ(wide.lfHeight, 0);
    EXPECT_EQ(wide.lfWeight, FW_NORMAL);
    EXPECT_EQ(std::u16string(wide.lfFaceName), u"System");
    EXPECT_EQ(GetObjectA(bold, sizeof narrow - 1, &narrow), 0);                    // short
    EXPECT_EQ(GetObjectA(GetStockObject(WHITE_BRUSH), sizeof narrow, &narrow), 0); // no font

    uitest::RecordingWindow parent;
    HWND label = CreateWindowExW(0, WC_STATICW, u"Running", WS_CHILD | WS_VISIBLE, 0, 0, 80, 12, parent.window, nullptr,
                                 nullptr, nullptr);
    EXPECT_EQ(SendMessageW(label, WM_GETFONT, 0, 0), 0); // the system font
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), bold);
    DestroyWindow(label);
    // Success after the label is destroyed shows that WM_SETFONT did not pass ownership: the
    // control neither deleted the font nor still holds it.
    EXPECT_TRUE(DeleteObject(bold));
}

TEST(Painting, TheNonClientMetricsAreTheFixedOnes)
{
    NONCLIENTMETRICSA metrics{};
    // The two record sizes differ by one int, iPaddedBorderWidth at the end: 340 leaves it out and
    // 344 includes it.
    for (UINT size : {340u, 344u}) {
        SCOPED_TRACE(size);
        metrics = {};
        metrics.cbSize = size;
        // A marker value: it must survive the shorter request and be overwritten with 0 by the
        // longer one.
        metrics.iPaddedBorderWidth = 77;
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, size, &metrics, 0));
        EXPECT_EQ(metrics.iMenuHeight, GetSystemMetrics(SM_CYMENU));
        EXPECT_EQ(metrics.lfMenuFont.lfWeight, FW_NORMAL);
        EXPECT_STREQ(metrics.lfMenuFont.lfFaceName, "System");
        EXPECT_EQ(metrics.iPaddedBorderWidth, size == 340 ? 77 : 0); // written only when asked for
    }
    metrics.cbSize = 500;
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0));
    EXPECT_FALSE(SystemParametersInfoA(0x0030, 0, &metrics, 0));
}

TEST(Painting, AFocusRectangleIsRecorded)
{
    uitest::RecordingWindow window;
    HDC dc = GetDC(window.window);
    RECT rect{2, 3, 50, 23};
    EXPECT_TRUE(DrawFocusRect(dc, &rect));
    EXPECT_FALSE(DrawFocusRect(dc, nullptr));
    ReleaseDC(window.window, dc);
    std::vector<DrawOp> drawn = displayList(window.window);
    // The call with a null rectangle failed and left no entry, so there is one. The list belongs
    // to the window and can be read after its context is released; 2,3 to 50,23 is 48x20.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(describe(drawn[0]), "focusRect 2,3 48x20");
}

} // namespace PaintTest_test
