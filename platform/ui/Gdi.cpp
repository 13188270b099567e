/*
 * Drawing here makes no pixels: the GDI calls append DrawOps to a display list that a renderer or
 * a test can read back. A context gathers state (colours, modes, position, selected objects), and
 * record() copies the relevant part into an op before storing it under the context's window or,
 * for a memory context, in its selected bitmap. BeginPaint empties the window's list and opens a
 * context; EndPaint closes it and then tells the renderer. Contexts, brushes, pens, fonts and
 * bitmaps are reference-counted objects behind handles, and a selection count keeps DeleteObject
 * away from those in use. uiLock() guards the lists, the context state and the selection counts.
 */
#include "ui/Gdi.h"

#include "ui/ControlKit.h"
#include "ui/GdiObjects.h"
#include "ui/Input.h"
#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace platform::ui {
namespace {

// Atomic because objects are constructed and their handles closed without uiLock() being held
// here.
std::atomic<int> countedObjects{0};

// A device context: of a window (BeginPaint, GetDC) or in memory (CreateCompatibleDC).
class DcObject final : public GdiObject {
public:
    // The base is told to count it, so an open context is part of gdiObjectCount() until its
    // handle is closed.
    DcObject(HWND window, bool memory) : GdiObject(Kind::dc, true), window(window), memory(memory) {}
    // Null for a memory context and for GetDC(nullptr); drawings of the latter are listed under
    // the null window. Being const, it can be read without the lock, like memory below.
    const HWND window;
    const bool memory;
    // The state from here on starts with the values a fresh context has. A change affects later
    // drawings only, since ops already recorded carry their own copy.
    COLORREF textColor ZELK_GUARDED_BY(uiLock()) = 0x000000;
    COLORREF backColor ZELK_GUARDED_BY(uiLock()) = 0xFFFFFF;
    int backMode ZELK_GUARDED_BY(uiLock()) = OPAQUE;
    UINT textAlign ZELK_GUARDED_BY(uiLock()) = TA_LEFT | TA_TOP;
    int mapMode ZELK_GUARDED_BY(uiLock()) = MM_TEXT;
    // The current position: set by MoveToEx, moved on by LineTo, and used in place of x and y by
    // text drawn with TA_UPDATECP.
    POINT position ZELK_GUARDED_BY(uiLock()){};
    // Change these four slots through select(), which keeps the selections counts in step; a plain
    // assignment would leave the old object busy or the new one unprotected from DeleteObject.
    Ref<GdiObject> brush ZELK_GUARDED_BY(uiLock());
    Ref<GdiObject> pen ZELK_GUARDED_BY(uiLock());
    Ref<GdiObject> font ZELK_GUARDED_BY(uiLock());
    // Filled in memory contexts only; it is where their drawings are recorded.
    Ref<GdiObject> bitmap ZELK_GUARDED_BY(uiLock());
};

// Window → display list.
std::map<HWND, std::vector<DrawOp>>& displayLists() ZELK_REQUIRES(uiLock())
{
    // Allocated once and not destroyed, so a thread still painting while the process exits finds a
    // live map.
    static auto* lists = new std::map<HWND, std::vector<DrawOp>>;
    return *lists;
}

// The shared objects that programs get without creating them. The references here keep them alive
// for the whole run.
struct Stock {
    std::vector<Ref<GdiObject>> objects; // by stock index; null where there is none
    Ref<GdiObject> bitmap;               // the 1 x 1 bitmap of a new memory context
    // Keyed by COLOR_ index and filled by GetSysColorBrush on first request, under uiLock().
    std::map<int, Ref<GdiObject>> colorBrushes;
};

// Gives a shared object its one handle, which handleOf() then finds again for GetStockObject,
// GetSysColorBrush and SelectObject.
Ref<GdiObject> enterStock(Ref<GdiObject> object)
{
    newHandle(object); // never closed
    return object;
}

// Builds the set on the first call; the static's initialisation makes concurrent first callers
// wait for the same set. The objects vector is not changed afterwards, so GetStockObject reads it
// without the lock, while colorBrushes still grows and needs it.
Stock& stock()
{
    static Stock* s = [] {
        auto* made = new Stock;
        // The indexes have gaps, 9 and 15 for instance, and resize leaves those entries null for
        // GetStockObject to refuse.
        made->objects.resize(DEFAULT_GUI_FONT + 1);
        auto brush = [&](int index, COLORREF c, bool null = false) {
            made->objects[static_cast<size_t>(index)] = enterStock(make<BrushObject>(c, null, false));
        };
        brush(WHITE_BRUSH, 0xFFFFFF);
        brush(LTGRAY_BRUSH, 0xC0C0C0);
        brush(GRAY_BRUSH, 0x808080);
        brush(DKGRAY_BRUSH, 0x404040);
        brush(BLACK_BRUSH, 0x000000);
        // The null flag is what makes brushColor() report no colour for this brush.
        brush(NULL_BRUSH, CLR_INVALID, true);
        made->objects[WHITE_PEN] = enterStock(make<PenObject>(PS_SOLID, 1, 0xFFFFFF, false));
        made->objects[BLACK_PEN] = enterStock(make<PenObject>(PS_SOLID, 1, 0x000000, false));
        made->objects[NULL_PEN] = enterStock(make<PenObject>(PS_NULL, 1, 0x000000, false));
        // The stock fonts are alike: height 0, which fontHeight() turns into 16 pixels, and the
        // generic face.
        for (int font : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT,
                         SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT}) {
            made->objects[static_cast<size_t>(font)] = enterStock(make<FontObject>(0, FW_NORMAL, u"System", false));
        }
        made->bitmap = enterStock(make<ImageObject>(Image{ImageKind::bitmap, 0, 1, 1, {}}, true));
        return made;
    }();
    return *s;
}

// Null when the handle is not a context's. Many functions below have a parameter named context
// that hides this one, which is why they write ui::context.
Ref<DcObject> context(HDC handle)
{
    return gdiObject<DcObject>(handle);
}

// Records a drawing of the context with its state.
void record(DcObject& dc, DrawOp op) ZELK_REQUIRES(uiLock())
{
    // Callers fill in only what is special to their drawing; the state is copied here, so a later
    // SetTextColor or SelectObject cannot alter an op already in a list.
    op.textColor = dc.textColor;
    op.backColor = dc.backColor;
    op.backMode = dc.backMode;
    op.textAlign = dc.textAlign;
    op.mapMode = dc.mapMode;
    // Without a font in the slot, as after closeContext(), the op keeps its default height and
    // face.
    if (auto* font = dynamic_cast<FontObject*>(dc.font.get())) {
        op.fontHeight = font->height;
        op.fontFace = font->face;
    }
    // A memory context's drawings belong to the bitmap, not the context, so they outlast DeleteDC.
    // With the bitmap slot already emptied the op is dropped.
    if (dc.memory) {
        if (auto* bitmap = dynamic_cast<ImageObject*>(dc.bitmap.get())) {
            bitmap->drawn.push_back(std::move(op));
        }
    } else {
        displayLists()[dc.window].push_back(std::move(op));
    }
}

// The colour a brush paints with; CLR_INVALID stands for painting nothing and covers a null
// pointer, an object that is no brush, and the null brush.
COLORREF brushColor(const GdiObject* object)
{
    auto* brush = dynamic_cast<const BrushObject*>(object);
    return !brush || brush->null ? CLR_INVALID : brush->color;
}

// Puts an object into a context's slot and moves the selection count along; null empties the slot.
// Selecting the object already there lowers and raises its count, for instance 1, 0, 1, with the
// parameter's reference keeping it alive in between. An object selected into two contexts has
// count 2 and stays busy until both let go.
void select(Ref<GdiObject>& slot, Ref<GdiObject> object) ZELK_REQUIRES(uiLock())
{
    if (slot) {
        --slot->selections;
    }
    slot = std::move(object);
    if (slot) {
        ++slot->selections;
    }
}

// Makes a context with the default selections but no handle yet; callers pass it to enterObject().
// It takes uiLock() itself.
Ref<DcObject> makeContext(HWND window, bool memory)
{
    auto dc = make<DcObject>(window, memory);
    platform::LockGuard guard(uiLock());
    select(dc->brush, stock().objects[WHITE_BRUSH]);
    select(dc->pen, stock().objects[BLACK_PEN]);
    select(dc->font, stock().objects[SYSTEM_FONT]);
    // A window context's bitmap slot stays null, which also tells BitBlt that such a source has no
    // bitmap to name.
    if (memory) {
        select(dc->bitmap, stock().bitmap);
    }
    return dc;
}

// Deletes a context's handle, giving up what it selected.
BOOL closeContext(HDC handle)
{
    Ref<DcObject> dc = context(handle);
    if (!dc) {
        return FALSE;
    }
    {
        platform::LockGuard guard(uiLock());
        // Must come before the handle closes: dropping the references alone would not lower the
        // selections counts, and DeleteObject would go on answering ERROR_BUSY for these objects.
        for (Ref<GdiObject>* slot : {&dc->brush, &dc->pen, &dc->font, &dc->bitmap}) {
            select(*slot, nullptr);
        }
    }
    return CloseHandle(reinterpret_cast<HANDLE>(handle)); // deleting the context closes its handle
}

// Runs a change or a query on a context's state under uiLock() and returns its result, or failure
// for a bad handle. The failure parameter takes the type the callable returns, so both return
// statements agree, and a constant such as GDI_ERROR is converted to it.
template<class Change>
auto changeState(HDC handle, decltype(std::declval<Change>()(std::declval<DcObject&>())) failure, Change change)
{
    Ref<DcObject> dc = context(handle);
    if (!dc) {
        return failure;
    }
    platform::LockGuard guard(uiLock());
    return change(*dc);
}

// Six hex digits in COLORREF order, blue first: RGB(255, 0, 0) is 0x0000FF and gives "0000FF".
// CLR_INVALID, the mark for nothing painted, gives "none".
std::string hex(COLORREF color)
{
    if (color == CLR_INVALID) {
        return "none";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06X", color);
    return text;
}

// The part that both text kinds share. 'Hi' drawn in a fresh context gives " 'Hi' color=000000
// opaque=FFFFFF font=System/0"; the height is the font's own number, sign included, not the 16
// pixels used for measuring.
std::string textDrawing(const DrawOp& op)
{
    std::string out = " '" + toAnsi(op.text) + "' color=" + hex(op.textColor);
    out += op.backMode == TRANSPARENT ? " transparent" : " opaque=" + hex(op.backColor);
    out += " font=" + (op.fontFace.empty() ? std::string("system") : toAnsi(op.fontFace)) + "/" +
           std::to_string(op.fontHeight);
    if (op.mapMode != MM_TEXT) {
        out += " map=" + std::to_string(op.mapMode);
    }
    return out;
}

// A text argument of the drawing calls: a length of -1 means up to the NUL.
template<class Char>
std::u16string drawnText(const Char* text, int length)
{
    // The test comes before the cast, since -1 as a size_t would be an enormous length.
    return length < 0 ? textOf(text) : textOf(text, static_cast<size_t>(length));
}

// Common end of TextOut and ExtTextOut. The op's rect is a mere point, left equal to right and top
// to bottom, because the text's extent is not worked out here.
BOOL textOut(HDC handle, int x, int y, UINT options, const RECT* rect, std::u16string text)
{
    Ref<DcObject> dc = context(handle);
    if (!dc) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::text;
    op.rect = RECT{x, y, x, y};
    // The box counts only with one of these two options; otherwise rect is ignored, even when
    // given.
    if (rect && (options & (ETO_OPAQUE | ETO_CLIPPED))) {
        op.source = POINT{rect->right, rect->bottom}; // the far corner of the opaque or clipping box
    }
    op.options = options;
    op.text = std::move(text);
    // With TA_UPDATECP the x and y of the call are ignored and the text starts at the current
    // position.
    if (dc->textAlign & TA_UPDATECP) {
        op.rect = RECT{dc->position.x, dc->position.y, dc->position.x, dc->position.y};
    }
    record(*dc, std::move(op));
    return TRUE;
}

// The line height of the context's font (16 pixels with the system font).
int fontHeight(const DcObject& dc) ZELK_REQUIRES(uiLock())
{
    int height = 0;
    if (auto* font = dynamic_cast<FontObject*>(dc.font.get())) {
        // A negative height is a character height in GDI and a positive one a cell height; both
        // are taken by size, so -13 and 13 each give 13.
        height = font->height < 0 ? -font->height : font->height;
    }
    return height ? height : 16;
}

// The extent of a text of that length in the generic font: every character half as wide as the
// font is high.
SIZE textExtent(const DcObject& dc, size_t length) ZELK_REQUIRES(uiLock())
{
    // The half is an integer division: ten characters at height 13 are 10 * 6 = 60 wide, and five
    // in the system font are 5 * 8 = 40.
    const int height = fontHeight(dc);
    return SIZE{static_cast<LONG>(length) * (height / 2), height};
}

// Returns the height of one line, or 0 on failure, whether it measures or draws.
int drawText(HDC handle, std::u16string text, LPRECT rect, UINT format)
{
    Ref<DcObject> dc = context(handle);
    if (!dc || !rect) {
        return 0;
    }
    platform::LockGuard guard(uiLock());
    const int height = fontHeight(*dc);
    // Measuring records nothing and moves only the right and bottom edges. The text counts as one
    // line: four characters in the system font with left 10 and top 5 give right 42 and bottom 21.
    if (format & DT_CALCRECT) {
        const SIZE extent = textExtent(*dc, text.size());
        rect->right = rect->left + extent.cx;
        rect->bottom = rect->top + extent.cy;
        return height;
    }
    DrawOp op;
    op.kind = DrawOp::Kind::drawText;
    op.rect = *rect;
    op.options = format;
    op.text = std::move(text);
    record(*dc, std::move(op));
    return height;
}

} // namespace

// Counting starts at construction and ends in lastHandleClosed(), so a counted object needs a
// handle that is closed some day, or gdiObjectCount() stays too high.
GdiObject::GdiObject(Kind kind, bool counted) : kind(kind), counted(counted)
{
    if (counted) {
        ++countedObjects;
    }
}

// The count follows handles, not memory: the object itself may live on while a reference to it is
// held elsewhere.
DWORD GdiObject::lastHandleClosed()
{
    if (counted) {
        --countedObjects;
    }
    return ERROR_SUCCESS;
}

int gdiObjectCount()
{
    return countedObjects.load();
}

// Returns a copy, so the caller can walk it without the lock while other threads go on painting. A
// window with no drawings gives an empty list, and asking does not create an entry.
std::vector<DrawOp> displayList(HWND window)
{
    platform::LockGuard guard(uiLock());
    auto it = displayLists().find(window);
    return it == displayLists().end() ? std::vector<DrawOp>{} : it->second;
}

// Drops the window's entry altogether; a later drawing to the same handle would start a new one.
void forgetPainting(HWND window)
{
    platform::LockGuard guard(uiLock());
    displayLists().erase(window);
}

// One line of text per op, in a fixed form: a PatBlt with PATCOPY and a white brush at 10,20, 30
// wide and 5 high, reads "patBlt 10,20 30x5 rop=00F00021 brush=FFFFFF".
std::string describe(const DrawOp& op)
{
    auto point = [](LONG x, LONG y) { return std::to_string(x) + "," + std::to_string(y); };
    auto size = [](const RECT& r) { return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top); };
    char rop[16];
    std::snprintf(rop, sizeof rop, "%08X", op.rop);
    switch (op.kind) {
    case DrawOp::Kind::patBlt:
        return "patBlt " + point(op.rect.left, op.rect.top) + " " + size(op.rect) + " rop=" + rop +
               " brush=" + hex(op.brushColor);
    case DrawOp::Kind::fillRect:
        return "fillRect " + point(op.rect.left, op.rect.top) + " " + size(op.rect) + " brush=" + hex(op.brushColor);
    // For a line the rect holds start and end point, not a box, so both are printed and right may
    // be less than left.
    case DrawOp::Kind::line:
        return "line " + point(op.rect.left, op.rect.top) + "-" + point(op.rect.right, op.rect.bottom) +
               " pen=" + hex(op.penColor);
    case DrawOp::Kind::text: {
        std::string align;
        // TA_CENTER (6) includes the bit of TA_RIGHT (2), and TA_BASELINE (24) that of TA_BOTTOM
        // (8). The wider value is therefore compared whole and first; testing TA_RIGHT first would
        // call centred text right-aligned.
        align += (op.textAlign & TA_CENTER) == TA_CENTER ? "center" : (op.textAlign & TA_RIGHT) ? "right" : "left";
        align += (op.textAlign & TA_BASELINE) == TA_BASELINE ? "|baseline"
                 : (op.textAlign & TA_BOTTOM)                ? "|bottom"
                                                             : "|top";
        std::string out = "text " + point(op.rect.left, op.rect.top) + " " + align;
        if (op.options) {
            out += " options=" + std::to_string(op.options);
        }
        return out + textDrawing(op);
    }
    case DrawOp::Kind::drawText:
        return "drawText " + point(op.rect.left, op.rect.top) + " " + size(op.rect) +
               " format=" + std::to_string(op.options) + textDrawing(op);
    case DrawOp::Kind::bitBlt:
        return "bitBlt " + point(op.rect.left, op.rect.top) + " " + size(op.rect) + " from bitmap " +
               std::to_string(op.imageId) + " at " + point(op.source.x, op.source.y) + " rop=" + rop;
    case DrawOp::Kind::drawIcon:
        return "drawIcon " + point(op.rect.left, op.rect.top) + " " + size(op.rect) + " icon " +
               std::to_string(op.imageId);
    case DrawOp::Kind::focusRect: return "focusRect " + point(op.rect.left, op.rect.top) + " " + size(op.rect);
    }
    // Reached only with a kind outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return "?";
}

} // namespace platform::ui

// Starts a paint and must be paired with EndPaint, which closes the context and announces the
// result.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    using namespace platform::ui;
    if (!paint || !IsWindow(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ensureModel();
    {
        // The lock is given up at the end of this block because makeContext() takes it itself.
        platform::LockGuard guard(uiLock());
        displayLists()[window].clear(); // a paint starts the window's list again
    }
    HDC dc = enterObject<HDC>(makeContext(window, false));
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    // Leaves erasing the background to the program.
    paint->fErase = TRUE;
    // The whole client area is to be painted, whatever part was invalid, because the cleared list
    // no longer holds the earlier drawings.
    GetClientRect(window, &paint->rcPaint);
    ValidateRect(window, nullptr);
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    using namespace platform::ui;
    // The context is closed first, so the renderer is told about a list this paint can no longer
    // add to. With a context already closed there is no notice and the answer is FALSE.
    if (!paint || !closeContext(paint->hdc)) {
        return FALSE;
    }
    notify([&](Renderer& r) { r.painted(window); });
    return TRUE;
}

// A null window is accepted; another that does not exist is refused. Unlike BeginPaint this keeps
// the window's list, so the drawings are added after those of the last paint and last until the
// next BeginPaint.
HDC GetDC(HWND window)
{
    using namespace platform::ui;
    if (window && !IsWindow(window)) {
        return nullptr;
    }
    ensureModel();
    return enterObject<HDC>(makeContext(window, false));
}

// The window argument is not needed, as the context knows its own. Memory contexts are refused
// with 0; they end with DeleteDC.
int ReleaseDC(HWND, HDC context)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    if (!dc || dc->memory) {
        return 0;
    }
    return closeContext(context) ? 1 : 0;
}

// The given context serves only as a check, and null is accepted. The new one starts with the
// shared 1 x 1 bitmap; a program selects its own bitmap to keep its drawings apart.
HDC CreateCompatibleDC(HDC context)
{
    using namespace platform;
    using namespace platform::ui;
    if (context && !ui::context(context)) {
        return nullptr;
    }
    return enterObject<HDC>(makeContext(nullptr, true));
}

BOOL DeleteDC(HDC context)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    if (!dc) {
        return FALSE;
    }
    return closeContext(context);
}

HGDIOBJ GetStockObject(int which)
{
    using namespace platform::ui;
    // Refuses both an index outside the table and one of its gaps.
    if (which < 0 || static_cast<size_t>(which) >= stock().objects.size() ||
        !stock().objects[static_cast<size_t>(which)]) {
        return nullptr;
    }
    return handleOf<HGDIOBJ>(stock().objects[static_cast<size_t>(which)].get());
}

// Repeated calls for an index return the same handle, since the brush is made once and kept.
HBRUSH GetSysColorBrush(int index)
{
    using namespace platform;
    using namespace platform::ui;
    if (index < 0 || index > COLOR_MENUBAR) {
        return nullptr;
    }
    // A reference into the shared set, so the brush stored through it below is found by the next
    // call.
    Stock& s = stock();
    platform::LockGuard guard(uiLock());
    auto& brush = s.colorBrushes[index];
    if (!brush) {
        brush = enterStock(make<BrushObject>(GetSysColor(index), false, false));
    }
    return handleOf<HBRUSH>(brush.get());
}

// The object's kind picks the slot. The return value is the handle that was in that slot, which
// programs select back before deleting their own object; until then DeleteObject refuses it.
HGDIOBJ SelectObject(HDC context, HGDIOBJ object)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    Ref<GdiObject> selected = gdiObject<GdiObject>(object);
    if (!dc || !selected) {
        return nullptr;
    }
    platform::LockGuard guard(uiLock());
    Ref<GdiObject>* slot = nullptr;
    switch (selected->kind) {
    case GdiObject::Kind::brush: slot = &dc->brush; break;
    case GdiObject::Kind::pen: slot = &dc->pen; break;
    case GdiObject::Kind::font: slot = &dc->font; break;
    case GdiObject::Kind::bitmap:
        // A bitmap in a window's context leaves slot null and fails below, as do the kinds without
        // a slot, icons and contexts.
        if (dc->memory) {
            slot = &dc->bitmap;
        }
        break;
    default: break;
    }
    if (!slot) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Read before select() replaces the slot's reference, and under the same lock, so the handle
    // returned is really the one displaced.
    HGDIOBJ previous = handleOf<HGDIOBJ>(slot->get());
    select(*slot, selected);
    return previous;
}

BOOL DeleteObject(HGDIOBJ object)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<GdiObject> target = gdiObject<GdiObject>(object);
    // Contexts end through ReleaseDC, DeleteDC or EndPaint, which also give up their selections;
    // closing one here would leave those counts raised.
    if (!target || target->kind == GdiObject::Kind::dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Tested before the selections, so deleting a stock object reports success even while contexts
    // have it selected.
    if (!target->counted) {
        return TRUE; // a stock object or a shared image stays
    }
    {
        platform::LockGuard guard(uiLock());
        if (target->selections > 0) {
            SetLastError(ERROR_BUSY); // selected into a context: it stays
            return FALSE;
        }
    }
    return CloseHandle(reinterpret_cast<HANDLE>(object)); // deleting the object closes its handle
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    using namespace platform;
    using namespace platform::ui;
    // The mask drops the high byte, so a created brush cannot hold CLR_INVALID and be taken for
    // one that paints nothing: 0xFFFFFFFF becomes white, 0xFFFFFF.
    return enterObject<HBRUSH>(make<BrushObject>(color & 0xFFFFFF, false, true));
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    using namespace platform;
    using namespace platform::ui;
    // Masked like a brush's colour. Whether the pen draws at all is decided by its style, in
    // LineTo.
    return enterObject<HPEN>(make<PenObject>(style, width, color & 0xFFFFFF, true));
}

// Height, weight and face are kept; the unnamed parameters have no effect. A null face becomes an
// empty name, which describe() prints as "system".
HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  LPCWSTR face)
{
    using namespace platform;
    using namespace platform::ui;
    return enterObject<HFONT>(make<FontObject>(height, weight, face ? std::u16string(face) : std::u16string(), true));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face)
{
    using namespace platform;
    using namespace platform::ui;
    std::u16string wide = face ? fromAnsi(face) : std::u16string();
    // Null is passed on as null, and wide lives until the call returns, so the pointer into it
    // stays valid.
    return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                       outPrecision, clipPrecision, quality, pitchAndFamily, face ? wide.c_str() : nullptr);
}

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    using namespace platform;
    using namespace platform::ui;
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string face(font->lfFaceName, std::char_traits<char16_t>::length(font->lfFaceName) < LF_FACESIZE
                                              ? std::char_traits<char16_t>::length(font->lfFaceName)
                                              : LF_FACESIZE);
    return enterObject<HFONT>(make<FontObject>(font->lfHeight, font->lfWeight, face, true));
}

HFONT CreateFontIndirectA(const LOGFONTA* font)
{
    using namespace platform;
    using namespace platform::ui;
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Bounded, because a face name may fill the whole array with no NUL after it.
    size_t n = strnlen(font->lfFaceName, LF_FACESIZE);
    return enterObject<HFONT>(
        make<FontObject>(font->lfHeight, font->lfWeight, fromAnsi(std::string_view(font->lfFaceName, n)), true));
}

// The context must be a real one, though nothing is taken from it. Zero sizes are allowed,
// negative ones are not.
HBITMAP CreateCompatibleBitmap(HDC context, int width, int height)
{
    using namespace platform;
    using namespace platform::ui;
    if (!ui::context(context) || width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return enterObject<HBITMAP>(make<ImageObject>(Image{ImageKind::bitmap, 0, width, height, {}}, false));
}

BOOL PatBlt(HDC context, int x, int y, int width, int height, DWORD rop)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    if (!dc) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::patBlt;
    // Sizes are turned into far corners: x 10 and width 30 give right 40. describe() subtracts
    // them again.
    op.rect = RECT{x, y, x + width, y + height};
    op.rop = rop;
    op.brushColor = brushColor(dc->brush.get());
    record(*dc, std::move(op));
    return TRUE;
}

// The brush comes from the argument, so the one selected in the context plays no part. The result
// is 1, or 0 on failure.
int FillRect(HDC context, const RECT* rect, HBRUSH brush)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    if (!dc || !rect) {
        return 0;
    }
    COLORREF color;
    auto value = reinterpret_cast<uintptr_t>(brush);
    // Small values are system colours in disguise: COLOR_WINDOW + 1 is 6 and means GetSysColor(5).
    // The rule needs real brush handles to lie above COLOR_MENUBAR + 1.
    if (value > 0 && value <= COLOR_MENUBAR + 1) {
        color = GetSysColor(static_cast<int>(value - 1)); // (HBRUSH)(COLOR_xxx + 1)
    } else {
        Ref<BrushObject> object = gdiObject<BrushObject>(brush);
        if (!object) {
            return 0;
        }
        color = brushColor(object.get());
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::fillRect;
    op.rect = *rect;
    op.brushColor = color;
    record(*dc, std::move(op));
    return 1;
}

// Draws nothing; it sets where the next LineTo begins. The old position is written before the new
// one is stored, and previous may be null.
BOOL MoveToEx(HDC context, int x, int y, LPPOINT previous)
{
    using namespace platform::ui;
    return changeState(context, FALSE, [&](DcObject& dc) ZELK_REQUIRES(uiLock()) {
        if (previous) {
            *previous = dc.position;
        }
        dc.position = POINT{x, y};
        return TRUE;
    });
}

BOOL LineTo(HDC context, int x, int y)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    if (!dc) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::line;
    op.rect = RECT{dc->position.x, dc->position.y, x, y};
    auto* pen = dynamic_cast<PenObject*>(dc->pen.get());
    // A null pen still records a line, with CLR_INVALID as its colour, and still moves the
    // position.
    op.penColor = pen && pen->style != PS_NULL ? pen->color : CLR_INVALID;
    // The end becomes the next start: MoveToEx to 5,5, then LineTo 20,5 and LineTo 20,9 record
    // 5,5-20,5 and 20,5-20,9.
    dc->position = POINT{x, y};
    record(*dc, std::move(op));
    return TRUE;
}

BOOL TextOutA(HDC context, int x, int y, LPCSTR text, int length)
{
    using namespace platform::ui;
    // A negative length is made 0 here and draws an empty text, since drawnText() would otherwise
    // read up to the NUL as it does for DrawText.
    return textOut(context, x, y, 0, nullptr, drawnText(text, length < 0 ? 0 : length));
}

BOOL TextOutW(HDC context, int x, int y, LPCWSTR text, int length)
{
    using namespace platform::ui;
    return textOut(context, x, y, 0, nullptr, drawnText(text, length < 0 ? 0 : length));
}

BOOL ExtTextOutA(HDC context, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT*)
{
    using namespace platform::ui;
    // The cast lets a length of 0xFFFFFFFF arrive as -1, which drawnText() reads as up to the NUL.
    return textOut(context, x, y, options, rect, drawnText(text, static_cast<int>(length)));
}

BOOL ExtTextOutW(HDC context, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT*)
{
    using namespace platform::ui;
    return textOut(context, x, y, options, rect, drawnText(text, static_cast<int>(length)));
}

int DrawTextA(HDC context, LPCSTR text, int length, LPRECT rect, UINT format)
{
    using namespace platform::ui;
    return drawText(context, drawnText(text, length), rect, format);
}

int DrawTextW(HDC context, LPCWSTR text, int length, LPRECT rect, UINT format)
{
    using namespace platform::ui;
    return drawText(context, drawnText(text, length), rect, format);
}

// Records which bitmap is copied, by its id, and from where; no contents are copied. A null source
// is accepted, for raster operations that need none, but a non-null handle that is no context
// fails.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(target);
    Ref<DcObject> from = source ? ui::context(source) : Ref<DcObject>();
    if (!dc || (source && !from)) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::bitBlt;
    op.rect = RECT{x, y, x + width, y + height};
    op.rop = rop;
    op.source = POINT{sourceX, sourceY};
    // A window's context as the source has no bitmap, so imageId keeps its default.
    if (from) {
        if (auto* bitmap = dynamic_cast<ImageObject*>(from->bitmap.get())) {
            op.imageId = bitmap->image.id;
        }
    }
    record(*dc, std::move(op));
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int length, SIZE* size)
{
    using namespace platform;
    using namespace platform::ui;
    const std::u16string wide = text && length > 0 ? textOf(text, static_cast<size_t>(length)) : std::u16string();
    // Measures the converted text by its own length, which can differ from the byte count in a
    // multi-byte code page. A null text is passed on as length -1, so that the wide form rejects
    // it and sets the error.
    return GetTextExtentPoint32W(handle, text ? wide.c_str() : nullptr, text ? static_cast<int>(wide.size()) : -1,
                                 size);
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int length, SIZE* size)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = context(handle);
    if (!dc || !size || length < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // As the renderer draws the text, when one measures; else the context's font's estimate.
    if (text && length > 0) {
        // Asked before uiLock() is taken. With no answer, or with an empty or null text, the
        // estimate below needs just the length: 0 gives width 0 and the font's height.
        if (std::optional<SIZE> drawn = measuredText(std::u16string_view(text, static_cast<size_t>(length)))) {
            *size = *drawn;
            return TRUE;
        }
    }
    platform::LockGuard guard(uiLock());
    *size = textExtent(*dc, static_cast<size_t>(length));
    return TRUE;
}

BOOL DrawIconEx(HDC context, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    Ref<ImageObject> image = gdiObject<ImageObject>(icon);
    // Bitmaps are ImageObjects too, so the type alone does not show that the handle is an icon's.
    if (!dc || !image || image->kind != GdiObject::Kind::icon) {
        return FALSE;
    }
    // Zero asks for a default size: the system's icon size with DI_DEFAULTSIZE, else the image's
    // own. Width and height are settled separately, so one may be given and the other left 0.
    if (width == 0) {
        width = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : image->image.width;
    }
    if (height == 0) {
        height = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : image->image.height;
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::drawIcon;
    op.rect = RECT{x, y, x + width, y + height};
    op.options = flags;
    op.imageId = image->image.id;
    op.icon = icon;
    record(*dc, std::move(op));
    return TRUE;
}

BOOL DrawFocusRect(HDC context, const RECT* rect)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DcObject> dc = ui::context(context);
    if (!dc || !rect) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    DrawOp op;
    op.kind = DrawOp::Kind::focusRect;
    op.rect = *rect;
    record(*dc, std::move(op));
    return TRUE;
}

namespace {

// Fills a LOGFONTA or LOGFONTW from a font. Other objects, null data and a buffer smaller than the
// structure fail with 0; a larger buffer is accepted, and just the structure's size is written and
// returned.
template<class LogFont>
int fontInfo(HGDIOBJ object, int size, LPVOID data)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<FontObject> font = gdiObject<FontObject>(object);
    if (!font || !data || size < static_cast<int>(sizeof(LogFont))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Zeroed first, so the attributes that fonts here do not keep come out as 0.
    LogFont out{};
    out.lfHeight = font->height;
    out.lfWeight = font->weight;
    using Char = std::remove_reference_t<decltype(out.lfFaceName[0])>;
    // The character type is taken from the structure's own face array, so one template serves both
    // forms.
    std::basic_string<Char> face = textForm<Char>(font->face);
    // At most LF_FACESIZE - 1 characters are copied, which leaves the last zero of the cleared
    // array as the terminator.
    std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1), out.lfFaceName);
    std::memcpy(data, &out, sizeof out);
    return static_cast<int>(sizeof out);
}

} // namespace

int GetObjectA(HGDIOBJ object, int size, LPVOID data)
{
    return fontInfo<LOGFONTA>(object, size, data);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID data)
{
    return fontInfo<LOGFONTW>(object, size, data);
}

// Answers SPI_GETNONCLIENTMETRICS alone; other actions fail with ERROR_INVALID_PARAMETER. The
// caller must have set cbSize.
BOOL SystemParametersInfoA(UINT action, UINT, LPVOID data, UINT)
{
    // The structure's size before iPaddedBorderWidth was added at its end. Programs built for
    // either form are accepted, and cbSize tells which one the caller has.
    constexpr UINT withoutPadding = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
    auto* metrics = static_cast<NONCLIENTMETRICSA*>(data);
    if (action != SPI_GETNONCLIENTMETRICS || !metrics ||
        (metrics->cbSize != withoutPadding && metrics->cbSize != sizeof(NONCLIENTMETRICSA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NONCLIENTMETRICSA out{};
    out.cbSize = metrics->cbSize;
    out.iBorderWidth = 1;
    out.iScrollWidth = GetSystemMetrics(SM_CXHSCROLL);
    out.iScrollHeight = GetSystemMetrics(SM_CYVSCROLL);
    out.iCaptionWidth = GetSystemMetrics(SM_CXSIZE);
    out.iCaptionHeight = GetSystemMetrics(SM_CYSIZE);
    out.iSmCaptionWidth = GetSystemMetrics(SM_CXSIZE);
    out.iSmCaptionHeight = GetSystemMetrics(SM_CYSIZE);
    out.iMenuWidth = GetSystemMetrics(SM_CYMENU);
    out.iMenuHeight = GetSystemMetrics(SM_CYMENU);
    for (LOGFONTA* font :
         {&out.lfCaptionFont, &out.lfSmCaptionFont, &out.lfMenuFont, &out.lfStatusFont, &out.lfMessageFont}) {
        // The five fonts are the same: the stock system font with height 0, normal weight and face
        // "System".
        GetObjectA(GetStockObject(SYSTEM_FONT), sizeof *font, font);
    }
    // Copies as many bytes as the caller's form has; the full size would write past the end of the
    // shorter one.
    std::memcpy(metrics, &out, out.cbSize);
    return TRUE;
}

// The zero sizes together with DI_DEFAULTSIZE make DrawIconEx use the system's icon size, not the
// image's.
BOOL DrawIcon(HDC context, int x, int y, HICON icon)
{
    return DrawIconEx(context, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

// Like the other setters, returns the value replaced, so a program can put it back later.
COLORREF SetTextColor(HDC context, COLORREF color)
{
    using namespace platform::ui;
    return changeState(context, CLR_INVALID,
                       [&](DcObject& dc) ZELK_REQUIRES(uiLock()) { return std::exchange(dc.textColor, color); });
}

COLORREF SetBkColor(HDC context, COLORREF color)
{
    using namespace platform::ui;
    return changeState(context, CLR_INVALID,
                       [&](DcObject& dc) ZELK_REQUIRES(uiLock()) { return std::exchange(dc.backColor, color); });
}

int SetBkMode(HDC context, int mode)
{
    using namespace platform::ui;
    // 0 is not a background mode, so it can report failure both here and for a bad handle.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return changeState(context, 0,
                       [&](DcObject& dc) ZELK_REQUIRES(uiLock()) { return std::exchange(dc.backMode, mode); });
}

UINT SetTextAlign(HDC context, UINT align)
{
    using namespace platform::ui;
    // Failure has to be GDI_ERROR, because 0 is a real alignment: TA_LEFT | TA_TOP.
    return changeState(context, GDI_ERROR,
                       [&](DcObject& dc) ZELK_REQUIRES(uiLock()) { return std::exchange(dc.textAlign, align); });
}

// The mode is noted and copied into the ops; coordinates are recorded as the program gave them,
// without conversion.
int SetMapMode(HDC context, int mode)
{
    using namespace platform::ui;
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return changeState(context, 0,
                       [&](DcObject& dc) ZELK_REQUIRES(uiLock()) { return std::exchange(dc.mapMode, mode); });
}

COLORREF GetTextColor(HDC context)
{
    using namespace platform::ui;
    return changeState(context, CLR_INVALID, [](DcObject& dc) ZELK_REQUIRES(uiLock()) { return dc.textColor; });
}

COLORREF GetBkColor(HDC context)
{
    using namespace platform::ui;
    return changeState(context, CLR_INVALID, [](DcObject& dc) ZELK_REQUIRES(uiLock()) { return dc.backColor; });
}

int GetBkMode(HDC context)
{
    using namespace platform::ui;
    return changeState(context, 0, [](DcObject& dc) ZELK_REQUIRES(uiLock()) { return dc.backMode; });
}

UINT GetTextAlign(HDC context)
{
    using namespace platform::ui;
    // GDI_ERROR marks a bad handle, as in SetTextAlign, since 0 would read as left and top.
    return changeState(context, GDI_ERROR, [](DcObject& dc) ZELK_REQUIRES(uiLock()) { return dc.textAlign; });
}

int GetMapMode(HDC context)
{
    using namespace platform::ui;
    return changeState(context, 0, [](DcObject& dc) ZELK_REQUIRES(uiLock()) { return dc.mapMode; });
}
