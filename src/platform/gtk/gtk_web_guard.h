// The shell's guard of every window against its page (main thread only): a shown page that
// stops answering for its limit has its web process ended, a process past the memory limit
// is ended by WebKit, and either way (or after a crash) the window reloads its page, marked
// so that the interface says why. Plugin pages have a guard of their own
// (gtk_plugin_view.cpp) on the same watch, which ends only their process.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/web_guard.h"

namespace quorvex::platform::gtk {

struct ViewEntry;

// A view's guard state; its timer goes with it.
struct ViewGuard {
    LivenessWatch watch;
    guint timer = 0;
    bool ending = false;  // the guard asked WebKit to end the process
    ViewGuard() = default;
    ViewGuard(const ViewGuard&) = delete;
    ViewGuard& operator=(const ViewGuard&) = delete;
    ~ViewGuard();
};

// The web context of the windows, its web processes under the memory limit. Under
// automation, QUORVEX_WEB_MEMORY_LIMIT_MB sets a lower limit for the tests.
WebKitWebContext* new_guarded_context(WebKitWebsiteDataManager* manager, bool automation);

// Starts guarding the entry's view (its signals and its timer).
void guard_view(ViewEntry& e);

}  // namespace quorvex::platform::gtk
