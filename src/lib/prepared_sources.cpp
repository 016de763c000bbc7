/*
 * Holds one decoded image in a slot until it is taken, replaced or expired. A caller claims a key,
 * decodes, then fills the slot with put() or gives up with abandon(). One mutex guards the slot,
 * and each change to it wakes the purge thread to work out its next wait.
 */
#include "lib/prepared_sources.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "common/os_error.h"
#include "common/thread.h"

namespace quorvex::shell {

// Joins seconds and nanoseconds into one number: 2 s and 5 ns give 2,000,000,005.
Result<FileKey> file_key(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    return FileKey{path.string(), std::uint64_t(st.st_size),
                   std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, std::uint64_t(st.st_ino),
                   std::uint64_t(st.st_dev)};
}

PreparedSources::PreparedSources(Clock::duration lifetime) : lifetime_(lifetime) {
    // Without the thread a held image goes only when the next one comes or is taken.
    if (auto t = spawn_thread("qv-prepared", [this] { purge_until_stopped(); })) purger_ = std::move(*t);
}

// The flag is set under the lock, so the purge thread cannot miss it between its check and its
// wait.
PreparedSources::~PreparedSources() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (purger_.joinable()) purger_.join();
}

// Only the latest claim is remembered; abandoning an earlier one for another file then changes
// nothing.
bool PreparedSources::claim(const FileKey& key) {
    std::lock_guard lock(mu_);
    if (preparing_ == key || (held_ && held_->key == key && Clock::now() < held_->expires)) return false;
    preparing_ = key;
    return true;
}

void PreparedSources::abandon(const FileKey& key) {
    std::lock_guard lock(mu_);
    if (preparing_ == key) preparing_.reset();
}

void PreparedSources::put(FileKey key, engine::PreparedJpegRows rows) {
    // Declared outside the locked block, so replaced rows are freed after the lock is released.
    std::optional<Held> old;
    {
        std::lock_guard lock(mu_);
        if (preparing_ == key) preparing_.reset();
        old = std::exchange(held_, Held{std::move(key), std::move(rows), Clock::now() + lifetime_});
    }
    changed_.notify_all();
}

std::optional<engine::PreparedJpegRows> PreparedSources::take(const FileKey& key) {
    std::optional<Held> out;
    {
        std::lock_guard lock(mu_);
        // Checks expiry itself, since the purge thread may be late or may not have started.
        if (!held_ || held_->key != key || Clock::now() >= held_->expires) return std::nullopt;
        out = std::exchange(held_, std::nullopt);
    }
    changed_.notify_all();
    return std::move(out->rows);
}

bool PreparedSources::holding() const {
    std::lock_guard lock(mu_);
    return held_.has_value();
}

void PreparedSources::purge_until_stopped() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (!held_) {
            changed_.wait(lock);
        } else if (Clock::now() >= held_->expires) {
            // Freed outside the lock: tens of megabytes.
            std::optional<Held> old = std::exchange(held_, std::nullopt);
            lock.unlock();
            old.reset();
            // The slot may have been refilled meanwhile, so the loop looks at it afresh.
            lock.lock();
        } else {
            changed_.wait_until(lock, held_->expires);
        }
    }
}

PreparedSources& prepared_sources() {
    // Never destroyed: commands may still run on other threads while the process ends.
    static auto* sources = new PreparedSources();
    return *sources;
}

}  // namespace quorvex::shell
