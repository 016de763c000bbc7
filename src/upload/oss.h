// OSS client: one PUT with the OSS header signature (HMAC-SHA1, base64).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/result.h"
#include "upload/payload.h"
#include "upload/s3.h"

namespace quorvex::upload {

// "Wed, 01 May 2024 09:30:05 GMT": English names from fixed tables, whatever the locale.
std::string rfc1123_date(std::time_t utc);

// "PUT\n\n{mime}\n{date}\n/{bucket}/{key}" with the key as it is (not encoded).
std::string oss_string_to_sign(std::string_view mime_type, std::string_view date, std::string_view bucket,
                               std::string_view key);
// Standard base64 of HMAC-SHA1(secret, string to sign).
std::string oss_signature(std::string_view secret, std::string_view string_to_sign);

// Answers public_link(publicBaseUrl, key, the request address).
Result<std::string> upload_oss(const NativeUploadPayload& payload, const std::string& key,
                               const UtcClock& clock = system_utc_now);

}  // namespace quorvex::upload
