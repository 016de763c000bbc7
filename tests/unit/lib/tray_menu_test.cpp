/*
 * Pins down the tray menu's content in two orders: the one the user sees, from tray_menu(), and
 * the one in which the items are created, from tray_menu_creation_order(). The second returns
 * pointers to entries. Both tests flatten the entries to strings, so a changed id, label or
 * position shows up as a plain difference.
 */
#include "lib/tray_menu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvex::shell {
namespace {

using Kind = TrayMenuEntry::Kind;

// Children are written as id=label pairs, one level deep. A submenu's own id is not part of the
// text.
std::string describe(const TrayMenuEntry& e) {
    if (e.kind == Kind::Separator) return "-";
    if (e.kind == Kind::Submenu) {
        std::string out = e.label + "[";
        for (const auto& c : e.children) out += c.id + "=" + c.label + ",";
        return out + "]";
    }
    return e.id + "=" + e.label;
}

TEST(TrayMenu, TwelveEntriesInDisplayOrder) {
    std::vector<std::string> got;
    for (const auto& e : tray_menu()) got.push_back(describe(e));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "preferences=设置\u2026",
                       "show=完整工作台",
                       "dropzone=打开悬浮窗",
                       "-",
                       "剪贴板操作[optimise_clipboard=优化,optimise_clipboard_aggressive=激进优化,"
                       "downscale_clipboard=缩小尺寸,quicklook_clipboard=快速预览,]",
                       "上传图床[upload_current=上传当前悬浮结果,image_host_settings=图床设置\u2026,]",
                       "-",
                       "pause_clipboard=临时关闭剪贴板检测",
                       "about=关于 Quorvex",
                       "check_updates=检查更新",
                       "-",
                       "quit=完全退出 Quorvex",
                   }));
    // The ellipsis is the single character, never three dots.
    for (const auto& e : tray_menu()) EXPECT_EQ(describe(e).find("..."), std::string::npos);
}

TEST(TrayMenu, CreationOrderCoversEveryEntryOnce) {
    std::vector<std::string> got;
    std::set<const TrayMenuEntry*> seen;
    for (const TrayMenuEntry* e : tray_menu_creation_order()) {
        // Comparing addresses catches one entry listed twice, which the strings could not do for
        // the three separators that all read "-".
        EXPECT_TRUE(seen.insert(e).second);
        got.push_back(e->kind == Kind::Separator ? "-" : e->kind == Kind::Submenu ? e->label : e->id);
    }
    // Children come before their submenu, and separators come last. check_updates precedes about,
    // the reverse of the display order. The 18 items are the 12 top-level entries plus 4 and 2
    // children.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "preferences", "show", "dropzone", "optimise_clipboard", "optimise_clipboard_aggressive",
                       "downscale_clipboard", "quicklook_clipboard", "剪贴板操作", "upload_current",
                       "image_host_settings", "上传图床", "pause_clipboard", "check_updates", "about", "quit",
                       "-", "-", "-"}));
}

}  // namespace
}  // namespace quorvex::shell
