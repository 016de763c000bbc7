// The bridge between the core and each window's page: events and channel messages
// delivered to the page, and the page's messages, either a command for the dispatcher or
// one of the shell's own operations on its window.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/rt.h"
#include "platform/gtk/view_entry.h"
#include "platform/webview_rules.h"
#include "platform/window_host.h"

namespace quorvex::platform::gtk {

// ---- deliveries -----------------------------------------------------------------------------

void GtkShell::deliver(ViewEntry& e, const char* kind, const std::string& name, const std::string& payload,
                       std::uint64_t seq) {
    // Nothing is queued for a page that has not loaded: the message is dropped.
    if (!e.loaded) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "kind", g_variant_new_string(kind));
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    g_variant_builder_add(&b, "{sv}", "seq", g_variant_new_double(static_cast<double>(seq)));
    // The vardict entries become the parameters of the function body, so names and payloads need
    // no escaping as script text. The call runs in the script world named quorvex-bridge, apart
    // from the page's own globals, so __quorvexDeliver must exist in that world. With no callback,
    // failures in the script go unseen here.
    webkit_web_view_call_async_javascript_function(
        e.view, "return __quorvexDeliver(kind, name, payload, seq);", -1, g_variant_builder_end(&b),
        "quorvex-bridge", nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkShell::emit(std::string_view name, std::string_view payload_json) {
    QV_TRY(check_event_name(name));
    // Both texts are copied because the views may be gone when the main loop runs this. Each
    // loaded window gets the event, whether or not it asked to listen; events carry 0 as their
    // sequence number.
    auto post = [this, n = std::string(name), p = std::string(payload_json)] {
        for (auto& [label, e] : entries_) deliver(*e, "event", n, p, 0);
    };
    services_.get<MainLoop>().post(std::move(post));
    return {};
}

bool GtkShell::listening(std::string_view window, std::string_view name) {
    // heard_ is read here and changed by heard and forget_heard, so all three take the same mutex
    // and may be called from different threads.
    std::lock_guard lock(published_mutex_);
    auto found = heard_.find(window);
    return found != heard_.end() && found->second.find(name) != found->second.end();
}

void GtkShell::heard(const ViewEntry& e, std::string name) {
    std::lock_guard lock(published_mutex_);
    // Kept by label, so a new view under an old label would inherit these names unless
    // forget_heard is called first.
    heard_[e.label].insert(std::move(name));
}

void GtkShell::forget_heard(const ViewEntry& e) {
    std::lock_guard lock(published_mutex_);
    heard_.erase(e.label);
}

Result<void> GtkShell::send_channel(std::string_view window, std::uint64_t channel, std::uint64_t index,
                                    std::string_view message_json) {
    auto post = [this, w = std::string(window), channel, index, m = std::string(message_json)] {
        // The window is looked up when the task runs, not when it is posted, so a message for a
        // window closed meanwhile is dropped. The channel number travels as the name and the index
        // as the sequence number.
        if (ViewEntry* e = find(w)) deliver(*e, "channel", std::to_string(channel), m, index);
    };
    services_.get<MainLoop>().post(std::move(post));
    return {};
}

// ---- the bridge ---------------------------------------------------------------------------

namespace {

// A reply given later, from any thread; dropped when its view is gone by then.
struct PendingReply {
    GtkShell* shell;
    std::string label;
    // Tells this view from a later one that reuses the label.
    std::uint64_t view_id;
    // An owned reference, like the context below; answer_reply releases both.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Must run exactly once for each PendingReply: it drops both references whether or not the view is
// still there, so a second call would release them twice and no call would leak them. The reply is
// given only on the main thread; a call from another thread is posted there.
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
        p->shell->services().get<MainLoop>().post(std::move(give));
}

// Takes JSON that is already encoded, while err_text quotes plain text: ok_text("null") gives
// {"ok":null} and err_text("no") gives {"err":"no"}.
std::string ok_text(std::string_view value_json) { return "{\"ok\":" + std::string(value_json) + "}"; }
std::string err_text(std::string_view message) { return "{\"err\":" + json_quoted(message) + "}"; }

// Copies a script array of at most 16 strings. A non-array, a longer array or a single item of
// another type gives nothing, not a partial list; an empty array gives an empty list.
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
                                     "show_plugin_page",  "place_plugin_page",     "close_plugin_page",
                                     "listen"};

// {x, y, width, height} in CSS pixels, each a finite number.
Result<PluginRect> plugin_rect(const json::Value& args) {
    const json::Value* r = args.find("rect");
    if (r == nullptr || !r->is_object()) return err("`rect` must be an object");
    PluginRect out;
    for (auto [key, field] : {std::pair{"x", &out.x}, {"y", &out.y}, {"width", &out.width}, {"height", &out.height}}) {
        const json::Value* v = r->find(key);
        const std::optional<double> d = v != nullptr ? v->get_double() : std::nullopt;
        // The bound is tested before rounding, so the cast to int cannot overflow. Halves round
        // away from zero: 10.5 becomes 11 and -10.5 becomes -11.
        if (!d || !std::isfinite(*d) || std::fabs(*d) > 1e6) return err(std::string("`rect.") + key + "` must be a number");
        *field = static_cast<int>(std::lround(*d));
    }
    return out;
}

}  // namespace

void GtkShell::on_message(ViewEntry& e, JSCValue* value, WebKitScriptMessageReply* reply) {
    // A refused message is answered at once through WebKit's error reply, which rejects the page's
    // promise. Later failures resolve it instead, with an {"err":...} text.
    auto message = check_bridge_message(string_items(value), e.token);
    if (!message) {
        webkit_script_message_reply_return_error_message(reply, message.error().c_str());
        return;
    }
    // The reply and context get references of their own because a command may answer long after
    // this callback has returned.
    auto pending = std::make_shared<PendingReply>(PendingReply{
        this, e.label, e.id, webkit_script_message_reply_ref(reply),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});

    if (message->kind == BridgeKind::Operation) {
        auto r = run_operation(e, message->name, message->args);
        answer_reply(pending, r ? ok_text(*r) : err_text(r.error()));
        return;
    }
    const std::string name = message->name;
    auto answer = [pending](Result<std::string> result) {
        answer_reply(pending, result ? ok_text(*result) : err_text(result.error()));
    };
    // On false this function answers in the dispatcher's place, so dispatch must not have called
    // the answer as well.
    if (!host_.dispatch(name, std::move(message->args), e.label, std::move(answer)))
        answer_reply(pending, err_text("command " + name + " not found"));
}

// An operation passes three gates before it touches the window: its name is in kOps, the
// permissions allow it for this label, and its arguments parse as an object. Success returns JSON
// text for ok_text to embed as it is, which is why operations without a result return "null".
// Listen has no test of its own and takes whatever is left, so a name added to kOps without a
// branch here would be treated as listen.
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
        // A missing or null theme removes the window's fixed choice and returns to the initial
        // preference.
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
        // The request arrives as a message after the mouse press, so the press details saved in
        // the entry are used; the window manager needs them to take over the drag.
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
    // The scale is a whole number, so its decimal text is valid JSON already.
    if (op == "scale_factor") return std::to_string(gtk_widget_get_scale_factor(e.window));
    if (op == "show_plugin_page" || op == "place_plugin_page") {
        auto rect = plugin_rect(args);
        if (!rect) return err(op + ": " + rect.error());
        // Placing needs only the rectangle; document and base are checked for showing alone.
        if (op == "place_plugin_page") {
            place_plugin_page(e, *rect);
            return std::string("null");
        }
        const json::Value* document = args.find("document");
        const json::Value* base = args.find("base");
        if (document == nullptr || !document->is_string()) return err(op + ": `document` must be a string");
        if (base == nullptr || !base->is_string()) return err(op + ": `base` must be a string");
        QV_TRY(show_plugin_page(e, document->as_string(), base->as_string(), *rect));
        return std::string("null");
    }
    if (op == "close_plugin_page") {
        close_plugin_page(e);
        return std::string("null");
    }
    // listen
    const json::Value* ev = args.find("event");
    if (ev == nullptr || !ev->is_string()) return err("listen: `event` must be a string");
    // The same check as in emit, so a page cannot register a name that emit would refuse.
    QV_TRY(check_event_name(ev->as_string()));
    // Recorded before the reply: an event sent from here on reaches the page after the reply,
    // and with it the page's handler.
    heard(e, ev->as_string());
    return std::string("null");
}

}  // namespace quorvex::platform::gtk
