/*
 * Holds the dialogs, menus and images a program declares, and serves the Win32 load functions from
 * them. A resource object enters itself in a directory when constructed and leaves it when
 * destroyed, keyed by canonical module and id. Loading turns an integer name into an id, finds the
 * declaration and builds a menu or an image handle from a copy of it. The directories store plain
 * pointers, each table under its own lock, so a resource must outlive any use of what a lookup
 * returns. Shared images live in a separate table under uiLock().
 */
#include "ui/Resources.h"

#include "ui/GdiObjects.h"
#include "ui/Input.h"
#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/modules/Resources.h"
#include "win32/sync/Lock.h"

#include <map>
#include <stdexcept>

namespace platform::ui {
namespace {

// The declarations of one kind of resource, by module and id.
template<class T>
class Directory {
public:
    void add(HINSTANCE module, UINT id, const T* item, const char* kind)
    {
        platform::LockGuard guard(lock);
        // emplace leaves an existing entry alone, so the first declaration stays registered when a
        // duplicate throws.
        if (!items.emplace(std::pair{module, id}, item).second) {
            throw std::logic_error(std::string(kind) + " " + std::to_string(id) + " is defined twice in one module");
        }
    }
    // Expects the canonical module that add was given; only find converts the handle itself.
    void remove(HINSTANCE module, UINT id)
    {
        platform::LockGuard guard(lock);
        items.erase(std::pair{module, id});
    }
    const T* find(HINSTANCE module, UINT id)
    {
        platform::LockGuard guard(lock);
        auto it = items.find(std::pair{resources::canonicalModule(module), id});
        return it == items.end() ? nullptr : it->second;
    }

private:
    platform::Lock lock{"a resource directory's lock"};
    std::map<std::pair<HINSTANCE, UINT>, const T*> items ZELK_GUARDED_BY(lock);
};

// Created on first use and never destroyed, like the two below, so that resource objects with
// static lifetime can register and unregister whatever the order of static construction and
// destruction.
Directory<DialogResource>& dialogResources()
{
    static auto* d = new Directory<DialogResource>;
    return *d;
}

Directory<MenuResource>& menus()
{
    static auto* d = new Directory<MenuResource>;
    return *d;
}

// The kind is not part of the key: an icon and a bitmap with the same id in one module count as a
// duplicate.
Directory<ImageResource>& images()
{
    static auto* d = new Directory<ImageResource>;
    return *d;
}

// Shared images (icons and cursors, LR_SHARED), made once per module, kind and id.
std::map<std::tuple<HINSTANCE, ImageKind, UINT>, Ref<ImageObject>>& sharedImages() ZELK_REQUIRES(uiLock())
{
    static auto* table = new std::map<std::tuple<HINSTANCE, ImageKind, UINT>, Ref<ImageObject>>;
    return *table;
}

template<class Char>
std::optional<UINT> numberOf(const Char* name)
{
    // Accepts only names made by MAKEINTRESOURCE, whose value fits in 16 bits:
    // MAKEINTRESOURCE(101) gives 101. Null and real strings are refused.
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
}

// The image as declared; system icons and cursors for the null module.
std::optional<Image> findImage(HINSTANCE module, ImageKind kind, UINT id)
{
    // A declaration of another kind does not match, so loading an icon's id as a bitmap fails.
    if (const ImageResource* declared = images().find(module, id); declared && declared->image.kind == kind) {
        return declared->image;
    }
    // This range covers predefined ids such as IDI_APPLICATION and IDC_ARROW, both 32512. The
    // result has a kind, an id and a size but no pixels.
    if (!module && kind != ImageKind::bitmap && id >= 32512 && id <= 32650) {
        int size = GetSystemMetrics(kind == ImageKind::icon ? SM_CXICON : SM_CXCURSOR);
        return Image{kind, id, size, size, {}};
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return std::nullopt;
}

HANDLE loadImage(HINSTANCE module, std::optional<UINT> id, ImageKind kind, int width, int height, bool shared)
{
    ensureModel();
    // The last error was already set when the name was turned into an id.
    if (!id) {
        return nullptr;
    }
    std::optional<Image> image = findImage(module, kind, *id);
    if (!image) {
        return nullptr;
    }
    if (shared) {
        // Looking up and creating under one lock keeps two threads from making the same shared
        // image twice. The key uses the canonical module, so different handles for one module lead
        // to one entry. The width and height asked for play no part here.
        platform::LockGuard guard(uiLock());
        auto& slot = sharedImages()[{resources::canonicalModule(module), kind, *id}];
        if (!slot) {
            slot = make<ImageObject>(*image, true);
            newHandle(slot); // never closed
        }
        return handleOf<HANDLE>(slot.get());
    }
    // Zero or a negative value keeps the declared size. Only the recorded size changes; the pixels
    // are not rescaled.
    if (width > 0) {
        image->width = width;
    }
    if (height > 0) {
        image->height = height;
    }
    return enterObject<HANDLE>(make<ImageObject>(std::move(*image), false));
}

template<class Char>
HANDLE loadImageOf(HINSTANCE module, const Char* name, UINT type, int width, int height, UINT flags)
{
    if (flags & LR_LOADFROMFILE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    ImageKind kind;
    switch (type) {
    case IMAGE_BITMAP: kind = ImageKind::bitmap; break;
    case IMAGE_ICON: kind = ImageKind::icon; break;
    case IMAGE_CURSOR: kind = ImageKind::cursor; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    // The system size only fills in a dimension passed as 0; an explicit one is kept.
    if (kind != ImageKind::bitmap && (flags & LR_DEFAULTSIZE)) {
        width = width ? width : GetSystemMetrics(SM_CXICON);
        height = height ? height : GetSystemMetrics(SM_CYICON);
    }
    return loadImage(module, numberOf(name), kind, width, height, (flags & LR_SHARED) != 0);
}

template<class Char>
HMENU loadMenu(HINSTANCE module, const Char* name)
{
    std::optional<UINT> id = numberOf(name);
    if (!id) {
        return nullptr;
    }
    std::vector<MenuItemTemplate> items;
    {
        const MenuResource* menu = menus().find(module, *id);
        if (!menu) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        items = menu->items;
    }
    return buildMenu(items, false);
}

} // namespace

// The short constructors derive the module from the object's own address, which is known before
// any member is initialized.
DialogResource::DialogResource(UINT id, DialogTemplate dialog)
    : DialogResource(resources::moduleOf(this), id, std::move(dialog))
{}

DialogResource::DialogResource(HINSTANCE module, UINT id, DialogTemplate dialog)
    : id(id), dialog(std::move(dialog)), owner(resources::canonicalModule(module))
{
    // Registered last, because other threads can find the resource from here on and must see its
    // fields complete.
    dialogResources().add(owner, id, this, "dialog");
}

DialogResource::~DialogResource()
{
    dialogResources().remove(owner, id);
}

MenuResource::MenuResource(UINT id, std::vector<MenuItemTemplate> items)
    : MenuResource(resources::moduleOf(this), id, std::move(items))
{}

MenuResource::MenuResource(HINSTANCE module, UINT id, std::vector<MenuItemTemplate> items)
    : id(id), items(std::move(items)), owner(resources::canonicalModule(module))
{
    menus().add(owner, id, this, "menu");
}

MenuResource::~MenuResource()
{
    menus().remove(owner, id);
}

ImageResource::ImageResource(ImageKind kind, UINT id, int width, int height, std::vector<uint32_t> pixels)
    : ImageResource(resources::moduleOf(this), kind, id, width, height, std::move(pixels))
{}

ImageResource::ImageResource(HINSTANCE module, ImageKind kind, UINT id, int width, int height,
                             std::vector<uint32_t> pixels)
    : image{kind, id, width, height, std::move(pixels)}, owner(resources::canonicalModule(module))
{
    // An empty list is allowed and means no pixels; otherwise the count must match exactly, 256
    // for 16 x 16. The check precedes registration, so a rejected image leaves no entry behind.
    if (!image.pixels.empty() && image.pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        throw std::logic_error("image " + std::to_string(id) + " has " + std::to_string(image.pixels.size()) +
                               " pixels for " + std::to_string(width) + " x " + std::to_string(height));
    }
    images().add(owner, id, this, "image");
}

ImageResource::ImageResource(ImageKind kind, UINT id, int width, int height, const Drawing& drawing)
    : ImageResource(resources::moduleOf(this), kind, id, width, height, drawPicture(width, height, 1, drawing))
{
    // A 32 x 32 image gets 64 x 64 pixels here, from the same drawing. The delegated constructor
    // has already finished, so an exception at this point runs the destructor, which takes the
    // entry out again.
    image.pixels2x = drawPicture(width, height, 2, drawing);
}

ImageResource::~ImageResource()
{
    images().remove(owner, image.id);
}

// Points into the resource object itself and is valid only while that object exists. A missing id
// gives null and sets no last error.
const DialogTemplate* findDialog(HINSTANCE module, UINT id)
{
    const DialogResource* resource = dialogResources().find(module, id);
    return resource ? &resource->dialog : nullptr;
}

const std::vector<MenuItemTemplate>* findMenu(HINSTANCE module, UINT id)
{
    const MenuResource* resource = menus().find(module, id);
    return resource ? &resource->items : nullptr;
}

bool imageInfo(HANDLE handle, Image& out)
{
    Ref<ImageObject> image = fromHandle<ImageObject>(handle);
    // On failure out is left untouched.
    if (!image) {
        return false;
    }
    out = image->image;
    return true;
}

std::vector<uint32_t> drawPicture(int width, int height, int scale, const Drawing& drawing)
{
    const int across = width * scale;
    const int down = height * scale;
    std::vector<uint32_t> pixels(static_cast<size_t>(across) * static_cast<size_t>(down));
    for (int y = 0; y < down; ++y) {
        for (int x = 0; x < across; ++x) {
            // Each pixel is sampled at its centre in unscaled coordinates, so one drawing serves
            // every scale. The first pixel samples 0.5 at scale 1 and 0.25 at scale 2, where the
            // next one samples 0.75.
            pixels[static_cast<size_t>(y) * static_cast<size_t>(across) + static_cast<size_t>(x)] =
                drawing((x + 0.5) / scale, (y + 0.5) / scale);
        }
    }
    return pixels;
}

Drawing plateIcon(uint32_t rim, uint32_t fill, std::function<std::optional<uint32_t>(double x, double y)> mark)
{
    return [rim, fill, mark = std::move(mark)](double x, double y) -> uint32_t {
        constexpr uint32_t opaque = 0xFF000000;
        // The mark is asked first and wins everywhere, even outside the disc. Its alpha bits are
        // forced to opaque.
        if (const std::optional<uint32_t> marked = mark(x, y)) {
            return opaque | *marked;
        }
        // Four times the squared distance from the centre: radius 15 with a rim of 2.
        const double dx = 2 * x - 32;
        const double dy = 2 * y - 32;
        const double distance = dx * dx + dy * dy;
        // The doubled coordinates put the centre at (16, 16), which suits a 32 x 32 picture. The
        // point (16.5, 2.5) gives 1 + 729 = 730, between 676 and 900, and is rim; the corner (0.5,
        // 0.5) gives 1922 and stays transparent.
        if (distance > 30 * 30) {
            return 0;
        }
        return opaque | (distance > 26 * 26 ? rim : fill);
    };
}

} // namespace platform::ui

HICON LoadIconA(HINSTANCE module, LPCSTR name)
{
    using namespace platform::ui;
    return reinterpret_cast<HICON>(loadImage(module, numberOf(name), ImageKind::icon, 0, 0, true));
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name)
{
    using namespace platform::ui;
    return reinterpret_cast<HICON>(loadImage(module, numberOf(name), ImageKind::icon, 0, 0, true));
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name)
{
    using namespace platform::ui;
    return reinterpret_cast<HCURSOR>(loadImage(module, numberOf(name), ImageKind::cursor, 0, 0, true));
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name)
{
    using namespace platform::ui;
    return reinterpret_cast<HCURSOR>(loadImage(module, numberOf(name), ImageKind::cursor, 0, 0, true));
}

HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name)
{
    using namespace platform::ui;
    // Bitmaps are loaded unshared, so each call makes a new object, unlike the icon and cursor
    // loaders above.
    return reinterpret_cast<HBITMAP>(loadImage(module, numberOf(name), ImageKind::bitmap, 0, 0, false));
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name)
{
    using namespace platform::ui;
    return reinterpret_cast<HBITMAP>(loadImage(module, numberOf(name), ImageKind::bitmap, 0, 0, false));
}

HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags)
{
    using namespace platform::ui;
    return loadImageOf(module, name, type, width, height, flags);
}

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    using namespace platform::ui;
    return loadImageOf(module, name, type, width, height, flags);
}

BOOL DestroyIcon(HICON icon)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<ImageObject> image = gdiObject<ImageObject>(icon);
    if (!image || image->kind != GdiObject::Kind::icon) {
        return FALSE;
    }
    // An image that is not counted keeps its handle open and the call still reports success, so
    // destroying a shared icon does not break its other users.
    return image->counted ? CloseHandle(reinterpret_cast<HANDLE>(icon)) : TRUE; // destroying closes it
}

BOOL DestroyCursor(HCURSOR cursor)
{
    return DestroyIcon(cursor);
}

HMENU LoadMenuA(HINSTANCE module, LPCSTR name)
{
    using namespace platform::ui;
    return loadMenu(module, name);
}

HMENU LoadMenuW(HINSTANCE module, LPCWSTR name)
{
    using namespace platform::ui;
    return loadMenu(module, name);
}
