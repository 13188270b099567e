/*
 * Acts as the system tray of an X screen, in two phases. The caller's thread runs start(), which
 * connects, claims the tray selection, announces it and only then launches the worker; from there
 * run() handles the X events and docks or forgets icons. An icon is in `held` from its dock
 * request until it leaves or is destroyed, but in `docked` just while its window is mapped. The
 * lock guards both lists, as icons() is called from other threads. The destructor stops the worker
 * before it closes what the worker uses.
 */
#include "NotificationArea.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace DesktopTest {
namespace {

constexpr uint32_t requestDock = 0;    // the tray's opcode for an icon asking to dock
constexpr uint32_t embeddedNotify = 0; // the embedding message telling a client it is embedded
// In pixels, for the container and for the icon inside it.
constexpr uint16_t iconSize = 24;

xcb_connection_t* connectionOf(void* display)
{
    return static_cast<xcb_connection_t*>(display);
}

// Waits for the server's reply, and creates the atom if it does not exist yet. Without a reply the
// result is XCB_ATOM_NONE. xcb allocates replies with malloc, hence free as the deleter.
xcb_atom_t atom(xcb_connection_t* connection, const std::string& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A failed request looks the same as a selection without an owner.
xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t selection)
{
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// The mask picks the receivers: with an empty one the event goes to the client that created the
// window, otherwise to the clients that selected such events on it.
void sendClientMessage(xcb_connection_t* connection, xcb_window_t to, xcb_atom_t type, std::array<uint32_t, 5> data,
                       uint32_t mask)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(connection, 0, to, mask, reinterpret_cast<const char*>(&event));
}

xcb_screen_t* screenOf(xcb_connection_t* connection, int number)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The number counts down as the iterator moves on: for screen 1 it is 1 at the first screen
    // and 0 at the second, which is returned. A number past the last screen ends in null.
    for (; screens.rem > 0; --number, xcb_screen_next(&screens)) {
        if (number == 0) {
            return screens.data;
        }
    }
    return nullptr;
}

} // namespace

// Also cleans up after a start() that failed or never ran: each part is released only if it was
// set up.
NotificationArea::~NotificationArea()
{
    if (worker.joinable()) {
        const char stop = 0;
        // The byte wakes the worker from poll. The join comes before the closing below, as the
        // worker still uses the pipe and the connection until it ends.
        [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &stop, 1);
        worker.join();
    }
    for (int end : stopPipe) {
        if (end >= 0) {
            ::close(end);
        }
    }
    if (display) {
        xcb_disconnect(connectionOf(display)); // the selection and our windows go with it
    }
}

bool NotificationArea::start(std::function<void()> changed, std::string& why)
{
    onChange = std::move(changed);
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // Stored before the error check, because xcb_connect returns an object even on failure, and
    // that too has to be disconnected.
    display = connection;
    if (xcb_connection_has_error(connection)) {
        why = "cannot connect to the X server";
        return false;
    }
    xcb_screen_t* screen = screenOf(connection, screenNumber);
    if (!screen) {
        why = "the X server has no such screen";
        return false;
    }
    root = screen->root;
    screenWidth = screen->width_in_pixels;
    // Each screen has its own selection: screen 0 gives _NET_SYSTEM_TRAY_S0.
    selection = atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    opcode = atom(connection, "_NET_SYSTEM_TRAY_OPCODE");
    xembed = atom(connection, "_XEMBED");
    // Checked first, since setting the owner below would take the selection away from a running
    // tray.
    if (selectionOwner(connection, static_cast<xcb_atom_t>(selection)) != XCB_WINDOW_NONE) {
        why = "the X server has a notification area already";
        return false;
    }
    // This window is never mapped. It owns the selection, carries the tray's properties and is the
    // target of dock requests.
    manager = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, static_cast<xcb_window_t>(manager), screen->root, -1, -1, 1, 1,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // The properties are set before the selection is taken, so that a client that finds the new
    // owner can read them at once.
    const uint32_t horizontal = 0;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(manager),
                        atom(connection, "_NET_SYSTEM_TRAY_ORIENTATION"), XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(manager),
                        atom(connection, "_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID, 32, 1, &screen->root_visual);
    xcb_set_selection_owner(connection, static_cast<xcb_window_t>(manager), static_cast<xcb_atom_t>(selection),
                            XCB_CURRENT_TIME);
    // Setting the owner has no reply, so asking for it is how to learn whether it worked.
    if (selectionOwner(connection, static_cast<xcb_atom_t>(selection)) != manager) {
        why = "the tray's selection could not be taken";
        return false;
    }
    // Clients watching for a notification area learn of it from the root window.
    sendClientMessage(connection, screen->root, atom(connection, "MANAGER"),
                      {XCB_CURRENT_TIME, static_cast<uint32_t>(selection), static_cast<uint32_t>(manager), 0, 0},
                      XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    // xcb buffers requests; without the flush the announcement could stay unsent.
    xcb_flush(connection);
    if (::pipe(stopPipe) != 0) {
        why = "no pipe";
        return false;
    }
    // Started last: the worker reads the connection, atoms and window ids without the lock, so
    // they must be set before it runs and stay unchanged after.
    worker = std::thread([this] { run(); });
    return true;
}

std::vector<unsigned long> NotificationArea::icons() const
{
    std::lock_guard guard(lock);
    return docked;
}

// The worker's loop: sleeps until the X server or the stop pipe has something, and ends on a stop
// byte, a failed poll or a broken connection.
void NotificationArea::run()
{
    xcb_connection_t* connection = connectionOf(display);
    for (;;) {
        pollfd sources[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(sources, 2, -1) < 0 || (sources[1].revents & POLLIN) || xcb_connection_has_error(connection)) {
            return;
        }
        // Takes events until none is left, because those already in xcb's own queue do not make
        // the socket readable for poll.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            // The top bit marks events sent by a client. A client message is 33 and arrives as 33
            // + 128 = 161; the mask gives 33 again.
            switch (event->response_type & 0x7F) {
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                // The data holds a timestamp, then the opcode, then the icon's window.
                if (message->type == opcode && message->window == manager && message->data.data32[1] == requestDock) {
                    ++requests;
                    dock(message->data.data32[2]);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                std::lock_guard guard(lock);
                // An icon counts as docked once the server reports it mapped, not at its request.
                // The search keeps a window from being listed twice.
                if (holds(mapped->window) && std::find(docked.begin(), docked.end(), mapped->window) == docked.end()) {
                    docked.push_back(mapped->window);
                }
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto* unmapped = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
                std::lock_guard guard(lock);
                // It stays in `held`, so an icon that is hidden and shown again is listed anew, at
                // the end.
                std::erase(docked, unmapped->window);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                // Docking itself causes this event too, with our container as the parent; holdsIn
                // tells that from a real departure. No lock is taken here, as holdsIn and forget
                // take it themselves.
                if (moved->window == moved->event && !holdsIn(moved->window, moved->parent)) {
                    forget(moved->window); // taken out of our window
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window); break;
            default: break; // errors (a window gone meanwhile) and the rest
            }
        }
        xcb_flush(connection);
        // Called once for a batch of events, even if no icon changed, and without the lock, so the
        // callback may call icons().
        if (onChange) {
            onChange();
        }
    }
}

// Runs on the worker's thread. The requests are only queued here; if the icon's window is already
// gone, their errors come back as events that run() ignores.
void NotificationArea::dock(unsigned long icon)
{
    xcb_connection_t* connection = connectionOf(display);
    const auto window = static_cast<xcb_window_t>(icon);
    const xcb_window_t container = xcb_generate_id(connection);
    size_t place = 0;
    {
        std::lock_guard guard(lock);
        // The count before adding gives the slot: on a screen 1280 wide, place 0 is at 1280 - 28 =
        // 1252 and place 1 at 1280 - 56 = 1224.
        place = held.size();
        held.push_back({icon, container});
    }
    // Along the top edge from the right, above every other window.
    const auto x = static_cast<int16_t>(screenWidth - (iconSize + 4) * static_cast<int>(place + 1));
    // In the order of the mask's bits, as X requires: a white background, then override-redirect,
    // which keeps a window manager from placing or framing the container.
    const uint32_t values[] = {0xFFFFFF, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, container, static_cast<xcb_window_t>(root), x, 4, iconSize,
                      iconSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, container);
    // Selected before the icon is moved and mapped, since run() learns from these events that it
    // is shown, hidden, taken out or destroyed.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &events);
    xcb_reparent_window(connection, window, container, 0, 0);
    const uint32_t size[] = {iconSize, iconSize};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    sendClientMessage(connection, window, static_cast<xcb_atom_t>(xembed),
                      {XCB_CURRENT_TIME, embeddedNotify, 0, container, 0}, XCB_EVENT_MASK_NO_EVENT);
    xcb_map_window(connection, window);
    xcb_flush(connection);
}

// Does not lock, because its caller holds the lock already and a std::mutex cannot be locked twice
// by one thread.
bool NotificationArea::holds(unsigned long icon) const
{
    return std::any_of(held.begin(), held.end(), [icon](const Held& h) { return h.icon == icon; });
}

bool NotificationArea::holdsIn(unsigned long icon, unsigned long parent)
{
    std::lock_guard guard(lock);
    return std::any_of(held.begin(), held.end(),
                       [icon, parent](const Held& h) { return h.icon == icon && h.container == parent; });
}

// Does nothing for a window that is not held, so it may be called for one that has been forgotten
// already.
void NotificationArea::forget(unsigned long icon)
{
    std::lock_guard guard(lock);
    std::erase(docked, icon);
    for (auto at = held.begin(); at != held.end(); ++at) {
        if (at->icon == icon) {
            // Unmapped, not destroyed: the client's toolkit may still ask about its old parent;
            // the window goes when the area's connection closes.
            xcb_unmap_window(connectionOf(display), static_cast<xcb_window_t>(at->container));
            // Erasing invalidates the iterator, so the loop has to end here.
            held.erase(at);
            break;
        }
    }
}

} // namespace DesktopTest
