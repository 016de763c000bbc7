/*
 * Writes the desktop app's live state and what the fake platform has recorded as one JSON object,
 * and can poison a chosen lock so that the next dump shows it. dump_state passes a single Writer
 * through the members in a fixed order. Guarded members go through locked, which holds one lock at
 * a time, while plain flags and counters are read with load() and no lock. The dump is therefore
 * not a picture of one instant when other threads are running. Each key must be followed by
 * exactly one value, so missing data is mostly written as null.
 */
#include "state_dump.h"

#include <algorithm>

#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"
#include "lib/desktop_state.h"
#include "platform/fake/pasteboard_fake.h"
#include "platform/fake/tray_fake.h"
#include "platform/menu_item.h"

namespace quorvex::harness {

namespace {

using json::Writer;

// The single conversion for paths, so optional folders and path sets are spelt the same way in a
// dump.
std::string path_text(const std::filesystem::path& p) { return display_path_string(p); }

// An unset path becomes null rather than a missing key, so "input", "output" and "export" are
// present in each selectedFolders object.
void write_optional_path(Writer& w, std::string_view key, const std::optional<std::filesystem::path>& p) {
    w.key(key);
    if (p)
        w.value(path_text(*p));
    else
        w.null();
}

// Writes the member guarded by `m`, or "poisoned".
template <typename T, typename F>
void locked(Writer& w, std::string_view key, PoisonableMutex<T>& m, F write_value) {
    // The key goes out before the poison check because both outcomes supply its value: the word
    // "poisoned" or whatever write_value writes. That callback must therefore write exactly one
    // complete value.
    w.key(key);
    if (m.is_poisoned()) {
        w.value("poisoned");
        return;
    }
    // The guard lives until the function returns, so the callback may use the reference only
    // during its call and must not keep it.
    auto guard = m.lock();
    write_value(*guard);
}

// Writes a value only, so the caller must have written the key. An empty set gives [].
void write_paths(Writer& w, const shell::PathSet& set) {
    w.begin_array();
    for (const auto& p : set) w.value(path_text(p));
    w.end_array();
}

}  // namespace

std::string dump_state(shell::App& app, platform::fake::FakePlatform& fake) {
    auto& s = app.state;
    Writer w;
    w.begin_object().key("state").begin_object();
    // This set is reached through a pointer, which must already be set when a dump is taken.
    locked(w, "watcherInFlight", *s.watcherInFlight, [&](const shell::PathSet& v) { write_paths(w, v); });
    // Only presence is reported for the watcher and its settings: a fixed word when there is one,
    // null when there is none.
    locked(w, "watcher", s.watcher, [&](const auto& v) { v ? w.value("running") : w.null(); });
    locked(w, "watcherSettings", s.watcherSettings, [&](const auto& v) { v ? w.value("set") : w.null(); });
    locked(w, "selectedFolders", s.selectedFolders, [&](const shell::SelectedFolders& v) {
        w.begin_object();
        write_optional_path(w, "input", v.input);
        write_optional_path(w, "output", v.output);
        write_optional_path(w, "export", v.export_folder);
        w.end_object();
    });
    locked(w, "grantedFiles", s.grantedFiles, [&](const shell::PathSet& v) { write_paths(w, v); });
    locked(w, "cornerDrops", s.cornerDrops, [&](const std::vector<std::string>& v) { w.value(v); });
    // Four shapes are possible: null for nothing pending, or an object whose "kind" is "image",
    // "refused" or "paths".
    locked(w, "pendingClipboard", s.pendingClipboard, [&](const std::optional<shell::PendingClipboard>& v) {
        if (!v) {
            w.null();
        } else if (auto* image = std::get_if<shell::ClipboardImage>(&*v)) {
            // The image bytes are arbitrary binary, which a JSON string cannot carry directly,
            // hence base64.
            w.begin_object()
                .field("kind", "image")
                .field("data", base64::encode(image->data))
                .field("name", image->name)
                .field("type", image->type)
                .end_object();
        } else if (auto* refusal = std::get_if<shell::ClipboardRefusal>(&*v)) {
            w.begin_object().field("kind", "refused").field("message", refusal->message).end_object();
        } else {
            // std::get throws if the variant holds something else, so a new alternative needs its
            // own branch before this one.
            w.begin_object().field("kind", "paths").field("paths", std::get<std::vector<std::string>>(*v)).end_object();
        }
    });
    locked(w, "clipboardSources", s.clipboardSources, [&](const shell::ClipboardSourceSettings& v) {
        w.begin_object()
            .field("clipboardExcludedApps", v.clipboardExcludedApps)
            .field("clipboardExcludeOffice", v.clipboardExcludeOffice)
            .end_object();
    });
    w.field("monitorGeneration", s.monitorGeneration.load());
    w.field("monitorPaused", s.monitorPaused.load());
    locked(w, "trayPauseItem", s.trayPauseItem, [&](const std::shared_ptr<platform::MenuItem>& v) {
        if (!v) {
            w.null();
            return;
        }
        // "id" is available from any menu item, but "text" is read through the fake's own type, so
        // the key is left out for another implementation.
        w.begin_object().field("id", v->id());
        if (auto* f = dynamic_cast<platform::fake::FakeMenuItem*>(v.get())) w.field("text", f->text());
        w.end_object();
    });
    w.field("ignorePasteboardUntil", s.ignorePasteboardUntil.load());
    // Reports the condition of the lock itself, not a value behind it. It uses try_lock instead of
    // locked, which would wait for the holder and could not show that the lock is taken.
    w.key("shortcutLock");
    if (s.shortcutLock.is_poisoned())
        w.value("poisoned");
    else
        w.value(s.shortcutLock.try_lock() ? "unlocked" : "locked");
    locked(w, "corner", s.corner, [&](const std::string& v) { w.value(v); });
    locked(w, "toggleRegions", s.toggleRegions, [&](const std::map<std::string, shell::ToggleRegion>& v) {
        w.begin_object();
        // std::map iterates in key order, so regions inserted as "b" then "a" are written as "a",
        // "b" and the output does not depend on insertion order.
        for (const auto& [name, r] : v) {
            w.key(name).begin_object().field("x", r.x).field("y", r.y).field("width", r.width).field("height", r.height).end_object();
        }
        w.end_object();
    });
    locked(w, "pointerState", s.pointerState, [&](shell::PointerState v) {
        // A value other than Unknown or Ignoring falls through to "notIgnoring", so a new
        // enumerator would be reported under that name until it gets a case here.
        w.value(v == shell::PointerState::Unknown    ? "unknown"
                : v == shell::PointerState::Ignoring ? "ignoring"
                                                     : "notIgnoring");
    });
    locked(w, "expandedSize", s.expandedSize, [&](const std::optional<shell::ExpandedFrame>& v) {
        if (!v) {
            w.null();
            return;
        }
        w.begin_object().field("x", v->x).field("y", v->y).field("width", v->width).field("height", v->height).end_object();
    });
    w.field("quitting", s.quitting.load());
    w.field("trayReady", s.trayReady.load());
    w.field("minimizeToTray", s.minimizeToTray.load());
    w.field("showInTaskbarDock", s.showInTaskbarDock.load());
    w.field("clipboardWatcherEnabled", s.clipboardWatcherEnabled.load());
    w.field("clickThrough", s.clickThrough.load());
    w.field("collapsed", s.collapsed.load());
    w.field("placed", s.placed.load());

    w.field("policy", fake.policy() == platform::ActivationPolicy::Regular ? "regular" : "accessory");
    w.field("pointerReads", fake.pointer_reads());
    w.key("windows").begin_object();
    for (const auto& [label, win] : fake.windows()) {
        // "width" and "height" carry the outer size of the window.
        w.key(label)
            .begin_object()
            .field("visible", win.visible)
            .field("minimized", win.minimized)
            .field("skipTaskbar", win.skipTaskbar)
            .field("dark", win.dark)
            .field("x", win.x)
            .field("y", win.y)
            .field("width", win.outerWidth)
            .field("height", win.outerHeight)
            .field("minWidth", win.minWidth)
            .field("minHeight", win.minHeight)
            .field("resizable", win.resizable)
            .field("ignoreCursor", win.ignoreCursor);
        // Null means no region is set, which differs from [], a region that is set but holds no
        // numbers.
        w.key("inputRegion");
        if (win.inputRegion) {
            w.begin_array();
            for (double v : *win.inputRegion) w.value(v);
            w.end_array();
        } else {
            w.null();
        }
        w.field("focused", win.focused).field("contentProtected", win.contentProtected).key("background").begin_array();
        for (int c : win.background) w.value(c);
        w.end_array().end_object();
    }
    w.end_object();
    w.key("pasteboard");
    // The cast yields null both when no pasteboard is registered and when it is not the fake one,
    // so both cases end in the null branch.
    if (auto* board = dynamic_cast<platform::fake::FakePasteboard*>(app.platform.find<platform::Pasteboard>())) {
        // Taken once into a local, so the owner, entries and pixels below all come from the same
        // call.
        const auto pb = board->state();
        w.begin_object().field("available", pb.available).field("changeCount", pb.change_count).key("owner");
        if (pb.owner)
            w.begin_object().field("exe", pb.owner->exe).field("name", pb.owner->name).end_object();
        else
            w.null();
        w.key("entries").begin_array();
        for (const auto& e : pb.entries)
            w.begin_object().field("target", e.target).field("base64", base64::encode(e.bytes)).end_object();
        w.end_array().key("pixels");
        // Decoded pixels are reported by size alone, a picture that cannot be decoded as
        // "undecodable", and anything else as null.
        if (auto* p = std::get_if<platform::PasteboardPixels>(&pb.pixels))
            w.begin_object().field("width", p->width).field("height", p->height).end_object();
        else if (std::holds_alternative<platform::fake::Undecodable>(pb.pixels))
            w.value("undecodable");
        else
            w.null();
        w.end_object();
    } else {
        w.null();
    }
    w.key("exitRequests").begin_array();
    for (const auto& code : fake.exit_requests()) w.value(code);
    w.end_array();
    w.key("shortcuts").begin_array();
    // Without a shortcut service the list stays empty, which looks the same as a service with
    // nothing registered. Each entry is a two-element array of text and action.
    if (auto* shortcuts = app.platform.find<platform::Shortcuts>()) {
        for (const auto& [text, action] : shortcuts->registered()) w.begin_array().value(text).value(action).end_array();
    }
    w.end_array();
    w.key("menu");
    if (auto* tray = dynamic_cast<platform::fake::FakeTray*>(app.platform.find<platform::Tray>()))
        tray->write_menu(w);
    else
        w.null();
    w.field("log", fake.log_entries());
    // Closes "state" and then the outer object, so the platform details above are also inside
    // "state".
    w.end_object().end_object();
    return std::move(w).take();
}

// The names match the keys of dump_state, where a poisoned member then reads "poisoned". The
// exception is cropRequests, which belongs to the app rather than its state and has no key in the
// dump. Members read with load() have no branch here and give false.
bool poison_member(shell::App& app, std::string_view member) {
    auto& s = app.state;
    if (member == "watcherInFlight") s.watcherInFlight->poison();
    else if (member == "watcher") s.watcher.poison();
    else if (member == "watcherSettings") s.watcherSettings.poison();
    else if (member == "selectedFolders") s.selectedFolders.poison();
    else if (member == "grantedFiles") s.grantedFiles.poison();
    else if (member == "cornerDrops") s.cornerDrops.poison();
    else if (member == "pendingClipboard") s.pendingClipboard.poison();
    else if (member == "clipboardSources") s.clipboardSources.poison();
    else if (member == "trayPauseItem") s.trayPauseItem.poison();
    else if (member == "shortcutLock") s.shortcutLock.poison();
    else if (member == "corner") s.corner.poison();
    else if (member == "toggleRegions") s.toggleRegions.poison();
    else if (member == "pointerState") s.pointerState.poison();
    else if (member == "expandedSize") s.expandedSize.poison();
    else if (member == "cropRequests") app.cropRequests.requests.poison();
    else return false;
    return true;
}

}  // namespace quorvex::harness
