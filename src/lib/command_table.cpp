/*
 * Resolves a command name to its position in a fixed table. An index built at compile time lists
 * the table positions by name length and then by bytes, so match_command takes the run for the
 * length it is given and compares just those names. The table keeps its own order, and a static
 * assertion checks the names the index relies on.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvex::shell {

namespace {
constexpr CommandMode T = CommandMode::Task;
constexpr CommandMode N = CommandMode::Immediate;
}  // namespace

// A row too many doesn't compile, and a row too few leaves an empty name that names_valid rejects,
// so kCommandCount has to follow the list. match_command returns positions in this order.
constexpr CommandInfo kCommands[kCommandCount] = {
    {"compress_image_data", T},
    {"compress_image_base64", T},
    {"compress_animation_data", T},
    {"compress_animation_base64", T},
    {"compress_image_with_watermark_base64", T},
    {"compress_animation_with_watermark_base64", T},
    {"compress_image_file", T},
    {"prepare_image_file", T},
    {"select_folder", T},
    {"select_images", T},
    {"select_image_entries", T},
    {"select_image_folder_entries", T},
    {"read_images_from_paths", T},
    {"read_image_entries_from_paths", T},
    {"set_launch_at_login", T},
    {"get_launch_at_login", T},
    {"check_for_updates", T},
    {"install_update", T},
    {"fetch_plugin_source", T},
    {"open_external_url", T},
    {"show_main_window", T},
    {"show_gallery_window", T},
    {"show_preferences_window", T},
    {"hide_current_window", T},
    {"quit_application", T},
    {"list_system_fonts", T},
    {"read_system_font", T},
    {"load_app_profile", T},
    {"save_app_profile", T},
    {"load_imported_fonts", T},
    {"save_imported_font", T},
    {"configure_global_shortcuts", T},
    {"update_desktop_preferences", T},
    {"get_system_memory", N},
    {"suggest_screenshot_folder", N},
    {"start_watcher", T},
    {"validate_watcher", T},
    {"stop_watcher", T},
    {"get_watcher_state", T},
    {"export_images", T},
    {"quick_compress_paths", T},
    {"cleanup_optimised_files", T},
    {"preview_batch_rename", T},
    {"apply_batch_rename", T},
    {"show_dropzone_window", T},
    {"configure_dropzone_window", T},
    {"resize_dropzone_window", T},
    {"configure_floating_behavior", T},
    {"set_floating_toggle_region", T},
    {"set_floating_collapsed", T},
    {"get_floating_collapsed", N},
    {"move_floating_icon", T},
    {"get_floating_pointer_position", T},
    {"save_floating_result", T},
    {"edit_floating_image", T},
    {"submit_corner_drop", T},
    {"take_pending_corner_drop", T},
    {"take_pending_clipboard", T},
    {"get_clipboard_monitor_paused", N},
    {"set_clipboard_monitor_paused", N},
    {"open_crop_editor", T},
    {"get_crop_editor_source", T},
    {"finish_crop_editor", T},
    {"set_window_material", T},
    {"set_tray_theme", T},
    {"read_clipboard_image", T},
    {"read_clipboard_paths", T},
    {"copy_image_data", T},
    {"copy_compressed_data", T},
    {"cache_image_data", T},
    {"copy_image_path", T},
    {"copy_text", T},
    {"reveal_path", T},
    {"open_image", T},
    {"upload_image", T},
    {"load_upload_profile", T},
    {"save_upload_profile", T},
};

namespace {
constexpr const CommandInfo* kTable = kCommands;

// Table indices ordered by name length, then bytes; `first[len]` .. `first[len + 1]` is
// the run of names of that length.
struct Index {
    // Positions go up to 76 and run bounds up to 77, so a byte holds them; past 255 commands the
    // type must widen.
    std::array<unsigned char, kCommandCount> order{};
    // Two more slots than the longest name has bytes, because a lookup of length 40 reads
    // first[41] as the end of its run.
    std::array<unsigned char, kMaxCommandName + 2> first{};
};

constexpr Index build_index() {
    Index ix;
    for (std::size_t i = 0; i < kCommandCount; ++i) ix.order[i] = static_cast<unsigned char>(i);
    std::sort(ix.order.begin(), ix.order.end(), [](unsigned char a, unsigned char b) {
        const auto& x = kTable[a].name;
        const auto& y = kTable[b].name;
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::size_t k = 0;
    // first[len] becomes the number of names shorter than len. The single 9-byte name, copy_text,
    // makes first[9] 0 and first[10] 1; first[41] is 77.
    for (std::size_t len = 0; len <= kMaxCommandName + 1; ++len) {
        while (k < kCommandCount && kTable[ix.order[k]].name.size() < len) ++k;
        ix.first[len] = static_cast<unsigned char>(k);
    }
    return ix;
}

constexpr bool names_valid() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        auto n = kTable[i].name;
        // A name outside these bounds would be turned away by match_command's length test and
        // could not be found.
        if (n.size() < kMinCommandName || n.size() > kMaxCommandName) return false;
        for (std::size_t j = i + 1; j < kCommandCount; ++j)
            if (kTable[j].name == n) return false;
    }
    return true;
}
static_assert(names_valid(), "command names must be distinct and 9 to 40 bytes long");

constexpr Index kIndex = build_index();
}  // namespace

// For "open_image", length 10, the run goes from first[10] = 1 up to first[11] = 2, so one
// comparison decides. A length that no name has gives equal bounds and falls through to -1.
int match_command(std::string_view name) noexcept {
    const std::size_t len = name.size();
    // Also keeps the index len + 1 inside `first`.
    if (len < kMinCommandName || len > kMaxCommandName) return -1;
    for (std::size_t k = kIndex.first[len]; k < kIndex.first[len + 1]; ++k) {
        const int i = kIndex.order[k];
        // Both names are len bytes long, so memcmp covers them fully and needs no terminator.
        if (std::memcmp(kTable[i].name.data(), name.data(), len) == 0) return i;
    }
    return -1;
}

}  // namespace quorvex::shell
