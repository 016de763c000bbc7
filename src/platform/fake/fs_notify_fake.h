// A notification stream that tests drive by hand: it records the roots it is given and
// passes the notifications a test hands it to its handler, one at a time.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs_notify.h"

namespace quorvex::platform::fake {

class FakeFsStreams;

class FakeFsEventStream final : public FsEventStream {
public:
    explicit FakeFsEventStream(FsHandler handler, std::shared_ptr<FakeFsStreams> hub = nullptr);
    ~FakeFsEventStream() override;

    // Records the root, or fails with the text set for it by fail_root.
    Result<void> add_root_recursive(const std::filesystem::path& root) override;

    void fail_root(const std::filesystem::path& root, std::string text);
    std::vector<std::filesystem::path> roots() const;

    // Calls the handler on the calling thread; calls from several threads are serialised,
    // as the real stream's single reader thread would.
    void deliver(const FsNotification& n);
    void create(std::filesystem::path path);
    void modify(FsModifySub sub, std::vector<std::filesystem::path> paths);
    void remove(std::filesystem::path path);
    void error(std::string text);

private:
    FsHandler handler_;
    std::shared_ptr<FakeFsStreams> hub_;
    mutable std::mutex mu_;
    std::vector<std::filesystem::path> roots_;
    std::map<std::filesystem::path, std::string> failures_;
    std::mutex deliver_mu_;
};

// Opens fake streams and keeps track of the live ones, so a test can reach the stream
// that the code under test opened for itself, and see when it is dropped. Unit tests put
// it in place of the inotify service: services.provide_owned<FsStreams>(FakeFsStreams::make()).
class FakeFsStreams final : public FsStreams, public std::enable_shared_from_this<FakeFsStreams> {
public:
    static std::shared_ptr<FakeFsStreams> make();

    std::unique_ptr<FsEventStream> open(FsHandler handler) override;

    // Streams made afterwards fail to add this root with this text.
    void fail_root(const std::filesystem::path& root, std::string text);

    std::size_t live() const;
    std::size_t made() const;
    // The most recently made stream still alive, or null.
    FakeFsEventStream* latest() const;

private:
    FakeFsStreams() = default;
    friend class FakeFsEventStream;
    void opened(FakeFsEventStream* s);
    void closed(FakeFsEventStream* s);

    mutable std::mutex mu_;
    std::vector<FakeFsEventStream*> live_;
    std::size_t made_ = 0;
    std::map<std::filesystem::path, std::string> failures_;
};

}  // namespace quorvex::platform::fake
