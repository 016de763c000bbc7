// The general pasteboard over GTK's CLIPBOARD selection. Built on the main thread; every
// other call may come from any thread. Writes hand GTK one prepared buffer. Reads go
// through an X connection of their own (x11_selection.h) on the calling thread: GTK's
// retrieval is slow for large data and its requests cannot tell a stalled owner from a
// long transfer.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/gtk/x11_selection.h"
#include "platform/pasteboard.h"

namespace quorvex::platform::gtk {

class GtkPasteboard final : public Pasteboard {
public:
    // `max_read_bytes` bounds one read (X11SelectionReader::kMaxBytes unless a test says less).
    explicit GtkPasteboard(std::size_t max_read_bytes = X11SelectionReader::kMaxBytes);
    ~GtkPasteboard() override;

    // Main thread, before the process ends: hands our copy to a clipboard manager.
    void store();

    bool available() override { return clipboard_ != nullptr; }
    Result<void> write(std::vector<PasteboardEntry> entries) override;
    Result<void> write_text(std::string_view text) override;
    std::optional<std::uint64_t> change_count() override;
    bool set_change_listener(std::function<void()> listener) override;
    Result<std::vector<std::string>> targets() override;
    Result<std::optional<std::string>> contents(std::string_view target) override;
    Result<bool> use_contents(std::string_view target, const std::function<void(std::string_view)>& use) override;
    Result<std::optional<PasteboardPixels>> pixels() override;
    Result<std::optional<PasteboardOwner>> owner() override;

    // Called by GTK on the main thread.
    void owner_changed();

private:
    Result<std::optional<SelectionValue>> read(std::string_view target);

    GtkClipboard* clipboard_ = nullptr;
    std::unique_ptr<X11SelectionReader> reader_;
    gulong owner_handler_ = 0;
    std::atomic<std::uint64_t> count_{1};
    std::mutex listener_mu_;
    std::function<void()> listener_;
    // MIME types that a gdk-pixbuf loader reads.
    std::set<std::string, std::less<>> pixbuf_types_;
};

}  // namespace quorvex::platform::gtk
