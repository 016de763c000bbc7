/*
 * Turns the address a user typed into a parsed URL, or into an error text.
 */
#include "upload/endpoint.h"

#include <string>

#include "jobs/naming.h"

namespace quorvex::upload {

Result<url::Url> normalize_endpoint(std::string_view text, std::string_view default_scheme) {
    std::string_view trimmed = jobs::trim_white_space(text);
    if (trimmed.empty()) return err("请填写服务地址");
    // A bare "host:2121" needs the scheme in front, or the parser would take "host" for the
    // scheme.
    std::string full = trimmed.find("://") == std::string_view::npos
                           ? std::string(default_scheme) + "://" + std::string(trimmed)
                           : std::string(trimmed);
    auto parsed = url::parse(full);
    if (!parsed) return err("服务地址无效：" + parsed.error());
    return std::move(*parsed);
}

}  // namespace quorvex::upload
