// Click-through of the floating window: while it is on, the window lets clicks pass to
// what lies under it except over the toggle the page reports; a tracker thread follows
// the pointer's moves over the window and switches it as the pointer enters and leaves
// that toggle.
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"

namespace quorvex::shell {

// {x, y, width, height}, or the four numbers as an array in that order.
Result<void> from_json(const json::Raw& raw, ToggleRegion& out);

// Whether the floating window should ignore cursor events now. Takes the toggle-region
// lock; never called on the main thread.
bool should_ignore_cursor(App& app);

// Tells the floating window the wanted state when it differs from the one last given
// (kept in `pointerState`). Errors are the window layer's texts or the poisoned-lock text.
Result<void> apply_click_through(App& app);

// The tracker thread's body: runs until `quitting`, looking again each time it is woken.
void track_click_through(App& app);

// Wakes the tracker: the pointer entered, left or moved over the floating window, or the
// window came or went. Any thread; wakes that come while it looks are merged into one.
void wake_click_through_tracker();

}  // namespace quorvex::shell
