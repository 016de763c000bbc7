// The interface files this executable serves: the product's embedded interface, or the
// test fixture of build/quorvex-fixture.
#pragma once

#include "platform/assets.h"

namespace quorvex::platform::gtk {

const AssetTable& app_asset_table();

}  // namespace quorvex::platform::gtk
