// Owner-drawn menu items (MF_OWNERDRAW): the model has the owner measure and draw each item into
// a context of its own (ui/Menu.h's ownerDrawnItems), and the native item shows what it drew:
// the texts as its label, the first icon as its bitmap (a blank one when it drew none). Choosing it is the model's command, as
// for every other item.
#include "Controls.h"

#include "ui/Menu.h"
#include "ui/Resources.h"

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

namespace platform::ui::wx {

std::optional<wxImage> imageOf(int width, int height, const std::vector<uint32_t>& pixels, bool withAlpha)
{
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return std::nullopt;
    }
    wxImage image(width, height);
    if (withAlpha) {
        image.InitAlpha();
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
            if (withAlpha) {
                image.SetAlpha(x, y, static_cast<unsigned char>(pixel >> 24));
            }
        }
    }
    return image;
}

wxBitmap bitmapOf(const Image& picture)
{
    if (std::optional<wxImage> image = imageOf(picture.width, picture.height, picture.pixels, true)) {
        return wxBitmap(*image);
    }
    wxImage blank(16, 16);
    blank.InitAlpha();
    std::fill_n(blank.GetAlpha(), 16 * 16, 0);
    return wxBitmap(blank);
}

wxBitmap doubleBitmapOf(const Image& picture)
{
    if (std::optional<wxImage> image = imageOf(2 * picture.width, 2 * picture.height, picture.pixels2x, true)) {
        return wxBitmap(*image);
    }
    return wxNullBitmap;
}

wxBitmapBundle bundleOf(const Image& picture)
{
    // A bundle tells its bitmaps apart by their size in pixels and picks by the window's scale.
    const wxBitmap one = bitmapOf(picture);
    const wxBitmap two = doubleBitmapOf(picture);
    return two.IsOk() ? wxBitmapBundle::FromBitmaps(one, two) : wxBitmapBundle(one);
}

wxMenuItem* ownerDrawnMenuItem(wxMenu* menu, int id, wxItemKind kind, const std::vector<OwnerDrawnItem>& drawn,
                               UINT command)
{
    auto found =
        std::find_if(drawn.begin(), drawn.end(), [&](const OwnerDrawnItem& item) { return item.id == command; });
    std::u16string label;
    if (found != drawn.end()) {
        // Drawn as it stands: an "&" of the text is no mnemonic.
        for (char16_t c : found->text) {
            label += c == u'&' ? u"&&" : std::u16string(1, c);
        }
    }
    if (label.empty()) {
        label = u" "; // an item its owner drew no text for; wx wants a label
    }
    auto* item = new wxMenuItem(menu, id, nativeText(label), wxEmptyString, kind);
    // Set before the item is in its menu, as GTK wants. An item drawn without an icon gets a
    // blank one, so that the names stand in one column as their owner draws them.
    item->SetBitmap(found != drawn.end() && found->icon ? bundleOf(*found->icon) : bundleOf(Image{}));
    return item;
}

void showOwnerDrawnIcon(wxMenuItem* item)
{
    // GTK shows a menu item's image only where the desktop asks for menu images, which it does
    // not by default; the owner draws its icon always.
    if (GtkWidget* native = item->GetMenuItem(); native && GTK_IS_IMAGE_MENU_ITEM(native)) {
        g_object_set(native, "always-show-image", TRUE, nullptr);
    }
}

} // namespace platform::ui::wx
