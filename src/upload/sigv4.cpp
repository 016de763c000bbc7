/*
 * Computes the AWS Signature Version 4 authorization for one S3 PUT, using OpenSSL for the
 * digests. The request's parts become a canonical text, its hash goes into the string to sign, and
 * a key derived from the secret signs that string. One time value feeds the date header, the scope
 * and the key, so they always agree. The intermediate texts are returned along with the header
 * value.
 */
#include "upload/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <stdexcept>

namespace quorvex::upload {

namespace {

// Returns the raw digest bytes, which may include zeros, not hex text. The key derivation feeds
// these bytes straight into the next call.
std::string hmac(const EVP_MD* md, std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A zero-length key still needs a valid pointer.
    static const unsigned char kNoKey = 0;
    const void* k = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
    if (!HMAC(md, k, int(key.size()), reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
              &len))
        throw std::runtime_error("HMAC is not available");
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: as a signed char, a byte of 0x80 or above could give a negative
    // index. The byte 0xAF becomes "af".
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32)
        throw std::runtime_error("SHA-256 is not available");
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string hmac_sha256(std::string_view key, std::string_view message) { return hmac(EVP_sha256(), key, message); }

std::string hmac_sha1(std::string_view key, std::string_view message) { return hmac(EVP_sha1(), key, message); }

// Each result is the key for the next HMAC, so the order of date, region, service and closing word
// is fixed by the scheme. The inputs must equal those in the credential scope.
std::string sigv4_signing_key(std::string_view secret, std::string_view date_stamp, std::string_view region,
                              std::string_view service) {
    std::string key = hmac_sha256("AWS4" + std::string(secret), date_stamp);
    key = hmac_sha256(key, region);
    key = hmac_sha256(key, service);
    return hmac_sha256(key, "aws4_request");
}

SigV4Signed sigv4_authorization(const SigV4Inputs& in, std::time_t utc) {
    std::tm tm{};
    gmtime_r(&utc, &tm);
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. The first eight characters
    // are the day stamp used for the scope and the key.
    std::snprintf(date, sizeof date, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    SigV4Signed s;
    s.request_date = date;
    const std::string stamp = s.request_date.substr(0, 8);
    const std::string scope = stamp + "/" + in.region + "/s3/aws4_request";

    // The empty line after the URI stands for an empty query string. The header lines that follow
    // must be in lower case, sorted by name and in step with kSigV4SignedHeaders.
    s.canonical_request = "PUT\n" + in.uri + "\n\n";
    s.canonical_request += "content-type:" + in.content_type + "\n";
    s.canonical_request += "host:" + in.host_value + "\n";
    s.canonical_request += "x-amz-content-sha256:" + in.payload_hash + "\n";
    // The second newline adds the blank line that ends the header block.
    s.canonical_request += "x-amz-date:" + s.request_date + "\n\n";
    s.canonical_request += std::string(kSigV4SignedHeaders) + "\n" + in.payload_hash;

    s.string_to_sign = "AWS4-HMAC-SHA256\n" + s.request_date + "\n" + scope + "\n" + sha256_hex(s.canonical_request);

    const std::string key = sigv4_signing_key(in.secret, stamp, in.region, "s3");
    const std::string signature = hex_lower(hmac_sha256(key, s.string_to_sign));

    s.authorization = "AWS4-HMAC-SHA256 Credential=" + in.access_key + "/" + scope +
                      ", SignedHeaders=" + std::string(kSigV4SignedHeaders) + ", Signature=" + signature;
    return s;
}

}  // namespace quorvex::upload
