// What the platform layer takes from the application at start-up: the engine's decoder
// for the menu-bar icons and the file jobs' free-name rule for downloads. Set from a static
// initialiser, so every executable that links the core has them before main.
#include <utility>

#include "engine/codec/decode.h"
#include "jobs/naming.h"
#include "platform/sni/tray_icon.h"
#include "platform/webview_rules.h"

namespace quorvex::shell {
namespace {

Result<platform::sni::RgbaPixels> decode_icon(std::span<const std::uint8_t> file) {
    auto image = engine::decode_image_bytes(file);
    if (!image) return err(image.error());
    auto rgba = engine::to_rgba8(*image);
    return platform::sni::RgbaPixels{rgba.width, rgba.height, std::move(rgba.data)};
}

Result<std::filesystem::path> create_free_file(const std::filesystem::path& folder, std::string_view name) {
    auto created = jobs::create_unique_output(folder, name);
    if (!created) return err(created.error());
    return std::move(created->path);
}

const bool g_set = (platform::sni::set_icon_decoder(&decode_icon), platform::set_free_file_maker(&create_free_file),
                    true);

}  // namespace
}  // namespace quorvex::shell
