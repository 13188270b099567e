// What the desktop tests share: the toolkit started once for the program, the wait until a
// window is drawn, its capture from the X server, the comparison of its natives with the model
// and input through XTest.
#pragma once

#include "ui/Resources.h"
#include "ui/wx/Desktop.h"

#include "win32/windows/Window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxWindow;
class wxPoint;
class wxRect;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMenuShell GtkMenuShell;

namespace DesktopTest {

extern std::unique_ptr<platform::ui::wx::Desktop> desktop;

std::u16string modelText(HWND window);
// Runs `act` on this thread inside the next modal loop (the dialog's or message box's), with
// its window; a modal still open after 30 s is ended (a dialog with -7), so nothing waits for ever.
void duringModal(std::function<void(HWND)> act);
// Waits until the dialog's native is drawn, captures it as build/test-artifacts/ui/<name>.png
// and compares its controls with the model's (a picture static's picture with the screen's
// pixels); no two of them overlap (expectNoControlsOverlap).
void drawAndCompare(HWND dialog, const std::string& name);
// Clicks the native of a model control through XTest.
void clickNatively(HWND control);
// Clicks a native widget through XTest, once GTK shows the pointer over it.
void clickNativeWidget(wxWindow* native);
// Lets the toolkit run until its native top-level window has been painted (the frame clock's
// after-paint), then until nothing is pending; false when that took more than 20 s.
bool waitUntilDrawn(wxWindow* top);
bool waitUntilGtkDrawn(GtkWidget* top);
// The GTK message dialog being shown (null: none).
GtkWidget* shownMessageDialog();
// Waits until a GTK message dialog is shown and drawn, and gives it (null: none within 20 s).
GtkWidget* drawnMessageDialog();
// The last shown GTK top-level window of the type (a GtkFileChooserDialog...; null: none).
GtkWidget* shownWindowOf(unsigned long type);
// A GTK widget's rectangle on the screen.
wxRect screenRectOf(GtkWidget* widget);
// Moves the pointer through XTest to a point of the screen in GTK's (and wx's) coordinates.
bool movePointerTo(const wxPoint& point);
// Clicks a GTK widget through XTest, once GTK shows the pointer over it.
void clickGtkWidget(GtkWidget* widget);
// Captures a drawn native top-level window as build/test-artifacts/ui/<name>.png, checking that
// it is not one colour.
void captureTopLevel(wxWindow* top, const std::string& name);
// Captures the top-level native as <name>.png and checks that it shows the picture with its
// top-left corner at `at` (from the native's corner, in its points): on a display at scale 2,
// drawn from its double-size pixels, not pixel-doubled.
void expectPictureDrawn(wxWindow* top, const wxPoint& at, const platform::ui::Image& picture, const std::string& name);
void captureGtkWindow(GtkWidget* top, const std::string& name);
void drawCompareAndClick(HWND dialog, const std::string& name, int clickId);
// Compares the native of a list view, status bar, tab control, IP address control, progress bar
// or combo box with the model's contents, `hasText` telling whether it shows any text; false for
// another native (ControlKindChecks.cpp).
bool compareKind(HWND control, wxWindow* native, bool& hasText);
// The model window's descendants, parents first.
std::vector<HWND> descendants(HWND window);

// The native popup menu being shown (null: none).
GtkMenuShell* shownPopup();
// The popup's items: labels without their mnemonic marks ("-" for a separator), and the
// sensitive ones.
std::vector<std::string> itemsOf(GtkMenuShell* shell, std::vector<GtkWidget*>* sensitive = nullptr);
// Acts on the next native popup from inside its own loop (the toolkit's), once it is mapped;
// the watch looks every 20 ms.
void onNextPopup(std::function<void(GtkMenuShell*)> act);

// Types a key (a wx key code) with its modifiers (wxMOD_ flags) through XTest where the pointer
// is (no window manager: the keyboard goes where the pointer is), into the native that has the
// focus.
void typeKey(int key, int modifiers = 0);
// Waits until every event the X server had for this program before now has been handled and
// every task they posted has run: a Shift typed after them comes back as the model's key state,
// down and up, and a task posted after that runs.
void settleKeys();
// The items of the window's native menu bar ("File", "Server", ...), in order.
std::vector<GtkWidget*> menuBarItems(HWND window);
// Every item of the window's native menu bar and of its menus named in `labels` (without their
// mnemonic marks) has a mnemonic, and no two items of the bar or of one menu share one.
void expectMnemonics(HWND window, const std::vector<std::string>& labels);
// Opens each menu of the window's menu bar by a click, types Escape with the pointer over the
// window away from the popup, and checks that the menu closed and that `untouched` still holds
// once the key is handled (the window below did not take the key).
void expectEscapeClosesEachMenuOnly(HWND window, const std::function<bool()>& untouched);
// Puts the pointer on the native of a model control and the focus in it, and waits until the
// model's focus follows.
void focusNatively(HWND control);

// Runs the thread's messages, and so the toolkit's events, until `done` holds (false after 20 s).
// It looks at `done` when a message of the thread came, or at the end: a state of the toolkit
// alone is waited for with toolkitUntil.
bool pumpUntil(const std::function<bool()>& done);
// Runs the toolkit's events until `done` holds, looking at it after each (false after the
// seconds).
bool toolkitUntil(const std::function<bool()>& done, int seconds = 20);

// build/test-artifacts/ui/, where the screenshots go.
std::filesystem::path artifactFolder();

// The GDK_SCALE=2 run: this program's tests of a filter run again in a child on an X server of
// its own (GDK reads the scale once, when the display opens), 2560x2048, with GDK_SCALE=2.
// Whether this run is that child.
bool scaleTwoRun();
// A size the child measured, kept for its parent under build/test-artifacts/ui/<name>-size.txt.
void recordSize(const std::string& name, int width, int height);
// A window measured at scale 1 in the display's pixels, and the name its size at scale 2 is
// recorded under by the child.
struct MeasuredAtOne {
    std::string scaleTwo;
    int width;
    int height;
};
// Runs the child over the tests of `filter` (at most 300 s), the sizes and pictures of an
// earlier run removed first, and checks its work: its tests passed, each measured window is
// about twice as large as at scale 1, and each picture (build/test-artifacts/ui/<name>.png)
// was saved.
void expectTwiceAsLargeAtScaleTwo(const std::string& filter, const std::vector<MeasuredAtOne>& measured,
                                  const std::vector<std::string>& pictures);
// Every shown control under the dialog, at any depth (a page's, an outside control's), lies
// inside its parent's client area, and every label, button, check box and radio button among
// them shows its whole text (its best size fits its rectangle); and no two of them overlap
// (expectNoControlsOverlap).
void expectNothingClipped(HWND dialog);
// Every shown label and button of a GTK window (a file chooser, a popup menu), at any depth
// outside scrolled areas, lies inside the window and shows its whole text (GTK's least size
// for it fits its allocation).
void expectGtkNothingClipped(GtkWidget* top);
// Whether the widget's rectangle on the screen shows a pixel of the colour (0xRRGGBB).
bool showsColour(GtkWidget* widget, uint32_t rgb);
// No two shown sibling controls under the window, at any depth, overlap natively where their
// model rectangles lie apart.
void expectNoControlsOverlap(HWND dialog);

// "-<width>x<height>" of the screen in the display's pixels, with "-scale2" at GDK_SCALE=2: the
// suffix of a picture taken on that screen.
std::string screenSuffix();
// The window, its window manager's frame included, lies inside the work area of its display, is
// pictured as <name><screenSuffix()>, shows its scrollbars where it scrolls, and every control of
// it can be reached: one that takes the focus is scrolled into view by
// it, any other lies inside the scrolled content.
void expectFitsTheWorkArea(HWND window, const std::string& name);
// The work area of the display that shows the GTK window.
wxRect workAreaOf(GtkWidget* top);
// A mapped GTK top-level window's rectangle on the screen with the window manager's frame around
// it (its title bar and borders).
wxRect framedRectOf(GtkWidget* top);

// Starts the toolkit once for the program (the first call); a toolkit that cannot start fails
// the test.
void startDesktop();

// The toolkit starts once for the program, at the first test; a toolkit that cannot start
// fails every test.
class Desktops : public ::testing::Test {
protected:
    static void TearDownTestSuite();
    void SetUp() override;
};

} // namespace DesktopTest
