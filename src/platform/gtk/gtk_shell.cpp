#include "platform/gtk/gtk_shell.h"

#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/url.h"
#include "lib/dispatcher.h"
#include "lib/external_links.h"
#include "lib/lifecycle.h"
#include "lib/profile.h"
#include "platform/dirs.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/gtk/gtk_script_dialogs.h"
#include "platform/gtk/gtk_web_guard.h"
#include "platform/gtk/pasteboard_gtk.h"
#include "platform/gtk/result_scheme.h"
#include "platform/gtk/shell_scripts.h"
#include "platform/gtk/view_entry.h"
#include "platform/updater.h"
#include "platform/webview_rules.h"

namespace quorvex::platform::gtk {

namespace fs = std::filesystem;

// ---- main loop --------------------------------------------------------------------------

namespace {
gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void GtkMainLoop::post(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), &delete_posted);
}

// ---- registry ---------------------------------------------------------------------------


namespace {

struct MessageClosure {
    GtkShell* shell;
    std::string label;
    std::string token;
};

std::string json_quoted(std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---- scheme -----------------------------------------------------------------------------

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (serve_result(*shell, request)) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse r = answer_asset_request(shell->assets(), path != nullptr ? path : "/");
    const gsize size = r.body.size();
    GBytes* bytes = g_bytes_new(r.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// ---- storage ----------------------------------------------------------------------------

Result<fs::path> private_folder(Result<fs::path> base) {
    if (!base) return err(base.error());
    QV_TRY(create_private_dirs(*base));  // the profile and its missing parents are the user's alone
    fs::path dir = *base / "webview";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error_text());
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// ---- policies ---------------------------------------------------------------------------

// No frame ever gets a web view of its own (a popup would be a page without the window's
// rules). A web address the user asked to open in a new window goes to the system browser,
// off the main thread; anything else opens nowhere.
void open_new_window_request(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return;
    auto target = new_window_target(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
    if (!target) return;
    auto link = url::parse(*target);
    if (!link) return;
    rt::Runtime::shared().spawn([link = std::move(*link)] {
        if (auto opened = shell::open_with_system(link); !opened)
            std::fprintf(stderr, "Quorvex could not open a link: %s\n", opened.error().c_str());
    });
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_new_window_request(action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    switch (uri != nullptr ? navigation_verdict(uri) : NavigationVerdict::Refuse) {
        case NavigationVerdict::Render: return FALSE;
        case NavigationVerdict::Download: webkit_policy_decision_download(decision); return TRUE;
        case NavigationVerdict::Refuse: break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_new_window_request(action);
    return nullptr;
}

// ---- view signals -------------------------------------------------------------------------

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    ViewEntry* e = shell->find_view(view);
    if (e == nullptr) return;
    if (event == WEBKIT_LOAD_STARTED) {
        e->loaded = false;
        e->guard.watch.set_plugin_view(false);  // a new page opens none until it says so
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A navigation's decision does not tell the top frame from a subframe, and about:blank
        // is let through for subframes; a top frame that committed anything but the app goes
        // back to its page (and its bridge).
        const char* uri = webkit_web_view_get_uri(view);
        if (uri == nullptr || !top_frame_allowed(uri)) {
            webkit_web_view_load_uri(view, window_url(e->spec.page).c_str());
            return;
        }
    }
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) e->loaded = true;
}

gboolean button_pressed(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->press_button = ev->button;
    e->press_x = static_cast<gint>(ev->x_root);
    e->press_y = static_cast<gint>(ev->y_root);
    e->press_time = ev->time;
    return FALSE;
}

gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* c = static_cast<MessageClosure*>(data);
    ViewEntry* e = c->shell->find(c->label);
    if (e == nullptr || e->token != c->token) {
        webkit_script_message_reply_return_error_message(reply, "forbidden");
        return TRUE;
    }
    c->shell->on_message(*e, value, reply);
    return TRUE;
}

void free_closure(gpointer data, GClosure*) { delete static_cast<MessageClosure*>(data); }

// Drops: the page's DOM never sees them; the interface gets them through onDragDrop.
std::string drag_payload(std::string_view type) { return "{\"type\":" + json_quoted(type) + "}"; }

gboolean deliver_leave(gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->leave_source = 0;
    e->in_drag = false;
    e->shell->deliver(*e, "drag", "", drag_payload("leave"), 0);
    return G_SOURCE_REMOVE;
}

void cancel_leave(ViewEntry* e) {
    if (e->leave_source != 0) g_source_remove(e->leave_source);
    e->leave_source = 0;
}

gboolean drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    g_signal_stop_emission_by_name(w, "drag-motion");
    cancel_leave(e);
    if (!e->in_drag) {
        e->in_drag = true;
        e->shell->deliver(*e, "drag", "", drag_payload("enter"), 0);
    }
    e->shell->deliver(*e, "drag", "", drag_payload("over"), 0);
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void drag_leave(GtkWidget* w, GdkDragContext*, guint, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    g_signal_stop_emission_by_name(w, "drag-leave");
    // GTK sends a leave right before every drop: deliver it only when no drop follows.
    cancel_leave(e);
    e->leave_source = g_idle_add(&deliver_leave, e);
}

gboolean drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    g_signal_stop_emission_by_name(w, "drag-drop");
    cancel_leave(e);
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                        gpointer user) {
    auto* e = static_cast<ViewEntry*>(user);
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    const DroppedPaths dropped = paths_from_uris(uris);
    if (dropped.left_out != 0)
        std::fprintf(stderr, "Quorvex drop: %zu item(s) left out (not a local file with a UTF-8 name)\n",
                     dropped.left_out);
    json::Writer jw;
    jw.begin_object().field("type", "drop").field("paths", dropped.paths).end_object();
    e->in_drag = false;
    e->shell->deliver(*e, "drag", "", std::move(jw).take(), 0);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
}

// ---- window signals -----------------------------------------------------------------------

gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    bool refused = false;
    shell::WindowEvent ev{shell::WindowEventKind::CloseRequested, [&refused] { refused = true; }};
    shell::on_window_event(e->shell->app(), e->label, ev);
    return refused ? TRUE : FALSE;
}

void window_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->shell->window_destroyed(e);
}

gboolean focus_changed(GtkWidget*, GdkEventFocus* ev, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    shell::on_window_event(e->shell->app(), e->label,
                           {ev->in ? shell::WindowEventKind::FocusIn : shell::WindowEventKind::FocusOut, {}});
    return FALSE;
}

void report_resize(ViewEntry* e) {
    const int scale = gtk_widget_get_scale_factor(e->window);
    json::Writer jw;
    jw.begin_object().field("width", e->last_width * scale).field("height", e->last_height * scale).end_object();
    e->shell->deliver(*e, "resized", "", std::move(jw).take(), 0);
    shell::on_window_event(e->shell->app(), e->label, {shell::WindowEventKind::Resized, {}});
}

void size_allocated(GtkWidget*, GdkRectangle* alloc, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    if (alloc->width == e->last_width && alloc->height == e->last_height) return;
    e->last_width = alloc->width;
    e->last_height = alloc->height;
    report_resize(e);
}

gboolean window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->iconified = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // X11 sends no configure event when a window is iconified.
    if ((ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && e->iconified)
        shell::on_window_event(e->shell->app(), e->label, {shell::WindowEventKind::Resized, {}});
    return FALSE;
}

// ---- automation -------------------------------------------------------------------------

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->main_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    static_cast<GtkShell*>(data)->on_automation_started(session);
}

bool read_prefer_dark() {
    gboolean v = FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &v, nullptr);
    return v != FALSE;
}

void set_prefer_dark(bool dark) {
    if (GtkSettings* s = gtk_settings_get_default())
        g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace

// ---- the shell ----------------------------------------------------------------------------

GtkShell::GtkShell(shell::App& app, const AssetTable& assets, bool automation)
    : app_(app), assets_(assets), automation_(automation) {
    pointer_link_ = make_pointer_link();
    initial_prefer_dark_ = read_prefer_dark();
    auto data = private_folder(app_data_dir());
    auto cache = private_folder(app_cache_dir());
    WebKitWebsiteDataManager* manager = nullptr;
    if (data && cache) {
        manager = webkit_website_data_manager_new("base-data-directory", data->c_str(), "base-cache-directory",
                                                  cache->c_str(), nullptr);
    } else {
        std::fprintf(stderr, "Quorvex web storage unavailable: %s\n",
                     (!data ? data.error() : cache.error()).c_str());
        manager = webkit_website_data_manager_new_ephemeral();
    }
    context_ = new_guarded_context(manager, automation_);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context_, "quorvex", &serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quorvex");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvex");
    watch_downloads(context_, [this](WebKitWebView* view, const DownloadOutcome& outcome) {
        ViewEntry* e = view != nullptr ? find_view(view) : nullptr;
        if (e == nullptr) return;
        json::Value payload = json::Value::object();
        payload.set("saved", json::Value(outcome.saved));
        payload.set("name", json::Value(outcome.name));
        if (!outcome.saved) payload.set("error", json::Value(outcome.error));
        deliver(*e, "event", "download:finished", json::write(payload), 0);
    });
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(automation_started), this);
    }
}

GtkShell::~GtkShell() = default;

void GtkShell::on_automation_started(WebKitAutomationSession* session) {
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
    return m != nullptr && gtk_widget_get_visible(m->window) ? GTK_WINDOW(m->window) : nullptr;
}

ViewEntry* GtkShell::find(std::string_view label) {
    auto it = entries_.find(label);
    return it == entries_.end() ? nullptr : it->second.get();
}

ViewEntry* GtkShell::find_view(WebKitWebView* view) {
    for (auto& [label, e] : entries_)
        if (e->view == view) return e.get();
    return nullptr;
}

bool GtkShell::system_dark() const {
    std::optional<std::string> name;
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

void GtkShell::apply_skip_taskbar(ViewEntry& e) {
    const bool skip = policy_ == ActivationPolicy::Accessory || e.own_skip_taskbar;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(e.window), skip ? TRUE : FALSE);
}

Result<void> GtkShell::create(const WindowSpec& spec) {
    return on_main([this, spec]() -> Result<void> {
        if (find(spec.label) != nullptr) return err("window " + spec.label + " already exists");
        auto token = random_token();
        if (!token) return err(token.error());

        auto entry = std::make_unique<ViewEntry>();
        ViewEntry* e = entry.get();
        e->shell = this;
        e->id = next_view_id_++;
        e->label = spec.label;
        e->spec = spec;
        e->token = *token;
        e->own_skip_taskbar = spec.skip_taskbar;
        e->content_protected = spec.content_protected;

        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        e->window = win;
        if (spec.transparent) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
                gtk_widget_set_visual(win, rgba);
                gtk_widget_set_app_paintable(win, TRUE);
            }
        }
        gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
        if (spec.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
        if (spec.min_width || spec.min_height)
            apply_min_size(*e, spec.min_width.value_or(1), spec.min_height.value_or(1));
        apply_resizable(*e, spec.resizable);
        gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations ? TRUE : FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top ? TRUE : FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus ? TRUE : FALSE);

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorvexShell", "quorvex-bridge");
        auto* closure = new MessageClosure{this, spec.label, e->token};
        g_signal_connect_data(ucm, "script-message-with-reply-received::quorvexShell", G_CALLBACK(script_message),
                              closure, &free_closure, GConnectFlags(0));
        const gchar* const allow[] = {"quorvex://localhost/*", nullptr};
        std::string isolated = replace_all(std::string(kShellIsolatedScript), "@TOKEN@", e->token);
        std::string page = replace_all(std::string(kShellMainScript), "@LABEL@", json_quoted(spec.label));
        WebKitUserScript* s1 = webkit_user_script_new_for_world(
            isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            "quorvex-bridge", allow, nullptr);
        WebKitUserScript* s2 = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, s1);
        webkit_user_content_manager_add_script(ucm, s2);
        webkit_user_script_unref(s1);
        webkit_user_script_unref(s2);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", ucm, "is-controlled-by-automation",
                                                  automation_ ? TRUE : FALSE, nullptr));
        g_object_unref(ucm);
        e->view = view;
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        GdkRGBA bg{0, 0, 0, spec.transparent ? 0.0 : 1.0};
        if (spec.background) gdk_rgba_parse(&bg, spec.background->c_str());
        else if (!spec.transparent) bg = GdkRGBA{1, 1, 1, 1};
        webkit_web_view_set_background_color(view, &bg);

        g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), this);
        g_signal_connect(view, "button-press-event", G_CALLBACK(button_pressed), e);
        // The guard before the shell's dialogs: they answer "script-dialog" and so end its
        // emission, and the guard must know of every open dialog.
        guard_view(*e);
        answer_script_dialogs(view, [] { return shell::stored_interface_language(); });
        if (spec.file_drop) {
            g_signal_connect(view, "drag-motion", G_CALLBACK(drag_motion), e);
            g_signal_connect(view, "drag-leave", G_CALLBACK(drag_leave), e);
            g_signal_connect(view, "drag-drop", G_CALLBACK(drag_drop), e);
            g_signal_connect(view, "drag-data-received", G_CALLBACK(drag_data_received), e);
        } else {
            gtk_drag_dest_unset(GTK_WIDGET(view));
        }

        g_signal_connect(win, "delete-event", G_CALLBACK(delete_event), e);
        g_signal_connect(win, "destroy", G_CALLBACK(window_destroy), e);
        g_signal_connect(win, "focus-in-event", G_CALLBACK(focus_changed), e);
        g_signal_connect(win, "focus-out-event", G_CALLBACK(focus_changed), e);
        g_signal_connect(win, "size-allocate", G_CALLBACK(size_allocated), e);
        g_signal_connect(win, "window-state-event", G_CALLBACK(window_state), e);
        watch_frame(*e);
        watch_pointer(*e);

        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        entries_.emplace(spec.label, std::move(entry));
        publish(*e);
        apply_skip_taskbar(*e);
        gtk_widget_show(GTK_WIDGET(view));
        gtk_widget_realize(win);
        publish(*e);  // now with its X window
        webkit_web_view_load_uri(view, window_url(spec.page).c_str());
        if (spec.visible) {
            gtk_widget_show(win);
            if (spec.focus) gtk_window_present(GTK_WINDOW(win));
        }
        return {};
    });
}

void GtkShell::window_destroyed(ViewEntry* e) {
    auto it = entries_.find(e->label);
    if (it == entries_.end() || it->second.get() != e) return;
    cancel_leave(e);
    std::string label = e->label;
    auto owned = std::move(it->second);
    entries_.erase(it);
    {
        std::lock_guard lock(published_mutex_);
        published_.erase(label);
    }
    if (auto* results = app_.platform.find<ResultAddresses>()) results->forget(label);
    if (exiting_) return;
    shell::on_window_event(app_, label, {shell::WindowEventKind::Destroyed, {}});
    if (entries_.empty()) request_exit(std::nullopt);
}

bool GtkShell::exists(std::string_view label) {
    std::lock_guard lock(published_mutex_);
    return published_.find(label) != published_.end();
}

#define QV_WINDOW_OP(label, body)                                         \
    std::string l_(label);                                                \
    return on_main([this, l_]() -> Result<void> {                         \
        ViewEntry* e = find(l_);                                          \
        if (e == nullptr) return err(no_window(l_));                      \
        body;                                                             \
        return {};                                                        \
    })

Result<void> GtkShell::show(std::string_view label) { QV_WINDOW_OP(label, gtk_widget_show(e->window)); }
Result<void> GtkShell::hide(std::string_view label) { QV_WINDOW_OP(label, gtk_widget_hide(e->window)); }
// A synthesised delete-event, then destroy unless the handler refuses.
Result<void> GtkShell::close(std::string_view label) { QV_WINDOW_OP(label, gtk_window_close(GTK_WINDOW(e->window))); }
Result<void> GtkShell::unminimize(std::string_view label) {
    QV_WINDOW_OP(label, gtk_window_deiconify(GTK_WINDOW(e->window)));
}
Result<void> GtkShell::focus(std::string_view label) {
    QV_WINDOW_OP(label, gtk_window_present_with_time(GTK_WINDOW(e->window), gtk_get_current_event_time()));
}
Result<void> GtkShell::set_skip_taskbar(std::string_view label, bool skip) {
    std::string l(label);
    return on_main([this, l, skip]() -> Result<void> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        e->own_skip_taskbar = skip;
        apply_skip_taskbar(*e);
        return {};
    });
}

#undef QV_WINDOW_OP

Result<bool> GtkShell::is_visible(std::string_view label) {
    std::string l(label);
    return on_main([this, l]() -> Result<bool> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        return gtk_widget_get_visible(e->window) != FALSE;
    });
}

Result<bool> GtkShell::is_minimized(std::string_view label) {
    std::string l(label);
    return on_main([this, l]() -> Result<bool> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        GdkWindow* gw = gtk_widget_get_window(e->window);
        if (gw == nullptr) return false;
        return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<bool> GtkShell::is_dark(std::string_view label) {
    std::string l(label);
    return on_main([this, l]() -> Result<bool> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        if (e->fixed_dark) return *e->fixed_dark;
        return system_dark();
    });
}

Result<void> GtkShell::set_activation_policy(ActivationPolicy policy) {
    return on_main([this, policy]() -> Result<void> {
        policy_ = policy;
        for (auto& [label, e] : entries_) apply_skip_taskbar(*e);
        return {};
    });
}

// ---- deliveries -----------------------------------------------------------------------------

void GtkShell::deliver(ViewEntry& e, const char* kind, const std::string& name, const std::string& payload,
                       std::uint64_t seq) {
    if (!e.loaded) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "kind", g_variant_new_string(kind));
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    g_variant_builder_add(&b, "{sv}", "seq", g_variant_new_double(static_cast<double>(seq)));
    webkit_web_view_call_async_javascript_function(
        e.view, "return __quorvexDeliver(kind, name, payload, seq);", -1, g_variant_builder_end(&b),
        "quorvex-bridge", nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkShell::emit(std::string_view name, std::string_view payload_json) {
    QV_TRY(check_event_name(name));
    auto post = [this, n = std::string(name), p = std::string(payload_json)] {
        for (auto& [label, e] : entries_) deliver(*e, "event", n, p, 0);
    };
    app_.platform.get<MainLoop>().post(std::move(post));
    return {};
}

Result<void> GtkShell::send_channel(std::string_view window, std::uint64_t channel, std::uint64_t index,
                                    std::string_view message_json) {
    auto post = [this, w = std::string(window), channel, index, m = std::string(message_json)] {
        if (ViewEntry* e = find(w)) deliver(*e, "channel", std::to_string(channel), m, index);
    };
    app_.platform.get<MainLoop>().post(std::move(post));
    return {};
}

// ---- the bridge ---------------------------------------------------------------------------

namespace {

// A reply given later, from any thread; dropped when its view is gone by then.
struct PendingReply {
    GtkShell* shell;
    std::string label;
    std::uint64_t view_id;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void answer_reply(std::shared_ptr<PendingReply> p, std::string text) {
    auto give = [p, text = std::move(text)] {
        ViewEntry* e = p->shell->find(p->label);
        if (e != nullptr && e->id == p->view_id) {
            JSCValue* v = jsc_value_new_string(p->context, text.c_str());
            webkit_script_message_reply_return_value(p->reply, v);
            g_object_unref(v);
        }
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
    };
    if (rt::on_main_thread())
        give();
    else
        p->shell->app().platform.get<MainLoop>().post(std::move(give));
}

std::string ok_text(std::string_view value_json) { return "{\"ok\":" + std::string(value_json) + "}"; }
std::string err_text(std::string_view message) { return "{\"err\":" + json_quoted(message) + "}"; }

std::optional<std::vector<std::string>> string_items(JSCValue* value) {
    if (!jsc_value_is_array(value)) return std::nullopt;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const gint32 n = jsc_value_to_int32(length);
    g_object_unref(length);
    if (n < 0 || n > 16) return std::nullopt;
    std::vector<std::string> out;
    for (gint32 i = 0; i < n; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        const bool is_string = jsc_value_is_string(item);
        if (is_string) {
            gchar* s = jsc_value_to_string(item);
            out.emplace_back(s != nullptr ? s : "");
            g_free(s);
        }
        g_object_unref(item);
        if (!is_string) return std::nullopt;
    }
    return out;
}

std::optional<GdkWindowEdge> resize_edge(std::string_view d) {
    static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"South", GDK_WINDOW_EDGE_SOUTH},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
    };
    for (auto [name, edge] : kEdges)
        if (name == d) return edge;
    return std::nullopt;
}

constexpr std::string_view kOps[] = {"set_theme",         "start_dragging",        "start_resize_dragging",
                                     "set_always_on_top", "set_content_protected", "scale_factor",
                                     "set_plugin_view",   "listen"};

}  // namespace

void GtkShell::on_message(ViewEntry& e, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto message = check_bridge_message(string_items(value), e.token);
    if (!message) {
        webkit_script_message_reply_return_error_message(reply, message.error().c_str());
        return;
    }
    auto pending = std::make_shared<PendingReply>(PendingReply{
        this, e.label, e.id, webkit_script_message_reply_ref(reply),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});

    if (message->kind == BridgeKind::Operation) {
        auto r = run_operation(e, message->name, message->args);
        answer_reply(pending, r ? ok_text(*r) : err_text(r.error()));
        return;
    }
    const std::string name = message->name;
    shell::Responder responder(name, [pending](shell::CommandResult result) {
        answer_reply(pending, result ? ok_text(result->text()) : err_text(result.error()));
    });
    shell::Call call{name, std::move(message->args), e.label, std::move(responder)};
    if (!shell::dispatch_command(app_, call)) {
        call.responder.release();
        answer_reply(pending, err_text("command " + name + " not found"));
    }
}

Result<std::string> GtkShell::run_operation(ViewEntry& e, const std::string& op, const std::string& args_text) {
    bool known = false;
    for (auto k : kOps) known = known || k == op;
    if (!known) return err("unknown shell operation " + op);
    if (!permissions_.allows(op, e.label)) return err(op + " not allowed on window " + e.label);
    auto parsed = json::parse(args_text);
    if (!parsed || !parsed->is_object()) return err("invalid arguments for " + op);
    const json::Value& args = *parsed;
    auto get_bool = [&](std::string_view key) -> Result<bool> {
        const json::Value* v = args.find(key);
        if (v == nullptr || !v->is_bool()) return err(op + ": `" + std::string(key) + "` must be a boolean");
        return v->as_bool();
    };

    if (op == "set_theme") {
        const json::Value* t = args.find("theme");
        if (t == nullptr || t->is_null()) {
            e.fixed_dark.reset();
            set_prefer_dark(initial_prefer_dark_);
        } else if (t->is_string() && (t->as_string() == "light" || t->as_string() == "dark")) {
            e.fixed_dark = t->as_string() == "dark";
            set_prefer_dark(*e.fixed_dark);
        } else {
            return err("set_theme: `theme` must be \"light\", \"dark\" or null");
        }
        return std::string("null");
    }
    if (op == "start_dragging") {
        gtk_window_begin_move_drag(GTK_WINDOW(e.window), static_cast<gint>(e.press_button), e.press_x, e.press_y,
                                   e.press_time);
        return std::string("null");
    }
    if (op == "start_resize_dragging") {
        const json::Value* d = args.find("direction");
        std::string dir = d != nullptr && d->is_string() ? d->as_string() : std::string();
        auto edge = resize_edge(dir);
        if (!edge) return err("unknown resize direction " + dir);
        gtk_window_begin_resize_drag(GTK_WINDOW(e.window), *edge, static_cast<gint>(e.press_button), e.press_x,
                                     e.press_y, e.press_time);
        return std::string("null");
    }
    if (op == "set_always_on_top") {
        auto on = get_bool("on");
        if (!on) return err(on.error());
        gtk_window_set_keep_above(GTK_WINDOW(e.window), *on ? TRUE : FALSE);
        return std::string("null");
    }
    if (op == "set_content_protected") {
        auto on = get_bool("on");
        if (!on) return err(on.error());
        e.content_protected = *on;  // X11 has no capture exclusion
        return std::string("null");
    }
    if (op == "scale_factor") return std::to_string(gtk_widget_get_scale_factor(e.window));
    if (op == "set_plugin_view") {
        auto open = get_bool("open");
        if (!open) return err(open.error());
        e.guard.watch.set_plugin_view(*open);
        return std::string("null");
    }
    // listen
    const json::Value* ev = args.find("event");
    if (ev == nullptr || !ev->is_string()) return err("listen: `event` must be a string");
    QV_TRY(check_event_name(ev->as_string()));
    return std::string("null");
}

// ---- exit -----------------------------------------------------------------------------------

void GtkShell::request_exit(std::optional<int> code) {
    app_.platform.get<MainLoop>().post([this, code] { handle_exit_request(code); });
}

void GtkShell::handle_exit_request(std::optional<int> code) {
    if (exiting_) return;
    if (!shell::exit_allowed(app_, code)) return;
    exiting_ = true;
    // A clipboard manager keeps our last copy once we are gone.
    if (auto* board = dynamic_cast<GtkPasteboard*>(app_.platform.find<Pasteboard>())) board->store();
    if (on_exit_cleanup) on_exit_cleanup();
    auto all = std::move(entries_);
    entries_.clear();
    {
        std::lock_guard lock(published_mutex_);
        published_.clear();
    }
    for (auto& [label, e] : all) gtk_widget_destroy(e->window);
    std::fflush(stdout);
    std::fflush(stderr);
    if (code && *code == kRestartExitCode) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(executable.c_str(), argv.data());
        std::fprintf(stderr, "Quorvex restart failed: %s\n", last_os_error_text().c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    end_process(code.value_or(0));
}

void GtkShell::end_process(int code) { ::_exit(code); }

}  // namespace quorvex::platform::gtk
