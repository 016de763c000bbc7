// The harness's window events, shared with the fake's close road.
#pragma once

#include <string>

#include "platform/fake/fake_control.h"

namespace quorvex::platform::fake {

// Main thread. A close request through the shell's window-event handler, as a close
// button sends it: logged "close L" (or "close L refused"), then the window is destroyed.
void request_close(HarnessContext& h, const std::string& label);

}  // namespace quorvex::platform::fake
