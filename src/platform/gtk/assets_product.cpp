/*
 * Hands out one embedded asset table, built on the first call.
 */
#include "platform/gtk/app_assets.h"

namespace quorvex::platform::gtk {

const AssetTable& app_asset_table() {
    static const EmbeddedAssetTable table;
    return table;
}

}  // namespace quorvex::platform::gtk
