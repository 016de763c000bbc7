// The harness's pasteboard.
//
// Writes keep their entries, make the harness process the owner, raise the change count
// and log "clipboard write image/png text/uri-list" or "clipboard text" (a text shows as
// the one entry "text/plain;charset=utf-8"). The fail ops are "clipboard_write" (both
// writes) and "clipboard_read" (every read). The control line {"fake":"pasteboard",...}
// replaces the contents as another application's copy would (pasteboard_fake.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/pasteboard.h"

namespace quorvex::platform::fake {

// Pixels that the fake's decoder refuses.
struct Undecodable {};

struct FakePasteboardState {
    bool available = true;
    std::uint64_t change_count = 1;
    std::optional<PasteboardOwner> owner;
    std::vector<PasteboardEntry> entries;
    std::variant<std::monostate, PasteboardPixels, Undecodable> pixels;
};

class FakePasteboard final : public Pasteboard {
public:
    explicit FakePasteboard(FakePlatform& fake) : fake_(fake) {}

    FakePasteboardState state() const;
    void set_available(bool available);
    // Another application's copy: replaces owner, entries and pixels, raises the count.
    void replace(std::optional<PasteboardOwner> owner, std::vector<PasteboardEntry> entries,
                 std::variant<std::monostate, PasteboardPixels, Undecodable> pixels);

    bool available() override;
    Result<void> write(std::vector<PasteboardEntry> entries) override;
    Result<void> write_text(std::string_view text) override;
    std::optional<std::uint64_t> change_count() override;
    bool set_change_listener(std::function<void()> listener) override;
    Result<std::vector<std::string>> targets() override;
    Result<std::optional<std::string>> contents(std::string_view target) override;
    Result<std::optional<PasteboardPixels>> pixels() override;
    Result<std::optional<PasteboardOwner>> owner() override;

private:
    Result<void> take(std::string entry, std::vector<PasteboardEntry> entries);
    // Raises the count (with `mu_` held) and tells the listener once `lock` is released.
    void raise_count(std::unique_lock<std::mutex>& lock);
    Result<void> readable() const;

    FakePlatform& fake_;
    mutable std::mutex mu_;
    FakePasteboardState s_;
    std::function<void()> listener_;
};

}  // namespace quorvex::platform::fake
