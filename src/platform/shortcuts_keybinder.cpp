/*
 * Adapts keybinder's C callback to ShortcutHandler by passing the address of a heap copy as user
 * data. The map owns that copy for as long as the combination stays bound.
 */
#include "platform/shortcuts_keybinder.h"

#include <keybinder.h>

#include <map>

namespace quorvex::platform {

namespace {

class KeybinderGrabber : public KeyGrabber {
public:
    bool bind(const std::string& canonical, const std::string&, const ShortcutHandler& handler) override {
        auto owned = std::make_unique<ShortcutHandler>(handler);
        // On failure the copy is freed here, as keybinder did not take the combination.
        if (!keybinder_bind(canonical.c_str(), &fire, owned.get())) return false;
        handlers_[canonical] = std::move(owned);
        return true;
    }

    void unbind_all(const std::vector<std::string>& canonicals) override {
        for (const auto& c : canonicals) {
            // Unbind before erasing, because the binding still holds a raw pointer to the handler.
            keybinder_unbind_all(c.c_str());
            handlers_.erase(c);
        }
    }

private:
    // The grab reports presses only.
    static void fire(const char*, void* data) { (*static_cast<ShortcutHandler*>(data))(ShortcutState::Pressed); }

    std::map<std::string, std::unique_ptr<ShortcutHandler>> handlers_;
};

}  // namespace

std::shared_ptr<KeyGrabber> make_keybinder_grabber() {
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
    return std::make_shared<KeybinderGrabber>();
}

}  // namespace quorvex::platform
