// The general pasteboard: on X11 the CLIPBOARD selection. One pasteboard item is the whole
// selection, offered under a list of targets (X atom names such as "image/png"); the
// mapping from type identifiers to targets is core code (image_clipboard/pasteboard_types).
// Every call may be made from any thread. A read gives up once the owner has answered
// nothing for a few seconds; a large transfer that keeps moving takes as long as it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

// One target of a write and its bytes.
struct PasteboardEntry {
    std::string target;
    std::string bytes;
};

// Decoded pixels: 8-bit RGBA, rows from top to bottom without padding.
struct PasteboardPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
};

// The process owning the selection.
struct PasteboardOwner {
    std::string exe;   // its executable, links resolved
    std::string name;  // its short process name
};

inline constexpr std::string_view kPasteboardUnsupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view kPasteboardNotConverted =
    "The image or the text that was about the be transferred to/from the clipboard could not be "
    "converted to the appropriate format.";
inline constexpr std::string_view kPasteboardTimedOut =
    "Unknown error while interacting with the clipboard: the clipboard owner did not answer in time";

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // False when there is no display to hold a selection.
    virtual bool available() = 0;
    // Takes the selection with one new owner offering `entries` in their order; replaces
    // what was there in one step.
    virtual Result<void> write(std::vector<PasteboardEntry> entries) = 0;
    virtual Result<void> write_text(std::string_view text) = 0;

    // Raised by every change of owner, our own writes included; no round trip.
    virtual std::optional<std::uint64_t> change_count() = 0;
    // Has `listener` called (on any thread) after every raise of the change count, so that
    // a watcher can sleep until one comes; false when the count can only be polled. A later
    // listener replaces the earlier one.
    virtual bool set_change_listener(std::function<void()> listener) {
        (void)listener;
        return false;
    }
    // The owner's targets in its order; empty while the selection has no owner.
    virtual Result<std::vector<std::string>> targets() = 0;
    virtual Result<std::optional<std::string>> contents(std::string_view target) = 0;
    // Hands `use` the value where the read put it, for a large value walked once (an image
    // to encode): no copy of its own. False when the target holds nothing.
    virtual Result<bool> use_contents(std::string_view target, const std::function<void(std::string_view)>& use) {
        auto value = contents(target);
        if (!value) return err(value.error());
        if (!*value) return false;
        use(**value);
        return true;
    }
    // Any image the platform can decode from the selection; none when no target holds one.
    virtual Result<std::optional<PasteboardPixels>> pixels() = 0;
    virtual Result<std::optional<PasteboardOwner>> owner() = 0;
};

}  // namespace quorvex::platform
