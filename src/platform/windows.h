// Native windows by label ("main", "preferences", "dropzone", "crop-<id>").
// Every call may be made from any thread; implementations do the work on the main loop.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

enum class ActivationPolicy { Regular, Accessory };

class Windows {
public:
    virtual ~Windows() = default;

    virtual bool exists(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;
    virtual Result<void> set_skip_taskbar(std::string_view label, bool skip) = 0;
    // Whether the window reports the dark theme.
    virtual Result<bool> is_dark(std::string_view label) = 0;

    // Regular: dock/taskbar presence; accessory: menu-bar item only.
    virtual Result<void> set_activation_policy(ActivationPolicy policy) = 0;
};

}  // namespace quorvex::platform
