// Inside the desktop renderer: the control kinds drawn by natives of their own beyond buttons,
// statics and edits (list view, status bar, tab control, IP address, progress, rich edit,
// combo box), each in a file of its own. Used by the files of platform/ui/wx only.
#pragma once

#include "win32/windows/Window.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class wxBitmap;
class wxBitmapBundle;
class wxImage;
class wxMenu;
class wxMenuItem;
class wxWindow;

namespace platform::ui {
struct Image;
struct OwnerDrawnItem;
} // namespace platform::ui

namespace platform::ui::wx {

class Renderer;

struct ControlKind {
    // Makes the native of the model control inside `into`, binding its input; null when it
    // cannot be made.
    wxWindow* (*make)(Renderer& renderer, HWND control, wxWindow* into);
    // Sets the native's contents and states from the model (its text among them); null: the
    // renderer's own text sync serves it.
    void (*sync)(Renderer& renderer, HWND control, wxWindow* native);
    // The model's rectangle reaches below the native (a combo box's holds its drop-down list):
    // the native is no higher than its best height.
    bool fieldHeight = false;
};

// The kind of a model window class (null: not one of these).
const ControlKind* controlKind(std::u16string_view className);

extern const ControlKind listViewKind;  // ListView.cpp
extern const ControlKind statusBarKind; // StatusBar.cpp
extern const ControlKind tabKind;       // Sheet.cpp

// A page of a property sheet: a dialog beside a tab control that is drawn as a wxNotebook. Its
// native goes on the notebook page of the tab selected when the page is made (the sheet selects
// a page's tab before it makes the page). Null when the window is no such page.
wxWindow* sheetPageHolder(Renderer& renderer, HWND page);
// A sheet page's native fills its notebook page, and the model's page is given that size (its
// WM_SIZE, so its own layout runs on the real size) when the two differ. False when the native
// is no sheet page.
bool syncSheetPage(Renderer& renderer, HWND page, wxWindow* native);

// A model text in the toolkit's form, and a window's model text.
wxString nativeText(std::u16string_view text);
std::u16string modelText(HWND window);
std::u16string classOf(HWND window);

// Pixels (0xAARRGGBB, width by height) as an image, with their alpha or opaque; none when they
// are not that many (OwnerDrawnMenu.cpp).
std::optional<wxImage> imageOf(int width, int height, const std::vector<uint32_t>& pixels, bool withAlpha);
// A model picture (its pixels with their alpha) as a bitmap; a transparent one of 16 by 16 for
// a picture without pixels (OwnerDrawnMenu.cpp).
wxBitmap bitmapOf(const Image& picture);
// The picture drawn at twice its size (its pixels2x, with their alpha) as a bitmap twice as
// wide and high; an invalid bitmap for a picture without them.
wxBitmap doubleBitmapOf(const Image& picture);
// The picture for every scale: its pixels, and at scale 2 its double-size pixels where it has
// them (the toolkit doubles the pixels of a picture without).
wxBitmapBundle bundleOf(const Image& picture);
// The native item of an owner-drawn menu item: what its owner drew for the command (among
// `drawn`), its text as the label and its icon as the item's bitmap (OwnerDrawnMenu.cpp).
wxMenuItem* ownerDrawnMenuItem(wxMenu* menu, int id, wxItemKind kind, const std::vector<OwnerDrawnItem>& drawn,
                               UINT command);
// Has an owner-drawn item, once in its menu, show its icon as its owner draws it: always
// (OwnerDrawnMenu.cpp).
void showOwnerDrawnIcon(wxMenuItem* item);

// Logs a native the renderer skipped or an input the model refused, on the debugger output.
void logSkipped(const std::string& what);

} // namespace platform::ui::wx
