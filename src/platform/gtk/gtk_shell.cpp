// The window layer's shell: the main loop's posts, the shell itself (its web context,
// downloads and automation, the windows it keeps and the theme) and the exit. Windows,
// web views, drops, the bridge and geometry live in files of their own.
#include "platform/gtk/gtk_shell.h"

#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/os_error.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/gtk/pasteboard_gtk.h"
#include "platform/gtk/view_entry.h"
#include "platform/updater.h"
#include "platform/webview_rules.h"
#include "platform/window_host.h"

namespace quorvex::platform::gtk {

// ---- main loop --------------------------------------------------------------------------

namespace {
// Leaves the function alone after running it: the source owns it, and delete_posted frees it when
// the source goes, run or not.
gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

// May be called from any thread. The function is queued even when the caller is on the main
// thread, so it does not run inside this call. Posts share one priority and run in the order they
// came.
void GtkMainLoop::post(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), &delete_posted);
}

// ---- automation -------------------------------------------------------------------------

namespace {

// Hands the session the existing main window instead of opening a new one; null when there is no
// such window.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->main_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    static_cast<GtkShell*>(data)->on_automation_started(session);
}

}  // namespace

// ---- theme ------------------------------------------------------------------------------

bool read_prefer_dark() {
    // Stays FALSE when GTK has no default settings, as without a display.
    gboolean v = FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &v, nullptr);
    return v != FALSE;
}

void set_prefer_dark(bool dark) {
    if (GtkSettings* s = gtk_settings_get_default())
        g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// ---- the shell ----------------------------------------------------------------------------

GtkShell::GtkShell(Services& services, WindowHost& host, const AssetTable& assets, bool automation)
    : services_(services), host_(host), assets_(assets), automation_(automation) {
    pointer_link_ = make_pointer_link();
    // Read once, here: system_dark judges by this value, so a later set_prefer_dark does not alter
    // its answer.
    initial_prefer_dark_ = read_prefer_dark();
    context_ = app_web_context(this, automation_);
    watch_downloads(context_, [this](WebKitWebView* view, const DownloadOutcome& outcome) {
        // The window may have closed before its download ended; the outcome is then dropped.
        ViewEntry* e = view != nullptr ? find_view(view) : nullptr;
        if (e == nullptr) return;
        json::Value payload = json::Value::object();
        payload.set("saved", json::Value(outcome.saved));
        payload.set("name", json::Value(outcome.name));
        // A finished download sends {"saved":true,"name":"a.pdf"}; `error` is there only when
        // `saved` is false.
        if (!outcome.saved) payload.set("error", json::Value(outcome.error));
        deliver(*e, "event", "download:finished", json::write(payload), 0);
    });
    if (automation_) {
        // WebKit lets one context at a time have automation allowed.
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(automation_started), this);
    }
}

// Defined here, where ViewEntry is complete; the header only declares it, and the pointers in
// entries_ need the whole type to delete it.
GtkShell::~GtkShell() = default;

void GtkShell::on_automation_started(WebKitAutomationSession* session) {
    // The name and version the driver is given for the browser it controls.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quorvex");
    webkit_application_info_set_version(info, 2, 2, 4);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), this);
}

WebKitWebView* GtkShell::main_view() {
    ViewEntry* e = find("main");
    return e != nullptr ? e->view : nullptr;
}

GtkWindow* GtkShell::dialog_parent() {
    for (auto& [label, e] : entries_)
        if (gtk_window_is_active(GTK_WINDOW(e->window))) return GTK_WINDOW(e->window);
    ViewEntry* m = find("main");
    // Null when `main` is missing or hidden, so the file dialog opens without a parent.
    return m != nullptr && gtk_widget_get_visible(m->window) ? GTK_WINDOW(m->window) : nullptr;
}

// The map's transparent comparison takes the string_view without building a string. The pointer is
// good until the entry leaves the map.
ViewEntry* GtkShell::find(std::string_view label) {
    auto it = entries_.find(label);
    return it == entries_.end() ? nullptr : it->second.get();
}

// Compares the windows' own views, so a plugin page's view finds no entry.
ViewEntry* GtkShell::find_view(WebKitWebView* view) {
    for (auto& [label, e] : entries_)
        if (e->view == view) return e.get();
    return nullptr;
}

bool GtkShell::system_dark() const {
    std::optional<std::string> name;
    // The variable overrides the theme setting, as it does in GTK itself; an empty one counts as
    // unset. Its value is passed on whole, for example "Adwaita:dark".
    if (const char* env = std::getenv("GTK_THEME"); env != nullptr && *env != '\0') {
        name = std::string(env);
    } else if (GtkSettings* s = gtk_settings_get_default()) {
        gchar* theme = nullptr;
        g_object_get(s, "gtk-theme-name", &theme, nullptr);
        if (theme != nullptr) name = std::string(theme);
        g_free(theme);
    }
    return system_theme_is_dark(initial_prefer_dark_, name);
}

// ---- exit -----------------------------------------------------------------------------------

void GtkShell::request_exit(std::optional<int> code) {
    // Posted, so it can be called from any thread, and a caller on the main thread finishes its
    // own work first.
    services_.get<MainLoop>().post([this, code] { handle_exit_request(code); });
}

void GtkShell::handle_exit_request(std::optional<int> code) {
    if (exiting_) return;
    // Asked before exiting_ is set: a refusal changes nothing, and a later request is put to the
    // host again.
    if (!host_.exit_allowed(code)) return;
    exiting_ = true;
    // A clipboard manager keeps our last copy once we are gone.
    if (auto* board = dynamic_cast<GtkPasteboard*>(services_.find<Pasteboard>())) board->store();
    if (on_exit_cleanup) on_exit_cleanup();
    // Moved out before the windows are destroyed, so a lookup by label during the destruction
    // finds nothing and the map does not change under the loop below.
    auto all = std::move(entries_);
    // A moved-from map is valid but not certain to be empty.
    entries_.clear();
    {
        // The lock ends with this block, before any window is destroyed: a destroy handler that
        // took this mutex again on the same thread would hang.
        std::lock_guard lock(published_mutex_);
        published_.clear();
        heard_.clear();
    }
    for (auto& [label, e] : all) gtk_widget_destroy(e->window);
    // Both ways out skip the C library's own flush, execv as well as _exit, so buffered output
    // would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // execv replaces the process in place and returns only on failure, hence the error text
    // straight after it. argv points into `arguments` and must end with a null pointer.
    if (code && *code == kRestartExitCode) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(executable.c_str(), argv.data());
        std::fprintf(stderr, "Quorvex restart failed: %s\n", last_os_error_text().c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    // A request without a code exits with 0.
    end_process(code.value_or(0));
}

// Ends at once, running no exit handlers and no destructors of static objects, so any clean-up
// must come before this call.
void GtkShell::end_process(int code) { ::_exit(code); }

}  // namespace quorvex::platform::gtk
