// Takes an image off the pasteboard in whatever form the copying application left it:
// encoded bytes under an image type, file URLs of image files, or pixels only the
// platform can decode. Reading never changes the pasteboard and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/desktop_state.h"
#include "platform/pasteboard.h"

namespace quorvex::image_clipboard {

// One copied image as the pending item holds it: its bytes, name and type.
using ClipboardImagePayload = shell::ClipboardImage;

// Already encoded bytes, or 8-bit RGBA pixels that still need encoding.
using ClipboardImageSource = std::variant<ClipboardImagePayload, platform::PasteboardPixels>;

inline constexpr std::size_t kMaxClipboardImageBytes = 134'217'728;
inline constexpr std::string_view kInvalidClipboardImage = "剪贴板图片无效或超过 128 MB";

// The payload as its JSON object, keys in the order data (base64), name, type.
json::Value payload_json(const ClipboardImagePayload& payload);

// The image under the first of the ten read types that answers, or nothing. A file list
// without our name record is a file reference and is not read for image data.
Result<std::optional<ClipboardImagePayload>> read_pasteboard_image_items(platform::Pasteboard& board);
// Nothing: no file URLs, or supported images none of which opens. Empty: file URLs but no
// supported image. Otherwise the openable supported images, canonical, in order.
Result<std::optional<std::vector<std::string>>> read_pasteboard_file_paths(platform::Pasteboard& board);
// The items, else the pixels the platform can decode from the pasteboard.
Result<std::optional<ClipboardImageSource>> read_pasteboard_image_source(platform::Pasteboard& board);
// Raw pixels become a PNG named "clipboard-{now_ms}.png". Taken by value: an encoded
// image (up to 128 MiB) is moved out, not copied.
Result<ClipboardImagePayload> payload_from_image_source(ClipboardImageSource source);
// Checks size and format; a non-empty `name` is sanitised, else one is generated.
Result<ClipboardImagePayload> clipboard_payload_from_bytes(std::string_view bytes,
                                                           const std::optional<std::string>& name);

// The whole reading of read_clipboard_image: items, then the first copied file, then the
// platform's pixels.
Result<std::optional<ClipboardImagePayload>> read_clipboard_image_now(platform::Pasteboard& board);

}  // namespace quorvex::image_clipboard
