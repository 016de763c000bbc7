// The general pasteboard over GTK's CLIPBOARD selection. Built on the main thread; every
// other call may come from any thread. Writes hand GTK one prepared buffer; reads post an
// asynchronous request to the main thread and wait for it at most 2 s, never with the
// nested main loop of gtk_clipboard_wait_*.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <set>
#include <string>

#include "platform/pasteboard.h"

namespace quorvex::platform::gtk {

class GtkPasteboard final : public Pasteboard {
public:
    GtkPasteboard();
    ~GtkPasteboard() override;

    // Main thread, before the process ends: hands our copy to a clipboard manager.
    void store();

    bool available() override { return clipboard_ != nullptr; }
    Result<void> write(std::vector<PasteboardEntry> entries) override;
    Result<void> write_text(std::string_view text) override;
    std::optional<std::uint64_t> change_count() override;
    Result<std::vector<std::string>> targets() override;
    Result<std::optional<std::string>> contents(std::string_view target) override;
    Result<std::optional<PasteboardPixels>> pixels() override;
    Result<std::optional<PasteboardOwner>> owner() override;

    // Called by GTK on the main thread.
    void owner_changed() { count_.fetch_add(1, std::memory_order_relaxed); }

private:
    GtkClipboard* clipboard_ = nullptr;
    gulong owner_handler_ = 0;
    std::atomic<std::uint64_t> count_{1};
    // MIME types that a gdk-pixbuf loader reads.
    std::set<std::string, std::less<>> pixbuf_types_;
};

}  // namespace quorvex::platform::gtk
