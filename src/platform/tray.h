// The menu-bar item and its menu, as the set-up step builds them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/menu_item.h"

namespace quorvex::platform {

// One entry of the menu-bar item's menu, as the application lays the menu out.
struct TrayMenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;     // items only
    std::string label;  // items and submenus
    std::vector<TrayMenuEntry> children;  // submenus only
};

class Tray {
public:
    virtual ~Tray() = default;
    // Builds the menu; answers the handle of its `pause_clipboard` item.
    virtual Result<std::shared_ptr<MenuItem>> build_menu() = 0;
    // Builds the item "quorvex-tray" with its tooltip, icon and the menu just built.
    virtual Result<void> build_item() = 0;
    // Sets the item's icon for a dark (or light) menu bar; failures are ignored.
    virtual void apply_theme(bool dark) = 0;
};

// No menu-bar item: the set-up step reports it and goes on without one.
class UnavailableTray : public Tray {
public:
    Result<std::shared_ptr<MenuItem>> build_menu() override { return err("no menu-bar item on this platform"); }
    Result<void> build_item() override { return err("no menu-bar item on this platform"); }
    void apply_theme(bool) override {}
};

}  // namespace quorvex::platform
