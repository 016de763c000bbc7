/*
 * Replaces the full set of global shortcuts on each call. Under the shared lock it first clears
 * what is registered, then takes the bindings in a fixed order, trims each text, passes over empty
 * and repeated ones, and registers the rest with a callback that hands the action's id to
 * run_shortcut_action. Clearing and registering run on the main thread while the caller waits for
 * each result. There is no rollback: after a failure the old set is gone and the pairs registered
 * before it stay.
 */
#include "lib/global_shortcuts.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/rt.h"
#include "lib/commands.h"
#include "lib/tray_actions.h"
#include "platform/shortcuts.h"

namespace quorvex::shell {

// Only `enabled` has to be present; the combinations may be left out.
Result<void> from_json(const json::Raw& raw, ShortcutBindings& out) {
    return json::Record(raw, "ShortcutBindings", json::Record::object_or_array)
        .required("enabled", out.enabled)
        .with_default("toggleDropzone", out.toggleDropzone)
        .with_default("optimiseClipboard", out.optimiseClipboard)
        .with_default("showMain", out.showMain)
        .with_default("showGallery", out.showGallery)
        .with_default("uploadCurrent", out.uploadCurrent)
        .done();
}

namespace {

// Decodes one UTF-8 sequence at `at`; nullopt when it is not well formed.
std::optional<std::pair<char32_t, std::size_t>> code_point_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The lead byte's high bits give the length, and a continuation byte gives 0 and is refused.
    // E3 80 80 has length 3 and decodes to 0x3000, the ideographic space.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return std::nullopt;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[at + k]);
        if ((c >> 6) != 2) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    return std::pair{cp, n};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Start of the UTF-8 sequence that ends right before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs end above 0. The walk goes back over continuation bytes, at most to end - 4, the
    // longest sequence.
    std::size_t at = end - 1;
    while (at > 0 && end - at < 4 && (static_cast<unsigned char>(s[at]) >> 6) == 2) --at;
    return at;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto cp = code_point_at(text, begin);
        if (!cp || !is_white_space(cp->first)) break;
        begin += cp->second;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t at = previous_start(text, end);
        auto cp = code_point_at(text, at);
        // The sequence must end exactly at `end`. For a space followed by a stray 0x80, the walk
        // finds the space, but its length 1 falls short of the end, so trimming stops.
        if (!cp || at + cp->second != end || !is_white_space(cp->first)) break;
        end = at;
    }
    return text.substr(begin, end - begin);
}

Result<void> configure_global_shortcuts(App& app, const ShortcutBindings& bindings) {
    auto held = app.state.shortcutLock.lock();
    if (held.poisoned()) return err(std::string(kShortcutLockPoisoned));
    auto& shortcuts = app.platform.get<platform::Shortcuts>();

    auto cleared = rt::run_on_main([&shortcuts] { return shortcuts.unregister_all(); }).get();
    if (!cleared) return err(cleared.error());
    // Comes after the clearing, so switching shortcuts off also removes those already registered.
    if (!bindings.enabled) return {};

    // The order matters: when two actions share a combination, the earlier one here gets it.
    const std::pair<const std::string*, const char*> pairs[] = {
        {&bindings.toggleDropzone, "toggle_dropzone"}, {&bindings.optimiseClipboard, "optimise_clipboard"},
        {&bindings.showMain, "show_main"},             {&bindings.showGallery, "show_gallery"},
        {&bindings.uploadCurrent, "upload_current"},
    };
    std::vector<std::string_view> taken;
    for (const auto& [text, action] : pairs) {
        const std::string_view trimmed = trim_unicode_space(*text);
        if (trimmed.empty()) continue;
        bool seen = false;
        // Compares the trimmed text, not the parsed keys, so two spellings of one combination
        // count as different.
        for (auto t : taken) seen = seen || t == trimmed;
        // The later action is left without a shortcut and no error is reported.
        if (seen) continue;
        taken.push_back(trimmed);

        auto fail = [&](const std::string& why) {
            return err("快捷键 " + std::string(trimmed) + " 注册失败：" + why);
        };
        auto accelerator = platform::parse_accelerator(trimmed);
        if (!accelerator) return fail(accelerator.error());
        App* handle = &app;
        std::string id = action;
        // Capturing by reference is fine for this outer task because get() waits for it. The inner
        // callback outlives the call, so it holds its own copies of the pointer and the id.
        auto registered = rt::run_on_main([&] {
            return shortcuts.register_shortcut(*accelerator, id, [handle, id](platform::ShortcutState state) {
                run_shortcut_action(*handle, id, state);
            });
        }).get();
        if (!registered) return fail(registered.error());
    }
    return {};
}

namespace {

QUORVEX_COMMAND(configure_global_shortcuts) {
    QV_ARG(ShortcutBindings, bindings, args.required<ShortcutBindings>("bindings"));
    auto done = configure_global_shortcuts(ctx.app, bindings);
    if (!done) return err(done.error());
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
