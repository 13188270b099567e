#include "Geometry.h"

#include "Text.h"

#include "ui/Dialog.h"
#include "ui/DisplayHooks.h"
#include "ui/Input.h"

#include "win32/process/Thread.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace platform::ui::wx {
namespace {

// The model's metrics that the display gives (wx answers -1 for one it does not know, such as
// the frame sizes without a window manager: the model then keeps its fixed value).
const std::pair<int, wxSystemMetric> displayMetrics[] = {
    {SM_CXSCREEN, wxSYS_SCREEN_X},
    {SM_CYSCREEN, wxSYS_SCREEN_Y},
    {SM_CXVSCROLL, wxSYS_VSCROLL_X},
    {SM_CYHSCROLL, wxSYS_HSCROLL_Y},
    {SM_CYCAPTION, wxSYS_CAPTION_Y},
    {SM_CXBORDER, wxSYS_BORDER_X},
    {SM_CYBORDER, wxSYS_BORDER_Y},
    {SM_CXICON, wxSYS_ICON_X},
    {SM_CYICON, wxSYS_ICON_Y},
    {SM_CXCURSOR, wxSYS_CURSOR_X},
    {SM_CYCURSOR, wxSYS_CURSOR_Y},
    {SM_CYMENU, wxSYS_MENU_Y},
    {SM_CYVSCROLL, wxSYS_VSCROLL_ARROW_Y},
    {SM_CXHSCROLL, wxSYS_HSCROLL_ARROW_X},
    {SM_CXMIN, wxSYS_WINDOWMIN_X},
    {SM_CYMIN, wxSYS_WINDOWMIN_Y},
    {SM_CXFRAME, wxSYS_FRAMESIZE_X},
    {SM_CYFRAME, wxSYS_FRAMESIZE_Y},
    {SM_CXDOUBLECLK, wxSYS_DCLICK_X},
    {SM_CYDOUBLECLK, wxSYS_DCLICK_Y},
    {SM_CXEDGE, wxSYS_EDGE_X},
    {SM_CYEDGE, wxSYS_EDGE_Y},
    {SM_CXSMICON, wxSYS_SMALLICON_X},
    {SM_CYSMICON, wxSYS_SMALLICON_Y},
};

// The base units of the desktop's GUI font: what ConvertDialogToPixels makes of 4 by 8 dialog
// units, in device-independent pixels.
wxSize guiFontBaseUnits()
{
    auto* probe = new wxFrame(nullptr, wxID_ANY, wxEmptyString);
    probe->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxSize units = probe->ToDIP(probe->ConvertDialogToPixels(wxSize(4, 8)));
    probe->Destroy();
    return units;
}

wxFrame* measureFrame = nullptr;
wxStaticText* measureLabel = nullptr;

} // namespace

void applyDisplayGeometry(DWORD uiThread)
{
    const wxSize units = guiFontBaseUnits();
    setDialogBaseUnits(units.x, units.y);

    std::map<int, int> metrics;
    for (const auto& [model, display] : displayMetrics) {
        if (const int value = wxSystemSettings::GetMetric(display); value > 0) {
            metrics[model] = value;
        }
    }
    const wxRect client = wxGetClientDisplayRect();
    metrics[SM_CXFULLSCREEN] = client.width;
    metrics[SM_CYFULLSCREEN] = client.height;
    if (metrics.count(SM_CXSCREEN) && metrics.count(SM_CYSCREEN)) {
        metrics[SM_CXVIRTUALSCREEN] = metrics[SM_CXSCREEN];
        metrics[SM_CYVIRTUALSCREEN] = metrics[SM_CYSCREEN];
    }
    metrics[SM_CMONITORS] = static_cast<int>(std::max(wxDisplay::GetCount(), 1u));
    setScreenMetrics(metrics);

    // A label measured as the toolkit draws it: its mnemonic marks taken out, in the GUI font.
    // Only the UI thread touches the toolkit; a label of another thread keeps its template size.
    // A hidden label of the toolkit's own measures them, so a label's best size is its size.
    measureFrame = new wxFrame(nullptr, wxID_ANY, wxEmptyString);
    measureLabel = new wxStaticText(measureFrame, wxID_ANY, wxEmptyString);
    setTextMeasure([uiThread](std::u16string_view text) -> SIZE {
        if (GetCurrentThreadId() != uiThread || !measureLabel) {
            return SIZE{0, 0};
        }
        measureLabel->SetLabel(wxString::FromUTF8(toUtf8(text)));
        const wxSize size = measureLabel->ToDIP(measureLabel->GetBestSize());
        return SIZE{size.x, size.y};
    });
}

void forgetDisplayGeometry()
{
    setTextMeasure(nullptr);
    if (measureFrame) {
        measureFrame->Destroy();
    }
    measureFrame = nullptr;
    measureLabel = nullptr;
    setScreenMetrics({});
    setDialogBaseUnits(0, 0);
}

wxRect nativeRect(const wxWindow* window, const RECT& rect)
{
    return wxRect(window->FromDIP(wxPoint(rect.left, rect.top)),
                  window->FromDIP(wxSize(rect.right - rect.left, rect.bottom - rect.top)));
}

wxSize nativeSize(const wxWindow* window, int width, int height)
{
    return window->FromDIP(wxSize(width, height));
}

namespace {

// The button's text and frame as GTK measures them.
wxSize exactFit(wxWindow* button)
{
    const long style = button->GetWindowStyleFlag();
    button->SetWindowStyleFlag(style | wxBU_EXACTFIT);
    button->InvalidateBestSize();
    const wxSize least = button->GetBestSize();
    button->SetWindowStyleFlag(style);
    button->InvalidateBestSize();
    return least;
}

// The style class of a compact button: the theme's least size and padding taken away, so the
// button is as small as its text and border.
constexpr const char* compactClass = "zelk-compact";

void setCompact(wxWindow* button, bool compact)
{
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "button.zelk-compact { min-height: 0; min-width: 0; padding: 0 4px; }", -1,
                                        nullptr);
        return css;
    }();
    GtkStyleContext* context = gtk_widget_get_style_context(static_cast<GtkWidget*>(button->GetHandle()));
    if (compact) {
        gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_style_context_add_class(context, compactClass);
    } else {
        gtk_style_context_remove_class(context, compactClass);
    }
}

} // namespace

wxSize leastButtonSize(wxWindow* button, const wxSize& rectangle)
{
    setCompact(button, false);
    wxSize least = exactFit(button);
    if (least.x > rectangle.x || least.y > rectangle.y) {
        setCompact(button, true);
        least = exactFit(button);
    }
    return least;
}

void wrapLabel(wxWindow* widget, int width)
{
    GtkWidget* button = static_cast<GtkWidget*>(widget->GetHandle());
    GtkWidget* label = GTK_IS_BIN(button) ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
    if (!label || !GTK_IS_LABEL(label)) {
        return;
    }
    // The indicator and its spacing take what the label's natural width leaves of the whole.
    gtk_label_set_max_width_chars(GTK_LABEL(label), -1);
    widget->InvalidateBestSize();
    gint labelWidth = 0;
    gtk_widget_get_preferred_width(label, nullptr, &labelWidth);
    const int indicator = std::max(widget->GetBestSize().x - labelWidth, 0);
    PangoContext* context = gtk_widget_get_pango_context(label);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
    // GTK counts a character as the wider of a letter and a digit.
    const int charWidth = std::max(std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                            pango_font_metrics_get_approximate_digit_width(metrics)) /
                                       PANGO_SCALE,
                                   1);
    pango_font_metrics_unref(metrics);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), std::max((width - indicator) / charWidth, 1));
    gtk_widget_queue_resize(button);
    widget->InvalidateBestSize();
}

namespace {

class ScrolledView final : public wxScrolledWindow {
public:
    ScrolledView(wxWindow* parent, const wxString& name)
        : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, name)
    {}

    void AdjustScrollbars() override
    {
        wxScrolledWindow::AdjustScrollbars();
        const wxWindowList& children = GetChildren();
        if (children.empty()) {
            return;
        }
        int unitX = 1;
        int unitY = 1;
        GetScrollPixelsPerUnit(&unitX, &unitY);
        int x = 0;
        int y = 0;
        GetViewStart(&x, &y);
        const wxPoint wanted(-x * std::max(unitX, 0), -y * std::max(unitY, 0));
        const wxPoint at = children.front()->GetPosition();
        if (at != wanted) {
            ScrollWindow(wanted.x - at.x, wanted.y - at.y);
        }
    }
};

} // namespace

wxScrolledWindow* newScrolledView(wxWindow* parent, const wxString& name)
{
    return new ScrolledView(parent, name);
}

void showScrollbars(wxScrolledWindow* viewport)
{
    if (auto* widget = static_cast<GtkWidget*>(viewport->GetHandle()); widget && GTK_IS_SCROLLED_WINDOW(widget)) {
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget), FALSE);
    }
}

void scrollFocusIntoView(wxScrolledWindow* viewport, wxWindow* content)
{
    // The scrolled view's own rule sees only the content, as large as the view's virtual area.
    content->Bind(wxEVT_CHILD_FOCUS, [viewport, content](wxChildFocusEvent& event) {
        event.Skip();
        wxWindow* focused = event.GetWindow();
        if (!focused || focused == content) {
            return;
        }
        const wxRect rect(content->ScreenToClient(focused->GetScreenPosition()), focused->GetSize());
        int unitX = 1;
        int unitY = 1;
        viewport->GetScrollPixelsPerUnit(&unitX, &unitY);
        unitX = std::max(unitX, 1);
        unitY = std::max(unitY, 1);
        const wxSize view = viewport->GetClientSize();
        int x = 0; // in units
        int y = 0;
        viewport->GetViewStart(&x, &y);
        // The view starts at whole units and moves as little as shows the control whole: to a unit
        // from the first that has its far edge in view to the last that has its near edge in view.
        // Where no unit does (a control larger than the view, or about as large), its near edge
        // is shown.
        auto units = [](int at, int start, int length, int viewLength, int unit) {
            const int lastNear = std::max(start, 0) / unit;
            const int firstFar = (std::max(start + length - viewLength, 0) + unit - 1) / unit;
            return firstFar <= lastNear ? std::clamp(at, firstFar, lastNear) : lastNear;
        };
        const int newX = units(x, rect.x, rect.width, view.x, unitX);
        const int newY = units(y, rect.y, rect.height, view.y, unitY);
        if (newX != x || newY != y) {
            viewport->Scroll(newX, newY);
        }
    });
}

void scrollByPixels(wxScrolledWindow* viewport)
{
    viewport->SetScrollRate(1, 1);
    viewport->Bind(wxEVT_MOUSEWHEEL, [viewport](wxMouseEvent& event) {
        const int lines = event.GetLinesPerAction() > 0 ? event.GetLinesPerAction() : 3;
        const int step = viewport->FromDIP(8) * lines * event.GetWheelRotation() / std::max(event.GetWheelDelta(), 1);
        int x = 0;
        int y = 0;
        viewport->GetViewStart(&x, &y);
        if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL) {
            viewport->Scroll(std::max(x + step, 0), y);
        } else {
            viewport->Scroll(x, std::max(y - step, 0));
        }
    });
}

namespace {
wxSize framedBefore; // the frame of the last window the window manager framed
} // namespace

wxSize windowManagerFrame(GtkWidget* top)
{
    GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
    if (window && gtk_widget_get_mapped(top)) {
        // GDK reads _NET_FRAME_EXTENTS, or else the window manager's frame window.
        GdkRectangle outer{};
        gdk_window_get_frame_extents(window, &outer);
        const wxSize frame(std::max(outer.width - gdk_window_get_width(window), 0),
                           std::max(outer.height - gdk_window_get_height(window), 0));
        if (frame.x > 0 || frame.y > 0) {
            framedBefore = frame;
            return frame;
        }
    }
    return framedBefore;
}

wxPoint frameCorner(GtkWidget* top, wxPoint otherwise)
{
    GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
    if (!window || !gtk_widget_get_mapped(top)) {
        return otherwise;
    }
    GdkRectangle outer{};
    gdk_window_get_frame_extents(window, &outer); // asks the X server: where it is now
    return wxPoint(outer.x, outer.y);
}

void fitToWorkArea(GtkWindow* window)
{
    GtkWidget* widget = GTK_WIDGET(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gtk_widget_get_window(widget)
                              ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget))
                              : nullptr;
    if (!monitor) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (!monitor) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) {
        return;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    // The window's size is without the frame; its position is the frame's corner.
    const wxSize frame = windowManagerFrame(widget);
    width = std::max(std::min(width, area.width - frame.x), 1);
    height = std::max(std::min(height, area.height - frame.y), 1);
    gtk_window_resize(window, width, height);
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - width - frame.x));
    y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - height - frame.y));
    gtk_window_move(window, x, y);
}

void onFrameNotice(GtkWidget* window, std::function<void()> act)
{
    using Act = std::function<void()>;
    gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect_data(
        window, "property-notify-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer data) -> gboolean {
            if (event && event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
                (*static_cast<Act*>(data))();
            }
            return FALSE;
        }),
        new Act(std::move(act)), +[](gpointer data, GClosure*) { delete static_cast<Act*>(data); }, G_CONNECT_AFTER);
}

void keepInWorkArea(GtkWidget* window)
{
    g_signal_connect_after(
        window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) { fitToWorkArea(GTK_WINDOW(widget)); }), nullptr);
    onFrameNotice(window, [window] {
        if (gtk_widget_get_mapped(window)) {
            fitToWorkArea(GTK_WINDOW(window));
        }
    });
}

} // namespace platform::ui::wx
