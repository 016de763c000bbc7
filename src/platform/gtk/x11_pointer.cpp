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
    if (!xcb_connection_has_error(conn_)) return true;
    xcb_disconnect(conn_);
    conn_ = nullptr;
    unusable_ = true;
    return false;
}

X11PointerLink::Request X11PointerLink::ask(std::uint32_t xid) {
    const xcb_query_pointer_cookie_t cookie = xcb_query_pointer(conn_, xid);
    xcb_flush(conn_);
    return Request{xid, cookie.sequence, Clock::now()};
}

std::optional<Result<X11PointerOffset>> X11PointerLink::answer(const Request& request) {
    xcb_generic_error_t* error = nullptr;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(conn_, xcb_query_pointer_cookie_t{request.sequence}, &error);
    if (error != nullptr) {
        std::free(error);
        return Result<X11PointerOffset>(err("the window is gone"));
    }
    if (reply == nullptr) {
        // The connection broke: the main loop's own connection still answers.
        xcb_disconnect(conn_);
        conn_ = nullptr;
        unusable_ = true;
        pending_.reset();
        return std::nullopt;
    }
    const bool same_screen = reply->same_screen != 0;
    const X11PointerOffset offset{reply->win_x, reply->win_y};
    std::free(reply);
    if (!same_screen) return Result<X11PointerOffset>(err("the pointer is on another screen"));
    return Result<X11PointerOffset>(offset);
}

void X11PointerLink::drop_pending() {
    if (pending_ && conn_ != nullptr) xcb_discard_reply(conn_, pending_->sequence);
    pending_.reset();
}

std::optional<Result<X11PointerOffset>> X11PointerLink::offset_in(std::uint32_t xid) {
    std::lock_guard lock(mu_);
    if (xid == 0 || !connected()) return std::nullopt;
    return answer(ask(xid));
}

std::optional<Result<X11PointerOffset>> X11PointerLink::polled_offset_in(std::uint32_t xid,
                                                                          std::chrono::milliseconds max_age) {
    std::lock_guard lock(mu_);
    if (xid == 0 || !connected()) return std::nullopt;
    // A request for another window, or one so old that its answer no longer says where the
    // pointer is, is dropped unread.
    if (pending_ && (pending_->xid != xid || Clock::now() - pending_->sent > max_age)) drop_pending();
    const Request request = pending_ ? *pending_ : ask(xid);
    pending_.reset();
    auto offset = answer(request);
    if (offset && *offset) pending_ = ask(xid);
    return offset;
}

}  // namespace quorvex::platform::gtk
