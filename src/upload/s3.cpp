/*
 * Uploads one object to an S3-compatible store with a single signed PUT. s3_target checks the
 * fields and settles host, URI and region; upload_s3 hashes the body, signs those values, sends
 * the same ones as headers and turns the request address into the answered link. The two
 * registered providers share this path and differ in their label and in whether path style is
 * forced; the label also picks the default region.
 */
#include "upload/s3.h"

#include <chrono>

#include "jobs/naming.h"
#include "upload/endpoint.h"
#include "upload/http_upload.h"
#include "upload/links.h"
#include "upload/run_upload.h"
#include "upload/sigv4.h"

namespace quorvex::upload {

namespace {

// Both ends are trimmed so that the parts can be joined with single slashes; slashes inside stay,
// so "/a/b/" becomes "a/b".
std::string_view strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

std::time_t system_utc_now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

Result<S3Target> s3_target(const NativeUploadPayload& payload, const std::string& key, std::string_view label,
                           bool path_style_forced) {
    // Only the secret's length counts: a secret of spaces is a secret.
    if (jobs::trim_white_space(payload.bucket).empty() || jobs::trim_white_space(payload.accessKey).empty() ||
        payload.secret.empty())
        return err(std::string(label) + " 需要 Bucket、Access Key ID 和 Secret Access Key");
    auto address = normalize_endpoint(payload.endpoint, "https");
    if (!address) return err(address.error());
    if (!address->host || address->host->empty()) return err(std::string(label) + " 服务地址缺少主机名");

    const bool path_style = path_style_forced || payload.pathStyle;
    const std::string bucket(strip_slashes(payload.bucket));
    // For bucket b on host h, path style keeps host h and yields the URI "/b/key"; otherwise the
    // host becomes "b.h" and the URI is "/key". A base path p goes before the bucket, as in
    // "/p/b/key".
    const std::string host = path_style ? *address->host : bucket + "." + *address->host;
    const std::string port = address->port ? ":" + std::to_string(*address->port) : std::string();
    const std::string_view base = strip_slashes(address->path);

    S3Target t;
    t.host_value = host + port;
    t.uri = "/";
    if (!base.empty()) t.uri += std::string(base) + "/";
    if (path_style) t.uri += bucket + "/";
    // The key is encoded here once, and the same text goes into both the request address and the
    // signature. Encoding it differently in either place would make the signature fail.
    t.uri += encode_key_path(key);
    t.address = address->scheme + "://" + t.host_value + t.uri;
    const std::string_view region = jobs::trim_white_space(payload.region);
    t.region = !region.empty() ? std::string(region) : label == "R2" ? "auto" : "us-east-1";
    return t;
}

Result<std::string> upload_s3(const NativeUploadPayload& payload, const std::string& key, std::string_view label,
                              bool path_style_forced, const UtcClock& clock) {
    auto target = s3_target(payload, key, label, path_style_forced);
    if (!target) return err(target.error());
    const std::string_view body(reinterpret_cast<const char*>(payload.data.data()), payload.data.size());

    SigV4Inputs in;
    in.access_key = payload.accessKey;
    in.secret = payload.secret;
    in.region = target->region;
    in.host_value = target->host_value;
    in.uri = target->uri;
    in.content_type = payload.mimeType;
    // This hash is used twice, in the signature and in the x-amz-content-sha256 header, so it has
    // to cover the exact bytes sent as the body.
    in.payload_hash = sha256_hex(body);
    const SigV4Signed signed_request = sigv4_authorization(in, clock());

    // The first four headers are the signed ones. Their values must match what went into the
    // signature, including the port in Host and the time stamp, or the server computes a different
    // signature and refuses the request.
    const std::vector<http::Header> headers = {
        {"Content-Type", payload.mimeType},
        {"Host", target->host_value},
        {"x-amz-content-sha256", in.payload_hash},
        {"x-amz-date", signed_request.request_date},
        {"Authorization", signed_request.authorization},
    };
    QV_TRY(put_quoting_failure(label, target->address, headers, body));
    return public_link(payload.publicBaseUrl, key, target->address);
}

namespace {

Result<std::string> upload_s3_provider(const NativeUploadPayload& payload, const std::string& key) {
    return upload_s3(payload, key, "S3", false);
}

Result<std::string> upload_r2_provider(const NativeUploadPayload& payload, const std::string& key) {
    return upload_s3(payload, key, "R2", true);
}

const ProviderRegistration s3_registration("s3", &upload_s3_provider);
const ProviderRegistration r2_registration("r2", &upload_r2_provider);

}  // namespace

}  // namespace quorvex::upload
