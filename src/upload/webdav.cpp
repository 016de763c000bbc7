/*
 * Uploads one file to a WebDAV server under a slash-separated key. The endpoint is cleaned into a
 * base address, a directory is requested for each leading part of the key, and the file body is
 * then sent to the full address. The first failed send or refused status ends the upload with an
 * error, so the PUT is reached only after the directory requests have passed.
 */
#include "upload/webdav.h"

#include <optional>
#include <string_view>
#include <vector>

#include "jobs/naming.h"
#include "upload/http_upload.h"
#include "upload/links.h"
#include "upload/run_upload.h"

namespace quorvex::upload {

namespace {
// 405 is the usual answer for a directory that already exists. 409 also goes on, which leaves the
// verdict to the PUT's own status.
bool mkcol_goes_on(long status) { return (status >= 200 && status <= 299) || status == 405 || status == 409; }
}  // namespace

Result<std::string> upload_webdav(const NativeUploadPayload& payload, const std::string& key) {
    auto client = UploadHttp::build();
    if (!client) return err(client.error());

    std::string_view base_view = jobs::trim_white_space(payload.endpoint);
    while (!base_view.empty() && base_view.back() == '/') base_view.remove_suffix(1);
    const std::string base(base_view);

    // With an empty username both stay unset, even if a secret was given.
    std::optional<std::string> user, password;
    if (!payload.username.empty()) {
        user = payload.username;
        password = payload.secret;
    }

    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t slash = key.find('/', start);
        if (slash == std::string::npos) {
            pieces.push_back(std::string_view(key).substr(start));
            break;
        }
        pieces.push_back(std::string_view(key).substr(start, slash - start));
        start = slash + 1;
    }
    std::string address = base;
    // Parents come first, because MKCOL needs an existing parent. The last piece is the file name
    // and is left out: "a/b/c.png" asks for /a and then /a/b, while "c.png" asks for nothing.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        address += "/" + encode_key_path(pieces[i]);
        auto answer = client->send("MKCOL", address, {}, std::nullopt, user, password);
        if (!answer) return err("WebDAV 建目录失败：" + answer.error());
        if (!mkcol_goes_on(answer->status))
            return err("WebDAV 建目录失败：" + http::status_error_text(answer->status));
    }

    const std::string target = base + "/" + encode_key_path(key);
    std::string_view body(reinterpret_cast<const char*>(payload.data.data()), payload.data.size());
    auto answer = client->send("PUT", target, {{"Content-Type", payload.mimeType}}, body, user, password);
    if (!answer) return err("WebDAV 上传失败：" + answer.error());
    if (answer->status < 200 || answer->status > 299)
        return err("WebDAV 上传失败：" + http::status_error_text(answer->status));
    return public_link(payload.publicBaseUrl, key, target);
}

static const ProviderRegistration webdav_registration("webdav", &upload_webdav);

}  // namespace quorvex::upload
