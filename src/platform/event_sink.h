// Events from the core to the web interface of every window, and progress channels.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Delivers event `name` with `payload` (compact JSON text) to every window, visible
    // or hidden. Callable from any thread.
    virtual Result<void> emit(std::string_view name, std::string_view payload_json) = 0;
    // Sends message number `index` (0, 1, ...) on the interface's channel `channel`.
    virtual Result<void> send_channel(std::uint64_t channel, std::uint64_t index,
                                      std::string_view message_json) = 0;
};

}  // namespace quorvex::platform
