// The harness's menu-bar item and key grabber.
//
// FakeTray builds the real menu model and keeps it; apply_theme logs "icon light" or
// "icon dark". FakeKeyGrabber logs "register <Ctrl><Alt>p show_main" and
// "unregister_all"; the canonical texts in `taken` cannot be grabbed.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/fake/fake_platform.h"
#include "platform/shortcuts.h"
#include "platform/tray.h"

namespace quorvex::platform::fake {

class FakeTray : public Tray {
public:
    explicit FakeTray(FakePlatform& fake, std::optional<std::string> failure = std::nullopt)
        : fake_(fake), failure_(std::move(failure)) {}
    Result<std::shared_ptr<MenuItem>> build_menu() override;
    Result<void> build_item() override { return {}; }
    void apply_theme(bool dark) override { fake_.log(dark ? "icon dark" : "icon light"); }

    // The built menu as labels: [["设置…"], ["-"], ["剪贴板操作", [[...], ...]], ...];
    // null before it is built.
    void write_menu(json::Writer& w) const;

private:
    FakePlatform& fake_;
    std::optional<std::string> failure_;
    mutable std::mutex mu_;
    bool built_ = false;
    std::vector<std::shared_ptr<FakeMenuItem>> items_;
};

class FakeKeyGrabber : public KeyGrabber {
public:
    explicit FakeKeyGrabber(FakePlatform& fake) : fake_(fake) {}
    bool bind(const std::string& canonical, const std::string& action, const ShortcutHandler& handler) override;
    void unbind_all(const std::vector<std::string>& canonicals) override;
    void set_taken(std::set<std::string> taken);

private:
    FakePlatform& fake_;
    std::mutex mu_;
    std::set<std::string> taken_;
};

}  // namespace quorvex::platform::fake
