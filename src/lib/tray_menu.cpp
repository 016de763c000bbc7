/*
 * Describes the tray menu as plain data: one tree in display order, and a second list of the same
 * entries in creation order. The second list points into the first, so labels and ids exist once.
 */
#include "lib/tray_menu.h"

namespace quorvex::shell {

namespace {

using Kind = TrayMenuEntry::Kind;

// Only items carry an id; separators and submenus leave it empty.
TrayMenuEntry item(std::string id, std::string label) { return {Kind::Item, std::move(id), std::move(label), {}}; }
TrayMenuEntry separator() { return {Kind::Separator, "", "", {}}; }
TrayMenuEntry submenu(std::string label, std::vector<TrayMenuEntry> children) {
    return {Kind::Submenu, "", std::move(label), std::move(children)};
}

}  // namespace

const std::vector<TrayMenuEntry>& tray_menu() {
    // Built on the first call and kept until the program ends, so pointers into it stay valid.
    static const std::vector<TrayMenuEntry> menu = {
        item("preferences", "设置…"),
        item("show", "完整工作台"),
        item("dropzone", "打开悬浮窗"),
        separator(),
        submenu("剪贴板操作", {item("optimise_clipboard", "优化"),
                               item("optimise_clipboard_aggressive", "激进优化"),
                               item("downscale_clipboard", "缩小尺寸"),
                               item("quicklook_clipboard", "快速预览")}),
        submenu("上传图床", {item("upload_current", "上传当前悬浮结果"), item("image_host_settings", "图床设置…")}),
        separator(),
        item(std::string(kPauseItemId), "临时关闭剪贴板检测"),
        item("about", "关于 Quorvex"),
        item("check_updates", "检查更新"),
        separator(),
        item("quit", "完全退出 Quorvex"),
    };
    return menu;
}

// The positions are written out by hand, so adding, removing or moving a top-level entry means
// updating the indices here as well.
std::vector<const TrayMenuEntry*> tray_menu_creation_order() {
    const auto& m = tray_menu();
    const auto& clipboard = m[4];
    const auto& upload = m[5];
    std::vector<const TrayMenuEntry*> out = {&m[0], &m[1], &m[2]};
    // Children come before the submenu that holds them.
    for (const auto& c : clipboard.children) out.push_back(&c);
    out.push_back(&clipboard);
    for (const auto& c : upload.children) out.push_back(&c);
    out.push_back(&upload);
    // pause_clipboard, check_updates, about, quit
    for (int i : {7, 9, 8, 11}) out.push_back(&m[i]);
    // The separators come last, making 18 entries: 12 at the top level and 6 children.
    for (int i : {3, 6, 10}) out.push_back(&m[i]);
    return out;
}

}  // namespace quorvex::shell
