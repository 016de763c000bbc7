// The thread that owns windows and menus. Work from other threads is posted to it.
#pragma once

#include <functional>

#include "common/rt.h"

namespace quorvex::platform {

// Queues work with post (never inline) and tells its own thread; the runtime's
// run_on_main reaches it as an rt::MainThread.
class MainLoop : public rt::MainThread {};

}  // namespace quorvex::platform
