// Calling off long work from another thread: the owner raises a Flag, the work polls it at
// its boundaries (an item, an encode, a piece of a write) and stops with kCancelledText.
//
//   cancel::Flag flag;                        // shared with whoever may call the work off
//   run_batch(paths, settings, &flag);        // jobs take the flag explicitly
//   const cancel::Scope scope(&flag);         // a job's item, on the thread that runs it:
//   if (cancel::requested()) return err(...); // the engine's loops look here
//
// The engine learns of the flag through the scope rather than through every signature
// down to its row loops; a scope covers its own thread only, so a job installs one in each
// item it runs on a pool thread.
#pragma once

#include <atomic>
#include <string_view>

namespace quorvex::cancel {

inline constexpr std::string_view kCancelledText = "cancelled";

class Flag {
public:
    void raise() noexcept { raised_.store(true, std::memory_order_relaxed); }
    bool raised() const noexcept { return raised_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> raised_{false};
};

namespace detail {
inline thread_local const Flag* current = nullptr;
}

// The flag the calling thread's work answers to while the scope lives; null leaves the
// thread uncancellable. Nested scopes (a pool thread running another item while it waits)
// put the outer flag back.
class Scope {
public:
    explicit Scope(const Flag* flag) noexcept : outer_(detail::current) { detail::current = flag; }
    ~Scope() { detail::current = outer_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const Flag* outer_;
};

// The flag in scope on this thread, for work the thread hands to others (a codec's own
// threads, a callback with a context pointer).
inline const Flag* current() noexcept { return detail::current; }

// Whether the flag in scope on this thread is raised.
inline bool requested() noexcept { return detail::current && detail::current->raised(); }

inline bool raised(const Flag* flag) noexcept { return flag && flag->raised(); }

}  // namespace quorvex::cancel
