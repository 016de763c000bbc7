/*
 * Implements a hand-driven notification stream and the hub that opens such streams. A stream
 * registers with its hub on construction and leaves it on destruction, so the hub can hand out the
 * newest live one. Failures set on the hub are copied into each stream as it opens.
 */
#include "platform/fake/fs_notify_fake.h"

#include <algorithm>

namespace quorvex::platform::fake {

FakeFsEventStream::FakeFsEventStream(FsHandler handler, std::shared_ptr<FakeFsStreams> hub)
    : handler_(std::move(handler)), hub_(std::move(hub)) {
    if (hub_) hub_->opened(this);
}

FakeFsEventStream::~FakeFsEventStream() {
    // The stream shares ownership of the hub, so the hub is still alive here even if everyone else
    // has dropped it.
    if (hub_) hub_->closed(this);
}

Result<void> FakeFsEventStream::add_root_recursive(const std::filesystem::path& root) {
    std::lock_guard lock(mu_);
    // Roots match by path value as given, and a refused root is not recorded.
    auto failed = failures_.find(root);
    if (failed != failures_.end()) return err(failed->second);
    roots_.push_back(root);
    return {};
}

void FakeFsEventStream::fail_root(const std::filesystem::path& root, std::string text) {
    std::lock_guard lock(mu_);
    failures_[root] = std::move(text);
}

std::vector<std::filesystem::path> FakeFsEventStream::roots() const {
    std::lock_guard lock(mu_);
    return roots_;
}

void FakeFsEventStream::deliver(const FsNotification& n) {
    // A mutex of its own lets the handler call roots() or add_root_recursive() without deadlock.
    // The handler must not deliver to the same stream, since this lock is not recursive.
    std::lock_guard lock(deliver_mu_);
    if (handler_) handler_(n);
}

void FakeFsEventStream::create(std::filesystem::path path) {
    deliver(FsEvent{FsEventKind::create, std::nullopt, {std::move(path)}});
}

void FakeFsEventStream::modify(FsModifySub sub, std::vector<std::filesystem::path> paths) {
    deliver(FsEvent{FsEventKind::modify, sub, std::move(paths)});
}

void FakeFsEventStream::remove(std::filesystem::path path) {
    deliver(FsEvent{FsEventKind::remove, std::nullopt, {std::move(path)}});
}

void FakeFsEventStream::error(std::string text) { deliver(FsError{std::move(text)}); }

std::shared_ptr<FakeFsStreams> FakeFsStreams::make() {
    // The constructor is private, which rules out make_shared; open() needs the hub to be owned by
    // a shared_ptr.
    return std::shared_ptr<FakeFsStreams>(new FakeFsStreams());
}

std::unique_ptr<FsEventStream> FakeFsStreams::open(FsHandler handler) {
    // Built before the lock is taken, because the constructor calls opened(), which locks the same
    // mutex.
    auto stream = std::make_unique<FakeFsEventStream>(std::move(handler), shared_from_this());
    std::lock_guard lock(mu_);
    for (const auto& [root, text] : failures_) stream->fail_root(root, text);
    return stream;
}

void FakeFsStreams::fail_root(const std::filesystem::path& root, std::string text) {
    std::lock_guard lock(mu_);
    failures_[root] = std::move(text);
}

std::size_t FakeFsStreams::live() const {
    std::lock_guard lock(mu_);
    return live_.size();
}

std::size_t FakeFsStreams::made() const {
    std::lock_guard lock(mu_);
    return made_;
}

FakeFsEventStream* FakeFsStreams::latest() const {
    std::lock_guard lock(mu_);
    // Streams are appended as they open, so the last is the newest. The pointer is not owning and
    // dangles once the stream is destroyed.
    return live_.empty() ? nullptr : live_.back();
}

void FakeFsStreams::opened(FakeFsEventStream* s) {
    std::lock_guard lock(mu_);
    live_.push_back(s);
    ++made_;
}

void FakeFsStreams::closed(FakeFsEventStream* s) {
    std::lock_guard lock(mu_);
    live_.erase(std::remove(live_.begin(), live_.end(), s), live_.end());
}

}  // namespace quorvex::platform::fake
