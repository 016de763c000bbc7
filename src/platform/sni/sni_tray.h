// The menu-bar item as a StatusNotifierItem on the session bus (GDBus), with its menu
// exported by libdbusmenu-glib on /MenuBar. Built and driven on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tray.h"

namespace quorvex::platform::sni {

struct TrayHandlers {
    std::function<void(std::string_view id)> menu;  // a menu item was chosen
    std::function<void()> activate;                 // the icon was clicked (left, released)
};

class SniTray : public Tray {
public:
    explicit SniTray(TrayHandlers handlers);
    ~SniTray() override;

    Result<std::shared_ptr<MenuItem>> build_menu() override;
    Result<void> build_item() override;
    void apply_theme(bool dark) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex::platform::sni
