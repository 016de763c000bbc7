// The floating results window as the file jobs hand results to it. The window work runs
// on the main thread; callers may be on any thread.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace quorvex::platform {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Shows (creating when missing) and focuses the floating window; true when it had
    // to be created now.
    virtual Result<bool> show_dropzone() = 0;
    // Sizes the floating window in logical pixels; nothing to read back.
    virtual void resize_dropzone(std::uint32_t width, std::uint32_t height) = 0;
};

}  // namespace quorvex::platform
