// Painting without a screen. A device context records each drawing with its parameters, in
// order, as a display list: a window's list (BeginPaint, GetDC) lasts until the window's next
// BeginPaint, a memory context's list (CreateCompatibleDC) belongs to the bitmap selected into
// it. Tests read the lists (platform::ui::displayList) and a renderer replays them.
//
// Brushes, pens, fonts, bitmaps, icons and device contexts are handles of the handle model
// (win32/sync/Handle.h): a deleted or made-up handle fails, deleting an object that is selected into
// a context fails, and platform::ui::gdiObjectCount() shows the objects still alive. Stock
// objects and shared icons are never deleted. Every font face maps to one generic font of the
// requested height.
#pragma once

#include "win32/windows/Window.h"

#include <string>
#include <vector>

struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*; // any of the kinds below, as on Windows
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HFONT__;
using HFONT = HFONT__*;

using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c)
{
    return BYTE(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c)
{
    return BYTE((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c)
{
    return BYTE((c >> 16) & 0xFF);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

constexpr int LF_FACESIZE = 32;
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int DEFAULT_PALETTE = 15;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Text alignment.
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT GDI_ERROR = 0xFFFFFFFF;

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_HIMETRIC = 3;
constexpr int MM_LOENGLISH = 4;
constexpr int MM_HIENGLISH = 5;
constexpr int MM_TWIPS = 6;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// DrawText formats.
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;

// DrawIconEx flags.
constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;
constexpr UINT DI_DEFAULTSIZE = 0x0008;

// Font weights and sets.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE ANSI_CHARSET = 0;

// Contexts. A window's context draws into the window's display list; GetDC's context must be
// released with ReleaseDC, a memory context deleted with DeleteDC.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC context);
HDC CreateCompatibleDC(HDC context);
BOOL DeleteDC(HDC context);

// Objects.
HGDIOBJ GetStockObject(int which);
HGDIOBJ SelectObject(HDC context, HGDIOBJ object); // the previous object of its kind; null on failure
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face);
HFONT CreateFontIndirectA(const LOGFONTA* font);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HBITMAP CreateCompatibleBitmap(HDC context, int width, int height);

// Drawing.
BOOL PatBlt(HDC context, int x, int y, int width, int height, DWORD rop);
int FillRect(HDC context, const RECT* rect, HBRUSH brush);
BOOL MoveToEx(HDC context, int x, int y, LPPOINT previous);
BOOL LineTo(HDC context, int x, int y);
BOOL TextOutA(HDC context, int x, int y, LPCSTR text, int length);
BOOL TextOutW(HDC context, int x, int y, LPCWSTR text, int length);
BOOL ExtTextOutA(HDC context, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx);
BOOL ExtTextOutW(HDC context, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT* dx);
int DrawTextA(HDC context, LPCSTR text, int length, LPRECT rect, UINT format);
int DrawTextW(HDC context, LPCWSTR text, int length, LPRECT rect, UINT format);
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
// The size of a text of `length` characters in the context's font: the model's fixed metrics
// (DrawText's DT_CALCRECT gives the same), each character half as wide as the font is high.
BOOL GetTextExtentPoint32A(HDC context, LPCSTR text, int length, SIZE* size);
BOOL GetTextExtentPoint32W(HDC context, LPCWSTR text, int length, SIZE* size);
BOOL DrawIcon(HDC context, int x, int y, HICON icon);
BOOL DrawIconEx(HDC context, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flicker, UINT flags);
// The dotted frame of the focus, recorded as drawn.
BOOL DrawFocusRect(HDC context, const RECT* rect);

// What a font was made with, into a LOGFONT of size bytes: its height, weight and face (the
// other fields 0); answers the bytes written, 0 for another kind of object or a short buffer.
// The stock fonts are the system font: height 0, FW_NORMAL, "System".
int GetObjectA(HGDIOBJ object, int size, LPVOID data);
int GetObjectW(HGDIOBJ object, int size, LPVOID data);

// The non-client area's metrics (SystemParametersInfo with SPI_GETNONCLIENTMETRICS): the
// model's fixed metrics, and the system font for every font.
struct NONCLIENTMETRICSA {
    UINT cbSize; // 340, or 344 with iPaddedBorderWidth
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTA lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTA lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTA lfMenuFont;
    LOGFONTA lfStatusFont;
    LOGFONTA lfMessageFont;
    int iPaddedBorderWidth;
};
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
// Only SPI_GETNONCLIENTMETRICS, whose cbSize must be 340 or 344 (else FALSE with
// ERROR_INVALID_PARAMETER); nothing is ever written to the user's settings.
BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID data, UINT winIni);

// State. Each answers the previous value (CLR_INVALID, 0 or GDI_ERROR for a bad context).
COLORREF SetTextColor(HDC context, COLORREF color);
COLORREF SetBkColor(HDC context, COLORREF color);
int SetBkMode(HDC context, int mode);
UINT SetTextAlign(HDC context, UINT align);
int SetMapMode(HDC context, int mode);
COLORREF GetTextColor(HDC context);
COLORREF GetBkColor(HDC context);
int GetBkMode(HDC context);
UINT GetTextAlign(HDC context);
int GetMapMode(HDC context);

namespace platform::ui {

// One drawing of a display list with the context's state at the time.
struct DrawOp {
    enum class Kind { patBlt, fillRect, line, text, drawText, bitBlt, drawIcon, focusRect };
    Kind kind = Kind::patBlt;
    RECT rect{};         // the area drawn (a line: from left,top to right,bottom)
    std::u16string text; // text drawings
    UINT options = 0;    // ExtTextOut options, DrawText format, DrawIconEx flags
    DWORD rop = 0;       // PatBlt, BitBlt
    COLORREF textColor = 0;
    COLORREF backColor = 0;
    int backMode = OPAQUE;
    UINT textAlign = 0;
    int mapMode = MM_TEXT;
    COLORREF brushColor = 0; // patBlt, fillRect: the brush (CLR_INVALID: the null brush)
    COLORREF penColor = 0;   // line
    int fontHeight = 0;      // text: the selected font's height (0: the system font)
    std::u16string fontFace; // the face asked for (drawn with the generic font)
    UINT imageId = 0;        // bitBlt: the source bitmap's resource id (0: a bitmap made here)
    POINT source{};          // bitBlt: the source point
    HICON icon = nullptr;    // drawIcon: the icon drawn (its handle may be gone by a later reading)
};

// One line per drawing, for tests and logs: "text 387,229 right|top color=A0FFA0 ... 'text'".
std::string describe(const DrawOp& op);

// The window's display list (as of its last paint, with what its contexts drew since).
std::vector<DrawOp> displayList(HWND window);
// The number of brushes, pens, fonts, bitmaps, icons and device contexts alive (not stock,
// not shared).
int gdiObjectCount();

} // namespace platform::ui
