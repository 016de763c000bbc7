// WebDAV client: MKCOL per directory of the key, then PUT.
#pragma once

#include <string>

#include "common/result.h"
#include "upload/payload.h"

namespace quorvex::upload {

// Answers public_link(publicBaseUrl, key, the PUT address).
Result<std::string> upload_webdav(const NativeUploadPayload& payload, const std::string& key);

}  // namespace quorvex::upload
