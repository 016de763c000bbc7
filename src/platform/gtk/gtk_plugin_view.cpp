/*
 * Lays a plugin's document over the window's own page in a second web view and relays its messages
 * to that page. show_plugin_page builds the view, its signal handlers and a guard timer. Callbacks
 * tied to one page carry a PageRef and look the entry up afresh, so a late one for a replaced page
 * finds nothing. The timer pings the web process and ends it when the watch says so;
 * process_terminated then leads to page_lost, which destroys the view and tells the window's page.
 * The web context is made once and kept in the shell.
 */
#include "platform/gtk/gtk_plugin_view.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/gtk/view_entry.h"

namespace quorvex::platform::gtk {

namespace {

// Measured on the serialised text, type and payload together; a message of exactly 262144 bytes
// still passes.
constexpr std::size_t kMaxMessageBytes = 256 * 1024;

// Posts the page's QuorvexPlugin messages (to itself: it has no parent) on to the shell,
// from a world of its own that the page cannot reach.
constexpr const char* kMessageScript = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.quorvexPlugin;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  addEventListener("message", (e) => {
    if (e.source !== window) return;
    const d = e.data;
    if (d === null || typeof d !== "object" || d.source !== "quorvex-plugin") return;
    let text;
    try { text = stringify({ type: d.type, payload: d.payload }); } catch { return; }
    if (typeof text === "string") post(text);
  });
})();)JS";

// The entry and page a signal is for, looked up afresh.
struct PageRef {
    // Not owned, and dereferenced by entry_of before any check, so the shell must outlive the
    // handlers and timers that hold a PageRef.
    GtkShell* shell;
    std::string label;
    std::uint64_t view_id;
    std::uint64_t page_id;
};

void free_page_ref(gpointer data, GClosure*) { delete static_cast<PageRef*>(data); }

// Null unless label, view id and page id all still match. If page 3 of a window was replaced by
// page 4, a callback carrying 3 finds the window but not its page, and does nothing.
ViewEntry* entry_of(const PageRef& ref) {
    ViewEntry* e = ref.shell->find(ref.label);
    return e != nullptr && e->id == ref.view_id && e->plugin && e->plugin->id == ref.page_id ? e : nullptr;
}

// Shared by all windows, so two pages never get the same id; a plain counter will do, as pages are
// made on the main thread.
std::uint64_t g_next_page = 1;

// Sends to the window's own page, not to the plugin's; `payload` is JSON text already.
void tell_page(ViewEntry& e, const char* event, const std::string& payload) {
    e.shell->deliver(e, "event", event, payload, 0);
}

void end_page(ViewEntry& e) {
    if (!e.plugin) return;
    // Taken out of the entry before the widget is destroyed: a signal raised by the destruction
    // then finds no page through entry_of. The PluginPage itself lives until this function
    // returns.
    std::unique_ptr<PluginPage> page = std::move(e.plugin);
    page->closing = true;
    gtk_widget_destroy(GTK_WIDGET(page->view));  // its process ends with it
}

// The plugin page is gone (ended by the guard, past the memory limit, or crashed): the
// window's page shows why in its place.
void page_lost(ViewEntry& e, const char* why) {
    // `why` completes this sentence and is also the reason sent to the page, so it has to read as
    // a predicate, such as "crashed".
    std::fprintf(stderr, "Quorvex: the plugin page of window %s %s; its web process was ended\n", e.label.c_str(), why);
    end_page(e);
    json::Writer w;
    w.begin_object().field("reason", why).end_object();
    tell_page(e, "plugin-page:closed", std::move(w).take());
}

// Holds a copy of the PageRef, since the timer's own may be freed before the answer arrives, and
// the number that tells the watch which ping was answered.
struct PingClosure {
    PageRef page;
    std::uint64_t ping;
};

// Whether the command could run is of no interest: the finish call just collects the result, and
// reaching this callback counts as an answer, even with an error.
void ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PingClosure> c(static_cast<PingClosure*>(data));
    GError* error = nullptr;
    (void)webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_clear_error(&error);
    if (ViewEntry* e = entry_of(c->page)) e->plugin->guard.watch.answered(c->ping, LivenessWatch::Clock::now());
}

// Runs once per guard period. When the page has gone or been replaced it removes its own source,
// which frees the PageRef through free_tick_ref.
gboolean guard_tick(gpointer data) {
    auto* ref = static_cast<PageRef*>(data);
    ViewEntry* e = entry_of(*ref);
    if (e == nullptr) return G_SOURCE_REMOVE;
    PluginPage& p = *e->plugin;
    // The watch is still ticked while the window is hidden or iconified, or the process is being
    // ended, but is told that the page is not being watched.
    const bool watched = !p.guard.ending && !e->iconified && gtk_widget_get_visible(e->window);
    switch (p.guard.watch.tick(LivenessWatch::Clock::now(), watched)) {
        case LivenessWatch::Act::Nothing: break;
        case LivenessWatch::Act::Ping:
            webkit_web_view_can_execute_editing_command(p.view, WEBKIT_EDITING_COMMAND_COPY, nullptr, &ping_answered,
                                                        new PingClosure{*ref, p.guard.watch.ping_number()});
            break;
        case LivenessWatch::Act::End:
            // Set before the call, so that process_terminated finds it whenever the signal comes;
            // it also stops the watching in later ticks.
            p.guard.ending = true;
            webkit_web_view_terminate_web_process(p.view);
            break;
    }
    return G_SOURCE_CONTINUE;
}

// A source's destroy notify takes one argument and a closure's takes two, hence this twin of
// free_page_ref.
void free_tick_ref(gpointer data) { delete static_cast<PageRef*>(data); }

void process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    ViewEntry* e = entry_of(*static_cast<PageRef*>(data));
    if (e == nullptr || e->plugin->closing) return;
    // The memory limit is tested first, then this flag. An end by guard_tick gives "stopped
    // responding"; a process that dies with the flag unset and no API call gives "crashed".
    const bool ours = e->plugin->guard.ending;
    // page_lost destroys the view, so it runs from the loop and not inside the view's own signal.
    // The page is looked up again there, as it may have been replaced meanwhile. The reason is a
    // string literal, so its pointer stays valid.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer d) -> gboolean {
        auto* c = static_cast<std::pair<PageRef, const char*>*>(d);
        if (ViewEntry* e = entry_of(c->first)) page_lost(*e, c->second);
        delete c;
        return G_SOURCE_REMOVE;
    }, new std::pair<PageRef, const char*>(*static_cast<PageRef*>(data),
                                          reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "grew past its memory limit"
                                          : ours || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "stopped responding"
                                                                                                  : "crashed"),
    nullptr);
}

// own_load starts true and the first commit clears it. A later commit finds it false, sets it and
// loads the document again, and that load's commit clears it once more. Without the flag each
// reload would set off another.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    ViewEntry* e = entry_of(*static_cast<PageRef*>(data));
    if (e == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
    PluginPage& p = *e->plugin;
    if (p.own_load) {
        p.own_load = false;
        return;
    }
    // The page sent itself elsewhere: it is made again from its document.
    p.own_load = true;
    webkit_web_view_load_html(view, p.document.c_str(), p.base.empty() ? nullptr : p.base.c_str());
}

// TRUE means decided here, FALSE leaves it to WebKit. Ordinary navigations fall through to FALSE:
// they are not stopped here but undone by load_changed once they commit.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No page of its opens a window here; a web link the user clicked opens in the browser.
        open_new_window_request(static_cast<GtkShell*>(data),
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
        !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);  // nor downloads anything
        return TRUE;
    }
    return FALSE;
}

// Null tells WebKit that no view was made; the action goes the same way as in decide_policy.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    open_new_window_request(static_cast<GtkShell*>(data), action);
    return nullptr;
}

// A plugin page asks for no prompt of ours: each dialog closes at once with its default.
gboolean script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

// Answers the proxy's challenge alone; a web site asking for a login is cancelled. Returning TRUE
// keeps WebKit's own login dialog away.
gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // The access is asked for at each challenge. A missing lane becomes an error result, so both
    // failures end in the cancel branch.
    auto access = shell->plugin_lane.proxy ? shell->plugin_lane.proxy() : Result<ProxyAccess>(err("no lane"));
    if (webkit_authentication_request_is_for_proxy(request) && access) {
        WebKitCredential* credential = webkit_credential_new(access->user.c_str(), access->password.c_str(),
                                                             WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(request, credential);
        webkit_credential_free(credential);
    } else {
        webkit_authentication_request_cancel(request);
    }
    return TRUE;
}

void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    ViewEntry* e = entry_of(*static_cast<PageRef*>(data));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (e == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text != nullptr ? text : "";
    g_free(text);
    // The size is tested before parsing, so an oversized text costs no parse. What passes is
    // forwarded as received, and need not have both fields: a message with neither type nor
    // payload arrives as {}.
    auto parsed = message.size() <= kMaxMessageBytes ? json::parse(message) : Result<json::Value>(err("too large"));
    if (parsed && parsed->is_object()) tell_page(*e, "plugin-page:message", message);
}

// Made at the first plugin page and reused from then on, so the proxy's address is fixed at that
// moment. A failure stores nothing, and the next call tries again.
Result<WebKitWebContext*> plugin_context(GtkShell& shell) {
    if (shell.plugin_context != nullptr) return shell.plugin_context;
    if (!shell.plugin_lane.proxy) return err("plugin pages have no network lane");
    auto access = shell.plugin_lane.proxy();
    if (!access) return err(access.error());
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    // Every address through the proxy, loopback included: nothing is exempt.
    const gchar* const none[] = {nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(access->uri.c_str(), none);
    // Set before the context is made from this manager, so that no page can load around the proxy.
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    shell.plugin_context = new_guarded_context(manager, shell.automation());
    g_object_unref(manager);
    return shell.plugin_context;
}

WebKitWebView* new_page_view(ViewEntry& e, WebKitWebContext* context, std::uint64_t page_id) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The handler is registered for this world alone, so the page's own scripts do not see it. The
    // world name must match the script's below, and the handler name the signal's detail and
    // kMessageScript.
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "quorvexPlugin", "quorvex-plugin");
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kMessageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        "quorvex-plugin", nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // A new PageRef per connection, because each closure deletes its own.
    auto ref = [&] { return new PageRef{e.shell, e.label, e.id, page_id}; };
    g_signal_connect_data(ucm, "script-message-received::quorvexPlugin", G_CALLBACK(message_received), ref(),
                          &free_page_ref, GConnectFlags(0));
    // Context and content manager can both be given only at construction, hence g_object_new with
    // the two properties.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                              nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    // Files dropped on it would be loaded into its process: it takes no drops.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), e.shell);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), e.shell);
    g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog), nullptr);
    g_signal_connect(view, "authenticate", G_CALLBACK(authenticate), e.shell);
    g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed), ref(), &free_page_ref, GConnectFlags(0));
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(process_terminated), ref(), &free_page_ref,
                          GConnectFlags(0));
    return view;
}

}  // namespace

// Whatever can fail comes before end_page, so on an error the page already shown stays as it was.
Result<void> show_plugin_page(ViewEntry& e, std::string document, std::string base, PluginRect rect) {
    if (e.overlay == nullptr) return err("window " + e.label + " cannot show plugin pages");
    auto context = plugin_context(*e.shell);
    if (!context) return err(context.error());
    end_page(e);
    // Called before `base` is moved into the page below and before anything loads.
    if (e.shell->plugin_lane.page_shown) e.shell->plugin_lane.page_shown(base);
    auto page = std::make_unique<PluginPage>();
    page->id = g_next_page++;
    page->document = std::move(document);
    page->base = std::move(base);
    page->view = new_page_view(e, *context, page->id);
    page->guard.watch.set_plugin_view(true);
    page->guard.timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(kGuardTick.count()),
                                                   &guard_tick, new PageRef{e.shell, e.label, e.id, page->id},
                                                   &free_tick_ref);
    PluginPage& p = *page;
    // The entry must own the page before it is placed and loaded: place_plugin_page and entry_of
    // both read e.plugin. `p` stays valid, as moving the pointer does not move the page.
    e.plugin = std::move(page);
    gtk_overlay_add_overlay(GTK_OVERLAY(e.overlay), GTK_WIDGET(p.view));
    place_plugin_page(e, rect);
    webkit_web_view_load_html(p.view, p.document.c_str(), p.base.empty() ? nullptr : p.base.c_str());
    return {};
}

// Scales CSS pixels by the zoom of the window's page, not the plugin's. At zoom 1.25 a rect of 10,
// 20, 300, 200 becomes margins 13 and 25 and size 375 by 250.
void place_plugin_page(ViewEntry& e, PluginRect rect) {
    if (!e.plugin) return;
    GtkWidget* w = GTK_WIDGET(e.plugin->view);
    const double zoom = webkit_web_view_get_zoom_level(e.view);
    auto px = [zoom](int css) { return static_cast<int>(std::lround(css * zoom)); };
    // Hiding leaves the page running, and still watched, since guard_tick looks at the window's
    // visibility and not at this widget's.
    if (rect.width <= 0 || rect.height <= 0) {
        gtk_widget_hide(w);
        return;
    }
    // Start alignment makes the margins act as the offset within the overlay and keeps the view
    // from being stretched over all of it.
    gtk_widget_set_halign(w, GTK_ALIGN_START);
    gtk_widget_set_valign(w, GTK_ALIGN_START);
    // GTK margins cannot be negative: a rect starting at -8 is put at 0, with its width unchanged.
    gtk_widget_set_margin_start(w, std::max(0, px(rect.x)));
    gtk_widget_set_margin_top(w, std::max(0, px(rect.y)));
    gtk_widget_set_size_request(w, px(rect.width), px(rect.height));
    gtk_widget_show(w);
}

// Unlike page_lost, sends no plugin-page:closed event.
void close_plugin_page(ViewEntry& e) { end_page(e); }

}  // namespace quorvex::platform::gtk
