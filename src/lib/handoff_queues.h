// The two queues that hand images to a page that may not be running yet: the files of the
// last corner drop and the clipboard item the monitor kept while the floating results
// window did not exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"

namespace quorvex::platform {
class ResultAddresses;
}

namespace quorvex::shell {

inline constexpr std::string_view kCornerDropEvent = "corner:drop";
inline constexpr std::string_view kNoSupportedDropImage = "拖放内容中没有支持的图片";

// A JSON array of the paths, in order.
json::Value path_list_json(std::vector<std::string> paths);

// The given paths, in order and unchanged, that name an existing regular file (links
// followed) with a supported image extension.
std::vector<std::string> droppable_images(const std::vector<std::string>& paths);

// Replaces the queue with the droppable images, shows the floating window (waiting
// 250 ms on this thread when it had to be created) and announces the drop.
Result<void> submit_corner_drop(App& app, const std::vector<std::string>& paths);

// The whole queue, leaving it empty.
Result<std::vector<std::string>> take_pending_corner_drop(DesktopState& state);

// Sets dataUrl, name and type of a copied image on `out`, its bytes moved out of `image`
// to an address for `window`: a large image would cost seconds as base64 text.
Result<void> set_image_at(json::Value& out, ClipboardImage& image, platform::ResultAddresses& addresses,
                          std::string_view window);

// Null while paused (the item stays); else the item moved out as
// {"kind":"image","data" (base64),"name","type"} or {"kind":"paths","paths"}, or null for
// none. With `addresses`, an image's bytes are kept there for `window` instead of `data`:
// {"kind":"image","dataUrl","name","type"}.
Result<json::Value> take_pending_clipboard(DesktopState& state, platform::ResultAddresses* addresses = nullptr,
                                           std::string_view window = {});

}  // namespace quorvex::shell
