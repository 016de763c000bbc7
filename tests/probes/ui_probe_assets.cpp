// The asset table of build/quorvex-probe: the probe page, its modules and the fixtures,
// embedded by embed-assets in their own namespace beside the product's table.
#include "assets/embedded.h"
#include "platform/gtk/app_assets.h"

namespace quorvex::probe {
extern const assets::EmbeddedTable kEmbeddedTable;
}

namespace quorvex::platform::gtk {
namespace {

class ProbeTable : public AssetTable {
public:
    std::optional<std::vector<unsigned char>> lookup(std::string_view path) const override {
        return assets::lookup(probe::kEmbeddedTable, path);
    }
    std::vector<std::string> entries() const override { return assets::keys(probe::kEmbeddedTable); }
};

}  // namespace

const AssetTable& app_asset_table() {
    static const ProbeTable table;
    return table;
}

}  // namespace quorvex::platform::gtk
