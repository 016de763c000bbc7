// The HTTP side shared by the WebDAV, S3 and OSS clients: one client per upload, 90 s
// per request as a whole, no user agent, no redirects, http and https only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http.h"
#include "common/result.h"

namespace quorvex::upload {

struct HttpAnswer {
    long status = 0;
    std::string body;  // kept only when asked for
};

class UploadHttp {
public:
    static Result<UploadHttp> build();

    // Headers go out in the given order, an empty value as "Name;"; no "Expect".
    // Fails with the transport's error text when no answer arrived.
    Result<HttpAnswer> send(std::string_view method, const std::string& url,
                            const std::vector<http::Header>& headers, std::optional<std::string_view> body,
                            const std::optional<std::string>& username, const std::optional<std::string>& password,
                            bool keep_body = false) const;

private:
    explicit UploadHttp(http::Client c) : client_(std::move(c)) {}
    http::Client client_;
};

// Whether libcurl takes `address` as an absolute URL as written (no scheme guessed);
// otherwise its reason, e.g. "Unsupported URL scheme".
Result<void> check_absolute_url(const std::string& address);

}  // namespace quorvex::upload
