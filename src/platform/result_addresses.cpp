/*
 * Keeps byte results in a map under random names, each tied to a window and an expiry time.
 * Publishing adds an entry and returns its address; taking removes the entry as it hands the bytes
 * over. Both drop expired entries first, so expiry holds even when nobody calls purge. One mutex
 * guards the map and the schedule callback.
 */
#include "platform/result_addresses.h"

#include <utility>

#include "platform/webview_rules.h"

namespace quorvex::platform {

ResultAddresses::ResultAddresses(Clock::duration lifetime, std::function<Clock::time_point()> now,
                                 std::string_view prefix)
    : prefix_(prefix), lifetime_(lifetime), now_(std::move(now)) {}

Result<std::string> ResultAddresses::publish(std::string_view window, std::vector<std::uint8_t> bytes,
                                             std::string mime) {
    auto name = random_token();
    if (!name) return err(name.error());
    std::function<void(Clock::duration)> schedule;
    {
        std::lock_guard lock(mu_);
        const auto now = now_();
        purge_locked(now);
        entries_[*name] = Entry{std::string(window), Held{std::move(bytes), std::move(mime)}, now + lifetime_};
        schedule = schedule_;
    }
    // Called on a copy after the lock is released, so the callback may itself call purge or size
    // without deadlocking on the mutex.
    if (schedule) schedule(lifetime_);
    return std::string(kAppOrigin) + prefix_ + *name;
}

std::optional<ResultAddresses::Held> ResultAddresses::take(std::string_view window, std::string_view path) {
    if (path.substr(0, prefix_.size()) != prefix_) return std::nullopt;
    const std::string_view name = path.substr(prefix_.size());
    std::lock_guard lock(mu_);
    purge_locked(now_());
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.window != window) return std::nullopt;
    // The bytes are moved out before the erase, so a large result is not copied.
    Held held = std::move(it->second.held);
    entries_.erase(it);
    return held;
}

void ResultAddresses::forget(std::string_view window) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.second.window == window; });
}

std::optional<ResultAddresses::Clock::duration> ResultAddresses::purge() {
    std::lock_guard lock(mu_);
    const auto now = now_();
    purge_locked(now);
    std::optional<Clock::duration> next;
    // What is left expires after now, so the answer is above zero: entries with 20 and 45 seconds
    // to go give 20.
    for (const auto& [name, e] : entries_)
        if (!next || e.expires - now < *next) next = e.expires - now;
    return next;
}

// The caller must hold the mutex. An entry published at 0 s with a lifetime of 60 s is already
// gone at exactly 60 s.
void ResultAddresses::purge_locked(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& e) { return e.second.expires <= now; });
}

std::size_t ResultAddresses::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

void ResultAddresses::on_published(std::function<void(Clock::duration)> schedule) {
    std::lock_guard lock(mu_);
    schedule_ = std::move(schedule);
}

}  // namespace quorvex::platform
