/*
 * Answers requests for interface files: the bytes come from an asset table, and the MIME type from
 * the path alone, without a look at the content.
 */
#include "platform/assets.h"

#include <utility>

#include "assets/embedded.h"

namespace quorvex::platform {

std::optional<std::vector<unsigned char>> EmbeddedAssetTable::lookup(std::string_view path) const {
    return assets::lookup(path);
}

std::vector<std::string> EmbeddedAssetTable::entries() const { return assets::keys(); }

namespace {
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
}

std::string_view asset_mime_type(std::string_view path) {
    // The directory part is cut off first, so a dot in it is not taken for an extension:
    // "/v1.2/LICENSE" is plain text. The last dot counts, so "app.min.js" is JavaScript.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return kPlainText;
    const std::string_view ext = name.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},                   {"wasm", "application/wasm"}, {"json", "application/json"},
        {"png", "image/png"},                  {"webp", "image/webp"},    {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},
    };
    // The comparison is case-sensitive: "PNG" falls through to the octet-stream type, as does a
    // name that ends in a dot.
    for (const auto& [e, mime] : kTypes)
        if (e == ext) return mime;
    return "application/octet-stream";
}

AssetResponse answer_asset_request(const AssetTable& table, std::string_view path) {
    AssetResponse r;
    auto bytes = table.lookup(path);
    // Only a missing entry is a 404; a file of zero bytes is answered with 200 and an empty body.
    if (!bytes) {
        r.status = 404;
        r.reason = "Not Found";
        r.mime = std::string(kPlainText);
        return r;
    }
    r.reason = "OK";
    r.mime = std::string(asset_mime_type(path));
    r.body = std::move(*bytes);
    return r;
}

}  // namespace quorvex::platform
