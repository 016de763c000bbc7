/*
 * Answers two questions about the machine: how much memory it has, and which existing folder suits
 * screenshots. Memory is read as text from /proc/meminfo and parsed by a separate function that
 * needs no file access. Both lookups return nothing on failure, and their commands turn that into
 * a null answer instead of an error.
 */
#include "lib/system_info.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>

#include "common/json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "lib/commands.h"

namespace quorvex::shell {

namespace {

// The number of kB on the line "<key>: <n> kB".
std::optional<std::uint64_t> meminfo_field(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // Without a final newline this steps past the end of the text, which ends the loop.
        pos = eol + 1;
        // The length test must come first, as it makes line[key.size()] valid. The colon stops a
        // key from matching a longer name that begins with it.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        std::string_view rest = line.substr(key.size() + 1);
        std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        std::uint64_t value = 0;
        // Parsing stops at the first character that is no digit, so "16384 kB" gives 16384. A
        // value too large for 64 bits sets ec and yields nothing.
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc() || end == rest.data()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SystemMemory> parse_meminfo(std::string_view text) {
    auto total_kb = meminfo_field(text, "MemTotal");
    auto available_kb = meminfo_field(text, "MemAvailable");
    if (!total_kb || !available_kb) return std::nullopt;
    SystemMemory m;
    // 16384 kB becomes 16777216 bytes; a product beyond 64 bits stays at the maximum instead of
    // wrapping to a small number.
    m.totalBytes = sat::mul<std::uint64_t>(*total_kb, 1024);
    if (m.totalBytes == 0) return std::nullopt;
    // Capped so that available never exceeds total, which lets callers subtract the two unsigned
    // values.
    m.availableBytes = std::min(sat::mul<std::uint64_t>(*available_kb, 1024), m.totalBytes);
    return m;
}

std::optional<SystemMemory> get_system_memory() {
    std::ifstream in("/proc/meminfo", std::ios::binary);
    if (!in) return std::nullopt;
    // Files in /proc report a size of 0, so the text is read up to its end instead of by size.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return parse_meminfo(text);
}

std::optional<std::string> suggest_screenshot_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home == nullptr) return std::nullopt;
    const std::filesystem::path base(home);
    for (const char* leaf : {"Desktop", "Pictures"}) {
        std::error_code ec;
        auto candidate = base / leaf;
        // The error_code overload makes an unreadable candidate count as no folder instead of
        // throwing.
        if (std::filesystem::is_directory(candidate, ec)) return display_path_string(candidate);
    }
    return std::nullopt;
}

namespace {

QUORVEX_COMMAND(get_system_memory) {
    auto memory = shell::get_system_memory();
    if (!memory) return Answer(nullptr);
    json::Writer w;
    w.begin_object()
        .field("totalBytes", memory->totalBytes)
        .field("availableBytes", memory->availableBytes)
        .end_object();
    return Answer::json_text(std::move(w).take());
}

QUORVEX_COMMAND(suggest_screenshot_folder) {
    auto folder = shell::suggest_screenshot_folder();
    if (!folder) return Answer(nullptr);
    return Answer(json::Value(*folder));
}

}  // namespace
}  // namespace quorvex::shell
