// What the desktop tests share (DesktopHelpers.h).
#include "DesktopHelpers.h"

#include "ui/wx/Desktop.h"
#include "ui/wx/Text.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/Resources.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include "testing/Child.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace DesktopTest {

using platform::ui::wx::Desktop;

std::unique_ptr<Desktop> desktop;

std::u16string modelText(HWND window)
{
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Lets the program and the toolkit run until the window shows its final state, as a running
// program's loop would: the model's queued messages and tasks handled (a sheet's page takes the
// size its holder got in a task), wx's idle work done (a list lays out its rows only when
// idle, and paints none of them before), the window painted after it (the frame clock's
// after-paint), and then nothing pending; repeated until a round finds no message, no idle
// work asked for and nothing pending after its paint, at least twice, since the first paint
// may queue more, and at most eight times (a window with a timer of its own always has
// something pending). False when that took more than 20 s.
bool waitUntilDrawn(wxWindow* top)
{
    return waitUntilGtkDrawn(static_cast<GtkWidget*>(top->GetHandle()));
}

bool waitUntilGtkDrawn(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) {
        return false;
    }
    bool painted = false;
    bool late = false;
    auto setFlag = +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    };
    GdkFrameClock* clock = gdk_window_get_frame_clock(window);
    const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(setFlag), &painted);
    const guint timer = g_timeout_add(20000, setFlag, &late);
    bool settled = false;
    for (int round = 0; !late && !settled; ++round) {
        bool handled = false;
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam)); // the loop that waits for it ends
                break;
            }
            DispatchMessageW(&message);
            handled = true;
        }
        // wx's idle events, as the model's waits run them (the test's own pumping does not).
        const bool moreIdle = wxTheApp && wxTheApp->ProcessIdle();
        painted = false;
        gtk_widget_queue_draw(widget);
        while (!painted && !late) {
            g_main_context_iteration(nullptr, TRUE);
        }
        while (!late && g_main_context_pending(nullptr)) {
            handled = true;
            g_main_context_iteration(nullptr, FALSE);
        }
        settled = (round >= 1 && !moreIdle && !handled) || round >= 7;
    }
    g_signal_handler_disconnect(clock, handler);
    if (!late) {
        g_source_remove(timer);
    }
    return settled && !late;
}

// A model window's descendants, parents first.
std::vector<HWND> descendants(HWND window)
{
    std::vector<HWND> found = platform::windowChildren(window);
    for (size_t i = 0; i < found.size(); ++i) {
        for (HWND child : platform::windowChildren(found[i])) {
            found.push_back(child);
        }
    }
    return found;
}

namespace {

wxString asNative(std::u16string_view text)
{
    return wxString::FromUTF8(platform::ui::wx::toUtf8(text));
}

// The window's picture as the X server holds it (a GDK pixbuf of the root window, cropped to
// the window), saved as build/test-artifacts/ui/<name>.png.
struct Capture {
    GdkPixbuf* pixbuf = nullptr;
    wxPoint origin; // of the picture on the screen
    int scale = 1;  // the display's pixels to a screen point (GDK_SCALE)
    ~Capture()
    {
        if (pixbuf) {
            g_object_unref(pixbuf);
        }
    }
    uint32_t pixel(int x, int y) const { return devicePixel(x * scale, y * scale); }
    // A pixel of the display, from the picture's top-left corner.
    uint32_t devicePixel(int x, int y) const
    {
        const guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* at = row + x * gdk_pixbuf_get_n_channels(pixbuf);
        return (uint32_t(at[0]) << 16) | (uint32_t(at[1]) << 8) | at[2];
    }
    bool holdsDevicePixel(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(pixbuf) && y < gdk_pixbuf_get_height(pixbuf);
    }
    wxRect whole() const
    {
        return wxRect(origin, wxSize(gdk_pixbuf_get_width(pixbuf) / scale, gdk_pixbuf_get_height(pixbuf) / scale));
    }
    // Whether the screen rectangle holds more than one colour.
    bool variedWithin(const wxRect& onScreen) const
    {
        const wxRect area = onScreen.Intersect(whole());
        if (area.IsEmpty()) {
            return false;
        }
        const uint32_t first = pixel(area.x - origin.x, area.y - origin.y);
        for (int y = area.y; y < area.GetBottom(); ++y) {
            for (int x = area.x; x < area.GetRight(); ++x) {
                if (pixel(x - origin.x, y - origin.y) != first) {
                    return true;
                }
            }
        }
        return false;
    }
};

// The part of the native's rectangle on the screen (a screen rectangle) that its parents show:
// a page larger than its sheet is cut off at the sheet.
wxRect visibleOnScreen(wxWindow* native, const wxRect& onScreen)
{
    wxRect visible = onScreen;
    for (wxWindow* parent = native->GetParent(); parent && !parent->IsTopLevel(); parent = parent->GetParent()) {
        visible.Intersect(parent->GetScreenRect());
    }
    return visible;
}

// A list whose model holds rows shows them: the first row in view with a text is drawn in the
// picture as more than the list's background, so a picture taken before the list painted its
// rows fails.
void expectRowsDrawn(HWND list, wxListCtrl* native, const Capture& shot)
{
    if (!native->IsShownOnScreen()) {
        return;
    }
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const int columns = platform::ui::listColumnCount(list);
    for (long row = std::max(native->GetTopItem(), 0L); row < rows; ++row) {
        bool text = false;
        for (int column = 0; column < columns; ++column) {
            text = text || !platform::ui::listCell(list, static_cast<int>(row), column).empty();
        }
        wxRect rect;
        if (!text || !native->GetItemRect(row, rect)) {
            continue;
        }
        rect.SetPosition(native->ClientToScreen(rect.GetPosition()));
        const wxRect visible = visibleOnScreen(native, rect.Intersect(native->GetScreenRect()));
        if (visible.width > 2 && visible.height > 2) {
            EXPECT_TRUE(shot.variedWithin(visible))
                << "the model's row " << row << " of " << rows << " is not drawn: the list shows its background at "
                << visible.x << "," << visible.y << " " << visible.width << "x" << visible.height;
        }
        return;
    }
}

// The one place pictures are taken: once the window shows its final state (waitUntilGtkDrawn),
// saved, and a model window's lists checked against their rows.
void capture(GtkWidget* top, const std::string& name, Capture& shot)
{
    GdkWindow* window = gtk_widget_get_window(top);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntilGtkDrawn(top)) << name << " was not drawn";
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    shot.origin = wxPoint(x, y);
    shot.scale = std::max(gdk_window_get_scale_factor(window), 1);
    shot.pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(window),
                                             gdk_window_get_height(window));
    ASSERT_NE(shot.pixbuf, nullptr) << name;
    const std::filesystem::path folder = artifactFolder();
    std::filesystem::create_directories(folder);
    GError* error = nullptr;
    const std::string path = (folder / (name + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot.pixbuf, path.c_str(), "png", &error, nullptr)) << (error ? error->message : path);
    if (error) {
        g_error_free(error);
    }
    // A picture of a model's window shows the rows its lists hold.
    for (wxWindow* native : wxTopLevelWindows) {
        HWND model = native->GetHandle() == top ? desktop->modelOf(native) : nullptr;
        for (HWND control : model ? descendants(model) : std::vector<HWND>{}) {
            if (auto* list = dynamic_cast<wxListCtrl*>(desktop->nativeOf(control))) {
                SCOPED_TRACE(name + ": list " + std::to_string(GetDlgCtrlID(control)));
                expectRowsDrawn(control, list, shot);
            }
        }
    }
}

// Whether a visible control with a text (of its own, or of its rows or parts) shows something
// other than its background.
void expectDrawn(wxWindow* native, bool hasText, const Capture& shot)
{
    const wxRect visible = visibleOnScreen(native, native->GetScreenRect());
    if (native->IsShownOnScreen() && hasText && visible.width > 2 && visible.height > 2) {
        EXPECT_TRUE(shot.variedWithin(visible)) << "nothing drawn in its rectangle";
    }
}

// A picture static's picture in the model (SS_ICON, SS_BITMAP: its STM_GETIMAGE); none for
// another control or a static without a picture.
std::optional<platform::ui::Image> modelPicture(HWND control)
{
    char16_t kind[16] = {};
    GetClassNameW(control, kind, 16);
    const DWORD type = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)) & SS_TYPEMASK;
    if (std::u16string_view(kind) != u"Static" || (type != SS_ICON && type != SS_BITMAP)) {
        return std::nullopt;
    }
    platform::ui::Image image;
    HANDLE handle = reinterpret_cast<HANDLE>(SendMessageW(control, STM_GETIMAGE, IMAGE_ICON, 0));
    if (!handle || !platform::ui::imageInfo(handle, image) ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        return std::nullopt;
    }
    return image;
}

// Whether two colours (0xRRGGBB, alpha ignored) are alike within what the toolkit's blending
// may change.
bool nearColour(uint32_t drawn, uint32_t pixel)
{
    bool near = true;
    for (int channel = 0; channel < 24; channel += 8) {
        near = near && std::abs(int((drawn >> channel) & 0xFF) - int((pixel >> channel) & 0xFF)) <= 24;
    }
    return near;
}

// The picture's opaque pixels are on the screen at `origin` (in screen points): at least three
// in four of them (the toolkit may blend a scaled picture's edges). On a display at scale 2
// the picture is drawn from its double-size pixels, each a pixel of the display: three in four
// of its opaque pixels are there, and so are three in four of those that a picture with each
// pixel doubled cannot show (where a double-size pixel differs from the pixel it lies in).
void expectPictureAt(const wxPoint& origin, const platform::ui::Image& picture, const Capture& shot)
{
    int opaque = 0;
    int shown = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t pixel = picture.pixels[static_cast<size_t>(y * picture.width + x)];
            const wxPoint at = origin + wxPoint(x, y);
            if ((pixel >> 24) != 0xFF || !shot.whole().Contains(at)) {
                continue;
            }
            ++opaque;
            shown += nearColour(shot.pixel(at.x - shot.origin.x, at.y - shot.origin.y), pixel) ? 1 : 0;
        }
    }
    EXPECT_GT(opaque, 0) << "the picture lies outside the window";
    EXPECT_GE(shown * 4, opaque * 3) << shown << " of the picture's " << opaque << " opaque pixels are drawn";
    if (shot.scale != 2) {
        return;
    }
    const int width = 2 * picture.width;
    const int height = 2 * picture.height;
    ASSERT_EQ(picture.pixels2x.size(), static_cast<size_t>(width * height))
        << "no double-size picture: at scale 2 each pixel would be doubled";
    const wxPoint corner = (origin - shot.origin) * 2;
    int fine = 0;
    int fineShown = 0;
    int detail = 0;
    int detailShown = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = picture.pixels2x[static_cast<size_t>(y * width + x)];
            const uint32_t coarse = picture.pixels[static_cast<size_t>((y / 2) * picture.width + x / 2)];
            if ((pixel >> 24) != 0xFF || !shot.holdsDevicePixel(corner.x + x, corner.y + y)) {
                continue;
            }
            const bool near = nearColour(shot.devicePixel(corner.x + x, corner.y + y), pixel);
            ++fine;
            fineShown += near ? 1 : 0;
            if ((coarse >> 24) != 0xFF || !nearColour(coarse, pixel)) {
                ++detail;
                detailShown += near ? 1 : 0;
            }
        }
    }
    EXPECT_GE(fineShown * 4, fine * 3) << fineShown << " of the double-size picture's " << fine
                                       << " opaque pixels are drawn";
    EXPECT_GT(detail, 0) << "the double-size picture has no detail of its own";
    EXPECT_GE(detailShown * 4, detail * 3)
        << detailShown << " of the " << detail << " pixels finer than the picture's own are drawn";
}

void expectPictureShown(wxWindow* native, const platform::ui::Image& picture, const Capture& shot)
{
    expectPictureAt(native->GetScreenPosition(), picture, shot);
}

// Every native control equals its model window: text (a list's cells, a status bar's parts, a
// notebook's tabs, an IP address's fields), enabled, visible and checked; a visible control
// with a text shows something other than its background, and a picture static its picture.
// Answers how many were compared.
int compareWithModel(HWND dialog, const Capture& shot)
{
    int compared = 0;
    for (HWND child : descendants(dialog)) {
        wxWindow* native = desktop->nativeOf(child);
        if (!native) {
            continue;
        }
        ++compared;
        const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        const std::u16string text = modelText(child);
        SCOPED_TRACE("control " + std::to_string(GetDlgCtrlID(child)));
        EXPECT_EQ(native->IsThisEnabled(), (style & WS_DISABLED) == 0);
        EXPECT_EQ(native->IsShown(), (style & WS_VISIBLE) != 0);
        if (char16_t kind[16] = {}; GetClassNameW(child, kind, 16) > 0 && std::u16string_view(kind) == u"#32770" &&
                                    !native->IsTopLevel() && native->IsShownOnScreen()) {
            // A shown page (a dialog inside a window) has the size the model laid its controls
            // out on.
            RECT model{};
            GetClientRect(child, &model);
            const wxSize laidOut = native->FromDIP(wxSize(model.right, model.bottom));
            EXPECT_EQ(native->GetSize(), laidOut)
                << "the page is drawn " << native->GetSize().x << "x" << native->GetSize().y
                << ", its controls laid out on " << laidOut.x << "x" << laidOut.y;
        }
        if (const std::optional<platform::ui::Image> picture = modelPicture(child)) {
            expectPictureShown(native, *picture, shot);
            continue;
        }
        if (bool hasText = false; compareKind(child, native, hasText)) {
            expectDrawn(native, hasText, shot);
            continue;
        }
        if (auto* edit = dynamic_cast<wxTextCtrl*>(native)) {
            EXPECT_EQ(edit->GetValue(), asNative(text));
        } else if (!dynamic_cast<wxPanel*>(native)) {
            EXPECT_EQ(native->GetLabel(), asNative(text));
        }
        const bool checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (auto* check = dynamic_cast<wxCheckBox*>(native)) {
            EXPECT_EQ(check->GetValue(), checked);
        } else if (auto* radio = dynamic_cast<wxRadioButton*>(native)) {
            EXPECT_EQ(radio->GetValue(), checked);
        }
        expectDrawn(native, !text.empty(), shot);
    }
    return compared;
}

} // namespace

namespace {

// Ends the modal the model shows, and whatever native modal is open with it: a message box with
// the first of its buttons the model takes, a popup menu dismissed, a dialog (a file chooser
// among them) with -7; then any native dialog or popup still shown is closed, so that a test
// that failed inside a native loop goes on.
void endOpenModal(const platform::ui::ModalInfo& open)
{
    switch (open.kind) {
    case platform::ui::ModalKind::messageBox:
        for (int answer : {IDCANCEL, IDNO, IDOK, IDABORT, IDIGNORE}) {
            if (platform::ui::answerMessageBox(answer).empty()) {
                break;
            }
        }
        break;
    case platform::ui::ModalKind::menu: platform::ui::chooseMenuItem(0); break;
    case platform::ui::ModalKind::dialog: EndDialog(open.window, -7); break;
    }
    GList* tops = gtk_window_list_toplevels();
    for (GList* at = tops; at; at = at->next) {
        auto* widget = static_cast<GtkWidget*>(at->data);
        if (!gtk_widget_get_visible(widget)) {
            continue;
        }
        if (GTK_IS_DIALOG(widget)) {
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
        } else if (GtkWidget* menu = gtk_bin_get_child(GTK_BIN(widget)); menu && GTK_IS_MENU(menu)) {
            gtk_menu_popdown(GTK_MENU(menu));
        }
    }
    g_list_free(tops);
}

} // namespace

// Runs `act` on this thread inside the next modal loop (the dialog's or message box's), with its
// window, as soon as the loop runs (a model timer looks every 20 ms); called inside a modal's
// act, the next one is a modal that opens over that one. A modal still open 30 s
// after that, or none begun within 30 s, fails the test, the modal ended (a dialog with -7), so
// nothing waits for ever.
void duringModal(std::function<void(HWND)> act)
{
    static std::function<void(HWND)> pending;
    static int ticks;
    static UINT_PTR lateTimer = 0; // the watch of the modal an earlier call acted in
    static HWND watched = nullptr;
    static std::optional<platform::ui::ModalInfo> openBefore; // the modal open at the call: not the next one
    pending = std::move(act);
    ticks = 0;
    openBefore = platform::ui::currentModal(GetCurrentThreadId());
    platform::makeThreadQueue(); // a timer of a thread without a queue never fires
    if (lateTimer) {
        KillTimer(nullptr, lateTimer); // that modal has ended, or this one opens over it: one watch at a time
        lateTimer = 0;
    }
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        if (!pending) {
            KillTimer(nullptr, id); // an earlier look ran the act already
            return;
        }
        std::optional<platform::ui::ModalInfo> modal = platform::ui::currentModal(GetCurrentThreadId());
        if (openBefore && !(modal && modal->window == openBefore->window && modal->kind == openBefore->kind &&
                            modal->caption == openBefore->caption && modal->text == openBefore->text)) {
            openBefore.reset(); // it went (or another opened over it): the next one may come
        }
        if (openBefore) {
            modal.reset();
        }
        if (!modal && ++ticks < 1500) {
            return;
        }
        KillTimer(nullptr, id);
        if (!modal) {
            ADD_FAILURE() << "no modal began within 30 s";
            return;
        }
        std::function<void(HWND)> act = std::move(pending);
        pending = nullptr;
        watched = modal->window;
        lateTimer = SetTimer(nullptr, 0, 30000, [](HWND, UINT, UINT_PTR late, DWORD) {
            KillTimer(nullptr, late);
            lateTimer = 0;
            if (auto open = platform::ui::currentModal(GetCurrentThreadId()); open && open->window == watched) {
                ADD_FAILURE() << "the modal was still open after 30 s";
                endOpenModal(*open);
            }
        });
        act(modal->window);
    });
}

// Clicks the native of a model control through XTest.
void clickNatively(HWND control)
{
    wxWindow* native = desktop->nativeOf(control);
    ASSERT_NE(native, nullptr);
    clickNativeWidget(native);
}

void clickNativeWidget(wxWindow* native)
{
    clickGtkWidget(static_cast<GtkWidget*>(native->GetHandle()));
}

wxRect screenRectOf(GtkWidget* widget)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    int inTopX = 0;
    int inTopY = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &inTopX, &inTopY);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    return wxRect(x + inTopX, y + inTopY, allocation.width, allocation.height);
}

GtkWidget* shownWindowOf(GType type)
{
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* at = tops; at; at = at->next) {
        auto* widget = static_cast<GtkWidget*>(at->data);
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) {
            found = widget;
        }
    }
    g_list_free(tops);
    return found;
}

GtkWidget* shownMessageDialog()
{
    return shownWindowOf(GTK_TYPE_MESSAGE_DIALOG);
}

bool movePointerTo(const wxPoint& point)
{
    // XTest works in the display's own pixels; GTK's and wx's screen points are that many
    // display pixels each (GDK_SCALE). wx's move scales the point itself by the first of its
    // top-level windows that is realised, and not at all without one (a GTK message box shown
    // alone), so only the rest is scaled here.
    const int display = std::max(gdk_window_get_scale_factor(gdk_get_default_root_window()), 1);
    int byWx = 1;
    for (wxWindow* top : wxTopLevelWindows) {
        if (auto* widget = static_cast<GtkWidget*>(top->GetHandle()); widget && gtk_widget_get_window(widget)) {
            byWx = std::max(gtk_widget_get_scale_factor(widget), 1);
            break;
        }
    }
    wxUIActionSimulator simulator;
    return simulator.MouseMove(point * display / byWx);
}

GtkWidget* drawnMessageDialog()
{
    GtkWidget* box = nullptr;
    if (!pumpUntil([&] { return (box = shownMessageDialog()) != nullptr; }) || !waitUntilGtkDrawn(box)) {
        return nullptr;
    }
    return box;
}

void clickGtkWidget(GtkWidget* widget)
{
    wxUIActionSimulator simulator;
    wxRect rect = screenRectOf(widget);
    ASSERT_TRUE(movePointerTo(rect.GetPosition() + rect.GetSize() / 2));
    // A GTK button takes a click once the pointer is in it (it shows as hovered; an item of a
    // menu bar not open shows nothing: the pointer is there). A window just shown may still be
    // placed after the pointer went to where it first was, so the pointer follows the control
    // when it moves.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    auto under = [&] {
        if (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT) {
            return true;
        }
        int x = -1;
        int y = -1;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return GTK_IS_MENU_ITEM(widget) && rect.Contains(x, y);
    };
    const bool reached = toolkitUntil(
        [&] {
            if (const wxRect now = screenRectOf(widget); now != rect) {
                rect = now;
                movePointerTo(rect.GetPosition() + rect.GetSize() / 2);
            }
            return under();
        },
        10);
    int pointerX = -1;
    int pointerY = -1;
    gdk_device_get_position(pointer, nullptr, &pointerX, &pointerY);
    ASSERT_TRUE(reached) << "the pointer (at " << pointerX << "," << pointerY << ") did not reach the control at "
                         << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height << " of the screen's "
                         << wxGetDisplaySize().x << "x" << wxGetDisplaySize().y;
    ASSERT_TRUE(simulator.MouseClick());
}

// Waits until the dialog's native is drawn, captures it as <name>.png and compares its
// controls with the model's.
void drawAndCompare(HWND dialog, const std::string& name)
{
    wxWindow* top = desktop->nativeOf(dialog);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(waitUntilDrawn(top)) << name << " was not drawn";
    Capture shot;
    capture(static_cast<GtkWidget*>(top->GetHandle()), name, shot);
    ASSERT_NE(shot.pixbuf, nullptr);
    EXPECT_TRUE(shot.variedWithin(shot.whole())) << name << " is one colour";
    EXPECT_GT(compareWithModel(dialog, shot), 0);
    expectNoControlsOverlap(dialog);
}

std::string screenSuffix()
{
    GdkWindow* root = gdk_get_default_root_window();
    const int scale = std::max(gdk_window_get_scale_factor(root), 1);
    return "-" + std::to_string(gdk_window_get_width(root) * scale) + "x" +
           std::to_string(gdk_window_get_height(root) * scale) + (scale > 1 ? "-scale2" : "");
}

wxRect workAreaOf(GtkWidget* top)
{
    GdkDisplay* display = gtk_widget_get_display(top);
    GdkMonitor* monitor = gtk_widget_get_window(top)
                              ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(top))
                              : gdk_display_get_primary_monitor(display);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor ? monitor : gdk_display_get_monitor(display, 0), &area);
    return wxRect(area.x, area.y, area.width, area.height);
}

wxRect framedRectOf(GtkWidget* top)
{
    GdkRectangle frame{};
    if (GdkWindow* window = gtk_widget_get_window(top)) {
        gdk_window_get_frame_extents(window, &frame);
    }
    return wxRect(frame.x, frame.y, frame.width, frame.height);
}

void expectFitsTheWorkArea(HWND window, const std::string& name)
{
    wxWindow* top = desktop->nativeOf(window);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(waitUntilDrawn(top)) << name << " was not drawn";
    auto* gtkTop = static_cast<GtkWidget*>(top->GetHandle());
    const wxRect area = workAreaOf(gtkTop);
    // The window manager frames the window, and the native fits again with the frame, a little
    // after it is drawn: waited for, with a limit.
    const bool inside = toolkitUntil([&] { return area.Contains(framedRectOf(gtkTop)); }, 5);
    const wxRect framed = framedRectOf(gtkTop);
    EXPECT_TRUE(inside) << name << " framed at " << framed.x << "," << framed.y << " " << framed.width << "x"
                        << framed.height << " beyond the work area " << area.width << "x" << area.height;
    ASSERT_TRUE(waitUntilDrawn(top));
    captureTopLevel(top, name + screenSuffix());
    // Where the window is smaller than its content, its scrollbars show that it scrolls.
    for (wxWindow* child : top->GetChildren()) {
        auto* viewport = dynamic_cast<wxScrolledWindow*>(child);
        auto* scrolled = viewport ? static_cast<GtkWidget*>(viewport->GetHandle()) : nullptr;
        if (scrolled && GTK_IS_SCROLLED_WINDOW(scrolled) &&
            (viewport->GetVirtualSize().x > viewport->GetClientSize().x ||
             viewport->GetVirtualSize().y > viewport->GetClientSize().y)) {
            EXPECT_FALSE(gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled)))
                << name << " scrolls behind scrollbars shown only while the pointer moves";
        }
    }
    const wxRect view(top->ClientToScreen(wxPoint(0, 0)), top->GetClientSize());
    for (HWND control : descendants(window)) {
        wxWindow* native = desktop->nativeOf(control);
        if (!native || native->IsTopLevel() || !native->IsShownOnScreen()) {
            continue;
        }
        SCOPED_TRACE(name + ": control " + std::to_string(GetDlgCtrlID(control)) + " \"" +
                     platform::ui::wx::toUtf8(modelText(control)) + "\"");
        // The scrolled content the control lies on (a sheet's page is that of its tab).
        wxWindow* content = native;
        while (content && !dynamic_cast<wxScrolledWindow*>(content->GetParent()) && !content->IsTopLevel()) {
            content = content->GetParent();
        }
        ASSERT_TRUE(content && !content->IsTopLevel()) << "the control is not on a scrolled view";
        if (content == native) {
            continue;
        }
        const wxRect on = native->GetScreenRect();
        const wxRect whole = content->GetScreenRect();
        EXPECT_TRUE(whole.Contains(on)) << "out of the scrolled content: at " << on.x << "," << on.y << " " << on.width
                                        << "x" << on.height << " in " << whole.x << "," << whole.y << " " << whole.width
                                        << "x" << whole.height;
        if (!native->CanAcceptFocus() || dynamic_cast<wxPanel*>(native)) {
            continue;
        }
        if (wxWindow* focused = wxWindow::FindFocus();
            focused && (focused == native || native->IsDescendant(focused))) {
            // It has the focus the window opened with (opened at its top-left corner): it takes the
            // focus again from another control.
            for (HWND other : descendants(window)) {
                wxWindow* away = desktop->nativeOf(other);
                if (away && away != native && !away->IsTopLevel() && away->IsShownOnScreen() &&
                    away->CanAcceptFocus() && !dynamic_cast<wxPanel*>(away) && !native->IsDescendant(away)) {
                    away->SetFocus();
                    toolkitUntil([&] { return wxWindow::FindFocus() != focused; }, 5);
                    break;
                }
            }
        }
        native->SetFocus();
        const bool inView = toolkitUntil(
            [&] {
                const wxRect shown = native->GetScreenRect();
                return shown.width <= view.width && shown.height <= view.height ? view.Contains(shown)
                                                                                : view.Intersects(shown);
            },
            5);
        EXPECT_TRUE(inView) << "not scrolled into view by the focus: at " << native->GetScreenRect().x << ","
                            << native->GetScreenRect().y << " " << native->GetSize().x << "x" << native->GetSize().y
                            << " in a view at " << view.x << "," << view.y << " " << view.width << "x" << view.height
                            << " over a content of " << content->GetScreenRect().x << "," << content->GetScreenRect().y
                            << " " << content->GetSize().x << "x" << content->GetSize().y;
    }
}

void expectPictureDrawn(wxWindow* top, const wxPoint& at, const platform::ui::Image& picture, const std::string& name)
{
    SCOPED_TRACE(name);
    Capture shot;
    capture(static_cast<GtkWidget*>(top->GetHandle()), name, shot);
    ASSERT_NE(shot.pixbuf, nullptr);
    // From the window's corner as the display server has it: the toolkit's own idea of a
    // top-level window's place can lag behind where the window manager put it.
    expectPictureAt(shot.origin + at, picture, shot);
}

void captureTopLevel(wxWindow* top, const std::string& name)
{
    captureGtkWindow(static_cast<GtkWidget*>(top->GetHandle()), name);
}

void captureGtkWindow(GtkWidget* top, const std::string& name)
{
    Capture shot;
    capture(top, name, shot);
    ASSERT_NE(shot.pixbuf, nullptr);
    EXPECT_TRUE(shot.variedWithin(shot.whole())) << name << " is one colour";
}

void drawCompareAndClick(HWND dialog, const std::string& name, int clickId)
{
    drawAndCompare(dialog, name);
    clickNatively(GetDlgItem(dialog, clickId));
}

// The native popup menu being shown (null: none).
GtkMenuShell* shownPopup()
{
    GtkMenuShell* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* at = tops; at; at = at->next) {
        auto* top = static_cast<GtkWidget*>(at->data);
        GtkWidget* child = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) {
            found = GTK_MENU_SHELL(child);
        }
    }
    g_list_free(tops);
    return found;
}

// The popup's items: labels without their mnemonic marks ("-" for a separator), and the
// sensitive ones.
std::vector<std::string> itemsOf(GtkMenuShell* shell, std::vector<GtkWidget*>* sensitive)
{
    std::vector<std::string> labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* at = children; at; at = at->next) {
        auto* item = static_cast<GtkWidget*>(at->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            labels.emplace_back("-");
            continue;
        }
        std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); label.empty() && child && GTK_IS_LABEL(child)) {
            label = gtk_label_get_label(GTK_LABEL(child)); // an item with an image keeps it there
        }
        std::erase(label, '_');
        labels.push_back(label);
        if (sensitive && gtk_widget_get_sensitive(item)) {
            sensitive->push_back(item);
        }
    }
    g_list_free(children);
    return labels;
}

// Acts on the next native popup from inside its own loop (the toolkit's), once it is mapped;
// the watch looks every 20 ms.
void onNextPopup(std::function<void(GtkMenuShell*)> act)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        +[](gpointer data) -> gboolean {
            GtkMenuShell* shell = shownPopup();
            if (!shell) {
                return G_SOURCE_CONTINUE;
            }
            (*static_cast<std::function<void(GtkMenuShell*)>*>(data))(shell);
            return G_SOURCE_REMOVE;
        },
        new std::function<void(GtkMenuShell*)>(std::move(act)),
        +[](gpointer data) { delete static_cast<std::function<void(GtkMenuShell*)>*>(data); });
}

void typeKey(int key, int modifiers)
{
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.Char(key, modifiers));
}

void settleKeys()
{
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.KeyDown(WXK_SHIFT));
    ASSERT_TRUE(pumpUntil([] { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }));
    ASSERT_TRUE(simulator.KeyUp(WXK_SHIFT));
    ASSERT_TRUE(pumpUntil([] { return (GetKeyState(VK_SHIFT) & 0x8000) == 0; }));
    bool ran = false;
    platform::postTask(GetCurrentThreadId(), [&ran] { ran = true; });
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
}

std::vector<GtkWidget*> menuBarItems(HWND window)
{
    std::vector<GtkWidget*> items;
    wxWindow* top = desktop->nativeOf(window);
    std::vector<GtkWidget*> pending;
    if (top) {
        pending.push_back(static_cast<GtkWidget*>(top->GetHandle()));
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (GTK_IS_MENU_BAR(pending[i])) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(pending[i]));
            for (GList* at = children; at; at = at->next) {
                items.push_back(static_cast<GtkWidget*>(at->data));
            }
            g_list_free(children);
            break;
        }
        if (GTK_IS_CONTAINER(pending[i])) {
            gtk_container_forall(
                GTK_CONTAINER(pending[i]),
                +[](GtkWidget* child, gpointer into) { static_cast<std::vector<GtkWidget*>*>(into)->push_back(child); },
                &pending);
        }
    }
    return items;
}

namespace {

// A menu label's mnemonic as GTK marks it (the letter after a lone "_"), lower case; 0: none.
char mnemonicOf(const std::string& label)
{
    for (size_t i = 0; i + 1 < label.size(); ++i) {
        if (label[i] == '_') {
            if (label[i + 1] != '_') {
                return static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
            }
            ++i; // "__" is an underscore
        }
    }
    return 0;
}

// The label of a native menu item as GTK holds it, with its mnemonic mark.
std::string markedLabelOf(GtkWidget* item)
{
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string text = label ? label : "";
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); text.empty() && child && GTK_IS_LABEL(child)) {
        text = gtk_label_get_label(GTK_LABEL(child));
    }
    return text;
}

// Checks one row of items (the bar's, or a menu's) and goes down into their menus.
void checkMnemonics(const std::vector<GtkWidget*>& items, std::map<std::string, char>& found)
{
    std::map<char, std::string> taken;
    for (GtkWidget* item : items) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            continue;
        }
        std::string label = markedLabelOf(item);
        const char mnemonic = mnemonicOf(label);
        std::erase(label, '_');
        found[label] = mnemonic;
        if (mnemonic) {
            auto [at, fresh] = taken.emplace(mnemonic, label);
            EXPECT_TRUE(fresh) << "\"" << label << "\" and \"" << at->second << "\" share the mnemonic " << mnemonic;
        }
        if (GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            std::vector<GtkWidget*> inner;
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* at = children; at; at = at->next) {
                inner.push_back(static_cast<GtkWidget*>(at->data));
            }
            g_list_free(children);
            checkMnemonics(inner, found);
        }
    }
}

} // namespace

void expectMnemonics(HWND window, const std::vector<std::string>& labels)
{
    const std::vector<GtkWidget*> items = menuBarItems(window);
    ASSERT_FALSE(items.empty()) << "no native menu bar";
    std::map<std::string, char> found;
    checkMnemonics(items, found);
    for (const std::string& label : labels) {
        auto at = found.find(label);
        ASSERT_NE(at, found.end()) << "no item \"" << label << "\"";
        EXPECT_NE(at->second, 0) << "\"" << label << "\" has no mnemonic";
    }
}

void expectEscapeClosesEachMenuOnly(HWND window, const std::function<bool()>& untouched)
{
    wxWindow* top = desktop->nativeOf(window);
    ASSERT_NE(top, nullptr);
    const std::vector<GtkWidget*> items = menuBarItems(window);
    ASSERT_FALSE(items.empty()) << "no native menu bar";
    for (GtkWidget* item : items) {
        SCOPED_TRACE(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        ASSERT_NO_FATAL_FAILURE(clickGtkWidget(item));
        GtkMenuShell* popup = nullptr;
        ASSERT_TRUE(toolkitUntil([&] { return (popup = shownPopup()) != nullptr; })) << "no menu opened";
        GtkWidget* popupTop = gtk_widget_get_toplevel(GTK_WIDGET(popup));
        ASSERT_TRUE(waitUntilGtkDrawn(popupTop));
        const wxRect shown = top->GetScreenRect();
        const wxPoint away(shown.GetRight() - 10, shown.GetBottom() - 10);
        ASSERT_FALSE(screenRectOf(popupTop).Contains(away));
        ASSERT_TRUE(movePointerTo(away));
        typeKey(WXK_ESCAPE);
        EXPECT_TRUE(toolkitUntil([] { return shownPopup() == nullptr; })) << "the menu stayed open";
        ASSERT_NO_FATAL_FAILURE(settleKeys());
        ASSERT_TRUE(IsWindow(window) && untouched()) << "Escape in the menu reached the window";
    }
}

void focusNatively(HWND control)
{
    wxWindow* native = desktop->nativeOf(control);
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(movePointerTo(native->GetScreenRect().GetPosition() + native->GetSize() / 2));
    native->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return GetFocus() == control; })) << "the model's focus did not follow";
}

bool pumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    return true;
}

bool toolkitUntil(const std::function<bool()>& done, int seconds)
{
    bool late = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(seconds) * 1000,
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!done() && !late) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!late) {
        g_source_remove(timer);
    }
    return done();
}

void Desktops::TearDownTestSuite()
{
    desktop.reset();
}

void startDesktop()
{
    static std::string why;
    if (!desktop && why.empty()) {
        ::unsetenv("ZELK_HEADLESS"); // the harness's, for programs that must not show windows
        desktop = Desktop::start(why, "ZelkDesktopTest");
        if (desktop) {
            // A picture is taken once a window has been painted: a state change then shows its
            // end at once, not the first frame of the theme's transition to it.
            g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        }
    }
    ASSERT_TRUE(desktop) << why;
}

void Desktops::SetUp()
{
    startDesktop();
}

std::filesystem::path artifactFolder()
{
    return std::filesystem::path(ZELK_BINARY_DIR) / "test-artifacts" / "ui";
}

namespace {

std::filesystem::path sizeFile(const std::string& name)
{
    return artifactFolder() / (name + "-size.txt");
}

} // namespace

bool scaleTwoRun()
{
    const char* run = std::getenv("ZELK_SCALE_TWO_RUN");
    return run && *run;
}

void recordSize(const std::string& name, int width, int height)
{
    std::filesystem::create_directories(artifactFolder());
    std::ofstream(sizeFile(name)) << width << ' ' << height << '\n';
}

void expectTwiceAsLargeAtScaleTwo(const std::string& filter, const std::vector<MeasuredAtOne>& measured,
                                  const std::vector<std::string>& pictures)
{
    for (const MeasuredAtOne& m : measured) {
        std::filesystem::remove(sizeFile(m.scaleTwo));
    }
    for (const std::string& name : pictures) {
        std::filesystem::remove(artifactFolder() / (name + ".png"));
    }
    const std::string command =
        "timeout 300 xvfb-run -a -s '-screen 0 2560x2048x24' env GDK_SCALE=2 ZELK_SCALE_TWO_RUN=1 '" +
        ZelkTest::programPath() + "' --gtest_filter='" + filter + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " failed";
    for (const MeasuredAtOne& m : measured) {
        SCOPED_TRACE(m.scaleTwo);
        int width = 0;
        int height = 0;
        std::ifstream sizes(sizeFile(m.scaleTwo));
        ASSERT_TRUE(sizes >> width >> height) << "the child measured nothing";
        EXPECT_NEAR(static_cast<double>(width) / m.width, 2.0, 0.2);
        EXPECT_NEAR(static_cast<double>(height) / m.height, 2.0, 0.2);
    }
    for (const std::string& name : pictures) {
        EXPECT_TRUE(std::filesystem::exists(artifactFolder() / (name + ".png"))) << name;
    }
}

namespace {

// The shown widgets under a GTK widget, at any depth, its internal children among them, that
// are not scrolled (a scrolled window's contents may reach past what it shows).
void collectShown(GtkWidget* widget, std::vector<GtkWidget*>& found)
{
    // A widget its container has no room for (a path bar's buttons past its end) is left
    // unshown: not child-visible, or given one pixel.
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_get_child_visible(widget) ||
        (gtk_widget_get_allocated_width(widget) <= 1 && gtk_widget_get_allocated_height(widget) <= 1)) {
        return;
    }
    found.push_back(widget);
    if (GTK_IS_CONTAINER(widget) && !GTK_IS_SCROLLED_WINDOW(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer into) { collectShown(child, *static_cast<std::vector<GtkWidget*>*>(into)); },
            &found);
    }
}

} // namespace

void expectGtkNothingClipped(GtkWidget* top)
{
    std::vector<GtkWidget*> shown;
    collectShown(top, shown);
    const int width = gtk_widget_get_allocated_width(top);
    const int height = gtk_widget_get_allocated_height(top);
    int checked = 0;
    for (GtkWidget* widget : shown) {
        if (!GTK_IS_LABEL(widget) && !GTK_IS_BUTTON(widget)) {
            continue;
        }
        ++checked;
        const std::string text = GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "";
        SCOPED_TRACE(std::string(G_OBJECT_TYPE_NAME(widget)) + " \"" + text + "\"");
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
        const int w = gtk_widget_get_allocated_width(widget);
        const int h = gtk_widget_get_allocated_height(widget);
        EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= width && y + h <= height)
            << "at " << x << "," << y << " size " << w << "x" << h << " in " << width << "x" << height;
        // Its text (a label's, wrapped or shortened only as it allows) and frame fit.
        GtkRequisition least{};
        gtk_widget_get_preferred_size(widget, &least, nullptr);
        EXPECT_LE(least.width, w) << "its text is cut";
        EXPECT_LE(least.height, h) << "its text is cut";
    }
    EXPECT_GT(checked, 0) << "the window shows no label or button";
}

bool showsColour(GtkWidget* widget, uint32_t rgb)
{
    const wxRect rect = screenRectOf(widget);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
    if (!shot) {
        return false;
    }
    bool found = false;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    for (int y = 0; y < gdk_pixbuf_get_height(shot) && !found; ++y) {
        const guchar* row = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot);
        for (int x = 0; x < gdk_pixbuf_get_width(shot) && !found; ++x) {
            const guchar* at = row + x * channels;
            found = ((uint32_t(at[0]) << 16) | (uint32_t(at[1]) << 8) | at[2]) == rgb;
        }
    }
    g_object_unref(shot);
    return found;
}

void expectNoControlsOverlap(HWND dialog)
{
    // The model keeps a child's window rectangle in its parent's client area.
    auto modelRect = [](HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return wxRect(wxPoint(rect.left, rect.top), wxPoint(rect.right - 1, rect.bottom - 1));
    };
    std::vector<HWND> parents{dialog};
    for (HWND window : descendants(dialog)) {
        parents.push_back(window);
    }
    for (HWND parent : parents) {
        std::vector<std::pair<HWND, wxWindow*>> shown;
        for (HWND child : platform::windowChildren(parent)) {
            wxWindow* native = desktop->nativeOf(child);
            if (native && native->IsShownOnScreen() && !native->IsTopLevel()) {
                shown.emplace_back(child, native);
            }
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            for (size_t j = i + 1; j < shown.size(); ++j) {
                const auto [first, firstNative] = shown[i];
                const auto [second, secondNative] = shown[j];
                if (firstNative->GetParent() != secondNative->GetParent() ||
                    modelRect(first).Intersects(modelRect(second))) {
                    continue; // laid over each other by their template (a group box and its buttons)
                }
                const wxRect a = firstNative->GetRect();
                const wxRect b = secondNative->GetRect();
                EXPECT_FALSE(a.Intersects(b))
                    << "control " << GetDlgCtrlID(first) << " \"" << firstNative->GetLabel().utf8_string() << "\" at "
                    << a.x << "," << a.y << " size " << a.width << "x" << a.height << " overlaps control "
                    << GetDlgCtrlID(second) << " \"" << secondNative->GetLabel().utf8_string() << "\" at " << b.x << ","
                    << b.y << " size " << b.width << "x" << b.height;
            }
        }
    }
}

void expectNothingClipped(HWND dialog)
{
    expectNoControlsOverlap(dialog);
    for (HWND child : descendants(dialog)) {
        wxWindow* native = desktop->nativeOf(child);
        if (!native || !native->IsShownOnScreen() || native->IsTopLevel()) {
            continue;
        }
        SCOPED_TRACE("control " + std::to_string(GetDlgCtrlID(child)) + " \"" + native->GetLabel().utf8_string() +
                     "\"");
        // Inside what its parent shows: no control past a window's or page's edge.
        const wxRect rect = native->GetRect();
        const wxSize area = native->GetParent()->GetClientSize();
        EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.GetRight() < area.x && rect.GetBottom() < area.y)
            << "at " << rect.x << "," << rect.y << " size " << rect.width << "x" << rect.height << " in " << area.x
            << "x" << area.y;
        if (!(dynamic_cast<wxStaticText*>(native) || dynamic_cast<wxButton*>(native) ||
              dynamic_cast<wxCheckBox*>(native) || dynamic_cast<wxRadioButton*>(native))) {
            continue;
        }
        // Its text as drawn fits its rectangle (a button's as GTK measures its text and frame:
        // wx's best size of a button is at least the desktop's standard button).
        wxSize best = native->GetBestSize();
        if (dynamic_cast<wxButton*>(native)) {
            GtkRequisition least{};
            gtk_widget_get_preferred_size(static_cast<GtkWidget*>(native->GetHandle()), &least, nullptr);
            best = wxSize(least.width, least.height);
        }
        EXPECT_LE(best.x, rect.width) << "its text is cut";
        EXPECT_LE(best.y, rect.height) << "its text is cut";
    }
}

} // namespace DesktopTest
