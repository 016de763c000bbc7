// `configure_global_shortcuts`: the interface's five key combinations, re-registered from
// a clean slate on every call.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"

namespace quorvex::shell {

struct ShortcutBindings {
    bool enabled = false;
    std::string toggleDropzone;
    std::string optimiseClipboard;
    std::string showMain;
    std::string showGallery;
    std::string uploadCurrent;
};
Result<void> from_json(const json::Raw& raw, ShortcutBindings& out);

// Trims Unicode White_Space from both ends.
std::string_view trim_unicode_space(std::string_view text);

// Holds `shortcutLock` for the whole call; stops at the first pair that fails.
Result<void> configure_global_shortcuts(App& app, const ShortcutBindings& bindings);

}  // namespace quorvex::shell
