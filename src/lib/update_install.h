// `install_update`: downloads, verifies and installs the newest version through the
// in-app updater, reporting progress on a channel, then asks for the restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::shell {

// A message of the `progress` channel: downloading (with `percent`) or installing.
struct UpdateProgress {
    enum class Stage { downloading, installing };
    Stage stage = Stage::downloading;
    std::optional<std::uint32_t> percent;  // downloading only; null when the size is unknown
};

std::string serialize_update_progress(const UpdateProgress& message);

// The download's progress: the percent to send after a piece, or nullopt when it did not
// change since the last one sent.
class DownloadProgress {
public:
    // `nullopt` inside the answer stands for a null percent.
    std::optional<std::optional<std::uint32_t>> on_piece(std::size_t length,
                                                         std::optional<std::uint64_t> size);

private:
    std::uint64_t received_ = 0;
    bool reported_ = false;
    std::optional<std::uint32_t> last_;
};

}  // namespace quorvex::shell
