// Window resources of a module, declared the way its string tables are (win32/modules/Resources.h):
// dialog templates, menu templates and images, as objects at namespace scope of the module
// that holds them.
//
//     static const platform::ui::DialogResource dialog214{214, {
//         .caption = u"", .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
//         .cx = 294, .cy = 83, .fontFace = u"MS Shell Dlg", .pointSize = 8,
//         .items = {
//             {.id = IDOK, .className = u"Button", .text = u"Yes", .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
//              .x = 184, .y = 62, .cx = 50, .cy = 14},
//             ...
//         }}};
//     static const platform::ui::MenuResource menu128{128, {{.id = 0, .text = u"&File", .items = {...}}}};
//     static const platform::ui::ImageResource icon106{platform::ui::ImageKind::icon, 106, 32, 32};
//
// Positions and sizes of dialogs are in dialog units. An image's pixels are optional: they
// only serve a renderer. Resources are named by number (MAKEINTRESOURCE); a name that is a
// text finds nothing (ERROR_RESOURCE_NAME_NOT_FOUND).
#pragma once

#include "ui/Gdi.h"
#include "win32/sync/Handle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A resource number where a name is asked for, in either text form.
struct IntResource {
    WORD id;
    operator LPCSTR() const { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
    operator LPCWSTR() const { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }
};
constexpr IntResource MAKEINTRESOURCE(UINT id)
{
    return IntResource{static_cast<WORD>(id)};
}
inline LPCSTR MAKEINTRESOURCEA(UINT id)
{
    return MAKEINTRESOURCE(id);
}
inline LPCWSTR MAKEINTRESOURCEW(UINT id)
{
    return MAKEINTRESOURCE(id);
}
template<class Char>
bool IS_INTRESOURCE(const Char* name)
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

// System icons and cursors (LoadIcon/LoadCursor with a null module).
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)
#define IDI_WINLOGO MAKEINTRESOURCE(32517)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_HAND MAKEINTRESOURCE(32649)

// LoadImage.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_SHARED = 0x8000;

// Icons and cursors are shared: every load answers the same handle, which lives as long as
// the process (DestroyIcon of it answers TRUE and does nothing). LoadBitmap and LoadImage
// without LR_SHARED make an object of their own for the caller to delete.
HICON LoadIconA(HINSTANCE module, LPCSTR name);
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags);
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags);
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
HMENU LoadMenuA(HINSTANCE module, LPCSTR name);
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
inline HICON LoadIcon(HINSTANCE module, IntResource name)
{
    return LoadIconW(module, name);
}
inline HCURSOR LoadCursor(HINSTANCE module, IntResource name)
{
    return LoadCursorW(module, name);
}
inline HBITMAP LoadBitmap(HINSTANCE module, IntResource name)
{
    return LoadBitmapW(module, name);
}
inline HANDLE LoadImage(HINSTANCE module, IntResource name, UINT type, int width, int height, UINT flags)
{
    return LoadImageW(module, name, type, width, height, flags);
}
inline HMENU LoadMenu(HINSTANCE module, IntResource name)
{
    return LoadMenuW(module, name);
}

namespace platform::ui {

// A control of a dialog template.
struct DialogItem {
    int id = -1; // -1 (IDC_STATIC): none
    std::u16string className{};
    std::u16string text{};
    DWORD style = 0; // WS_CHILD is added, and WS_VISIBLE unless the control is hidden
    bool hidden = false;
    DWORD exStyle = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    UINT textId = 0; // the text as a resource number (the icon of an SS_ICON static)
    std::vector<BYTE> creationData{};
};

struct DialogTemplate {
    std::u16string caption{};
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::u16string fontFace{};
    int pointSize = 0;
    std::vector<DialogItem> items{};
    UINT menu = 0; // the menu bar's resource number (0: none)
};

// An item of a menu template: a command (id), a separator (MF_SEPARATOR) or a pop-up (items).
struct MenuItemTemplate {
    UINT id = 0;
    std::u16string text{};
    UINT flags = 0; // MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_DISABLED
    std::vector<MenuItemTemplate> items{};
};

enum class ImageKind { bitmap, icon, cursor };

struct Image {
    ImageKind kind = ImageKind::icon;
    UINT id = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels{}; // optional: width * height 0xAARRGGBB values for a renderer
    // Optional: the same picture drawn from its definition at twice the size (2 width * 2 height
    // values), which a renderer shows on a display at scale 2 instead of doubling each pixel.
    std::vector<uint32_t> pixels2x{};
};

// A picture by its definition, drawable at any scale: the colour (0xAARRGGBB) at a point of the
// picture, in its pixels at scale 1 (the pixel (x, y) covers [x, x + 1) by [y, y + 1)).
using Drawing = std::function<uint32_t(double x, double y)>;

// The drawing sampled at the centre of each of its pixels at the scale: (width * scale) by
// (height * scale) values, row by row.
std::vector<uint32_t> drawPicture(int width, int height, int scale, const Drawing& drawing);

// Declarations of a module's resources. An id given twice for the same kind within a module
// throws std::logic_error.
class DialogResource {
public:
    DialogResource(UINT id, DialogTemplate dialog);
    DialogResource(HINSTANCE module, UINT id, DialogTemplate dialog);
    ~DialogResource();
    DialogResource(const DialogResource&) = delete;
    DialogResource& operator=(const DialogResource&) = delete;

    UINT id;
    DialogTemplate dialog;
    HINSTANCE owner;
};

class MenuResource {
public:
    MenuResource(UINT id, std::vector<MenuItemTemplate> items);
    MenuResource(HINSTANCE module, UINT id, std::vector<MenuItemTemplate> items);
    ~MenuResource();
    MenuResource(const MenuResource&) = delete;
    MenuResource& operator=(const MenuResource&) = delete;

    UINT id;
    std::vector<MenuItemTemplate> items;
    HINSTANCE owner;
};

// A 32x32 program icon: a round plate of colour `fill` with a rim of colour `rim` on a clear
// ground, and over it the points that `mark` gives a colour (0xRRGGBB; nothing for the plate's
// own), at the drawing's points. Every colour drawn is opaque.
Drawing plateIcon(uint32_t rim, uint32_t fill, std::function<std::optional<uint32_t>(double x, double y)> mark);

class ImageResource {
public:
    ImageResource(ImageKind kind, UINT id, int width, int height, std::vector<uint32_t> pixels = {});
    ImageResource(HINSTANCE module, ImageKind kind, UINT id, int width, int height, std::vector<uint32_t> pixels = {});
    // A picture by its definition: its pixels at scale 1 and at scale 2.
    ImageResource(ImageKind kind, UINT id, int width, int height, const Drawing& drawing);
    ~ImageResource();
    ImageResource(const ImageResource&) = delete;
    ImageResource& operator=(const ImageResource&) = delete;

    Image image;
    HINSTANCE owner;
};

// The module's template, if declared (the caller must not keep it past the declaration).
const DialogTemplate* findDialog(HINSTANCE module, UINT id);
const std::vector<MenuItemTemplate>* findMenu(HINSTANCE module, UINT id);

// What an image handle (icon, cursor or bitmap) shows: its resource id (0 for a bitmap made
// with CreateCompatibleBitmap), its kind and its size. False for a handle that is no image.
bool imageInfo(HANDLE image, Image& out);

} // namespace platform::ui
