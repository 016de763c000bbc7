// The HTTP side shared by the WebDAV, S3 and OSS clients: one client per upload, 90 s
// per request as a whole, no user agent, no redirects, http and https only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http.h"
#include "common/result.h"

namespace quorvex::upload {

struct HttpAnswer {
    long status = 0;
    std::string body;  // the start of a failure answer's body, when asked for
};

// Bytes of a failure body kept: enough for the 180 characters a message quotes.
inline constexpr std::size_t kQuotedBodyBytes = 4096;

// "HTTP 403 Forbidden " and the first 180 characters of the body (lossy UTF-8, never a
// split character); the trailing space stays when the body is empty.
std::string quoted_failure(const HttpAnswer& answer);

class UploadHttp {
public:
    static Result<UploadHttp> build();

    // Headers go out in the given order, an empty value as "Name;"; no "Expect".
    // Fails with the transport's error text when no answer arrived. With `keep_body`, a
    // 2xx answer ends at its head (its body is never read) and any other keeps the first
    // kQuotedBodyBytes of its body ("" when the body cannot be read).
    Result<HttpAnswer> send(std::string_view method, const std::string& url,
                            const std::vector<http::Header>& headers, std::optional<std::string_view> body,
                            const std::optional<std::string>& username, const std::optional<std::string>& password,
                            bool keep_body = false) const;

private:
    explicit UploadHttp(http::Client c) : client_(std::move(c)) {}
    http::Client client_;
};

// The one PUT of the S3 and OSS clients, on a client of its own: "{label} 上传失败：" and
// the transport's text or quoted_failure() when it does not answer 2xx; the client's own
// text alone when it cannot be built.
Result<void> put_quoting_failure(std::string_view label, const std::string& url,
                                 const std::vector<http::Header>& headers, std::string_view body);

// Whether libcurl takes `address` as an absolute URL as written (no scheme guessed);
// otherwise its reason, e.g. "Unsupported URL scheme".
Result<void> check_absolute_url(const std::string& address);

}  // namespace quorvex::upload
