// One running application per user: a lock file and a Unix socket in a private folder.
// The first launch holds the lock and listens; a later launch hands its arguments and
// working directory to it and ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/result.h"
#include "platform/dirs.h"

namespace quorvex::platform {

// $XDG_RUNTIME_DIR/com.quorvex.desktop when that variable names an existing folder by an
// absolute path, else "instance" in the application's cache folder: the user's own, where
// no other user can take the name first (as they could in a shared temporary folder).
Result<std::filesystem::path> single_instance_folder(const DirsEnvironment& env = DirsEnvironment::process());

// Creates the folder (0700) when missing, with any missing parents (0700), then checks it
// with lstat: a folder, not a link, owned by `uid`, mode 0700. The error is the reason.
Result<void> prepare_single_instance_folder(const std::filesystem::path& folder, uid_t uid);

struct InstanceLock {
    files::Fd lock;    // instance.lock, flock'ed
    files::Fd listen;  // instance.sock, listening
};

// Takes the lock (nullopt when another instance holds it), removes a stale socket, binds
// and listens. Every descriptor is close-on-exec.
Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path& folder);

// Hands one line of JSON {args, cwd} to the running instance (retrying the connection for
// up to 5 s while it starts) and waits up to 5 s for it to close the connection.
Result<void> send_launch(const std::filesystem::path& folder, const std::vector<std::string>& args,
                         const std::string& cwd);

// Serves one accepted connection: a peer with another uid is closed without effect;
// otherwise up to 64 KiB are read within 2 s, and `on_launch` runs (the content is not
// used). Blocking; closes `fd`.
void serve_launch_connection(files::Fd fd, uid_t own_uid, const std::function<void()>& on_launch);

}  // namespace quorvex::platform
