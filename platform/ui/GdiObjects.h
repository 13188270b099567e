// Inside the painting model: the kinds of GDI objects behind the handles (ui/Gdi.h) and the
// images of resources. Used by Gdi.cpp and Resources.cpp.
#pragma once

#include "ui/Gdi.h"
#include "ui/Resources.h"

#include "win32/sync/Handle.h"

#include <memory>

namespace platform::ui {

class GdiObject : public KernelObject {
public:
    enum class Kind { brush, pen, font, bitmap, icon, dc };
    // A counted object shows in gdiObjectCount() until its handle is deleted; stock objects and
    // shared images are not counted and never deleted.
    GdiObject(Kind kind, bool counted);

    const Kind kind;
    const bool counted;
    int selections ZELK_GUARDED_BY(uiLock()) = 0; // contexts that hold it selected

protected:
    DWORD lastHandleClosed() override;
};

class BrushObject final : public GdiObject {
public:
    BrushObject(COLORREF color, bool null, bool counted) : GdiObject(Kind::brush, counted), color(color), null(null) {}
    const COLORREF color;
    const bool null;
};

class PenObject final : public GdiObject {
public:
    PenObject(int style, int width, COLORREF color, bool counted)
        : GdiObject(Kind::pen, counted), style(style), width(width), color(color)
    {}
    const int style;
    const int width;
    const COLORREF color;
};

class FontObject final : public GdiObject {
public:
    FontObject(int height, int weight, std::u16string face, bool counted)
        : GdiObject(Kind::font, counted), height(height), weight(weight), face(std::move(face))
    {}
    const int height;
    const int weight;
    const std::u16string face;
};

// A bitmap or an icon (or cursor): a resource image, or a bitmap made for a memory context.
class ImageObject final : public GdiObject {
public:
    ImageObject(Image image, bool shared)
        : GdiObject(image.kind == ImageKind::bitmap ? Kind::bitmap : Kind::icon, !shared), image(std::move(image))
    {}
    const Image image;
    std::vector<DrawOp> drawn ZELK_GUARDED_BY(uiLock()); // what memory contexts drew into it
};

// An object's handle (its own address, entered in the handle table).
template<class H>
H handleOf(const GdiObject* object)
{
    return reinterpret_cast<H>(const_cast<GdiObject*>(object));
}
// The object behind a handle, if it is of kind T.
template<class T, class H>
Ref<T> gdiObject(H handle)
{
    return fromHandle<T>(reinterpret_cast<HANDLE>(handle));
}
// Enters a new object in the handle table and answers its handle.
template<class H>
H enterObject(Ref<GdiObject> object)
{
    return reinterpret_cast<H>(newHandle(std::move(object)));
}

} // namespace platform::ui
