// The lossy WebP writer's settings and encoding of a picture, shared by encode_image and the
// row-by-row JPEG route, so both give the same bytes.
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace quorvex::engine::webp {

struct PictureFree {
    void operator()(WebPPicture* picture) const {
        WebPPictureFree(picture);
        delete picture;
    }
};
using PicturePtr = std::unique_ptr<WebPPicture, PictureFree>;

// The text of an encoder failure with libwebp's code.
std::string failure(int code);

// An initialised, empty picture of that size, coded from YUV.
PicturePtr yuv_picture(int width, int height);

// encode_image's configuration for a lossy quality; `adjust` (may be null) edits it before it
// is validated.
Result<WebPConfig> lossy_config(std::uint8_t quality, void (*adjust)(WebPConfig&));

// Whether the encoder codes `config` from RGB imported straight into YUV, as the row route
// does; sharp YUV and preprocessing need the RGB itself.
bool codes_imported_yuv(const WebPConfig& config);

// Encodes `picture` as it stands; a called-off encode stops between the encoder's passes.
Result<std::vector<std::uint8_t>> encode(const WebPConfig& config, WebPPicture& picture);

}  // namespace quorvex::engine::webp
