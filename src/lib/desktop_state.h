// The one application-wide state of the desktop mode, with the update lock and the crop
// requests beside it. Every compound member has a lock of its own; take one member lock
// at a time. The one nesting: collapsing holds `expandedSize` throughout and, inside it,
// takes and releases `toggleRegions` and then takes `pointerState`; nothing takes these
// in another order. `toggleRegions` and `pointerState` are held across window calls, so
// the main thread (GTK signal handlers included) never takes these three locks. Flags and
// counters are relaxed atomics.
//
//   auto folders = state.selectedFolders.lock();
//   if (folders.poisoned()) return err(std::string(kSelectedFoldersPoisoned));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/poisonable_mutex.h"

namespace quorvex::platform {
class MenuItem;
}
namespace quorvex::engine {
struct WatcherSettings;
}
namespace quorvex::jobs {
class Watcher;
}

namespace quorvex::shell {

// Texts of a poisoned member lock.
inline constexpr std::string_view kSelectedFoldersPoisoned = "文件夹状态不可用";
inline constexpr std::string_view kGrantedFilesPoisoned = "文件授权状态不可用";
inline constexpr std::string_view kWatcherPoisoned = "监测状态不可用";
inline constexpr std::string_view kWatcherSettingsPoisoned = "监测设置不可用";
inline constexpr std::string_view kCornerDropsPoisoned = "拖放队列不可用";
inline constexpr std::string_view kPendingClipboardPoisoned = "剪贴板待处理状态不可用";
inline constexpr std::string_view kShortcutLockPoisoned = "快捷键配置状态不可用";
inline constexpr std::string_view kClipboardSourcesPoisoned = "剪贴板来源设置不可用";
// `corner`, `toggleRegions` and `expandedSize`.
inline constexpr std::string_view kLockPoisoned = "poisoned lock: another task failed inside";

struct SelectedFolders {
    std::optional<std::filesystem::path> input;
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> export_folder;
};

struct ClipboardImage {
    std::string data;  // the encoded image's bytes themselves
    std::string name;
    std::string type;  // MIME type
};

// A copied image the monitor refused (too large), with the text that says why.
struct ClipboardRefusal {
    std::string message;
};

// An image, a list of paths or a refused image, kept for the floating window while it
// does not exist.
using PendingClipboard = std::variant<ClipboardImage, std::vector<std::string>, ClipboardRefusal>;

struct ClipboardSourceSettings {
    std::vector<std::string> clipboardExcludedApps;
    bool clipboardExcludeOffice = true;
};

// In logical pixels, relative to the floating window's content area.
struct ToggleRegion {
    double x = 0, y = 0, width = 0, height = 0;
};

// The ignore-cursor-events state the floating window was last given.
enum class PointerState : std::uint8_t { NotIgnoring, Ignoring, Unknown };

// The floating window's frame before it collapsed, physical pixels.
struct ExpandedFrame {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

using PathSet = std::set<std::filesystem::path>;

struct DesktopState {
    // Held by shared pointer: the folder watcher's threads keep it alive.
    std::shared_ptr<PoisonableMutex<PathSet>> watcherInFlight =
        std::make_shared<PoisonableMutex<PathSet>>();
    PoisonableMutex<std::shared_ptr<jobs::Watcher>> watcher;
    PoisonableMutex<std::shared_ptr<const engine::WatcherSettings>> watcherSettings;
    PoisonableMutex<SelectedFolders> selectedFolders;
    PoisonableMutex<PathSet> grantedFiles;
    PoisonableMutex<std::vector<std::string>> cornerDrops;
    PoisonableMutex<std::optional<PendingClipboard>> pendingClipboard;
    PoisonableMutex<ClipboardSourceSettings> clipboardSources;
    std::atomic<std::uint64_t> monitorGeneration{0};
    std::atomic<bool> monitorPaused{false};
    PoisonableMutex<std::shared_ptr<platform::MenuItem>> trayPauseItem;
    std::atomic<std::uint64_t> ignorePasteboardUntil{0};
    PoisonableMutex<> shortcutLock;
    PoisonableMutex<std::string> corner{std::string("bottom-right")};
    PoisonableMutex<std::map<std::string, ToggleRegion>> toggleRegions;
    PoisonableMutex<PointerState> pointerState{PointerState::Unknown};
    PoisonableMutex<std::optional<ExpandedFrame>> expandedSize;
    std::atomic<bool> quitting{false};
    std::atomic<bool> trayReady{false};
    std::atomic<bool> minimizeToTray{true};
    std::atomic<bool> showInTaskbarDock{true};
    std::atomic<bool> clipboardWatcherEnabled{false};
    std::atomic<bool> clickThrough{false};
    std::atomic<bool> collapsed{false};
    std::atomic<bool> placed{false};
};

// The 25 member names in declaration order.
inline constexpr std::string_view kDesktopStateMembers[] = {
    "watcherInFlight", "watcher",        "watcherSettings",    "selectedFolders",
    "grantedFiles",    "cornerDrops",    "pendingClipboard",   "clipboardSources",
    "monitorGeneration", "monitorPaused", "trayPauseItem",     "ignorePasteboardUntil",
    "shortcutLock",    "corner",         "toggleRegions",      "pointerState",
    "expandedSize",    "quitting",       "trayReady",          "minimizeToTray",
    "showInTaskbarDock", "clipboardWatcherEnabled", "clickThrough", "collapsed",
    "placed",
};

// One install at a time: only tried, never waited for. The lock is held while the
// returned holder lives and released on every way out.
class UpdateLock {
public:
    class Held {
    public:
        Held(Held&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (lock_) lock_->held_.store(false, std::memory_order_release);
        }

    private:
        friend class UpdateLock;
        explicit Held(UpdateLock* l) : lock_(l) {}
        UpdateLock* lock_;
    };

    std::optional<Held> try_lock() {
        if (held_.exchange(true, std::memory_order_acquire)) return std::nullopt;
        return Held(this);
    }

private:
    std::atomic<bool> held_{false};
};

}  // namespace quorvex::shell
