// Result bytes a window gets by address instead of inside a command's answer, so that
// they never travel as text: each is kept in memory under an unguessable name for the one
// window whose command made it, until that window fetches it once, the window goes away,
// or its lifetime (a minute) has passed. Any thread.
//
//   auto url = results.publish("main", std::move(bytes), "image/webp");  // quorvex://localhost/.result/<name>
//   auto held = results.take("main", "/.result/<name>");                // once; nullopt after
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

// The path of every result address on the app origin; what follows it is the name.
inline constexpr std::string_view kResultPathPrefix = "/.result/";
// Where a page sends bytes for the core (an image to upload) as a request body of their
// own, and the path of the addresses they are then kept at.
inline constexpr std::string_view kSendPath = "/.sent";
inline constexpr std::string_view kSentPathPrefix = "/.sent/";
// The most one sending may carry; more is refused before it is all read.
inline constexpr std::size_t kMaxSentBytes = 536'870'912;

class ResultAddresses {
public:
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::vector<std::uint8_t> bytes;
        std::string mime;
    };

    explicit ResultAddresses(Clock::duration lifetime = std::chrono::minutes(1),
                             std::function<Clock::time_point()> now = &Clock::now,
                             std::string_view prefix = kResultPathPrefix);

    // Keeps the bytes for `window`; answers their address.
    Result<std::string> publish(std::string_view window, std::vector<std::uint8_t> bytes, std::string mime);
    // The bytes at the address path `path`, handed over once, when they were kept for
    // `window` and their time has not run out. Another window's asking gets nothing and
    // leaves them for their own window.
    std::optional<Held> take(std::string_view window, std::string_view path);
    // Everything kept for `window` goes (its view is gone).
    void forget(std::string_view window);
    // Drops what has run out; answers the time until the next runs out, if anything is left.
    std::optional<Clock::duration> purge();
    std::size_t size() const;
    // Called after each publish with the result's lifetime, from the publishing thread, so
    // that a main loop can purge on time without waking while nothing is kept.
    void on_published(std::function<void(Clock::duration)> schedule);

private:
    struct Entry {
        std::string window;
        Held held;
        Clock::time_point expires;
    };
    void purge_locked(Clock::time_point now);

    std::string prefix_;
    Clock::duration lifetime_;
    std::function<Clock::time_point()> now_;
    std::function<void(Clock::duration)> schedule_;
    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// Bytes a page sent the core (kSendPath), kept the same way for the window that sent them
// until one of its commands names their address.
class SentBytes : public ResultAddresses {
public:
    explicit SentBytes(Clock::duration lifetime = std::chrono::minutes(1),
                       std::function<Clock::time_point()> now = &Clock::now)
        : ResultAddresses(lifetime, std::move(now), kSentPathPrefix) {}
};

}  // namespace quorvex::platform
