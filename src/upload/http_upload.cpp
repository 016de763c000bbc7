/*
 * Carries one upload request over HTTP and reduces the outcome to a status plus, on request, the
 * start of a failure body. put_quoting_failure drives the rest: it builds a client, send vets the
 * address and runs the transfer, and quoted_failure words any status outside 2xx. The handlers
 * send passes to the transport end a transfer early by returning an error, so send must tell its
 * own stops from real failures afterwards.
 */
#include "upload/http_upload.h"

#include <curl/curl.h>

#include <chrono>

#include "common/text.h"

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
    // A deliberate stop reaches the transport as an error too, so out.error alone cannot show
    // whether the kept body is good.
    bool enough = false;  // stopped on purpose: a 2xx head, or the kept part of a body
    if (keep_body) {
        handlers.on_head = [&](const http::Head& head) -> Result<void> {
            if (head.status >= 200 && head.status <= 299) {
                enough = true;
                return err("answer body not needed");
            }
            return {};
        };
        handlers.on_body = [&](std::string_view chunk) -> Result<void> {
            // The length never exceeds kQuotedBodyBytes, so the subtraction cannot wrap: with 4000
            // bytes held, a 1000-byte chunk adds 96 and the transfer stops.
            answer.body.append(chunk.substr(0, kQuotedBodyBytes - answer.body.size()));
            if (answer.body.size() < kQuotedBodyBytes) return {};
            enough = true;
            return err("answer body long enough");
        };
    }
    http::Outcome out = client_.send(request, handlers);
    // Once a head has arrived the call succeeds even if the transfer broke later, because the
    // status is already known.
    if (!out.head) return err(out.error);
    answer.status = out.head->status;
    // A body broken off by a real failure is dropped rather than quoted in part; the status stays.
    if (keep_body && !out.error.empty() && !enough) answer.body.clear();
    return answer;
}

std::string quoted_failure(const HttpAnswer& answer) {
    const std::string body = text::from_bytes_lossy(answer.body);
    std::size_t end = 0;
    // Counts characters, not bytes: 180 three-byte characters end at byte 540. The lossy
    // conversion comes first so that each step starts on a character boundary.
    for (int kept = 0; kept < 180 && end < body.size(); ++kept)
        end += text::utf8_sequence_length(std::string_view(body).substr(end));
    return http::status_error_text(answer.status) + " " + body.substr(0, end);
}

Result<void> put_quoting_failure(std::string_view label, const std::string& url,
                                 const std::vector<http::Header>& headers, std::string_view body) {
    auto client = UploadHttp::build();
    if (!client) return err(client.error());
    auto answer = client->send("PUT", url, headers, body, std::nullopt, std::nullopt, true);
    if (!answer) return err(std::string(label) + " 上传失败：" + answer.error());
    if (answer->status < 200 || answer->status > 299)
        return err(std::string(label) + " 上传失败：" + quoted_failure(*answer));
    return {};
}

Result<void> check_absolute_url(const std::string& address) {
    http::global_init();
    CURLU* u = curl_url();
    if (!u) return err("out of memory");
    // With flags 0 libcurl adds no default scheme, so "example/a" is refused.
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, address.c_str(), 0);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) return err(curl_url_strerror(rc));
    return {};
}

}  // namespace quorvex::upload
