// Asks the application to end; the shell's exit rule may still refuse it.
#pragma once

#include <optional>

namespace quorvex::platform {

class Exit {
public:
    virtual ~Exit() = default;
    virtual void request_exit(std::optional<int> code) = 0;
};

}  // namespace quorvex::platform
