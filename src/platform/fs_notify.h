// File-system change notification: one stream over several folders, each watched with
// everything below it, reporting changes file by file to one handler.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

enum class FsEventKind { create, modify, remove, access, other };

// What a modify changed. Renames arrive as a modify of the name.
enum class FsModifySub { data, metadata, name, any };

struct FsEvent {
    FsEventKind kind = FsEventKind::other;
    std::optional<FsModifySub> sub;  // set for modify only
    // The paths concerned; a rename inside the stream's folders gives [old, new].
    std::vector<std::filesystem::path> paths;
};

struct FsError {
    std::string text;
};

using FsNotification = std::variant<FsEvent, FsError>;

// Called on the stream's own thread, one notification at a time.
using FsHandler = std::function<void(const FsNotification&)>;

const char* kind_name(FsEventKind kind);
const char* sub_name(FsModifySub sub);

class FsEventStream {
public:
    virtual ~FsEventStream() = default;

    // Watches `root` and every folder below it; events flow as soon as this returns ok.
    // Fails with the system's text when the root cannot be watched, or when the watch
    // limit is reached part way (a partly watched tree would miss changes silently).
    virtual Result<void> add_root_recursive(const std::filesystem::path& root) = 0;
};

// The platform service that opens streams, one per watcher.
class FsStreams {
public:
    virtual ~FsStreams() = default;
    virtual std::unique_ptr<FsEventStream> open(FsHandler handler) = 0;
};

// The inotify stream: one reader thread per stream, stopped and joined on destruction.
class InotifyEventStream final : public FsEventStream {
public:
    explicit InotifyEventStream(FsHandler handler);
    ~InotifyEventStream() override;
    InotifyEventStream(const InotifyEventStream&) = delete;
    InotifyEventStream& operator=(const InotifyEventStream&) = delete;

    Result<void> add_root_recursive(const std::filesystem::path& root) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class InotifyStreams final : public FsStreams {
public:
    std::unique_ptr<FsEventStream> open(FsHandler handler) override;
};

}  // namespace quorvex::platform
