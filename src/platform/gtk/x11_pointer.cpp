/*
 * Asks the X server where the pointer is relative to a window, over a connection opened on first
 * need; once that connection fails to open or breaks it is given up for good, and later calls
 * return nothing at once.
 */
#include "platform/gtk/x11_pointer.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvex::platform::gtk {

X11PointerLink::~X11PointerLink() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
}

bool X11PointerLink::connected() {
    if (unusable_ || display_.empty()) return false;
    if (conn_ != nullptr) return true;
    conn_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect does not return null on failure but a connection in an error state, which still
    // has to be disconnected.
    if (!xcb_connection_has_error(conn_)) return true;
    xcb_disconnect(conn_);
    conn_ = nullptr;
    unusable_ = true;
    return false;
}

std::optional<Result<X11PointerOffset>> X11PointerLink::offset_in(std::uint32_t xid) {
    std::lock_guard lock(mu_);
    if (xid == 0 || !connected()) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, xid), &error);
    if (error != nullptr) {
        std::free(error);
        return Result<X11PointerOffset>(err("the window is gone"));
    }
    if (reply == nullptr) {
        // The connection broke: the main loop's own connection still answers.
        xcb_disconnect(conn_);
        conn_ = nullptr;
        unusable_ = true;
        return std::nullopt;
    }
    const bool same_screen = reply->same_screen != 0;
    const X11PointerOffset offset{reply->win_x, reply->win_y};
    std::free(reply);
    // The server reports both offsets as 0 in this case, which would pass for the window's origin.
    if (!same_screen) return Result<X11PointerOffset>(err("the pointer is on another screen"));
    return Result<X11PointerOffset>(offset);
}

}  // namespace quorvex::platform::gtk
