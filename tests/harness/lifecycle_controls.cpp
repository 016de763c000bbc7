// Harness control lines for window events, exit requests, second launches, flags and crop
// requests, each run through the shell's own handlers.
#include <string>
#include <thread>

#include "lifecycle_controls.h"

#include "common/json.h"
#include "lib/lifecycle.h"
#include "lib/window_commands.h"
#include "output.h"
#include "platform/fake/fake_control.h"

namespace quorvex::platform::fake {
namespace {

using shell::WindowEventKind;

// A missing member and one of another type give the same error, which names the key.
Result<std::string> string_key(const json::Value& line, std::string_view key) {
    const json::Value* v = line.find(key);
    if (v == nullptr || !v->is_string()) return err("`" + std::string(key) + "` must be a string");
    return v->as_string();
}

// For a label the fake does not know, the shell still gets the Destroyed event, but nothing is
// logged and no exit is judged.
void destroy_window(HarnessContext& h, const std::string& label) {
    if (!h.fake.exists(label)) {
        shell::on_window_event(h.app, label, {WindowEventKind::Destroyed, {}});
        return;
    }
    // The window is removed before the shell hears of it, so a handler that looks at the window
    // list no longer finds it.
    h.fake.set_window(label, std::nullopt);
    h.fake.log("destroy " + label);
    shell::on_window_event(h.app, label, {WindowEventKind::Destroyed, {}});
    // Closing the last window raises an exit request without a code. The list is read after the
    // handler has run, so a window the handler opened prevents this.
    if (h.fake.windows().empty()) h.fake.judge_exit(std::nullopt);
}

}  // namespace

// The shell can veto by calling the refuse callback. It must do so before on_window_event returns,
// because the flag is read straight afterwards and the callback refers to locals of this function.
void request_close(HarnessContext& h, const std::string& label) {
    bool refused = false;
    auto refuse = [&] {
        refused = true;
        h.fake.log("close " + label + " refused");
    };
    shell::on_window_event(h.app, label, {WindowEventKind::CloseRequested, refuse});
    if (!refused) {
        h.fake.log("close " + label);
        destroy_window(h, label);
    }
}

namespace {

// {"fake":"window_event","label":L,"event":"close_requested"|"destroyed"|"focus_in"|"pointer_moved"|...}
Result<void> window_event_control(HarnessContext& h, const json::Value& line) {
    auto label = string_key(line, "label");
    if (!label) return err(label.error());
    auto event = string_key(line, "event");
    if (!event) return err(event.error());
    // These two events change the fake's window list and so have their own paths. The remaining
    // kinds are only passed to the shell, with an empty refuse callback, and the label is not
    // checked against existing windows.
    if (*event == "close_requested") {
        request_close(h, *label);
        return {};
    }
    if (*event == "destroyed") {
        destroy_window(h, *label);
        return {};
    }
    WindowEventKind kind;
    if (*event == "focus_in") kind = WindowEventKind::FocusIn;
    else if (*event == "focus_out") kind = WindowEventKind::FocusOut;
    else if (*event == "resized") kind = WindowEventKind::Resized;
    else if (*event == "pointer_moved") kind = WindowEventKind::PointerMoved;
    else return err("unknown window event " + *event);
    shell::on_window_event(h.app, *label, {kind, {}});
    return {};
}

// {"fake":"exit_request","code":N|null}
Result<void> exit_request_control(HarnessContext& h, const json::Value& line) {
    // A missing `code` counts the same as null: an exit request without a code.
    const json::Value* code = line.find("code");
    std::optional<int> c;
    if (code != nullptr && !code->is_null()) {
        auto n = code->get_i64();
        // The range is tested on the 64-bit value before narrowing, so 2147483648 is refused
        // instead of wrapping to a negative code.
        if (!n || *n < INT32_MIN || *n > INT32_MAX) return err("`code` must be a 32-bit integer or null");
        c = static_cast<int>(*n);
    }
    h.fake.judge_exit(c);
    return {};
}

Result<void> reopen_control(HarnessContext& h, const json::Value&) {
    shell::on_reopen(h.app);
    return {};
}

// {"fake":"second_launch","args":[...],"cwd":"..."}: the content is not used.
Result<void> second_launch_control(HarnessContext& h, const json::Value&) {
    shell::on_reopen(h.app);
    return {};
}

// {"fake":"flags","trayReady":B,"minimizeToTray":B,"showInTaskbarDock":B}, any subset.
Result<void> flags_control(HarnessContext& h, const json::Value& line) {
    auto& s = h.app.state;
    // Keys are handled in this order, not in the order of the line. An absent key leaves its flag
    // alone, and if a later key has the wrong type, the flags before it have already been stored.
    for (auto [key, flag] : {std::pair{"trayReady", &s.trayReady}, std::pair{"minimizeToTray", &s.minimizeToTray},
                             std::pair{"showInTaskbarDock", &s.showInTaskbarDock}}) {
        const json::Value* v = line.find(key);
        if (v == nullptr) continue;
        if (!v->is_bool()) return err("`" + std::string(key) + "` must be a boolean");
        flag->store(v->as_bool());
    }
    return {};
}

// {"fake":"crop_request","id":"7"}: a waiting opener that prints its answer.
Result<void> crop_request_control(HarnessContext& h, const json::Value& line) {
    auto id = string_key(line, "id");
    if (!id) return err(id.error());
    auto pair = shell::make_crop_answer();
    {
        // The inner block drops the lock before the waiting thread starts. A request with the same
        // id replaces the earlier one.
        auto requests = h.app.cropRequests.requests.lock();
        requests->insert_or_assign(*id, shell::CropRequest{"", std::move(pair.sender), false});
    }
    // Waiting blocks, so it gets its own thread and the main loop stays free to run the command
    // that answers. The receiver and a copy of the id move into the thread, since this function
    // returns at once.
    std::thread([receiver = std::move(pair.receiver), id = *id]() mutable {
        auto result = receiver.wait();
        json::Writer w;
        w.begin_object().key("cropCompleted").begin_object().field("id", id).key("result");
        // A wait that ends without a value is printed as a null result.
        if (result) w.value(*result);
        else w.null();
        w.end_object().end_object();
        harness::print_line(std::move(w).take());
    }).detach();
    return {};
}

// These objects register their handlers during static initialisation, which lets the harness find
// them by the name in a line's "fake" member.
FakeControlRegistration window_event_reg("window_event", &window_event_control);
FakeControlRegistration exit_request_reg("exit_request", &exit_request_control);
FakeControlRegistration reopen_reg("reopen", &reopen_control);
FakeControlRegistration second_launch_reg("second_launch", &second_launch_control);
FakeControlRegistration flags_reg("flags", &flags_control);
FakeControlRegistration crop_request_reg("crop_request", &crop_request_control);

}  // namespace
}  // namespace quorvex::platform::fake
