// The source of a still image decoded while the live preview waits, for the compression
// that follows the wait: one at a time, handed once to the next compression of the same
// unchanged file, and let go after that or after its lifetime, so that at most one decoded
// image is held. Any thread.
//
//   sources.put(*file_key(path), std::move(*engine::prepare_jpeg_rows(bytes)));
//   auto rows = sources.take(*file_key(path));  // once; nullopt for another or a changed file
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "engine/codec/jpeg_recompress.h"

namespace quorvex::shell {

// What tells a file from the same file changed: its path, size, modification time and inode.
struct FileKey {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileKey&) const = default;
};

// The key of the file at `path` now, or the system's text.
Result<FileKey> file_key(const std::filesystem::path& path);

class PreparedSources {
public:
    using Clock = std::chrono::steady_clock;
    explicit PreparedSources(Clock::duration lifetime = std::chrono::seconds(5));
    ~PreparedSources();
    PreparedSources(const PreparedSources&) = delete;
    PreparedSources& operator=(const PreparedSources&) = delete;

    // Whether a prepare of `key` should decode: not while the same file is held or being
    // prepared, so that a run of changes (a dragged slider) decodes it once. A claim ends
    // with put() or abandon().
    bool claim(const FileKey& key);
    void abandon(const FileKey& key);
    // Replaces whatever was held.
    void put(FileKey key, engine::PreparedJpegRows rows);
    // The rows kept for exactly this key, handed over once; another key leaves them be.
    std::optional<engine::PreparedJpegRows> take(const FileKey& key);
    bool holding() const;

private:
    void purge_until_stopped();

    struct Held {
        FileKey key;
        engine::PreparedJpegRows rows;
        Clock::time_point expires;
    };
    Clock::duration lifetime_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::optional<Held> held_;
    std::optional<FileKey> preparing_;
    bool stopping_ = false;
    std::thread purger_;
};

// The process's one store.
PreparedSources& prepared_sources();

}  // namespace quorvex::shell
