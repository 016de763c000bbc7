// Collapsing the floating window to a 64 x 64 logical icon where its top-right corner was,
// expanding it back, and dragging the icon.
#pragma once

#include "common/result.h"
#include "lib/app.h"

namespace quorvex::shell {

// The window steps of a collapse, stopping at the first failure: the icon's minimum size,
// not resizable, the icon's size, and its right edge where the window's was. `frame` is
// the window's outer position and inner size (physical) before collapsing.
Result<void> collapse_to_icon(App& app, const ExpandedFrame& frame, double scale);

}  // namespace quorvex::shell
