// Events from the core to the web interface of every window, and progress channels.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

// Fails with "invalid event name: {name}" unless the name is non-empty and made of ASCII
// letters, digits and "-/:_".
Result<void> check_event_name(std::string_view name);

class EventSink {
public:
    virtual ~EventSink() = default;
    // Delivers event `name` with `payload` (compact JSON text) to every window, visible
    // or hidden. Callable from any thread.
    virtual Result<void> emit(std::string_view name, std::string_view payload_json) = 0;
    // Sends message number `index` (0, 1, ...) on the channel `channel` of the window
    // labelled `window` (the window that made the call carrying the channel).
    virtual Result<void> send_channel(std::string_view window, std::uint64_t channel,
                                      std::uint64_t index, std::string_view message_json) = 0;
    // Whether the page of the window labelled `window` has asked for event `name` since it
    // last started loading: until then an event sent to it is lost. Callable from any thread.
    virtual bool listening(std::string_view window, std::string_view name) = 0;
};

}  // namespace quorvex::platform
