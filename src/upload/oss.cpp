/*
 * Uploads an image to OSS with a single signed PUT and returns its public link. upload_oss checks
 * the credentials, derives the bucket's host and request address, then signs the method, type,
 * date, bucket and key before handing everything to put_quoting_failure. The signed values must
 * equal those in the request headers, so both are taken from the same variables. A registration
 * object at the end ties the provider name to this path.
 */
#include "upload/oss.h"

#include <cstdio>

#include "common/base64.h"
#include "jobs/naming.h"
#include "upload/endpoint.h"
#include "upload/http_upload.h"
#include "upload/links.h"
#include "upload/run_upload.h"
#include "upload/sigv4.h"

namespace quorvex::upload {

std::string rfc1123_date(std::time_t utc) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&utc, &tm);
    char out[40];
    // tm_year counts from 1900 and tm_mon from 0, so year 124 prints as 2024 and month 4 picks
    // "May".
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

std::string oss_string_to_sign(std::string_view mime_type, std::string_view date, std::string_view bucket,
                               std::string_view key) {
    // The empty second line is the place of Content-MD5, which this request does not send; the
    // line must still be there for the signature to match.
    std::string s = "PUT\n\n";
    s += mime_type;
    s += '\n';
    s += date;
    s += "\n/";
    s += bucket;
    s += '/';
    s += key;
    return s;
}

std::string oss_signature(std::string_view secret, std::string_view string_to_sign) {
    return base64::encode(hmac_sha1(secret, string_to_sign));
}

Result<std::string> upload_oss(const NativeUploadPayload& payload, const std::string& key, const UtcClock& clock) {
    const std::string bucket(jobs::trim_white_space(payload.bucket));
    if (bucket.empty() || jobs::trim_white_space(payload.accessKey).empty() || payload.secret.empty())
        return err("OSS 需要 Bucket、Access Key ID 和 Access Key Secret");
    auto address = normalize_endpoint(payload.endpoint, "https");
    if (!address) return err(address.error());
    if (!address->host || address->host->empty()) return err("OSS 服务地址缺少主机名");

    // The endpoint may already name the bucket's own host.
    const std::string& given = *address->host;
    // Bucket "pics" turns host "oss.example" into "pics.oss.example" and leaves "pics.oss.example"
    // alone. The dot in the test keeps "pics2.example" from passing as the bucket's own host.
    const std::string host = given.rfind(bucket + ".", 0) == 0 ? given : bucket + "." + given;
    const std::string port = address->port ? ":" + std::to_string(*address->port) : std::string();
    const std::string target = address->scheme + "://" + host + port + "/" + encode_key_path(key);

    // The clock is read once, because the signed date and the Date header must be identical text.
    const std::string date = rfc1123_date(clock());
    const std::string authorization =
        "OSS " + payload.accessKey + ":" +
        oss_signature(payload.secret, oss_string_to_sign(payload.mimeType, date, bucket, key));

    const std::vector<http::Header> headers = {
        {"Content-Type", payload.mimeType},
        {"Date", date},
        {"Authorization", authorization},
    };
    // A view over the payload's bytes, so the image is not copied to form the body.
    const std::string_view body(reinterpret_cast<const char*>(payload.data.data()), payload.data.size());
    QV_TRY(put_quoting_failure("OSS", target, headers, body));
    return public_link(payload.publicBaseUrl, key, target);
}

namespace {

// upload_oss has a third parameter, and default arguments do not carry over to a function pointer,
// so this two-argument form is what gets registered.
Result<std::string> upload_oss_provider(const NativeUploadPayload& payload, const std::string& key) {
    return upload_oss(payload, key);
}

const ProviderRegistration oss_registration("oss", &upload_oss_provider);

}  // namespace

}  // namespace quorvex::upload
