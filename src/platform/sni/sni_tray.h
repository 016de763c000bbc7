// The menu-bar item as a StatusNotifierItem on the session bus (GDBus), with its menu
// exported by libdbusmenu-glib on /MenuBar. Built and driven on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"

namespace quorvex::platform::sni {

// What the item and its menu show, as the application lays them out.
struct TrayLayout {
    std::string id;             // the item's Id
    std::string tooltip;
    std::string pause_item_id;  // the item whose handle build_menu answers
    const std::vector<TrayMenuEntry>* menu = nullptr;  // top level, in display order; outlives the item
    // Every entry of `menu` (submenus and separators too) in the order they are created.
    std::vector<const TrayMenuEntry*> creation_order;
};

struct TrayHandlers {
    std::function<void(std::string_view id)> menu;  // a menu item was chosen
    std::function<void()> activate;                 // the icon was clicked (left, released)
};

class SniTray : public Tray {
public:
    SniTray(TrayLayout layout, TrayHandlers handlers);
    ~SniTray() override;

    Result<std::shared_ptr<MenuItem>> build_menu() override;
    Result<void> build_item() override;
    void apply_theme(bool dark) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex::platform::sni
