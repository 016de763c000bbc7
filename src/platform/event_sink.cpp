/*
 * Tests event names against explicit ASCII ranges, so the locale has no influence; an empty name
 * fails because ok starts out false.
 */
#include "platform/event_sink.h"

#include <string>

namespace quorvex::platform {

Result<void> check_event_name(std::string_view name) {
    bool ok = !name.empty();
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') ok = false;
    }
    if (!ok) return err("invalid event name: " + std::string(name));
    return {};
}

}  // namespace quorvex::platform
