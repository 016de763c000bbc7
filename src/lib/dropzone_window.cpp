#include "lib/dropzone_window.h"

#include <cmath>
#include <limits>
#include <string>

#include "common/rt.h"
#include "lib/window_commands.h"

namespace quorvex::shell {

namespace {

template <typename F>
auto on_main(F&& fn) {
    return rt::run_on_main(std::forward<F>(fn)).get();
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

platform::WindowSpec dropzone_spec() {
    platform::WindowSpec s;
    s.label = std::string(kDropzoneLabel);
    s.page = "index.html?window=dropzone";
    s.title = "Quorvex Results";
    s.width = 282;
    s.height = 202;
    s.min_width = 246;
    s.min_height = 188;
    s.resizable = true;
    s.visible = false;
    s.transparent = true;
    s.decorations = false;
    s.always_on_top = true;
    s.content_protected = true;
    return s;
}

Result<bool> create_dropzone(App& app) {
    return on_main([&app]() -> Result<bool> {
        auto& windows = app.platform.get<platform::Windows>();
        if (windows.exists(kDropzoneLabel)) return false;
        QV_TRY(windows.create(dropzone_spec()));
        return true;
    });
}

Result<bool> show_dropzone(App& app) {
    auto created = create_dropzone(app);
    if (!created) return created;
    place_dropzone_once(app);
    show_window(app, kDropzoneLabel);
    return created;
}

Point dropzone_corner_position(std::string_view corner, const platform::MonitorFrame& m, double w, double h) {
    const double s = m.scale;
    const int margin = round_to_pixels(18 * s);
    const int pw = round_to_pixels(w * s);
    const int ph = round_to_pixels(h * s);
    Point p;
    p.x = ends_with(corner, "left") ? m.x + margin : m.x + m.width - (margin + pw);
    p.y = corner.substr(0, 3) == "top" ? m.y + margin : m.y + m.height - (ph + margin);
    return p;
}

void place_dropzone_at_corner(App& app, double w, double h) {
    auto& windows = app.platform.get<platform::Windows>();
    auto monitor = windows.monitor_of(kDropzoneLabel);
    if (!monitor || !*monitor) return;
    std::string corner = "bottom-right";
    {
        auto c = app.state.corner.lock();
        if (!c.poisoned()) corner = *c;
    }
    const Point p = dropzone_corner_position(corner, **monitor, w, h);
    (void)windows.set_position(kDropzoneLabel, p.x, p.y);
}

void place_dropzone_once(App& app) {
    if (app.state.placed.exchange(true)) return;
    (void)on_main([&app] {
        auto& windows = app.platform.get<platform::Windows>();
        if (!windows.exists(kDropzoneLabel)) return;
        auto size = windows.outer_size(kDropzoneLabel);
        auto monitor = windows.monitor_of(kDropzoneLabel);
        if (!size || !monitor || !*monitor) return;
        const double scale = (*monitor)->scale;
        place_dropzone_at_corner(app, size->width / scale, size->height / scale);
    });
}

}  // namespace quorvex::shell
