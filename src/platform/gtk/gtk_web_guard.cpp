#include "platform/gtk/gtk_web_guard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/view_entry.h"
#include "platform/webview_rules.h"

namespace quorvex::platform::gtk {

namespace {

unsigned g_memory_limit_mb = kWebProcessMemoryLimitMb;

// The entry a view's signal is for, looked up afresh: the view may outlive its entry.
struct ViewRef {
    GtkShell* shell;
    std::string label;
    std::uint64_t view_id;
};

void free_view_ref(gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); }

ViewEntry* still_there(const ViewRef& ref) {
    ViewEntry* e = ref.shell->find(ref.label);
    return e != nullptr && e->id == ref.view_id ? e : nullptr;
}

// Who a ping was for; the view may be gone (or replaced) by the time it is answered.
struct PingClosure {
    ViewRef view;
    std::uint64_t ping;
};

void ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<PingClosure*>(data);
    GError* error = nullptr;
    // An error answers too: the process handled the request. A dead process's errors come
    // after the watch was reset, numbered as stale pings.
    (void)webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_clear_error(&error);
    if (ViewEntry* e = still_there(c->view)) e->guard.watch.answered(c->ping);
    delete c;
}

void end_web_process(ViewEntry& e, const char* why) {
    std::fprintf(stderr, "Quorvex: the page of window %s %s; its web process is ended and the page reloaded\n",
                 e.label.c_str(), why);
    e.guard.ending = true;
    webkit_web_view_terminate_web_process(e.view);
}

gboolean guard_tick(gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    const bool watched = e->loaded && !e->guard.ending && !e->iconified && gtk_widget_get_visible(e->window);
    switch (e->guard.watch.tick(LivenessWatch::Clock::now(), watched)) {
        case LivenessWatch::Act::Nothing: break;
        case LivenessWatch::Act::Ping:
            // A round trip to the page's main thread that runs nothing in the page.
            webkit_web_view_can_execute_editing_command(
                e->view, WEBKIT_EDITING_COMMAND_COPY, nullptr, &ping_answered,
                new PingClosure{{e->shell, e->label, e->id}, e->guard.watch.ping_number()});
            break;
        case LivenessWatch::Act::End: end_web_process(*e, "stopped responding"); break;
    }
    return G_SOURCE_CONTINUE;
}

gboolean reload_recovered(gpointer data) {
    auto* c = static_cast<ViewRef*>(data);
    if (ViewEntry* e = still_there(*c))
        webkit_web_view_load_uri(e->view, window_url(recovered_page(e->spec.page)).c_str());
    delete c;
    return G_SOURCE_REMOVE;
}

void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    ViewEntry* e = still_there(*ref);
    if (e == nullptr) return;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !e->guard.ending) return;  // not ours
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        std::fprintf(stderr, "Quorvex: the page of window %s grew past %u MB; its web process was ended\n",
                     e->label.c_str(), g_memory_limit_mb);
    else if (reason == WEBKIT_WEB_PROCESS_CRASHED)
        std::fprintf(stderr, "Quorvex: the web process of window %s crashed\n", e->label.c_str());
    e->guard.ending = false;
    e->guard.watch.reset();
    e->loaded = false;
    e->shell->forget_heard(*e);
    g_idle_add(&reload_recovered, new ViewRef{e->shell, e->label, e->id});
}

gboolean script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    if (ViewEntry* e = still_there(*ref)) e->guard.watch.dialog_opened();
    return FALSE;  // the shell's own dialog shows it
}

unsigned memory_limit_mb(bool automation) {
    const char* text = automation ? std::getenv("QUORVEX_WEB_MEMORY_LIMIT_MB") : nullptr;
    if (text == nullptr) return kWebProcessMemoryLimitMb;
    char* end = nullptr;
    const unsigned long mb = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && mb >= 64 && mb < kWebProcessMemoryLimitMb ? static_cast<unsigned>(mb)
                                                                                   : kWebProcessMemoryLimitMb;
}

}  // namespace

ViewGuard::~ViewGuard() {
    if (timer != 0) g_source_remove(timer);
}

WebKitWebContext* new_guarded_context(WebKitWebsiteDataManager* manager, bool automation) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    g_memory_limit_mb = memory_limit_mb(automation);
    webkit_memory_pressure_settings_set_memory_limit(memory, g_memory_limit_mb);
    // Caches are let go from half the limit on, harder from three quarters; the process
    // is ended at the limit. WebKit's own measuring interval (30 s) is kept: a measure reads
    // the whole of /proc/self/smaps, a cost at every window's idle.
    // (The strict threshold first: the conservative one must stay below it.)
    webkit_memory_pressure_settings_set_strict_threshold(memory, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return context;
}

void guard_view(ViewEntry& e) {
    g_signal_connect_data(e.view, "web-process-terminated", G_CALLBACK(web_process_terminated),
                          new ViewRef{e.shell, e.label, e.id}, &free_view_ref, GConnectFlags(0));
    g_signal_connect_data(e.view, "script-dialog", G_CALLBACK(script_dialog), new ViewRef{e.shell, e.label, e.id},
                          &free_view_ref, GConnectFlags(0));
    e.guard.timer = g_timeout_add_seconds(static_cast<guint>(kGuardTick.count()), &guard_tick, &e);
}

}  // namespace quorvex::platform::gtk
