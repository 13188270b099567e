/*
 * Reads what an X11 server and its window manager hold about a window, so that tests can compare
 * it with the program's own state. A toolkit window becomes an X id through xWindowOf, and the
 * property queries take that id, or use the root window. Each query opens an xcb connection of its
 * own and closes it on return, so it sees only what GTK has already sent to the server. Without a
 * connection the queries give empty or zero results instead of failing the test, and
 * rootPropertyUntil looks once without waiting.
 */
#include "WindowProperties.h"

#include "ui/Resources.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <poll.h>

namespace DesktopTest {
namespace {

// xcb hands out replies allocated with malloc, so they must go back through free, not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template<class T>
using Reply = std::unique_ptr<T, Free>;

// The 1 asks for existing atoms only: a name that no client has interned gives XCB_ATOM_NONE and
// is not created by the question.
xcb_atom_t atomOf(xcb_connection_t* connection, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The length is counted in 32-bit units, so at most 4 MiB are read. A property that is absent or
// of another type still gives a reply, with no value in it; a null reply means the request failed,
// for example because the window is gone.
Reply<xcb_get_property_reply_t> propertyOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type)
{
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1u << 20), nullptr));
}

} // namespace

// Gives 0 for a null window, one whose GTK widget is not realized yet, and one not on the X11
// backend. The flush sends the requests GTK still buffers, which a second connection could not see
// otherwise.
uint32_t xWindowOf(wxWindow* top)
{
    GdkWindow* gdkWindow = top ? gtk_widget_get_window(static_cast<GtkWidget*>(top->GetHandle())) : nullptr;
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) {
        return 0;
    }
    gdk_display_flush(gdk_window_get_display(gdkWindow));
    return static_cast<uint32_t>(gdk_x11_window_get_xid(gdkWindow));
}

namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// xcb_connect returns an object even when it fails, so callers test xcb_connection_has_error, not
// the pointer.
Connection connect()
{
    return Connection(xcb_connect(nullptr, nullptr), xcb_disconnect);
}

// Needs a connection already checked for errors, since a failed one has no setup to take the first
// screen from.
xcb_window_t rootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// An absent property, another type and a failed request all end as an empty vector. The length
// comes in bytes: 12 bytes are 3 values.
std::vector<uint32_t> valuesOf(xcb_connection_t* connection, xcb_window_t window, const char* name, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    if (auto reply = propertyOf(connection, window, atomOf(connection, name), type); reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return values;
}

} // namespace

bool WindowManagerView::hasState(const std::string& name) const
{
    return std::find(states.begin(), states.end(), name) != states.end();
}

WindowManagerView windowManagerViewOf(uint32_t window)
{
    WindowManagerView view;
    Connection connection = connect();
    if (xcb_connection_has_error(connection.get())) {
        return view;
    }
    const std::vector<uint32_t> transient = valuesOf(connection.get(), window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    view.transientFor = transient.empty() ? 0 : transient.front();
    // States are stored as atoms, so each takes a further round trip to get the name that hasState
    // compares.
    for (uint32_t atom : valuesOf(connection.get(), window, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
        Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(connection.get(), xcb_get_atom_name(connection.get(), atom), nullptr));
        if (name) {
            // The name in the reply is not null-terminated, so its length must be passed.
            view.states.emplace_back(xcb_get_atom_name_name(name.get()),
                                     static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
        }
    }
    view.icons = valuesOf(connection.get(), window, "_NET_WM_ICON", XCB_ATOM_CARDINAL);
    return view;
}

std::vector<uint32_t> stackingOrder()
{
    Connection connection = connect();
    return xcb_connection_has_error(connection.get())
               ? std::vector<uint32_t>()
               : valuesOf(connection.get(), rootOf(connection.get()), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

// 0 stands both for no active window and for a failed query.
uint32_t activeWindow()
{
    Connection connection = connect();
    if (xcb_connection_has_error(connection.get())) {
        return 0;
    }
    const std::vector<uint32_t> active =
        valuesOf(connection.get(), rootOf(connection.get()), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return active.empty() ? 0 : active.front();
}

// Looks at done() at least once, then again after events on the root window, until the time is up.
// It does not run the toolkit's event loop, so a condition that needs GTK to handle events should
// not be waited for here.
bool rootPropertyUntil(const std::function<bool()>& done, int seconds)
{
    Connection connection = connect();
    if (xcb_connection_has_error(connection.get())) {
        return done();
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An event mask belongs to one client, so this leaves the selections of GTK and the window
    // manager on the root alone.
    xcb_change_window_attributes(connection.get(), rootOf(connection.get()), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection.get());
    // Any change after the mask is set wakes the wait, so none is missed between a look and it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // An event xcb has already read from the socket no longer makes the descriptor readable,
        // so poll would sleep through it.
        if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection.get())) {
            std::free(queued);
        } else if (pollfd watch{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
                   poll(&watch, 1, static_cast<int>(left)) <= 0) {
            // After a timeout or an interrupted poll, done() gets another look before the deadline
            // is tested.
            continue;
        }
        // Draining everything makes a burst of changes cost one look at done().
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            std::free(event);
        }
    }
    return true;
}

WindowIdentity identityOf(wxWindow* top)
{
    WindowIdentity identity;
    GdkWindow* gdkWindow = top ? gtk_widget_get_window(static_cast<GtkWidget*>(top->GetHandle())) : nullptr;
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) {
        return identity;
    }
    gdk_display_flush(gdk_window_get_display(gdkWindow)); // what GTK set has reached the server
    const xcb_window_t window = static_cast<xcb_window_t>(gdk_x11_window_get_xid(gdkWindow));
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(xcb_connect(nullptr, nullptr),
                                                                              xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) {
        return identity;
    }
    if (auto reply = propertyOf(connection.get(), window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        const char* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
        // WM_CLASS holds two null-terminated strings, so the length is given to keep the inner
        // null: "app\0App\0" splits at 3 into instance "app" and class "App".
        const std::string both(text, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
        const size_t end = both.find('\0');
        identity.instance = both.substr(0, end);
        if (end != std::string::npos) {
            const std::string rest = both.substr(end + 1);
            identity.className = rest.substr(0, rest.find('\0'));
        }
    }
    if (auto reply =
            propertyOf(connection.get(), window, atomOf(connection.get(), "_NET_WM_ICON"), XCB_ATOM_CARDINAL)) {
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        const size_t count = static_cast<size_t>(xcb_get_property_value_length(reply.get())) / 4;
        identity.iconValues = count;
        // Each icon: its width, its height, then width * height pixels.
        for (size_t at = 0; at + 2 <= count;) {
            const size_t width = values[at];
            const size_t height = values[at + 1];
            // Only a strictly wider icon that lies wholly within the value replaces the one kept.
            // With 32x32 and 64x64 icons, the second starts at 2 + 1024 = 1026 and ends at 5124,
            // which must not exceed the count.
            if (width > identity.largestIconSide && at + 2 + width * height <= count) {
                identity.largestIconSide = width;
                identity.largestIcon.assign(values + at + 2, values + at + 2 + width * height);
            }
            at += 2 + width * height;
        }
    }
    return identity;
}

// The window's big icon is 32 wide, so its double-size picture must be the 64-wide icon on the
// desktop, equal pixel for pixel. A failed ASSERT leaves only this function; the calling test goes
// on.
void expectProgramIconOnTheDesktop(HWND window, wxWindow* top)
{
    platform::ui::Image icon;
    ASSERT_TRUE(platform::ui::imageInfo(reinterpret_cast<HANDLE>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), icon));
    ASSERT_EQ(icon.width, 32);
    ASSERT_FALSE(icon.pixels2x.empty()) << "the program's icon has no double-size picture";
    const WindowIdentity identity = identityOf(top);
    EXPECT_EQ(identity.largestIconSide, 64u) << "_NET_WM_ICON";
    EXPECT_EQ(identity.largestIcon, icon.pixels2x) << "_NET_WM_ICON's largest icon";
}

} // namespace DesktopTest
