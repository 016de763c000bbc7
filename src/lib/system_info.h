// Two small answers computed by the dispatcher itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::shell {

struct SystemMemory {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};

// From the text of /proc/meminfo: MemTotal and MemAvailable (kB). Nothing when either
// cannot be read or the total is 0.
std::optional<SystemMemory> parse_meminfo(std::string_view text);
std::optional<SystemMemory> get_system_memory();

// HOME (else USERPROFILE) + "Desktop", else + "Pictures": the first that is a folder.
std::optional<std::string> suggest_screenshot_folder();

}  // namespace quorvex::shell
