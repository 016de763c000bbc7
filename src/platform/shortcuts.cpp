/*
 * Keeps the combinations the grabber has accepted, compared by canonical text, so a repeat is
 * refused before the grabber is asked. The mutex guards the list alone and is released around each
 * grabber call, so the duplicate check and the insertion are separate steps that rely on
 * registration staying on one thread.
 */
#include "platform/shortcuts.h"

namespace quorvex::platform {

Result<void> Shortcuts::register_shortcut(const Accelerator& accelerator, std::string action,
                                          ShortcutHandler handler) {
    std::string canonical = accelerator.canonical();
    {
        std::lock_guard lock(mu_);
        for (const auto& e : entries_)
            if (e.canonical == canonical) return err(std::string(kShortcutRegistered));
    }
    auto shared = std::make_shared<ShortcutHandler>(std::move(handler));
    // An entry is stored only after a successful bind, so a refused combination leaves nothing
    // behind and can be tried again.
    if (!grabber_->bind(canonical, action, *shared)) return err(std::string(kShortcutTaken));
    std::lock_guard lock(mu_);
    entries_.push_back(Entry{std::move(canonical), std::move(action), std::move(shared)});
    return {};
}

Result<void> Shortcuts::unregister_all() {
    std::vector<Entry> old;
    {
        std::lock_guard lock(mu_);
        old.swap(entries_);
    }
    std::vector<std::string> texts;
    for (const auto& e : old) texts.push_back(e.canonical);
    grabber_->unbind_all(texts);
    return {};
}

std::vector<std::pair<std::string, std::string>> Shortcuts::registered() const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries_) out.emplace_back(e.canonical, e.action);
    return out;
}

ShortcutHandler Shortcuts::handler_of(const std::string& canonical) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
        if (e.canonical == canonical) return *e.handler;
    return {};
}

}  // namespace quorvex::platform
