// The window's surface material. Linux has no native material: the web view's own
// background is made transparent (the floating window) or opaque black, and the page
// paints and rounds its own surface over it.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.h"
#include "lib/app.h"

namespace quorvex::native_material {

inline constexpr double kDefaultRadius = 18.0;

// The corner radius asked for: none or non-finite -> 18, else clamped to 0..80.
double material_radius(std::optional<double> asked);

// Sets the calling window's view background; must run on the main thread.
Result<void> apply_native_material(shell::App& app, std::string_view window);

}  // namespace quorvex::native_material
