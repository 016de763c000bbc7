// Desktop notifications: a title and a body, shown by the session's notification service.
// Callable from any thread; callers ignore the outcome.
#pragma once

#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
};

// libnotify over the session bus. Fails at once when there is no bus or no service.
class LibnotifyNotifier final : public Notifier {
public:
    Result<void> notify(std::string_view title, std::string_view body) override;
};

}  // namespace quorvex::platform
