// System-wide keyboard shortcuts: our own parser and registry over a key grabber.
//
//   auto& s = services.get<platform::Shortcuts>();
//   QV_TRY(s.unregister_all());
//   auto acc = parse_accelerator("Ctrl+Alt+P");            // platform/accelerator.h
//   QV_TRY(s.register_shortcut(*acc, "show_main", [](ShortcutState) { ... }));
//
// Registration and unregistration run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/accelerator.h"

namespace quorvex::platform {

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(ShortcutState)>;

inline constexpr std::string_view kShortcutRegistered = "the combination is already registered";
inline constexpr std::string_view kShortcutTaken = "the combination is taken by another application";

// What actually grabs the keys (keybinder, or the harness's fake).
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    // False when the combination cannot be grabbed.
    virtual bool bind(const std::string& canonical, const std::string& action, const ShortcutHandler& handler) = 0;
    // Releases these combinations (all that are registered).
    virtual void unbind_all(const std::vector<std::string>& canonicals) = 0;
};

class Shortcuts {
public:
    explicit Shortcuts(std::shared_ptr<KeyGrabber> grabber) : grabber_(std::move(grabber)) {}

    // Refuses a combination registered already, and one the grabber cannot take.
    Result<void> register_shortcut(const Accelerator& accelerator, std::string action, ShortcutHandler handler);
    // Unbinds every registered combination.
    Result<void> unregister_all();
    // [canonical text, action] in registration order.
    std::vector<std::pair<std::string, std::string>> registered() const;
    // The handler of a registered canonical text, or none.
    ShortcutHandler handler_of(const std::string& canonical) const;

    KeyGrabber& grabber() { return *grabber_; }

private:
    struct Entry {
        std::string canonical;
        std::string action;
        std::shared_ptr<ShortcutHandler> handler;
    };
    std::shared_ptr<KeyGrabber> grabber_;
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
};

}  // namespace quorvex::platform
