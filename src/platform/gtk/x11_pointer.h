// Pointer reads from any thread on X11, on a connection of the window layer's own: the
// click-through tracker reads on every pointer move over the floating window, and a trip
// to the main loop for each read would wake the main thread as often. xcb is thread-safe
// and answers errors as values, never through the process-wide Xlib error handler that
// GDK installs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

struct xcb_connection_t;

namespace quorvex::platform::gtk {

// The pointer relative to a window's origin, physical pixels.
struct X11PointerOffset {
    int x = 0, y = 0;
};

class X11PointerLink {
public:
    // `display` is GDK's display name; empty when GDK does not run on X11.
    explicit X11PointerLink(std::string display) : display_(std::move(display)) {}
    ~X11PointerLink();
    X11PointerLink(const X11PointerLink&) = delete;
    X11PointerLink& operator=(const X11PointerLink&) = delete;

    // The pointer relative to the X window `xid`. Nothing when there is no usable connection
    // (the caller reads another way); an error when the window is gone or the pointer is on
    // another screen.
    std::optional<Result<X11PointerOffset>> offset_in(std::uint32_t xid);

private:
    // With `mu_` held.
    bool connected();

    std::mutex mu_;
    std::string display_;
    xcb_connection_t* conn_ = nullptr;  // opened on first use
    bool unusable_ = false;
};

}  // namespace quorvex::platform::gtk
