// platform-probe: the product's GTK window layer and pasteboard outside the application,
// over the fixture interface. Reads one JSON operation a line on standard input and prints
// one answer line, {"ok":VALUE} or {"err":TEXT}, once the main loop has sent what the
// operation asked of the X server:
//   {"op":"create_dropzone"}  {"op":"show","label":L}  {"op":"hide","label":L}
//   {"op":"outer_size","label":L} ... each window operation by name with its arguments
//   {"op":"clipboard_write","entries":[[TARGET,BASE64],...]}  {"op":"clipboard_text","text":T}
//   {"op":"clipboard_targets"} {"op":"clipboard_contents","target":T} {"op":"clipboard_pixels"}
//   {"op":"clipboard_owner"} {"op":"clipboard_change_count"} {"op":"clipboard_available"}
//   {"op":"show_items","uri":U} {"op":"file_uri","path":P} {"op":"spawn","program":P,"args":[..]}
// Ends at the end of its input. PLATFORM_PROBE_CLIPBOARD_LIMIT (bytes) lowers the bound of
// one clipboard read, so a test can pass it without a transfer of hundreds of MiB.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "common/base64.h"
#include "common/json.h"
#include "common/rt.h"
#include "lib/app.h"
#include "lib/dropzone_window.h"
#include "lib/window_host.h"
#include "platform/file_manager.h"
#include "platform/gtk/app_assets.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/pasteboard_gtk.h"

namespace {

using namespace quorvex;
using json::Value;

// Both objects belong to main, which joins the reader thread before it ends, so the references
// hold for as long as serve runs.
struct Probe {
    platform::gtk::GtkShell& shell;
    platform::gtk::GtkPasteboard& board;
};

// A missing key and a value of the wrong type give the same error, which names the key. number_arg
// and bool_arg work the same way.
Result<std::string> text_arg(const Value& line, std::string_view key) {
    const Value* v = line.find(key);
    if (v == nullptr || !v->is_string()) return err("`" + std::string(key) + "` must be a string");
    return v->as_string();
}

Result<double> number_arg(const Value& line, std::string_view key) {
    const Value* v = line.find(key);
    auto n = v != nullptr ? v->get_double() : std::nullopt;
    if (!n) return err("`" + std::string(key) + "` must be a number");
    return *n;
}

Result<bool> bool_arg(const Value& line, std::string_view key) {
    const Value* v = line.find(key);
    if (v == nullptr || !v->is_bool()) return err("`" + std::string(key) + "` must be a boolean");
    return v->as_bool();
}

// Unwraps a Result into a new variable, or returns its error from the enclosing function. ARG(x,
// ...) declares both x_r and x. It expands to several statements, so it needs a braced block and
// cannot be the lone body of an if.
#define ARG(var, expr)                         \
    auto var##_r = (expr);                     \
    if (!var##_r) return err(var##_r.error()); \
    auto var = *var##_r

std::string size_json(platform::WindowSize s) {
    json::Writer w;
    w.begin_object().field("width", s.width).field("height", s.height).end_object();
    return std::move(w).take();
}

std::string position_json(double x, double y) {
    json::Writer w;
    w.begin_object().field("x", x).field("y", y).end_object();
    return std::move(w).take();
}

// Turns a successful value into answer text. to_json must return complete JSON, since serve pastes
// the text into the answer line without escaping it.
template <typename T, typename F>
Result<std::string> answer(Result<T> r, F to_json) {
    if (!r) return err(r.error());
    return to_json(*r);
}

// An operation with nothing to report answers null, so the line reads {"ok":null}.
Result<std::string> done(Result<void> r) {
    if (!r) return err(r.error());
    return std::string("null");
}

// Receives every operation that run did not recognise. The label is read before the name is
// compared, so an unknown operation without a label is answered with the label error, not with
// "unknown operation".
Result<std::string> window_op(Probe& p, const std::string& op, const Value& line) {
    auto& s = p.shell;
    ARG(label, text_arg(line, "label"));
    if (op == "show") return done(s.show(label));
    if (op == "hide") return done(s.hide(label));
    if (op == "focus") return done(s.focus(label));
    if (op == "outer_size") return answer(s.outer_size(label), size_json);
    if (op == "inner_size") return answer(s.inner_size(label), size_json);
    auto pos = [](platform::WindowPosition q) { return position_json(q.x, q.y); };
    if (op == "outer_position") return answer(s.outer_position(label), pos);
    if (op == "inner_position") return answer(s.inner_position(label), pos);
    if (op == "scale_factor") return answer(s.scale_factor(label), [](double v) { return json::write(Value(v)); });
    if (op == "is_focused") return answer(s.is_focused(label), [](bool v) { return std::string(v ? "true" : "false"); });
    if (op == "monitor_of")
        return answer(s.monitor_of(label), [](const std::optional<platform::MonitorFrame>& m) {
            if (!m) return std::string("null");
            json::Writer w;
            w.begin_object().field("x", m->x).field("y", m->y).field("width", m->width).field("height", m->height);
            w.field("scale", m->scale).end_object();
            return std::move(w).take();
        });
    if (op == "set_position") {
        ARG(x, number_arg(line, "x"));
        ARG(y, number_arg(line, "y"));
        // The casts cut towards zero: 10.9 becomes 10 and -10.9 becomes -10.
        return done(s.set_position(label, static_cast<int>(x), static_cast<int>(y)));
    }
    // The three operations share their arguments. Only the physical variant cuts them to whole
    // numbers; the other two pass fractions on.
    if (op == "set_inner_size" || op == "set_inner_size_physical" || op == "set_min_inner_size") {
        ARG(w, number_arg(line, "width"));
        ARG(h, number_arg(line, "height"));
        if (op == "set_inner_size") return done(s.set_inner_size(label, w, h));
        if (op == "set_min_inner_size") return done(s.set_min_inner_size(label, w, h));
        return done(s.set_inner_size_physical(label, static_cast<int>(w), static_cast<int>(h)));
    }
    if (op == "set_resizable") {
        ARG(on, bool_arg(line, "resizable"));
        return done(s.set_resizable(label, on));
    }
    if (op == "set_ignore_cursor_events") {
        ARG(ignore, bool_arg(line, "ignore"));
        // Stays empty when the rect is absent or is not a list of exactly four, and the call then
        // goes ahead without a rectangle instead of failing.
        std::optional<platform::LogicalRect> keep;
        if (const Value* r = line.find("rect"); r != nullptr && r->is_array() && r->as_array().size() == 4) {
            const auto& a = r->as_array();
            keep = platform::LogicalRect{*a[0].get_double(), *a[1].get_double(), *a[2].get_double(),
                                         *a[3].get_double()};
        }
        return done(s.set_ignore_cursor_events(label, ignore, keep));
    }
    // All four channels are required, alpha included; there is no default of opaque.
    if (op == "set_background") {
        ARG(r, number_arg(line, "r"));
        ARG(g, number_arg(line, "g"));
        ARG(b, number_arg(line, "b"));
        ARG(a, number_arg(line, "a"));
        return done(s.set_background(label, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a)));
    }
    return err("unknown operation " + op);
}

Result<std::string> clipboard_op(Probe& p, const std::string& op, const Value& line) {
    auto& b = p.board;
    if (op == "clipboard_available") return std::string(b.available() ? "true" : "false");
    if (op == "clipboard_change_count") {
        // No count is answered as null, which a test can tell from a count of 0.
        auto c = b.change_count();
        return c ? std::to_string(*c) : std::string("null");
    }
    if (op == "clipboard_write") {
        const Value* entries = line.find("entries");
        if (entries == nullptr || !entries->is_array()) return err("`entries` must be a list");
        // The full list is decoded before the board is touched, so one bad entry returns an error
        // and leaves the clipboard as it was.
        std::vector<platform::PasteboardEntry> list;
        for (const auto& e : entries->as_array()) {
            if (!e.is_array() || e.as_array().size() != 2 || !e.as_array()[0].is_string() ||
                !e.as_array()[1].is_string())
                return err("each entry is [target, base64]");
            auto bytes = base64::decode_strict(e.as_array()[1].as_string());
            if (!bytes) return err(bytes.error());
            list.push_back({e.as_array()[0].as_string(), std::move(*bytes)});
        }
        return done(b.write(std::move(list)));
    }
    if (op == "clipboard_text") {
        ARG(text, text_arg(line, "text"));
        return done(b.write_text(text));
    }
    if (op == "clipboard_targets")
        return answer(b.targets(), [](const std::vector<std::string>& t) {
            json::Writer w;
            w.value(t);
            return std::move(w).take();
        });
    // The bytes of a target need not be valid text, so they travel as base64. A target that is
    // present but empty answers "", an absent one null.
    if (op == "clipboard_contents") {
        ARG(target, text_arg(line, "target"));
        return answer(b.contents(target), [](const std::optional<std::string>& bytes) {
            return bytes ? json::write(Value(base64::encode(*bytes))) : std::string("null");
        });
    }
    if (op == "clipboard_pixels")
        return answer(b.pixels(), [](const std::optional<platform::PasteboardPixels>& px) {
            if (!px) return std::string("null");
            json::Writer w;
            w.begin_object().field("width", px->width).field("height", px->height);
            w.field("base64", base64::encode(px->rgba)).end_object();
            return std::move(w).take();
        });
    if (op == "clipboard_owner")
        return answer(b.owner(), [](const std::optional<platform::PasteboardOwner>& o) {
            if (!o) return std::string("null");
            json::Writer w;
            w.begin_object().field("exe", o->exe).field("name", o->name).end_object();
            return std::move(w).take();
        });
    return err("unknown operation " + op);
}

// Picks the handler by name: the operations without a window label first, then the clipboard group
// by prefix, and window_op for whatever is left. A new operation that takes no label must be
// matched before that last step.
Result<std::string> run(Probe& p, const Value& line) {
    ARG(op, text_arg(line, "op"));
    if (op == "create_dropzone") return done(p.shell.create(shell::dropzone_spec()));
    if (op == "pointer_position")
        return answer(p.shell.pointer_position(), [](platform::PointerPosition q) { return position_json(q.x, q.y); });
    if (op == "show_items") {
        ARG(uri, text_arg(line, "uri"));
        return done(platform::show_items(uri));
    }
    if (op == "file_uri") {
        ARG(path, text_arg(line, "path"));
        return answer(platform::file_uri(path), [](const std::string& u) { return json::write(Value(u)); });
    }
    if (op == "spawn") {
        ARG(program, text_arg(line, "program"));
        std::vector<std::string> args;
        // A missing list means no arguments, and elements that are not strings are skipped without
        // an error.
        if (const Value* a = line.find("args"); a != nullptr && a->is_array())
            for (const auto& v : a->as_array())
                if (v.is_string()) args.push_back(v.as_string());
        return done(platform::spawn_detached(program, args));
    }
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    if (op.rfind("clipboard_", 0) == 0) return clipboard_op(p, op, line);
    return window_op(p, op, line);
}

// Runs on the GTK thread. gdk_display_sync sends the queued requests and waits until the X server
// has handled them. The promise lives on the stack of settle, which may return as soon as the
// value is set, so data must not be used after that.
gboolean synced(gpointer data) {
    gdk_display_sync(gdk_display_get_default());
    static_cast<std::promise<void>*>(data)->set_value();
    // One run only: a second would set a promise that is already fulfilled and may be gone.
    return G_SOURCE_REMOVE;
}

// After GTK's own resize and redraw work: what the operation asked has reached the server.
void settle() {
    // Must not be called on the GTK thread, because the wait would block the very loop that has to
    // run synced. G_PRIORITY_LOW is 300 and GTK resizes at 110 and redraws at 120; a lower number
    // goes first, so pending layout and drawing come before the sync. Waiting here also keeps the
    // promise alive until synced has used it.
    std::promise<void> p;
    auto f = p.get_future();
    g_idle_add_full(G_PRIORITY_LOW, &synced, &p, nullptr);
    f.wait();
}

// Body of the reader thread. Operations run one at a time, and each line that is not empty gets
// exactly one answer, invalid JSON included, so a caller can pair answers with requests by order.
// Empty lines get none.
void serve(Probe& p) {
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty()) continue;
        auto line = json::parse(text);
        Result<std::string> r = line ? run(p, *line) : Result<std::string>(err("invalid JSON: " + line.error()));
        // Done after failures too, since an operation may have asked something of the server
        // before it failed.
        settle();
        // The success text is already JSON and goes in as it is; the error is plain text and needs
        // json::write to quote and escape it.
        std::string out = r ? "{\"ok\":" + *r + "}" : "{\"err\":" + json::write(Value(r.error())) + "}";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // gtk_main_quit has to run inside the loop it ends, so it is queued for the GTK thread and not
    // called from this one.
    g_idle_add([](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

}  // namespace

int main() {
    // The choice of backend counts only before the display is opened, so it comes ahead of
    // gtk_init_check. The probe depends on X11 for its clipboard reader.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("platform-probe: no display\n", stderr);
        return 1;
    }
    // The loop, application, host and shell are never deleted: the process leaves through _Exit,
    // which runs no destructors.
    auto* loop = new platform::gtk::GtkMainLoop();
    auto* app = new shell::App();
    app->platform.provide<platform::MainLoop>(*loop);
    rt::set_main_loop(loop);
    auto* host = shell::make_window_host(*app).release();
    auto* shell = new platform::gtk::GtkShell(app->platform, *host, platform::gtk::app_asset_table(), false);
    // Without the variable the reader's own kMaxBytes applies. The value is read as a decimal
    // number of bytes.
    const char* limit = std::getenv("PLATFORM_PROBE_CLIPBOARD_LIMIT");
    auto board = std::make_shared<platform::gtk::GtkPasteboard>(
        limit != nullptr ? std::strtoull(limit, nullptr, 10) : platform::gtk::X11SelectionReader::kMaxBytes);
    app->platform.provide<platform::Windows>(*shell);
    app->platform.provide<platform::EventSink>(*shell);
    app->platform.provide<platform::Exit>(*shell);
    app->platform.provide_owned<platform::Pasteboard>(board);
    Probe probe{*shell, *board};
    // Started after all services are provided, because the first operation may use them at once.
    // Requests queued before gtk_main starts wait for the loop.
    std::thread reader([&probe] { serve(probe); });
    gtk_main();
    // gtk_main returns once serve has queued its quit at the end of input, so the thread has
    // nearly finished and the join is short.
    reader.join();
    // _Exit does not flush stdio buffers, so whatever is left must go out here.
    std::fflush(stdout);
    std::_Exit(0);  // windows and web processes go with the process
}
