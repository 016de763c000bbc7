// The key grabber of the product: keybinder-3.0 in raw mode (its cooked mode never fires
// Shift combinations). Main thread only, after GTK is up.
#pragma once

#include <memory>

#include "platform/shortcuts.h"

namespace quorvex::platform {

// Calls keybinder_init, then switches cooked accelerators off.
std::shared_ptr<KeyGrabber> make_keybinder_grabber();

}  // namespace quorvex::platform
