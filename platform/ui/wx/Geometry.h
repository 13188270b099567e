// The model's geometry on a real display: its dialog units from the desktop's GUI font, its
// system metrics from the display, label sizes as the toolkit draws them, and its pixels as
// device-independent pixels of the natives. Used by the files of platform/ui/wx only.
#pragma once

#include "win32/windows/Window.h"

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <functional>

class wxWindow;
class wxScrolledWindow;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace platform::ui::wx {

// Gives the model the display's geometry (on the UI thread, once the toolkit runs).
void applyDisplayGeometry(DWORD uiThread);
// The model's fixed geometry again.
void forgetDisplayGeometry();
// A rectangle of the model's pixels (device-independent) as the native's pixels.
wxRect nativeRect(const wxWindow* window, const RECT& rect);
wxSize nativeSize(const wxWindow* window, int width, int height);
// The least size a button is drawn in whole: its text and frame as GTK measures them (wx's best
// size of a button is at least the desktop's standard button, wider than a short text needs).
// A button whose rectangle is smaller than that is made compact (the theme's least height and
// padding taken away, as a "..." beside an edit needs), so it keeps its rectangle where its
// text fits.
wxSize leastButtonSize(wxWindow* button, const wxSize& rectangle);
// Wraps a multi-line check box's or radio button's label to the given width (GTK's own wrap).
void wrapLabel(wxWindow* widget, int width);

// A scrolled view (wxTAB_TRAVERSAL, no border) over one content window, which stays where the
// view's scroll position puts it: wx clamps the position when the view stops scrolling (larger,
// or its content smaller) without moving the content back, which would leave it cut at the top
// or left.
wxScrolledWindow* newScrolledView(wxWindow* parent, const wxString& name);
// A control inside `content` (the whole scrolled area of the viewport) that gets the focus is
// scrolled into the viewport's view.
void scrollFocusIntoView(wxScrolledWindow* viewport, wxWindow* content);
// The viewport's scrollbars stay shown where it scrolls (GTK overlays them only while the pointer
// moves over it, so a window that must scroll would not show that it does).
void showScrollbars(wxScrolledWindow* viewport);
// A viewport that scrolls by pixels, so a control taking the focus can be shown whole wherever it
// lies: the wheel moves it by lines of eight points, as many as the desktop's wheel step asks.
void scrollByPixels(wxScrolledWindow* viewport);
// The window manager's frame around a top-level GTK window (its borders and title bar), in GTK's
// pixels: what the window manager framed it with once it has (_NET_FRAME_EXTENTS, or its frame
// window), else the frame of the windows framed before it; none without a window manager.
wxSize windowManagerFrame(GtkWidget* top);
// Where a shown top-level GTK window's frame is now on the screen, asked of the display server
// (its events may tell of a place it has left since); `otherwise` where it is not shown.
wxPoint frameCorner(GtkWidget* top, wxPoint otherwise);
// Makes a shown GTK window of the toolkit's own (a file chooser) no larger than the work area of
// its monitor, its window manager's frame included, and places it inside it.
void fitToWorkArea(GtkWindow* window);
// Runs `act` each time the window manager's frame around a top-level GTK window becomes known or
// changes (_NET_FRAME_EXTENTS); `act` lives as long as the window.
void onFrameNotice(GtkWidget* window, std::function<void()> act);
// Fits a GTK window of the toolkit's own to the work area when it maps, and again once the
// window manager has framed it.
void keepInWorkArea(GtkWidget* window);

} // namespace platform::ui::wx
