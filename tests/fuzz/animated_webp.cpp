// The animated WebP test and decoder. The decoded-frame cap is lowered to 256 MiB so a
// single input stays inside the fuzzer's memory limit.
#include "engine/animation/webp_anim.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(animated_webp) {
    static const bool capped = (quorvex::engine::set_animation_frame_cap(std::uint64_t{256} << 20), true);
    (void)capped;
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    if (!quorvex::engine::is_animated_webp(bytes)) return 0;
    auto anim = quorvex::engine::decode_animated_webp(bytes);
    if (anim.ok()) {
        QUORVEX_FUZZ_CHECK(anim->frames.size() >= 2);
        for (const auto& f : anim->frames)
            QUORVEX_FUZZ_CHECK(f.image.data.size() == std::size_t{f.image.width} * f.image.height * 4);
    }
    return 0;
}
