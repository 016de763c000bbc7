/*
 * Reads permission rows from JSON and answers whether a window label may call an operation. Rows
 * only grant: one row naming both the operation and a matching window is enough, and no row can
 * take that away.
 */
#include "platform/permissions.h"

#include "common/app_settings.h"
#include "common/json.h"

namespace quorvex::platform {

Result<void> from_json(const json::Raw& raw, PermissionRow& out) {
    return json::Record(raw, "PermissionRow").required("ops", out.ops).required("windows", out.windows).done();
}

bool label_matches(std::string_view pattern, std::string_view label) {
    constexpr std::string_view kCrop = "crop-*";
    // The only wildcard: "crop-1" and a bare "crop-" match it, while any other pattern ending in a
    // star is compared literally.
    if (pattern == kCrop) return label.substr(0, 5) == "crop-";
    return pattern == label;
}

Result<Permissions> Permissions::parse(std::string_view json_text) {
    auto rows = json::read<std::vector<PermissionRow>>(json_text);
    if (!rows) return err("window permissions: " + rows.error());
    return Permissions(std::move(*rows));
}

Result<Permissions> Permissions::from_config() {
    // Without the setting there are no rows, so everything is refused.
    return parse(app_setting("permissions").value_or("[]"));
}

bool Permissions::allows(std::string_view op, std::string_view label) const {
    for (const auto& row : rows_) {
        bool has_op = false;
        for (const auto& o : row.ops) has_op = has_op || o == op;
        if (!has_op) continue;
        for (const auto& w : row.windows)
            if (label_matches(w, label)) return true;
    }
    return false;
}

}  // namespace quorvex::platform
