// Owner-drawn menu items (MF_OWNERDRAW): the model has the owner measure and draw each item into
// a context of its own (ui/Menu.h's ownerDrawnItems), and the native item shows what it drew:
// the texts as its label, the first icon as its bitmap (a blank one when it drew none). Choosing it is the model's command, as
// for every other item.
#include "Controls.h"

#include "ui/Menu.h"
#include "ui/Resources.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <gtk/gtk.h>

#include <algorithm>

namespace platform::ui::wx {

wxBitmap bitmapOf(const Image& picture)
{
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) {
        wxImage blank(16, 16);
        blank.InitAlpha();
        std::fill_n(blank.GetAlpha(), 16 * 16, 0);
        return wxBitmap(blank);
    }
    wxImage image(picture.width, picture.height);
    image.InitAlpha();
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t pixel =
                picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)];
            image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
            image.SetAlpha(x, y, static_cast<unsigned char>(pixel >> 24));
        }
    }
    return wxBitmap(image);
}

wxMenuItem* ownerDrawnMenuItem(wxMenu* menu, int id, wxItemKind kind, const std::vector<OwnerDrawnItem>& drawn,
                               UINT command)
{
    auto found = std::find_if(drawn.begin(), drawn.end(), [&](const OwnerDrawnItem& item) { return item.id == command; });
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
    item->SetBitmap(found != drawn.end() && found->icon ? bitmapOf(*found->icon) : bitmapOf(Image{}));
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
