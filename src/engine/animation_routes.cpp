#include "engine/animation_routes.h"

// The animation encoders are not built yet; every animation route answers so plainly.
namespace quorvex::engine {

namespace {
constexpr const char* kNotBuilt = "动画压缩尚未构建 / Animation compression is not built yet";
}

Result<CompressOutput> gif_route(ByteBuffer, const WatcherSettings&) { return err(kNotBuilt); }
Result<CompressOutput> animated_webp_route(ByteBuffer, const WatcherSettings&) { return err(kNotBuilt); }
Result<CompressOutput> animated_webp_to_gif(ByteBuffer, const WatcherSettings&) { return err(kNotBuilt); }
Result<CompressOutput> fit_animation(ByteBuffer, std::string, const WatcherSettings&, std::uint64_t) {
    return err(kNotBuilt);
}

}  // namespace quorvex::engine
