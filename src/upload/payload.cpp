#include "upload/payload.h"

#include <optional>

namespace quorvex::upload {

Result<void> from_json(const json::Raw& raw, ImageData& out) {
    return json::read_bytes_keeping(raw, kMaxImageBytes + 1, out);
}

Result<void> from_json(const json::Raw& raw, NativeUploadPayload& out) {
    std::optional<bool> path_style;
    json::Record record(raw, "NativeUploadPayload", json::Record::object_or_array);
    QV_TRY(target_fields(record, out, path_style)
               .required("secret", out.secret)
               .required("fileName", out.fileName)
               .required("mimeType", out.mimeType)
               .required("data", out.data)
               .done());
    out.pathStyle = path_style.value_or(true);
    return {};
}

std::string to_json_text(const NativeUploadResult& result) {
    json::Writer w;
    w.begin_object().field("url", result.url).field("remotePath", result.remotePath).end_object();
    return std::move(w).take();
}

}  // namespace quorvex::upload
