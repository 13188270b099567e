// The model's geometry on a real display: its dialog units from the desktop's GUI font, its
// system metrics from the display, label sizes as the toolkit draws them, and its pixels as
// device-independent pixels of the natives. Used by the files of platform/ui/wx only.
#pragma once

#include "win32/Window.h"

#include <wx/gdicmn.h>

class wxWindow;
class wxScrolledWindow;
typedef struct _GtkWindow GtkWindow;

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

// A control inside `content` (the whole scrolled area of the viewport) that gets the focus is
// scrolled into the viewport's view.
void scrollFocusIntoView(wxScrolledWindow* viewport, wxWindow* content);
// Makes a shown GTK window of the toolkit's own (a file chooser) no larger than the work area of
// its monitor, and places it inside it.
void fitToWorkArea(GtkWindow* window);

} // namespace platform::ui::wx
