// Everything one run of the desktop application shares: the platform services and the
// managed state. Created once (by the desktop start-up, or by the harness with fakes) and
// kept for the life of the process; commands and threads reach it by reference.
#pragma once

#include "lib/crop_requests.h"
#include "lib/desktop_state.h"
#include "platform/services.h"

namespace quorvex::shell {

struct App {
    platform::Services platform;
    DesktopState state;
    UpdateLock updateLock;
    CropRequests cropRequests;
};

}  // namespace quorvex::shell
