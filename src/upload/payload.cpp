/*
 * Reads an upload request from JSON and writes the answer's JSON. The image comes either as a
 * number array in `data` or through `dataAddress`, and the presence of that key decides which of
 * the two is required.
 */
#include "upload/payload.h"

#include <optional>

namespace quorvex::upload {

Result<void> from_json(const json::Raw& raw, ImageData& out) {
    // The extra byte marks an oversized image: 600,000,000 numbers leave 536,870,913 bytes, one
    // over the limit.
    return json::read_bytes_keeping(raw, kMaxImageBytes + 1, out);
}

namespace {

// The key alone counts, whatever its value. Members that cannot be read give false, which leads
// the caller to require `data`.
bool names_address(const json::Raw& raw) {
    auto members = raw.members();
    if (!members) return false;
    for (const auto& m : *members)
        if (m.key == "dataAddress") return true;
    return false;
}

}  // namespace

Result<void> from_json(const json::Raw& raw, NativeUploadPayload& out) {
    std::optional<bool> path_style;
    json::Record record(raw, "NativeUploadPayload", json::Record::object_or_array);
    target_fields(record, out, path_style)
        .required("secret", out.secret)
        .required("fileName", out.fileName)
        .required("mimeType", out.mimeType);
    // With an address the bytes are taken from there; `data` is then not read at all.
    std::string address;
    // The array form has no keys to look for, so it takes the `data` branch.
    const bool by_address = raw.kind() == json::Type::object && names_address(raw);
    if (by_address)
        record.required("dataAddress", address);
    else
        record.required("data", out.data);
    QV_TRY(record.done());
    if (by_address) out.dataAddress = std::move(address);
    // A missing pathStyle means true; the optional keeps it apart from an explicit false.
    out.pathStyle = path_style.value_or(true);
    return {};
}

std::string to_json_text(const NativeUploadResult& result) {
    json::Writer w;
    w.begin_object().field("url", result.url).field("remotePath", result.remotePath).end_object();
    return std::move(w).take();
}

}  // namespace quorvex::upload
