// The harness's own fakes: windows, the menu-bar item and operation failures.
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

#include "platform/fake/fake_control.h"
#include "platform/tray.h"

namespace quorvex::platform::fake {
namespace {

// Reads an optional boolean. Only a missing key gives the fallback; a key that is present with
// null or a number is an error. The result wraps a bool, so callers test for the error first and
// then dereference for the value.
Result<bool> flag(const json::Value& line, std::string_view key, bool fallback) {
    const json::Value* v = line.find(key);
    if (v == nullptr) return fallback;
    if (!v->is_bool()) return err("`" + std::string(key) + "` must be a boolean");
    return v->as_bool();
}

// {"fake":"window","label":"main","exists":true,"visible":..,"minimized":..,"dark":..,
//  "outerWidth":..,"outerHeight":..,"x":..,"y":..} (physical outer size and position)
Result<void> window_control(HarnessContext& h, const json::Value& line) {
    const json::Value* label = line.find("label");
    if (label == nullptr || !label->is_string()) return err("`label` must be a string");
    auto exists = flag(line, "exists", true);
    if (!exists) return err(exists.error());
    // Removal needs only the label; the other keys of such a line are not looked at.
    if (!*exists) {
        h.fake.set_window(label->as_string(), std::nullopt);
        return {};
    }
    // Starts from the window as it is now, so keys left out of the line keep their values. An
    // unknown label starts from the FakeWindow defaults, which makes this line create the window.
    // All edits go to the copy w, and an error returns before set_window, so a bad line changes
    // nothing.
    FakeWindow w;
    auto current = h.fake.windows();
    if (auto it = current.find(label->as_string()); it != current.end()) w = it->second;
    for (auto [key, field] : {std::pair{"visible", &FakeWindow::visible},
                              std::pair{"minimized", &FakeWindow::minimized},
                              std::pair{"skipTaskbar", &FakeWindow::skipTaskbar},
                              std::pair{"dark", &FakeWindow::dark}}) {
        // The current value is the fallback, which makes a missing key a no-op.
        auto v = flag(line, key, w.*field);
        if (!v) return err(v.error());
        w.*field = *v;
    }
    for (auto [key, field] : {std::pair{"outerWidth", &FakeWindow::outerWidth},
                              std::pair{"outerHeight", &FakeWindow::outerHeight}}) {
        const json::Value* v = line.find(key);
        if (v == nullptr) continue;
        auto n = v->get_i64();
        // The range is tested on the 64-bit value before the cast, so the int cannot overflow:
        // 1000000 passes and 1000001 is refused.
        if (!n || *n < 0 || *n > 1'000'000) return err("`" + std::string(key) + "` must be a pixel count");
        w.*field = static_cast<int>(*n);
    }
    for (auto [key, field] : {std::pair{"x", &FakeWindow::x}, std::pair{"y", &FakeWindow::y}}) {
        const json::Value* v = line.find(key);
        if (v == nullptr) continue;
        auto n = v->get_i64();
        // Unlike the sizes, positions may be negative, as for a window left of or above the
        // origin.
        if (!n || *n < -1'000'000 || *n > 1'000'000) return err("`" + std::string(key) + "` must be an integer");
        w.*field = static_cast<int>(*n);
    }
    h.fake.set_window(label->as_string(), w);
    return {};
}

// {"fake":"tray","ready":true}: as after the set-up step built the menu-bar item.
Result<void> tray_control(HarnessContext& h, const json::Value& line) {
    auto ready = flag(line, "ready", true);
    if (!ready) return err(ready.error());
    std::shared_ptr<MenuItem> item;
    // The menu is built before any state changes, so a failed build leaves the earlier item and
    // flag as they were. With "ready" false, item stays null and the stored item is cleared.
    if (*ready) {
        auto built = h.app.platform.get<Tray>().build_menu();
        if (!built) return err(built.error());
        item = *built;
    }
    *h.app.state.trayPauseItem.lock() = item;
    // Set after the item, so on the way to ready the flag does not turn true before the item is in
    // place.
    h.app.state.trayReady.store(*ready);
    return {};
}

// {"fake":"monitor","x":0,"y":0,"width":2880,"height":1800,"scale":2} (any scale above 0);
// {"fake":"monitor"} alone: the windows are on no monitor.
Result<void> monitor_control(HarnessContext& h, const json::Value& line) {
    // The missing width alone decides this case; other keys on the line are not read.
    if (line.find("width") == nullptr) {
        h.fake.set_monitor(std::nullopt);
        return {};
    }
    MonitorFrame m;
    // The third entry is the lowest value allowed: positions may be negative, while a width or
    // height of 0 is refused. Every key is required here, because the frame is built from nothing
    // and not from the current monitor.
    for (auto [key, field, least] : {std::tuple{"x", &MonitorFrame::x, -1'000'000},
                                     std::tuple{"y", &MonitorFrame::y, -1'000'000},
                                     std::tuple{"width", &MonitorFrame::width, 1},
                                     std::tuple{"height", &MonitorFrame::height, 1}}) {
        const json::Value* v = line.find(key);
        auto n = v != nullptr ? v->get_i64() : std::nullopt;
        if (!n || *n < least || *n > 1'000'000) return err("`" + std::string(key) + "` must be an integer");
        m.*field = static_cast<int>(*n);
    }
    const json::Value* scale = line.find("scale");
    auto s = scale != nullptr ? scale->get_double() : std::nullopt;
    // Written as !(*s > 0) so that NaN is refused as well, since any comparison with NaN is false;
    // *s <= 0 would let it through.
    if (!s || !(*s > 0) || *s > 64) return err("`scale` must be a number above 0");
    m.scale = *s;
    h.fake.set_monitor(m);
    return {};
}

// Reads a required number. Fractions are kept, and infinities and NaN are refused so they cannot
// enter the later position arithmetic.
Result<double> coordinate(const json::Value& line, std::string_view key) {
    const json::Value* v = line.find(key);
    auto n = v != nullptr ? v->get_double() : std::nullopt;
    if (!n || !std::isfinite(*n)) return err("`" + std::string(key) + "` must be a number");
    return *n;
}

// {"fake":"pointer","x":2320.5,"y":1400}: the pointer on the screen, physical pixels.
Result<void> pointer_control(HarnessContext& h, const json::Value& line) {
    auto x = coordinate(line, "x");
    if (!x) return err(x.error());
    auto y = coordinate(line, "y");
    if (!y) return err(y.error());
    // Reached only when both coordinates are good, so a bad y does not move the pointer halfway.
    h.fake.set_pointer({*x, *y});
    return {};
}

// {"fake":"fail","op":"show","text":"boom"}; "text": null clears it.
Result<void> fail_control(HarnessContext& h, const json::Value& line) {
    // The operation is a verb such as "show", which fails for every label, or a verb and label
    // such as "show main", which fails for that window alone. The failure stays in force for
    // repeated calls until a line clears it.
    const json::Value* op = line.find("op");
    if (op == nullptr || !op->is_string()) return err("`op` must be a string");
    const json::Value* text = line.find("text");
    if (text == nullptr || text->is_null()) {
        h.fake.fail(op->as_string(), std::nullopt);
        return {};
    }
    if (!text->is_string()) return err("`text` must be a string or null");
    h.fake.fail(op->as_string(), text->as_string());
    return {};
}

// Nothing refers to these objects by name; their constructors enter the handlers in the control
// table during static initialization. A kind used twice ends the process there.
FakeControlRegistration window_reg("window", &window_control);
FakeControlRegistration tray_reg("tray", &tray_control);
FakeControlRegistration fail_reg("fail", &fail_control);
FakeControlRegistration monitor_reg("monitor", &monitor_control);
FakeControlRegistration pointer_reg("pointer", &pointer_control);

}  // namespace
}  // namespace quorvex::platform::fake
