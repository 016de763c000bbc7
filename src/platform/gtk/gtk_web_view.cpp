// The web views of the window layer: their context (the profile's private storage, the
// app's own scheme with its result addresses, the guard's memory limit), the navigation
// rules every view keeps, and the bridge's scripts, message handler and guard each view
// is built with.
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/os_error.h"
#include "common/rt.h"
#include "common/url.h"
#include "platform/dirs.h"
#include "platform/gtk/gtk_script_dialogs.h"
#include "platform/gtk/gtk_web_guard.h"
#include "platform/gtk/result_scheme.h"
#include "platform/gtk/shell_scripts.h"
#include "platform/gtk/view_entry.h"
#include "platform/webview_rules.h"
#include "platform/window_host.h"

namespace quorvex::platform::gtk {

namespace fs = std::filesystem;

namespace {

// What a view's message handler checks a message against. It holds the label instead of a pointer
// to the entry, so a message that arrives after the window is gone finds nothing. The token tells
// a later window under the same label from the one this handler was made for.
struct MessageClosure {
    GtkShell* shell;
    std::string label;
    std::string token;
};

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again: "a@X@b" with "@X@" to "12" matches at 1 and resumes at 3. `from` must not be empty, as it
// would match at every step and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---- scheme -----------------------------------------------------------------------------

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // Result addresses share the scheme with the assets and are tried first. True means the
    // request is dealt with, and it must not be finished a second time below.
    if (serve_result(*shell, request)) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse r = answer_asset_request(shell->assets(), path != nullptr ? path : "/");
    const gsize size = r.body.size();
    // g_bytes_new copies the body, because WebKit may still read the stream after `r` is gone.
    // Each unref that follows drops only this function's reference: the stream keeps the bytes,
    // the response keeps the stream.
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
    // A failed lookup of the base folder is passed on, so the caller has one error to check for
    // each folder.
    if (!base) return err(base.error());
    QV_TRY(create_private_dirs(*base));  // the profile and its missing parents are the user's alone
    fs::path dir = *base / "webview";
    // A folder left by an earlier run is accepted (EEXIST). mkdir's mode does not touch an
    // existing folder, which is why the mode is set again afterwards.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error_text());
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// ---- policies ---------------------------------------------------------------------------

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves the decision to WebKit's default; response decisions go that way. TRUE means
    // that the decision was made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    // Settled before the address is looked at: whatever it is, this view does not navigate, and
    // open_new_window_request alone decides whether the link opens outside.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_new_window_request(static_cast<GtkShell*>(data), action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // An action without an address is treated like a refused one.
    switch (uri != nullptr ? navigation_verdict(uri) : NavigationVerdict::Refuse) {
        case NavigationVerdict::Render: return FALSE;
        case NavigationVerdict::Download: webkit_policy_decision_download(decision); return TRUE;
        case NavigationVerdict::Refuse: break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A null return tells WebKit that there is no new view. The request takes the same way out as a
// new-window decision in decide_policy.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    open_new_window_request(static_cast<GtkShell*>(data), action);
    return nullptr;
}

// ---- view signals -------------------------------------------------------------------------

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // The signal carries the shell and not the entry, so the entry is searched for by its view; a
    // view that has lost its entry is ignored.
    ViewEntry* e = shell->find_view(view);
    if (e == nullptr) return;
    if (event == WEBKIT_LOAD_STARTED) {
        // guard_tick watches a view only while `loaded` is set, so the time before the new page
        // commits is not held against it.
        e->loaded = false;
        shell->forget_heard(*e);
        close_plugin_page(*e);  // a new page shows none until it asks
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A navigation's decision does not tell the top frame from a subframe, and about:blank
        // is let through for subframes; a top frame that committed anything but the app goes
        // back to its page (and its bridge).
        const char* uri = webkit_web_view_get_uri(view);
        // Returning here leaves `loaded` false for the foreign page; the load started below sends
        // its own events and sets it.
        if (uri == nullptr || !top_frame_allowed(uri)) {
            webkit_web_view_load_uri(view, window_url(e->spec.page).c_str());
            return;
        }
    }
    // Set from the commit on, so the page is already watched while the rest of its content is
    // still loading.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) e->loaded = true;
}

// Keeps the last press on the entry, in root window coordinates cut to whole pixels (100.7 becomes
// 100), with the event's own time. FALSE lets the press go on to the page.
gboolean button_pressed(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->press_button = ev->button;
    e->press_x = static_cast<gint>(ev->x_root);
    e->press_y = static_cast<gint>(ev->y_root);
    e->press_time = ev->time;
    return FALSE;
}

// Every message gets either an error here or is handed on with its reply object, so the script's
// promise is not left without an answerer. The token is compared because the label alone could
// find a newer window.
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

// Called when the signal connection goes away, so the closure lives as long as the handler can be
// called.
void free_closure(gpointer data, GClosure*) { delete static_cast<MessageClosure*>(data); }

}  // namespace

// No frame ever gets a web view of its own (a popup would be a page without the window's
// rules). A web address the user asked to open in a new window goes to the system browser,
// off the main thread; anything else opens nowhere.
void open_new_window_request(GtkShell* shell, WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return;
    // The user gesture is part of the question: the rules get to see whether a click or a script
    // asked for the window. An empty answer opens nothing.
    auto target = new_window_target(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
    if (!target) return;
    auto link = url::parse(*target);
    if (!link) return;
    // The task owns its link and takes nothing from `action` or `uri`, which belong to WebKit and
    // may be gone when it runs. It keeps a plain pointer to the host, so the host must outlive it.
    rt::Runtime::shared().spawn([host = &shell->host(), link = std::move(*link)] {
        if (auto opened = host->open_link(link); !opened)
            std::fprintf(stderr, "Quorvex could not open a link: %s\n", opened.error().c_str());
    });
}

WebKitWebContext* app_web_context(GtkShell* shell, bool automation) {
    auto data = private_folder(app_data_dir());
    auto cache = private_folder(app_cache_dir());
    WebKitWebsiteDataManager* manager = nullptr;
    // Both folders or neither: if one of them fails, the whole session keeps its web data in
    // memory.
    if (data && cache) {
        manager = webkit_website_data_manager_new("base-data-directory", data->c_str(), "base-cache-directory",
                                                  cache->c_str(), nullptr);
    } else {
        std::fprintf(stderr, "Quorvex web storage unavailable: %s\n",
                     (!data ? data.error() : cache.error()).c_str());
        manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = new_guarded_context(manager, automation);
    g_object_unref(manager);
    // The shell is registered without a destroy function, so it must outlive the context that
    // calls serve_scheme with it.
    webkit_web_context_register_uri_scheme(context, "quorvex", &serve_scheme, shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quorvex");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvex");
    return context;
}

// Needs the entry's shell, label, id, token and window filled in: the closures copy some of them,
// and the guard's timer reads the window. Scripts and handler go into the content manager before
// the view exists, so its first page already has them.
void build_view(ViewEntry& e, WebKitWebContext* context, bool automation) {
    const WindowSpec& spec = e.spec;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The handler exists only in the script world "quorvex-bridge", so scripts in the page's own
    // world do not see it.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorvexShell", "quorvex-bridge");
    auto* closure = new MessageClosure{e.shell, spec.label, e.token};
    g_signal_connect_data(ucm, "script-message-with-reply-received::quorvexShell", G_CALLBACK(script_message),
                          closure, &free_closure, GConnectFlags(0));
    const gchar* const allow[] = {"quorvex://localhost/*", nullptr};
    // The token goes only into the isolated script. The page's script gets the label, as a quoted
    // JSON string so that a quote in it cannot end the literal.
    std::string isolated = replace_all(std::string(kShellIsolatedScript), "@TOKEN@", e.token);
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

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", ucm, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    e.view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A given background wins, even for a transparent window. Without one, a transparent window
    // gets alpha 0 and any other gets white.
    GdkRGBA bg{0, 0, 0, spec.transparent ? 0.0 : 1.0};
    if (spec.background) gdk_rgba_parse(&bg, spec.background->c_str());
    else if (!spec.transparent) bg = GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(view, &bg);

    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), e.shell);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), e.shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), e.shell);
    g_signal_connect(view, "button-press-event", G_CALLBACK(button_pressed), &e);
    // The guard before the shell's dialogs: they answer "script-dialog" and so end its
    // emission, and the guard must know of every open dialog.
    guard_view(e);
    answer_script_dialogs(view, [shell = e.shell] { return shell->host().interface_language(); });
}

}  // namespace quorvex::platform::gtk
