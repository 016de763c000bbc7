/*
 * Takes one image from the command layer to a provider client and answers with its link and object
 * key. Static ProviderRegistration objects fill a single shared table by name. The upload_image
 * command parses the payload, swaps in separately sent bytes when an address is given, and runs
 * run_upload on a blocking thread. The content checks and the key come before the provider lookup,
 * so an empty image is reported even when the provider is unknown.
 */
#include "upload/run_upload.h"

#include <memory>
#include <utility>

#include "common/rt.h"
#include "jobs/naming.h"
#include "lib/commands.h"
#include "lib/sent_bytes.h"

namespace quorvex::upload {

namespace {

// The table is built on first use, so registrations in other files can run in whatever order
// static initialisation takes.
ProviderTable& table_storage() {
    static ProviderTable table;
    return table;
}

}  // namespace

ProviderRegistration::ProviderRegistration(std::string_view name, ProviderClient client) {
    // Registering a name twice keeps the later client.
    table_storage()[std::string(name)] = std::move(client);
}

const ProviderTable& providers() { return table_storage(); }

Result<std::string> object_key(std::string_view remote_path, std::string_view file_name) {
    std::string name = jobs::sanitize_file_name(file_name);
    if (jobs::trim_white_space(name).empty()) return err("图片文件名为空");
    std::string key;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last piece still gets its turn; the loop ends
    // because a missing slash sets start to size + 1. With names that cleaning leaves alone,
    // "/a/../b/" and "x.png" give "a/b/x.png".
    while (start <= remote_path.size()) {
        std::size_t slash = remote_path.find('/', start);
        if (slash == std::string_view::npos) slash = remote_path.size();
        std::string_view piece = jobs::trim_white_space(remote_path.substr(start, slash - start));
        // ".." is dropped, never resolved: a key cannot climb out of the base.
        if (!piece.empty() && piece != "." && piece != "..") {
            key += jobs::sanitize_file_name(piece);
            key += '/';
        }
        start = slash + 1;
    }
    return key + name;
}

Result<NativeUploadResult> run_upload(const NativeUploadPayload& payload, const ProviderTable& table) {
    if (payload.data.empty()) return err("图片内容为空");
    if (payload.data.size() > kMaxImageBytes) return err("单张图片不能超过 512 MB");
    auto key = object_key(payload.remotePath, payload.fileName);
    if (!key) return err(key.error());
    auto client = table.find(payload.provider);
    // An entry holding an empty function counts as unknown, since calling it would throw.
    if (client == table.end() || !client->second) return err("不支持的上传服务");
    auto link = client->second(payload, *key);
    if (!link) return err(link.error());
    return NativeUploadResult{std::move(*link), std::move(*key)};
}

Result<NativeUploadResult> run_upload(const NativeUploadPayload& payload) { return run_upload(payload, providers()); }

namespace {

QUORVEX_COMMAND(upload_image) {
    QV_ARG(NativeUploadPayload, payload, args.required<NativeUploadPayload>("payload"));
    if (payload.dataAddress) {
        QV_ARG(std::vector<std::uint8_t>, sent, shell::take_sent_bytes(ctx, *payload.dataAddress));
        static_cast<std::vector<std::uint8_t>&>(payload.data) = std::move(sent);
    }
    // Shared, so the task never copies the image bytes.
    auto shared = std::make_shared<const NativeUploadPayload>(std::move(payload));
    auto done = rt::Runtime::shared().spawn_blocking([shared] { return run_upload(*shared); }).get();
    if (!done) return err(done.error());
    return shell::Answer::json_text(to_json_text(*done));
}

}  // namespace

}  // namespace quorvex::upload
