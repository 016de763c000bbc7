// Which shell operations a window's page may call, by window label. Rows come from the
// `permissions` key of the application configuration: [{"ops": [...], "windows": [...]}].
// A pattern is an exact label or "crop-*" (every label beginning with "crop-").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

struct PermissionRow {
    std::vector<std::string> ops;
    std::vector<std::string> windows;
};

class Permissions {
public:
    Permissions() = default;
    explicit Permissions(std::vector<PermissionRow> rows) : rows_(std::move(rows)) {}
    // The configuration's rows (`permissions`).
    static Result<Permissions> from_config();
    static Result<Permissions> parse(std::string_view json_text);

    // An op without a row is refused.
    bool allows(std::string_view op, std::string_view label) const;

private:
    std::vector<PermissionRow> rows_;
};

bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace quorvex::platform
