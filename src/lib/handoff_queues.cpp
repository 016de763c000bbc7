/*
 * Passes images to a page through two slots in the shared desktop state, each guarded by its own
 * lock. A corner drop is filtered, stored, and then announced by an event that carries no paths;
 * the page calls back to collect them. Both take functions empty their slot under the lock, so an
 * item is handed out at most once, and the JSON is built after the lock is released.
 */
#include "lib/handoff_queues.h"

#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <thread>
#include <utility>
#include <variant>

#include "common/base64.h"
#include "engine/codec/formats.h"
#include "lib/commands.h"
#include "lib/dropzone_window.h"
#include "platform/event_sink.h"
#include "platform/result_addresses.h"

namespace quorvex::shell {

json::Value path_list_json(std::vector<std::string> paths) {
    return json::Value(json::Array(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end())));
}

std::vector<std::string> droppable_images(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        struct stat st{};
        // stat fails on a missing file or a dangling link, so such paths are dropped silently
        // rather than failing the whole drop.
        if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (engine::is_supported_image_path(p)) kept.push_back(p);
    }
    return kept;
}

Result<void> submit_corner_drop(App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> kept = droppable_images(paths);
    // Returning before the queue is touched leaves an earlier drop that nobody has collected in
    // place.
    if (kept.empty()) return err(std::string(kNoSupportedDropImage));
    {
        // The lock ends with this block, so the wait below cannot hold up a page that is already
        // collecting. Assignment replaces: after two drops without a take, only the second
        // remains.
        auto queue = app.state.cornerDrops.lock();
        if (queue.poisoned()) return err(std::string(kCornerDropsPoisoned));
        *queue = std::move(kept);
    }
    // The queue is filled before the window appears, so a page that asks as soon as it starts
    // finds its paths.
    auto created = show_dropzone(app);
    if (!created) return err(created.error());
    // A new page needs a moment to register its listeners.
    if (*created) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return app.platform.get<platform::EventSink>().emit(kCornerDropEvent, "null");
}

Result<std::vector<std::string>> take_pending_corner_drop(DesktopState& state) {
    auto queue = state.cornerDrops.lock();
    if (queue.poisoned()) return err(std::string(kCornerDropsPoisoned));
    return std::exchange(*queue, {});
}

Result<void> set_image_at(json::Value& out, ClipboardImage& image, platform::ResultAddresses& addresses,
                          std::string_view window) {
    auto url = addresses.publish(window, std::vector<std::uint8_t>(image.data.begin(), image.data.end()), image.type);
    if (!url) return err(url.error());
    // Swapping with a temporary frees the buffer, which clear() would not promise. It comes after
    // the error return, so a failed publish leaves the image intact.
    std::string().swap(image.data);
    out.set("dataUrl", std::move(*url));
    out.set("name", std::move(image.name));
    out.set("type", std::move(image.type));
    return {};
}

Result<json::Value> take_pending_clipboard(DesktopState& state, platform::ResultAddresses* addresses,
                                           std::string_view window) {
    if (state.monitorPaused.load(std::memory_order_relaxed)) return json::Value(nullptr);
    std::optional<PendingClipboard> item;
    {
        auto pending = state.pendingClipboard.lock();
        if (pending.poisoned()) return err(std::string(kPendingClipboardPoisoned));
        // Only the move happens under the lock; encoding or publishing a large image then blocks
        // no other user of the slot.
        item = std::exchange(*pending, std::nullopt);
    }
    if (!item) return json::Value(nullptr);
    json::Value out = json::Value::object();
    if (auto* image = std::get_if<ClipboardImage>(&*item)) {
        out.set("kind", "image");
        if (addresses != nullptr) {
            QV_TRY(set_image_at(out, *image, *addresses, window));
            return out;
        }
        out.set("data", base64::encode(image->data));
        out.set("name", std::move(image->name));
        out.set("type", std::move(image->type));
        return out;
    }
    if (auto* refusal = std::get_if<ClipboardRefusal>(&*item)) {
        out.set("kind", "refused");
        out.set("message", std::move(refusal->message));
        return out;
    }
    // Only the path list is left here. std::get throws for any other alternative, so a new kind
    // needs its own branch above.
    out.set("kind", "paths");
    out.set("paths", path_list_json(std::get<std::vector<std::string>>(std::move(*item))));
    return out;
}

namespace {

QUORVEX_COMMAND(submit_corner_drop) {
    QV_ARG(std::vector<std::string>, paths, args.required<std::vector<std::string>>("paths"));
    QV_TRY(submit_corner_drop(ctx.app, paths));
    return Answer(nullptr);
}

QUORVEX_COMMAND(take_pending_corner_drop) {
    QV_ARG(std::vector<std::string>, paths, take_pending_corner_drop(ctx.state()));
    return Answer(path_list_json(std::move(paths)));
}

QUORVEX_COMMAND(take_pending_clipboard) {
    QV_ARG(std::optional<bool>, by_address, args.optional<bool>("byAddress"));
    // A missing or false byAddress, or a null from find, ends in the base64 form.
    auto* addresses = by_address.value_or(false) ? ctx.app.platform.find<platform::ResultAddresses>() : nullptr;
    QV_ARG(json::Value, item, take_pending_clipboard(ctx.state(), addresses, ctx.window));
    return Answer(item);
}

}  // namespace
}  // namespace quorvex::shell
