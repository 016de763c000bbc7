// The committed window permissions, operation by window label.
#include <gtest/gtest.h>

#include <string>

#include "platform/permissions.h"

namespace quorvex::platform {
namespace {

// The rows show three levels of access: main alone, main with preferences and dropzone, and those
// three plus the crop- windows. The last four operations are refused to each label, main included.
TEST(PermissionTable, OperationsByWindowLabel) {
    auto p = Permissions::from_config();
    ASSERT_TRUE(p.ok()) << p.error();
    // crop- counts even with nothing after the hyphen, while crop without it does not. Case
    // matters, so Main is not main.
    const char* labels[] = {"main", "preferences", "dropzone", "crop-7", "crop-", "crop", "x", "Main"};
    // One mark per label above: + allowed, - refused.
    struct Row {
        const char* op;
        const char* allowed;
    } rows[] = {
        {"set_theme", "+++++---"},
        {"scale_factor", "+++++---"},
        {"listen", "+++++---"},
        {"start_dragging", "+++-----"},
        {"start_resize_dragging", "+++-----"},
        {"set_content_protected", "+++-----"},
        {"show_plugin_page", "+-------"},
        {"place_plugin_page", "+-------"},
        {"close_plugin_page", "+-------"},
        {"set_plugin_view", "--------"},
        {"set_always_on_top", "--------"},
        {"set_size", "--------"},
        {"hide", "--------"},
    };
    for (const auto& row : rows) {
        // The 8 must match both the number of labels and the length of each mark string.
        for (int i = 0; i < 8; ++i) {
            const bool want = row.allowed[i] == '+';
            EXPECT_EQ(p->allows(row.op, labels[i]), want) << row.op << " on " << labels[i];
        }
    }
}

}  // namespace
}  // namespace quorvex::platform
