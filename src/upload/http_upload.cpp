#include "upload/http_upload.h"

#include <curl/curl.h>

#include <chrono>

namespace quorvex::upload {

Result<UploadHttp> UploadHttp::build() {
    http::Options options;
    options.timeout = std::chrono::seconds(90);
    // A redirected PUT or signed request is not something to replay.
    options.follow_redirects = false;
    auto client = http::Client::build(options);
    if (!client) return err(client.error());
    return UploadHttp(std::move(*client));
}

Result<HttpAnswer> UploadHttp::send(std::string_view method, const std::string& url,
                                    const std::vector<http::Header>& headers, std::optional<std::string_view> body,
                                    const std::optional<std::string>& username,
                                    const std::optional<std::string>& password, bool keep_body) const {
    QV_TRY(check_absolute_url(url));
    http::Request request;
    request.method = std::string(method);
    request.url = url;
    request.headers = headers;
    request.body_view = body;
    request.no_expect = true;
    request.username = username;
    request.password = password;
    HttpAnswer answer;
    http::Handlers handlers;
    if (keep_body)
        handlers.on_body = [&](std::string_view chunk) -> Result<void> {
            answer.body.append(chunk);
            return {};
        };
    http::Outcome out = client_.send(request, handlers);
    if (!out.head) return err(out.error);
    if (!out.error.empty() && keep_body) return err(out.error);
    answer.status = out.head->status;
    return answer;
}

Result<void> check_absolute_url(const std::string& address) {
    http::global_init();
    CURLU* u = curl_url();
    if (!u) return err("out of memory");
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, address.c_str(), 0);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) return err(curl_url_strerror(rc));
    return {};
}

}  // namespace quorvex::upload
