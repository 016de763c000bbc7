// The menu-bar item and the global shortcuts on the fake platform, with their control
// lines {"fake":"menu","id":ID}, {"fake":"tray_icon","button":"left","state":"up"},
// {"fake":"shortcuts","taken":[...]} and {"fake":"press","shortcut":S,"state":"pressed"}.
#include "platform/fake/tray_fake.h"

#include <memory>

#include "lib/tray_actions.h"
#include "lib/tray_menu.h"
#include "platform/fake/fake_control.h"

namespace quorvex::platform::fake {

namespace {

using shell::TrayMenuEntry;

// Writes each entry as an array of its own: a separator as ["-"], an item as its label, a submenu
// as its label followed by its children. An item A and a submenu B holding C give
// [["A"],["B",[["C"]]]].
void write_entries(json::Writer& w, const std::vector<TrayMenuEntry>& entries) {
    w.begin_array();
    for (const auto& e : entries) {
        w.begin_array();
        if (e.kind == TrayMenuEntry::Kind::Separator) {
            w.value("-");
        } else {
            w.value(e.label);
            if (e.kind == TrayMenuEntry::Kind::Submenu) write_entries(w, e.children);
        }
        w.end_array();
    }
    w.end_array();
}

}  // namespace

// Makes a FakeMenuItem for each plain item of the real model and returns the pause item, which
// write_menu later reads back for its current text. A failure given to the constructor is returned
// before anything is touched, so the menu stays unbuilt.
Result<std::shared_ptr<MenuItem>> FakeTray::build_menu() {
    if (failure_) return err(*failure_);
    std::lock_guard lock(mu_);
    // A second build starts from an empty list; otherwise items would be kept twice.
    items_.clear();
    std::shared_ptr<FakeMenuItem> pause;
    for (const TrayMenuEntry* e : shell::tray_menu_creation_order()) {
        // Separators and submenu headings get no item object; write_menu takes their labels from
        // the model.
        if (e->kind != TrayMenuEntry::Kind::Item) continue;
        auto item = std::make_shared<FakeMenuItem>(fake_, e->id);
        // Must copy the pointer before the next line moves it into the list. The result is null if
        // no item carries the pause id.
        if (e->id == shell::kPauseItemId) pause = item;
        items_.push_back(std::move(item));
    }
    built_ = true;
    return std::shared_ptr<MenuItem>(pause);
}

void FakeTray::write_menu(json::Writer& w) const {
    std::lock_guard lock(mu_);
    // Null tells "never built" apart from a menu that has no entries, which would be [].
    if (!built_) {
        w.null();
        return;
    }
    // Labels as shown: the pause item's current text once it has been relabelled.
    std::vector<TrayMenuEntry> shown = shell::tray_menu();
    for (auto& e : shown) {
        if (e.id != shell::kPauseItemId) continue;
        // An item whose text is still empty keeps the model's label.
        for (const auto& item : items_)
            if (item->id() == e.id && !item->text().empty()) e.label = item->text();
    }
    write_entries(w, shown);
}

// The handler is not kept here: a press is simulated through Shortcuts::handler_of in
// press_control. A taken key is logged too, as "register <Ctrl><Alt>p show_main failed: taken",
// and gives false.
bool FakeKeyGrabber::bind(const std::string& canonical, const std::string& action, const ShortcutHandler&) {
    bool taken;
    {
        // The lock covers only the lookup, so logging runs without it.
        std::lock_guard lock(mu_);
        taken = taken_.count(canonical) != 0;
    }
    fake_.log("register " + canonical + " " + action + (taken ? " failed: taken" : ""));
    return !taken;
}

void FakeKeyGrabber::unbind_all(const std::vector<std::string>&) { fake_.log("unregister_all"); }

// Replaces the whole set, so an empty list frees every key. It affects later bind calls only; keys
// already bound stay as they are.
void FakeKeyGrabber::set_taken(std::set<std::string> taken) {
    std::lock_guard lock(mu_);
    taken_ = std::move(taken);
}

namespace {

// The real Shortcuts service runs on top of the fake grabber, so only the key grabbing itself is
// simulated.
FakeServiceRegistration services_reg([](FakePlatform& fake, Services& services) {
    services.provide_owned<Tray>(std::make_shared<FakeTray>(fake));
    services.provide_owned<Shortcuts>(std::make_shared<Shortcuts>(std::make_shared<FakeKeyGrabber>(fake)));
});

// Fetches a required text field; a missing field and one of another type give the same error,
// which names the key.
Result<std::string> text_key(const json::Value& line, std::string_view key) {
    const json::Value* v = line.find(key);
    if (v == nullptr || !v->is_string()) return err("`" + std::string(key) + "` must be a string");
    return v->as_string();
}

Result<void> menu_control(HarnessContext& h, const json::Value& line) {
    auto id = text_key(line, "id");
    if (!id) return err(id.error());
    // Passes the id on unchecked to the handler in the shell library, so the line itself succeeds
    // for any text.
    shell::on_tray_menu_event(h.app, *id);
    return {};
}

// Both fields are translated before the event is sent, so an unknown button or state reaches no
// handler.
Result<void> tray_icon_control(HarnessContext& h, const json::Value& line) {
    auto button = text_key(line, "button");
    if (!button) return err(button.error());
    auto state = text_key(line, "state");
    if (!state) return err(state.error());
    shell::TrayIconEvent ev;
    if (*button == "left") ev.button = shell::MouseButton::Left;
    else if (*button == "right") ev.button = shell::MouseButton::Right;
    else if (*button == "middle") ev.button = shell::MouseButton::Middle;
    else return err("unknown button " + *button);
    if (*state == "up") ev.state = shell::ButtonState::Up;
    else if (*state == "down") ev.state = shell::ButtonState::Down;
    else return err("unknown button state " + *state);
    shell::on_tray_icon_event(h.app, ev);
    return {};
}

Result<void> shortcuts_control(HarnessContext& h, const json::Value& line) {
    const json::Value* list = line.find("taken");
    if (list == nullptr || !list->is_array()) return err("`taken` must be a list of texts");
    // Collected in a local set first: one bad element rejects the line and leaves the grabber's
    // set unchanged.
    std::set<std::string> taken;
    for (const auto& v : list->as_array()) {
        if (!v.is_string()) return err("`taken` must be a list of texts");
        taken.insert(v.as_string());
    }
    // The service exposes its grabber by the base type, which lacks set_taken; the cast gives null
    // for any other kind of grabber.
    auto* grabber = dynamic_cast<FakeKeyGrabber*>(&h.app.platform.get<Shortcuts>().grabber());
    if (grabber == nullptr) return err("no fake key grabber");
    grabber->set_taken(std::move(taken));
    return {};
}

Result<void> press_control(HarnessContext& h, const json::Value& line) {
    auto shortcut = text_key(line, "shortcut");
    if (!shortcut) return err(shortcut.error());
    auto state = text_key(line, "state");
    if (!state) return err(state.error());
    // Checked first because the choice below treats everything but "pressed" as a release.
    if (*state != "pressed" && *state != "released") return err("`state` must be \"pressed\" or \"released\"");
    auto handler = h.app.platform.get<Shortcuts>().handler_of(*shortcut);
    // A shortcut without a handler is not an error: nothing is called and the line succeeds.
    if (handler) handler(*state == "pressed" ? ShortcutState::Pressed : ShortcutState::Released);
    return {};
}

FakeControlRegistration menu_reg("menu", &menu_control);
FakeControlRegistration tray_icon_reg("tray_icon", &tray_icon_control);
FakeControlRegistration shortcuts_reg("shortcuts", &shortcuts_control);
FakeControlRegistration press_reg("press", &press_control);

}  // namespace
}  // namespace quorvex::platform::fake
