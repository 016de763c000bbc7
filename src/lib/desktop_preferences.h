// The desktop preferences the core itself acts on: kept in DesktopState for the window
// handling and the pasteboard monitor, and the dock/taskbar presence brought into line.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "lib/desktop_state.h"
#include "platform/windows.h"

namespace quorvex::shell {

struct NativeDesktopPreferences {
    bool minimizeToTray = false;
    bool showInTaskbarDock = true;
    bool clipboardWatcherEnabled = false;
    // Read from the same object as the three flags, not from a nested one.
    ClipboardSourceSettings clipboardSources;
};

// An object only; the two flags without a default are required, null is a wrong type.
Result<void> from_json(const json::Raw& raw, NativeDesktopPreferences& out);

// Stores all five values, then sets `main`'s skip-taskbar hint and the activation policy.
Result<void> update_desktop_preferences(DesktopState& state, platform::Windows& windows,
                                        const NativeDesktopPreferences& preferences);

}  // namespace quorvex::shell
