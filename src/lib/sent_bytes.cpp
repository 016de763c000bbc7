#include "lib/sent_bytes.h"

#include <optional>
#include <utility>

#include "platform/result_addresses.h"
#include "platform/webview_rules.h"

namespace quorvex::shell {

Result<std::vector<std::uint8_t>> take_sent_bytes(const CommandContext& ctx, std::string_view address) {
    auto* sent = ctx.app.platform.find<platform::SentBytes>();
    std::optional<platform::SentBytes::Held> held;
    if (sent != nullptr && address.substr(0, platform::kAppOrigin.size()) == platform::kAppOrigin)
        held = sent->take(ctx.window, address.substr(platform::kAppOrigin.size()));
    if (!held) return err(std::string(kSentBytesGone));
    return std::move(held->bytes);
}

Result<std::vector<std::uint8_t>> given_bytes(const CommandContext& ctx, const Args& args, std::size_t keep) {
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
