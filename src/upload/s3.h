// S3-compatible client (S3 and R2): one PUT signed with AWS Signature Version 4.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "upload/payload.h"

namespace quorvex::upload {

// Where one object goes, worked out from the payload before anything is sent.
struct S3Target {
    std::string address;     // the request address
    std::string host_value;  // "host[:port]", the explicit port only when not the default
    std::string uri;         // base path, bucket (path style), encoded key
    std::string region;      // trimmed, else "auto" (R2) or "us-east-1" (S3)
};

// The required-field check, the endpoint and the addressing; messages start with `label`.
Result<S3Target> s3_target(const NativeUploadPayload& payload, const std::string& key, std::string_view label,
                           bool path_style_forced);

// Seconds since the Unix epoch, UTC; read once per upload.
using UtcClock = std::function<std::time_t()>;
std::time_t system_utc_now();

// Answers public_link(publicBaseUrl, key, the request address).
Result<std::string> upload_s3(const NativeUploadPayload& payload, const std::string& key, std::string_view label,
                              bool path_style_forced, const UtcClock& clock = system_utc_now);

}  // namespace quorvex::upload
