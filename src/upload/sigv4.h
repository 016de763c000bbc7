// AWS Signature Version 4 for one S3 PUT, and the digests it and the OSS signature use.
//
//     SigV4Inputs in{.access_key = "AK", .secret = "SK", .region = "us-east-1",
//                    .host_value = "127.0.0.1:9000", .uri = "/photos/a.png",
//                    .content_type = "image/png", .payload_hash = sha256_hex(body)};
//     SigV4Signed s = sigv4_authorization(in, std::time(nullptr));
//     s.authorization   // "AWS4-HMAC-SHA256 Credential=AK/20240501/us-east-1/s3/aws4_request, ..."
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quorvex::upload {

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);
// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// Raw 32-byte HMAC-SHA256 / 20-byte HMAC-SHA1 (keys longer than a block are hashed first).
std::string hmac_sha256(std::string_view key, std::string_view message);
std::string hmac_sha1(std::string_view key, std::string_view message);

// Everything the four signed headers and the key chain need. Texts are used as given.
struct SigV4Inputs {
    std::string access_key;
    std::string secret;  // only ever fed to HMAC
    std::string region;
    std::string host_value;    // "host[:port]"
    std::string uri;           // as sent, already percent-encoded
    std::string content_type;  // may be empty: signed as "content-type:"
    std::string payload_hash;  // sha256_hex of the body
};

struct SigV4Signed {
    std::string request_date;  // 20240501T093005Z, the x-amz-date value
    std::string canonical_request;
    std::string string_to_sign;
    std::string authorization;
};

// The derived key: HMAC chain over "AWS4" + secret, date stamp (20240501), region, service,
// "aws4_request".
std::string sigv4_signing_key(std::string_view secret, std::string_view date_stamp, std::string_view region,
                              std::string_view service);

inline constexpr std::string_view kSigV4SignedHeaders = "content-type;host;x-amz-content-sha256;x-amz-date";

// Pure: the same inputs and time always give the same texts.
SigV4Signed sigv4_authorization(const SigV4Inputs& in, std::time_t utc);

}  // namespace quorvex::upload
