// Reads a selection (CLIPBOARD) on an X connection of its own, on the calling thread, so a
// transfer never waits on GTK's main loop. Large values come through the increment
// protocol (INCR). A read gives up once the owner has made no progress for the idle limit:
// no answer to the request, or no next piece of a transfer. A transfer that keeps moving
// completes however long it takes, up to the size bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct _XDisplay;  // Xlib's Display, kept out of the includers' namespace with its macros

namespace quorvex::platform::gtk {

struct SelectionValue {
    std::string type;  // the property's type, e.g. "image/png" or "ATOM"
    int format = 8;
    // Format 16 and 32 items in host order, 2 and 4 bytes each.
    std::string bytes;
};

class X11SelectionReader {
public:
    static constexpr std::chrono::milliseconds kIdleLimit{2000};
    // The largest buffer the image engine works on: a raw BMP or TIFF of the largest image
    // it accepts still reads, while an owner that never stops sending cannot exhaust memory.
    static constexpr std::size_t kMaxBytes = std::size_t{512} << 20;

    // Connects to `display_name` (the server GDK uses); reads fail when that cannot be done.
    explicit X11SelectionReader(const std::string& display_name, std::size_t max_bytes = kMaxBytes);
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // None when the selection has no owner or the owner refuses the target. One read at a
    // time; callers on other threads wait for it.
    Result<std::optional<SelectionValue>> read(std::string_view selection, std::string_view target);
    // The names of the atoms a TARGETS answer lists.
    Result<std::vector<std::string>> atom_names(const SelectionValue& value);

private:
    std::mutex mu_;
    _XDisplay* dpy_ = nullptr;
    unsigned long property_ = 0;  // Atoms
    unsigned long incr_ = 0;
    std::size_t max_bytes_;
};

}  // namespace quorvex::platform::gtk
