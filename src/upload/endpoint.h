// Service addresses of the provider clients.
#pragma once

#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace quorvex::upload {

// Trimmed; "{default_scheme}://" put in front when the text has no "://"; parsed by the
// WHATWG rules (a special scheme's default port is dropped). "请填写服务地址" when blank,
// "服务地址无效：{reason}" when it does not parse.
Result<url::Url> normalize_endpoint(std::string_view text, std::string_view default_scheme);

}  // namespace quorvex::upload
