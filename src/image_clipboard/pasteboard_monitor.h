// Watches the pasteboard for the life of the desktop application and hands each newly
// copied image, or list of copied image files, to the floating results window: as an
// event while the window exists (shown or hidden), else as the pending clipboard item,
// after which the window is created.
//
// Copies from excluded applications are dropped before any content is read, and what
// was on the pasteboard when watching (re)started is never handed off: after every reset
// the first examination that reaches a result only takes the baseline. An image refused
// for its size is read once: the refusal is handed off in its place, and that copy is not
// examined again, resets included, until the pasteboard changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "platform/pasteboard.h"

namespace quorvex::image_clipboard {

inline constexpr std::string_view kClipboardImageEvent = "clipboard:image";
inline constexpr std::string_view kClipboardPathsEvent = "clipboard:paths";
// {message}: a copied image was refused (too large); the text says why.
inline constexpr std::string_view kClipboardRefusedEvent = "clipboard:refused";

// The change count, none below 1 and without a pasteboard.
std::optional<std::uint64_t> pasteboard_change_count(platform::Pasteboard* board);

// Trimmed, the part after the last "/" or "\", lower-cased, trailing ".exe" then ".app"
// removed as long as they end the text.
std::string normalise_app_name(std::string_view name);

// What the exclusion check looks at: the owner's targets and the candidate names of the
// copying application.
struct CopySource {
    std::vector<std::string> targets;
    std::vector<std::string> candidates;
};

// A literal source identifier the owner offers, else the owning process's executable
// path and name; none when no owner process can be found.
CopySource find_copy_source(platform::Pasteboard& board);

bool source_excluded(const CopySource& source, const shell::ClipboardSourceSettings& settings);

// The thread's private state and one cycle of its loop, apart so that tests can drive it.
class PasteboardMonitor {
public:
    explicit PasteboardMonitor(shell::App& app) : app_(app) {}

    // Runs one cycle; answers how long to sleep before the next, none once quitting.
    std::optional<std::chrono::milliseconds> cycle();
    // Whether the last cycle found the change count handled: nothing to do until the
    // pasteboard changes or watching is reset.
    bool idle() const { return idle_; }
    // Sleeps until that may no longer hold (or quitting); for a pasteboard that reports its
    // changes (`ring_monitor`), in place of the idle sleep.
    void wait_while_idle();

private:
    // A recorded handled count; the inner none is a pasteboard without a count.
    using Handled = std::optional<std::optional<std::uint64_t>>;

    std::chrono::milliseconds examine(std::optional<std::uint64_t> count, std::uint64_t generation,
                                      std::uint64_t ignore_until);
    void record(std::optional<std::uint64_t> count);
    void reset();
    // The checks right before delivery: nothing changed since the examination began.
    bool still_current(std::optional<std::uint64_t> count, std::uint64_t generation);
    void deliver(shell::PendingClipboard item);

    shell::App& app_;
    std::uint64_t last_generation_ = 0;
    bool baseline_taken_ = false;
    Handled handled_;
    bool idle_ = false;
    // The change count of the last copy refused for its size; kept across resets.
    Handled refused_;
};

// The body of the "pasteboard" thread: cycles until the application quits.
void poll_pasteboard(shell::App& app);

}  // namespace quorvex::image_clipboard
