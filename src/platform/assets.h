// The interface files a window's pages are served from, keyed by path ("/index.html").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::platform {

class AssetTable {
public:
    virtual ~AssetTable() = default;
    // The file's bytes, produced afresh on every call; nullopt for an unknown path.
    virtual std::optional<std::vector<unsigned char>> lookup(std::string_view path) const = 0;
    virtual std::vector<std::string> entries() const = 0;
};

// The interface built into the core (src/assets).
class EmbeddedAssetTable : public AssetTable {
public:
    std::optional<std::vector<unsigned char>> lookup(std::string_view path) const override;
    std::vector<std::string> entries() const override;
};

// MIME type by the extension of the path's last component.
std::string_view asset_mime_type(std::string_view path);

struct AssetResponse {
    int status = 200;
    std::string reason;
    std::string mime;
    std::vector<unsigned char> body;
};

// The answer to a request for `path` (the query already stripped): 200 "OK" with the
// file, or 404 "Not Found" with an empty body.
AssetResponse answer_asset_request(const AssetTable& table, std::string_view path);

}  // namespace quorvex::platform
