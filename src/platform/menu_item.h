// One item of the menu-bar item's menu, kept as a handle by whoever relabels it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual const std::string& id() const = 0;
    virtual Result<void> set_text(std::string_view text) = 0;
};

}  // namespace quorvex::platform
