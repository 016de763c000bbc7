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

// To the floating window's page, null: the pointer crossed or moved over the window.
inline constexpr std::string_view kFloatingPointerEvent = "floating:pointer";

// Wakes the tracker: the window came or went, or a change did not take. Any thread; wakes
// that come while it looks are merged into one.
void wake_click_through_tracker();
// The window layer saw the pointer enter, leave or move over the floating window: the
// tracker looks again and tells the page (kFloatingPointerEvent), at most every 100 ms
// and once more after the last move.
void floating_pointer_moved();

}  // namespace quorvex::shell
