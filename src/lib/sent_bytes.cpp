/*
 * Turns a command's image argument into a byte vector, either by taking bytes stored earlier under
 * an address or by reading a JSON number array. The address route strips the app origin, picks one
 * of two stores by the path's prefix and takes the entry for the calling window.
 */
#include "lib/sent_bytes.h"

#include <optional>
#include <utility>

#include "platform/result_addresses.h"
#include "platform/webview_rules.h"

namespace quorvex::shell {

Result<std::vector<std::uint8_t>> take_sent_bytes(const CommandContext& ctx, std::string_view address) {
    std::optional<platform::ResultAddresses::Held> held;
    // An address of another origin leaves held empty and so ends in the same error as an entry
    // that is gone.
    if (address.substr(0, platform::kAppOrigin.size()) == platform::kAppOrigin) {
        const std::string_view path = address.substr(platform::kAppOrigin.size());
        // Bytes the core kept for this window (a copied image) may come back unfetched: the
        // page need not hold them to have the core act on them.
        platform::ResultAddresses* store = nullptr;
        if (path.substr(0, platform::kResultPathPrefix.size()) == platform::kResultPathPrefix)
            store = ctx.app.platform.find<platform::ResultAddresses>();
        else
            store = ctx.app.platform.find<platform::SentBytes>();
        if (store != nullptr) held = store->take(ctx.window, path);
    }
    if (!held) return err(std::string(kSentBytesGone));
    // A member of a local is not moved implicitly on return; without the move a large image would
    // be copied.
    return std::move(held->bytes);
}

Result<std::vector<std::uint8_t>> given_bytes(const CommandContext& ctx, const Args& args, std::size_t keep) {
    // The address wins when both arguments are present, and keep does not apply to it.
    if (args.has("dataAddress")) {
        QV_ARG(std::string, address, args.required<std::string>("dataAddress"));
        return take_sent_bytes(ctx, address);
    }
    auto raw = args.raw("data");
    if (!raw) return err(args.missing_text("data"));
    std::vector<std::uint8_t> out;
    auto read = json::read_bytes_keeping(*raw, keep, out);
    if (!read) return err(args.invalid_text("data", read.error()));
    return out;
}

}  // namespace quorvex::shell
