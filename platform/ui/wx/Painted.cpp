// A top-level popup of a class of the program's own (the server's splash) drawn natively: a
// frameless window that replays the model's display list of the window (its pictures, filled
// areas, lines and texts) whenever the toolkit paints it, and is painted anew when the model's
// window paints.
#include "Controls.h"
#include "Renderer.h"

#include "ui/Gdi.h"
#include "ui/Resources.h"

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace platform::ui::wx {
namespace {

wxColour colourOf(COLORREF colour)
{
    return wxColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// A bitmap resource's picture at the scale (2: its double-size pixels where it has them), and
// the scale it has; none when it has no pixels.
std::optional<std::pair<wxImage, int>> pictureOf(HINSTANCE module, UINT id, int scale)
{
    HANDLE handle = LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
    if (!handle) {
        return std::nullopt;
    }
    Image image;
    const bool known = imageInfo(handle, image);
    DeleteObject(handle);
    if (!known) {
        return std::nullopt;
    }
    if (scale >= 2) {
        if (std::optional<wxImage> picture = imageOf(2 * image.width, 2 * image.height, image.pixels2x, false)) {
            return std::pair{std::move(*picture), 2};
        }
    }
    if (std::optional<wxImage> picture = imageOf(image.width, image.height, image.pixels, false)) {
        return std::pair{std::move(*picture), 1};
    }
    return std::nullopt;
}

void drawText(wxDC& dc, const DrawOp& op)
{
    wxFont font = *wxNORMAL_FONT;
    if (op.fontHeight != 0) {
        font.SetPixelSize(wxSize(0, std::abs(op.fontHeight)));
    }
    dc.SetFont(font);
    dc.SetTextForeground(colourOf(op.textColor));
    dc.SetBackgroundMode(op.backMode == OPAQUE ? wxBRUSHSTYLE_SOLID : wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextBackground(colourOf(op.backColor));
    const wxString text = nativeText(op.text);
    if (op.kind == DrawOp::Kind::drawText) {
        int alignment = (op.options & DT_CENTER)  ? wxALIGN_CENTRE_HORIZONTAL
                        : (op.options & DT_RIGHT) ? wxALIGN_RIGHT
                                                  : wxALIGN_LEFT;
        alignment |= (op.options & DT_VCENTER) ? wxALIGN_CENTRE_VERTICAL : wxALIGN_TOP;
        dc.DrawLabel(text,
                     wxRect(op.rect.left, op.rect.top, op.rect.right - op.rect.left, op.rect.bottom - op.rect.top),
                     alignment);
        return;
    }
    // ExtTextOut at a point: the alignment says which of the text's edges is there.
    const wxSize extent = dc.GetTextExtent(text);
    int x = op.rect.left;
    if ((op.textAlign & TA_CENTER) == TA_CENTER) {
        x -= extent.x / 2;
    } else if (op.textAlign & TA_RIGHT) {
        x -= extent.x;
    }
    int y = op.rect.top;
    if ((op.textAlign & TA_BASELINE) == TA_BASELINE) {
        int descent = 0;
        dc.GetTextExtent(text, nullptr, nullptr, &descent);
        y -= extent.y - descent;
    }
    dc.DrawText(text, x, y);
}

void replay(HWND window, wxDC& dc, int scale)
{
    const auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    for (const DrawOp& op : displayList(window)) {
        const wxRect area(op.rect.left, op.rect.top, op.rect.right - op.rect.left, op.rect.bottom - op.rect.top);
        switch (op.kind) {
        case DrawOp::Kind::bitBlt:
            if (op.imageId != 0) {
                if (auto picture = pictureOf(module, op.imageId, scale)) {
                    // The part in the picture's own pixels; a double-size one is drawn as a
                    // bitmap of scale 2, each of its pixels a pixel of the display.
                    const int of = picture->second;
                    const wxRect part = wxRect(op.source.x * of, op.source.y * of, area.width * of, area.height * of)
                                            .Intersect(wxRect(picture->first.GetSize()));
                    if (!part.IsEmpty()) {
                        dc.DrawBitmap(wxBitmap(picture->first.GetSubImage(part), wxBITMAP_SCREEN_DEPTH, of), area.x,
                                      area.y);
                    }
                }
            }
            break;
        case DrawOp::Kind::patBlt:
        case DrawOp::Kind::fillRect:
            if (op.brushColor != CLR_INVALID) {
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(colourOf(op.brushColor)));
                dc.DrawRectangle(area);
            }
            break;
        case DrawOp::Kind::line:
            dc.SetPen(wxPen(colourOf(op.penColor)));
            dc.DrawLine(op.rect.left, op.rect.top, op.rect.right, op.rect.bottom);
            break;
        case DrawOp::Kind::text:
        case DrawOp::Kind::drawText: drawText(dc, op); break;
        default: break; // icons and focus rectangles: not on any window drawn this way
        }
    }
}

} // namespace

bool Renderer::makePainted(HWND window, Native& native)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    if (!(style & WS_POPUP)) {
        return false;
    }
    long nativeStyle = wxFRAME_NO_TASKBAR | wxBORDER_NONE;
    nativeStyle |= (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) ? wxSTAY_ON_TOP : 0;
    auto* frame =
        new wxFrame(nullptr, wxID_ANY, nativeText(modelText(window)), wxDefaultPosition, wxDefaultSize, nativeStyle);
    frame->SetBackgroundStyle(wxBG_STYLE_PAINT);
    frame->Bind(wxEVT_PAINT, [frame, window](wxPaintEvent&) {
        wxPaintDC dc(frame);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        if (IsWindow(window)) {
            replay(window, dc, static_cast<int>(frame->GetContentScaleFactor()));
        }
    });
    native.window = frame;
    native.client = frame;
    return true;
}

void Renderer::painted(HWND window)
{
    onUi(window, &Renderer::repaint);
}

void Renderer::repaint(HWND window)
{
    if (wxWindow* native = nativeOf(window)) {
        native->Refresh();
    }
}

} // namespace platform::ui::wx
