/*
 * Wraps the icon bytes linked into the program as a span whose length is the distance between two
 * symbols.
 */
#include "assets/window_icon.h"

// Defined in the generated window_icon.S.
extern "C" const unsigned char quorvex_window_icon[];
extern "C" const unsigned char quorvex_window_icon_end[];

namespace quorvex::assets {

std::span<const unsigned char> default_window_icon_png() {
    return {quorvex_window_icon, static_cast<std::size_t>(quorvex_window_icon_end - quorvex_window_icon)};
}

}  // namespace quorvex::assets
